#include "platform/AnsiCodec.h"
#include "shell/ConsoleLog.h"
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
        const QLocale l = QLocale::system();
        const QString stamp =
            l.toString(when.date(), QLocale::ShortFormat) + u' ' + l.toString(when.time(), QLocale::LongFormat);
        QCOMPARE(ConsoleLog::formatLine(when, QStringLiteral("Ошибка входа")),
                 platform::toAnsi(stamp + QStringLiteral(" Ошибка входа")) + QByteArray("\n\r"));
        // Windows-1251 bytes, not UTF-8.
        QVERIFY(ConsoleLog::formatLine(when, QStringLiteral("Ош")).endsWith(QByteArray("\xCE\xF8\n\r")));
        QVERIFY(ConsoleLog::formatLine(when, QStringLiteral("x")).endsWith("x\n\r"));
    }

    void appendsToExistingFileAndCreatesFolder() {
        QTemporaryDir home;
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
        QTest::newRow("path") << "../../etc/x.log"
                              << ".._.._etc_x.log";
        QTest::newRow("windows") << "C:\\x|y?.log"
                                 << "C__x_y_.log";
        QTest::newRow("control") << QStringLiteral("a\nb.log") << "a_b.log";
        QTest::newRow("dot-dot") << ".."
                                 << "_..";
    }
    void buildLogNameIsMadeSafe() {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(ConsoleLog::safeFileName(name), safe);
    }

    void errorPageHtmlWrapsText() {
        QCOMPARE(errorPageHtml(QStringLiteral("a<br />b")),
                 QStringLiteral("<P align=\"center\"><FONT color=\"#FF0000\" size=\"16\"><B>a<br />b</B></FONT></P>"));
    }
};

QTEST_GUILESS_MAIN(TestConsoleLog)
#include "tst_consolelog.moc"
