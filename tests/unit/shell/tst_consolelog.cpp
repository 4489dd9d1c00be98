/*
 * Checks the log lines the launcher writes: their stamp, their byte encoding, their LF CR ending,
 * and that outside text cannot break them. oneLine() turns text into a single line, formatLine()
 * gives the stamped ANSI bytes, and SaveConsoleLog() appends to a file in the log folder under a
 * home path, where the error reporter writes too. Tests that touch the disk each use a temporary
 * home of their own, so no entry of one shows up in another. Cleaning of log file names and the
 * error page's HTML are covered as well.
 */
#include "platform/AnsiCodec.h"
#include "shell/ConsoleLog.h"
#include "shell/ErrorReporter.h"
#include "shell/Pages.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

class TestConsoleLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineIsDateTimeBlankTextLfCr() {
        const QDateTime when(QDate(2026, 12, 15), QTime(9, 5, 7));
        QCOMPARE(ConsoleLog::formatLine(when, QStringLiteral("Ошибка входа")),
                 platform::toAnsi(QStringLiteral("15.12.2026 9:05:07 Ошибка входа")) + QByteArray("\n\r"));
        // Windows-1251 bytes, not UTF-8.
        QVERIFY(ConsoleLog::formatLine(when, QStringLiteral("Ош")).endsWith(QByteArray("\xCE\xF8\n\r")));
        QVERIFY(ConsoleLog::formatLine(when, QStringLiteral("x")).endsWith("x\n\r"));
    }

    // The shape is fixed, whatever the locale, and carries no time zone.
    void stampIsDayMonthYearHourMinuteSecond_data() {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("one-digit hour") << QDateTime(QDate(2026, 12, 15), QTime(9, 5, 3))
                                        << QByteArray("15.12.2026 9:05:03 m\n\r");
        QTest::newRow("two-digit hour, one-digit day and month")
            << QDateTime(QDate(2027, 1, 2), QTime(23, 59, 59)) << QByteArray("02.01.2027 23:59:59 m\n\r");
        QTest::newRow("midnight") << QDateTime(QDate(2026, 3, 8), QTime(0, 0, 0))
                                  << QByteArray("08.03.2026 0:00:00 m\n\r");
        // The part of a second is cut off, not rounded up to 9:05:04.
        QTest::newRow("milliseconds left out")
            << QDateTime(QDate(2026, 12, 15), QTime(9, 5, 3, 999)) << QByteArray("15.12.2026 9:05:03 m\n\r");
    }
    void stampIsDayMonthYearHourMinuteSecond() {
        QFETCH(QDateTime, when);
        QFETCH(QByteArray, line);
        QCOMPARE(ConsoleLog::formatLine(when, QStringLiteral("m")), line);
        const QLocale previous;
        // Locale-aware formatting for Arabic in Egypt uses other digits, so a stamp built that way
        // would change here. The former default is put back for the tests that follow.
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        QCOMPARE(ConsoleLog::formatLine(when, QStringLiteral("m")), line);
        QLocale::setDefault(previous);
    }

    void stampIsLocalTime() {
        const QDateTime local(QDate(2026, 12, 15), QTime(9, 5, 3));
        QCOMPARE(ConsoleLog::formatLine(local.toUTC(), QStringLiteral("m")), QByteArray("15.12.2026 9:05:03 m\n\r"));
    }

    // A build name or a server's text must not forge a line of its own in "errors.log".
    void outsideTextCannotStartALine_data() {
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QByteArray>("written");
        // Each control character becomes one blank, so CR LF leaves two; runs are not merged and
        // the rest of the text stays as it is.
        QTest::newRow("CR LF") << QStringLiteral("build \"a\r\n15.12.2026 9:05:03 forged\" refused")
                               << QByteArray("build \"a  15.12.2026 9:05:03 forged\" refused");
        QTest::newRow("LF CR, the log's own line end") << QStringLiteral("a\n\rb") << QByteArray("a  b");
        QTest::newRow("lone CR") << QStringLiteral("a\rb") << QByteArray("a b");
        QTest::newRow("tab, escape, NUL, DEL")
            << QStringLiteral("a\tb\x1B[2Jc") + QChar(0) + QStringLiteral("d\x7F") << QByteArray("a b [2Jc d ");
        QTest::newRow("C1 next line") << QStringLiteral("a\u0085b") << QByteArray("a b");
        QTest::newRow("line and paragraph separators") << QStringLiteral("a\u2028b\u2029c") << QByteArray("a b c");
        QTest::newRow("HTML line break stays text") << QStringLiteral("a<br />b") << QByteArray("a<br />b");
    }
    void outsideTextCannotStartALine() {
        QFETCH(QString, msg);
        QFETCH(QByteArray, written);
        QCOMPARE(platform::toAnsi(ConsoleLog::oneLine(msg)), written);
        // The error reporter, which writes "errors.log", makes every entry one line.
        QTemporaryDir home;
        ErrorReporter reporter(home.path());
        reporter.logError(msg);
        QFile log(home.path() + QStringLiteral("/log/errors.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray line = log.readAll();
        // The clock is not fixed here, so the stamp is cut off. The date fills positions 0 to 9
        // and the time starts at 11; the next blank is at 18 after a one-digit hour or at 19 after
        // a two-digit one, and the text follows it.
        QCOMPARE(line.mid(line.indexOf(' ', 11) + 1), written + "\n\r");
    }

    void appendsToExistingFileAndCreatesFolder() {
        QTemporaryDir home;
        // A slash at the end of the home path is accepted; building the object creates no folder,
        // the first save does.
        ConsoleLog log(home.path() + u'/');
        QVERIFY(!QFile::exists(home.path() + QStringLiteral("/log")));
        const platform::Status first = log.SaveConsoleLog(QStringLiteral("first"), QStringLiteral("errors.log"));
        QVERIFY2(first.ok(), qPrintable(first.error()));
        QVERIFY(log.SaveConsoleLog(QStringLiteral("second"), QStringLiteral("errors.log")).ok());
        QFile f(home.path() + QStringLiteral("/log/errors.log"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const QList<QByteArray> lines = bytes.split('\r');
        QCOMPARE(lines.size(), 3);  // two lines, each closed by LF CR, then nothing
        QVERIFY(lines.at(0).endsWith(" first\n"));
        QVERIFY(lines.at(1).endsWith(" second\n"));
        QVERIFY(lines.at(2).isEmpty());
        QVERIFY(!lines.at(1).startsWith('\n'));
    }

    void unwritableLogReportsWhy() {
        QTemporaryDir home;
        // A file where the folder should be: fails for root as well.
        QFile blocker(home.path() + QStringLiteral("/log"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const platform::Status saved =
            ConsoleLog(home.path()).SaveConsoleLog(QStringLiteral("x"), QStringLiteral("errors.log"));
        QVERIFY(!saved.ok());
        QVERIFY2(saved.error().contains(QStringLiteral("/log")), qPrintable(saved.error()));
    }

    void buildLogNameIsMadeSafe_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "Tide 1.7.10.log"
                               << "Tide 1.7.10.log";
        // Separators become underscores one for one and dots stay: with no slash left, the result
        // cannot climb out of a folder.
        QTest::newRow("path") << "../../etc/x.log"
                              << ".._.._etc_x.log";
        QTest::newRow("windows") << "C:\\x|y?.log"
                                 << "C__x_y_.log";
        QTest::newRow("control") << QStringLiteral("a\nb.log") << "a_b.log";
        // A name that is nothing but two dots has no character to replace, yet means the parent
        // folder, so an underscore is put in front.
        QTest::newRow("dot-dot") << ".."
                                 << "_..";
    }
    void buildLogNameIsMadeSafe() {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(ConsoleLog::safeFileName(name), safe);
    }

    void errorPageHtmlWrapsText() {
        // The text goes in unescaped, so its line break still works as markup; a caller has to
        // pass HTML, not plain text.
        QCOMPARE(errorPageHtml(QStringLiteral("a<br />b")),
                 QStringLiteral("<P align=\"center\"><FONT color=\"#FF0000\" size=\"16\"><B>a<br />b</B></FONT></P>"));
    }
};

QTEST_GUILESS_MAIN(TestConsoleLog)
#include "tst_consolelog.moc"
