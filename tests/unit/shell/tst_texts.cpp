/*
 * Checks the functions that turn figures and server text into what a person reads: sizes,
 * durations, the terminal's one-line progress and HTML reduced to plain text. The progress line is
 * built from a TaskProgress and shows sizes and times in the same forms the first two tests check,
 * so a change to those forms has to be made in its rows as well. Its rows from running to patched
 * are copies of an earlier one with some fields changed, so an edit to an early one carries over
 * to the later ones.
 */
#include "shell/PlainText.h"
#include "shell/ProgressText.h"
#include "shell/Task.h"

#include <QTest>

// Lets QTest::addColumn and QFETCH carry a TaskProgress; it has to stand before their first use
// with that type.
Q_DECLARE_METATYPE(TaskProgress)

class TestTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formatSize_data() {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << "0КБ ";
        QTest::newRow("below a kilobyte") << quint64(1023) << "0КБ ";
        // 5500000 is 5 x 1048576 with 257120 left, and that is 251 whole kilobytes; the rest is
        // dropped. The blank at the end belongs to the result.
        QTest::newRow("5 500 000") << quint64(5500000) << "5МБ 251КБ ";
        QTest::newRow("exactly 2^30") << quint64(1073741824) << "1ГБ 0КБ ";
        QTest::newRow("2^30 + 2^20") << quint64(1074790400) << "1ГБ 1МБ 0КБ ";
        // Only the kilobytes are shown when zero; an empty megabyte part is left out. The first
        // factor is made 64-bit because the product does not fit into an int.
        QTest::newRow("past 4 GiB") << quint64(5) * 1073741824 + 3 * 1024 << "5ГБ 3КБ ";
    }
    void formatSize() {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(FormatSize(bytes), text);
    }

    void durations_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown") << qint64(-1) << "";
        QTest::newRow("seconds") << qint64(7) << "0:07";
        QTest::newRow("minutes") << qint64(65) << "1:05";
        // 3727 = 1 x 3600 + 2 x 60 + 7. Minutes get a leading zero only when hours stand before
        // them.
        QTest::newRow("hours") << qint64(3727) << "1:02:07";
    }
    void durations() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(durationText(seconds), text);
    }

    // The terminal's progress line: one blank between pieces, never two, and a finished download
    // shows the whole count and a full bar.
    void progressLine_data() {
        QTest::addColumn<TaskProgress>("progress");
        QTest::addColumn<QString>("line");
        TaskProgress running;
        running.action = QStringLiteral("Загрузка");
        running.item = QStringLiteral("b.jar");
        running.itemNumber = 2;
        running.itemCount = 8;
        running.itemsDone = 1;
        running.bytesDone = 5 * 1048576;
        running.bytesTotal = 10 * 1048576;
        running.bytesPerSecond = 1048576 + 200 * 1024;
        running.secondsLeft = 65;
        // The count comes from itemsDone, 1, and not from itemNumber, 2. Half of the bytes fill 10
        // of the 20 bar places.
        QTest::newRow("running") << running
                                 << QStringLiteral(
                                        "Загрузка файлы 1/8 5МБ 0КБ / 10МБ 0КБ 1МБ 200КБ /с осталось 1:05 "
                                        "[##########..........] b.jar");
        TaskProgress done = running;
        done.item = QStringLiteral("assets.zip");
        done.itemNumber = 8;
        done.itemsDone = 8;
        done.bytesDone = done.bytesTotal;
        // A speed of 0 removes that piece from the line, while 0 seconds left is still shown as
        // 0:00.
        done.bytesPerSecond = 0;
        done.secondsLeft = 0;
        QTest::newRow("finished") << done
                                  << QStringLiteral(
                                         "Загрузка файлы 8/8 10МБ 0КБ / 10МБ 0КБ осталось 0:00 "
                                         "[####################] assets.zip");
        TaskProgress unpacking = done;
        // Once an archive is set, its name and entry count take the place of the item's name.
        unpacking.archive = QStringLiteral("mods+.zip");
        unpacking.entryNumber = 3;
        unpacking.entryCount = 9;
        QTest::newRow("unpacking") << unpacking
                                   << QStringLiteral(
                                          "Загрузка файлы 8/8 10МБ 0КБ / 10МБ 0КБ осталось 0:00 "
                                          "[####################] распаковка mods+.zip 3/9");
        TaskProgress copied = done;
        copied.copiedFiles = 3;
        copied.copiedBytes = 2 * 1048576 + 512 * 1024;
        QTest::newRow("with local copies") << copied
                                           << QStringLiteral(
                                                  "Загрузка файлы 8/8 10МБ 0КБ / 10МБ 0КБ (из копий: файлы 3, 2МБ 512КБ) "
                                                  "осталось 0:00 [####################] assets.zip");
        TaskProgress patched = copied;
        patched.patchedFiles = 1;
        patched.reusedBytes = 190 * 1048576 + 2048;
        QTest::newRow("with local copies and patches")
            << patched
            << QStringLiteral("Загрузка файлы 8/8 10МБ 0КБ / 10МБ 0КБ (из копий: файлы 3, 2МБ 512КБ; по блокам: файлы 1, из "
                              "старых версий 190МБ 2КБ) осталось 0:00 [####################] assets.zip");
        TaskProgress action;
        action.action = QStringLiteral("Проверка файлов ");
        // An otherwise unset progress leaves just the action, without the blank at its end.
        QTest::newRow("action only") << action << QStringLiteral("Проверка файлов");
    }
    void progressLine() {
        QFETCH(TaskProgress, progress);
        QFETCH(QString, line);
        // The slot has the same name as the function and hides it inside the class; the leading
        // colons reach the free function.
        QCOMPARE(::progressLine(progress), line);
        QVERIFY(!::progressLine(progress).contains(QStringLiteral("  ")));
    }

    void htmlBecomesPlainText_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("plain");
        QTest::newRow("error page breaks") << "Сервер перезагрузился.<br />Требуется"
                                           << "Сервер перезагрузился.\nТребуется";
        QTest::newRow("upper-case break") << "Error Connection.<BR />Try"
                                          << "Error Connection.\nTry";
        QTest::newRow("decimal references") << "&#1053;&#1077;&#1090;"
                                            << "Нет";
        QTest::newRow("hex reference") << "&#x41D;"
                                       << "Н";
        QTest::newRow("named references") << "a &amp; b &lt;c&gt; &quot;d&quot;"
                                          << "a & b <c> \"d\"";
        QTest::newRow("tags dropped") << "<P align=\"center\"><FONT color=\"#FF0000\"><B>x</B></FONT></P>"
                                      << "x";
        // A paragraph end and the start after it make one line break, and none is left at either
        // end of the text.
        QTest::newRow("paragraphs") << "<p>one</p><p>two</p>"
                                    << "one\ntwo";
        QTest::newRow("unknown reference kept") << "&bogus; &#xZZ;"
                                                << "&bogus; &#xZZ;";
        // A server must not be able to steer the terminal through the text it sends.
        QTest::newRow("escape by reference") << "a&#27;[2Jb"
                                             << "a&#27;[2Jb";
        // A raw escape byte is dropped, while a reference to it stays as its written characters,
        // so neither puts the control character into the result.
        QTest::newRow("raw escape") << QStringLiteral("a\x1b[2Jb") << "a[2Jb";
        QTest::newRow("unclosed tag") << "a <b"
                                      << "a <b";
    }
    void htmlBecomesPlainText() {
        QFETCH(QString, html);
        QFETCH(QString, plain);
        QCOMPARE(htmlToPlainText(html), plain);
    }
};

QTEST_GUILESS_MAIN(TestTexts)
#include "tst_texts.moc"
