/*
 * Runs CMDos against a scripted child program and checks what it signals: log texts, decoded
 * output chunks, the closing text, the exit value and failed starts. A test joins its script into
 * one parameter string with steps(), attaches a Recorder before calling cmd(), and then lets QTRY_
 * macros turn the event loop until the expected signals have come. Steps such as readq and wait
 * hold the child at a known point, so that a test decides when the next write may happen. The
 * Recorder keeps chunks apart instead of joining them, because several tests are about where one
 * chunk ends and the next begins.
 */
#include "game/ConsoleRunner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

const QString kFakeGame = QStringLiteral(TW_FAKEGAME);

// Joins steps into the one parameter string the runner splits again; each step is quoted.
QString steps(const QStringList& list) {
    // {"out:x", "exit:3"} becomes ` "out:x" "exit:3"`. The leading blank yields no empty argument.
    // Nothing is escaped, so a step must not hold a quote itself; a backslash passes through
    // unchanged for the child to interpret.
    QString s;
    for (const QString& step : list)
        s += QStringLiteral(" \"") + step + u'"';
    return s;
}

// Everything a runner reported, in order.
struct Recorder {
    // The lambdas capture this, so a Recorder has to stay at the address it was built at; a copy
    // would leave the connections writing to the first one.
    explicit Recorder(TMDos& r) {
        QObject::connect(&r, &TMDos::OnChangeLog, &r, [this](const QString& v) { log.append(v); });
        QObject::connect(&r, &TMDos::OnClose, &r, [this](const QString& v) { closes.append(v); });
        QObject::connect(&r, &TMDos::output, &r, [this](int child, const QString& text, bool isError) {
            chunks.append({child, text, isError});
        });
        QObject::connect(&r, &TMDos::startFailed, &r, [this](int, const QString& reason) { failures.append(reason); });
    }
    struct Chunk {
        int child;
        QString text;
        bool isError;
    };
    // Child 0 joins the chunks of every child in order of arrival; a number returned by cmd()
    // picks that child's chunks alone.
    QString allOutput(int child = 0) const {
        QString s;
        for (const Chunk& c : chunks)
            if (child == 0 || c.child == child)
                s += c.text;
        return s;
    }
    // The first entry is the start text, which is why tests that look at output compare
    // log.mid(1).
    QStringList log;
    QStringList closes;
    QList<Chunk> chunks;
    QStringList failures;
};

// Waits without running the event loop, so that what the child writes meanwhile is found waiting
// together on the next pass.
bool waitForFileBlocking(const QString& path) {
    // 10000 rounds of at least 2 ms each: it gives up after 20 seconds or a little more.
    for (int i = 0; i < 10000; ++i) {
        if (QFile::exists(path))
            return true;
        QThread::msleep(2);
    }
    return false;
}

}  // namespace

class TestRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void endText_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("chunks");
        // The column type is quint32, and QTest checks the type of each value in a row, hence the
        // u suffixes and the cast in the crash row.
        QTest::addColumn<quint32>("exitValue");
        QTest::newRow("two lines in one write") << QStringList{"out:a\\nb\\n", "exit:0"} << QStringList{"a\nb\n"} << 0u;
        QTest::newRow("nothing printed") << QStringList{"exit:0"} << QStringList{} << 0u;
        QTest::newRow("exit status") << QStringList{"out:x", "exit:3"} << QStringList{"x"} << 3u;
        // An exit code of all ones is 8 bits of ones here: the system keeps the low byte only.
        QTest::newRow("exit 4294967295") << QStringList{"exit:4294967295"} << QStringList{} << 255u;
        // A child ended by a signal reports 128 plus the signal number; with SIGSEGV as 11 that is
        // 139.
        QTest::newRow("crash") << QStringList{"out:before\\n", "crash"} << QStringList{"before\n"}
                               << quint32(128 + SIGSEGV);
        // D0 90 is "А" and C3 A9 is "é" in UTF-8: four bytes have to come out as two characters.
        QTest::newRow("bytes above 0x7F")
            << QStringList{"out:\\xd0\\x90\\xc3\\xa9\\n"} << QStringList{QStringLiteral("Аé\n")} << 0u;
    }
    void endText() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, chunks);
        QFETCH(quint32, exitValue);
        CMDos runner;
        Recorder rec(runner);
        QSignalSpy finished(&runner, &TMDos::finished);
        const int child = runner.cmd(kFakeGame, steps(script), QDir::tempPath());
        QTRY_COMPARE(rec.closes.size(), 1);
        // Each chunk enters the log with its own CR LF in front, after the start text. The closing
        // text arrives by OnClose and is no part of the log, so a silent child leaves one entry.
        QStringList expectedLog = {QStringLiteral("\r\nЗапуск приложения\r\n")};
        for (const QString& c : chunks)
            expectedLog.append(QStringLiteral("\r\n") + c);
        QCOMPARE(rec.log, expectedLog);
        QCOMPARE(rec.closes.first(), QStringLiteral("\r\nПриложение завершило работу с кодом %1.\r\n").arg(exitValue));
        // Compared without another wait: finished has to have been emitted by the time the closing
        // text is seen.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toInt(), child);
        QCOMPARE(finished.first().at(1).value<quint32>(), exitValue);
        QVERIFY(!runner.running());
    }

    void endTextIsUnsigned() {
        // All 32 bits set would read as -1 if the number were formatted as signed.
        QCOMPARE(TMDos::endText(0xFFFFFFFFu),
                 QStringLiteral("\r\nПриложение завершило работу с кодом 4294967295.\r\n"));
        QCOMPARE(TMDos::exitValue(255, QProcess::NormalExit), 255u);
        // After a crash the first argument is the signal number, not an exit code: SIGKILL is 9,
        // so the result is 137.
        QCOMPARE(TMDos::exitValue(SIGKILL, QProcess::CrashExit), quint32(128 + SIGKILL));
    }

    void lineSplitAcrossReads() {
        CMDos runner;
        Recorder rec(runner);
        runner.cmd(kFakeGame, steps({"out:hello wor", "readq", "out:ld\\n", "exit:0"}), QDir::tempPath());
        // The first chunk must be seen before the line that releases readq is sent; otherwise both
        // writes could be read together as one chunk.
        QTRY_COMPARE(rec.chunks.size(), 1);
        runner.SendConsoleMsg(QStringLiteral("go"));
        QTRY_COMPARE(rec.closes.size(), 1);
        // A line without its end is not held back. The second half gets its own CR LF in front
        // although it continues the same line.
        QCOMPARE(rec.log.mid(1), (QStringList{"\r\nhello wor", "\r\nld\n"}));
    }

    void characterSplitAcrossReadsStaysWhole() {
        CMDos runner;
        Recorder rec(runner);
        // "А" is D0 90: its first byte ends one write, the second begins the next.
        runner.cmd(kFakeGame, steps({"out:x\\xd0", "readq", "out:\\x90!\\n", "exit:0"}), QDir::tempPath());
        QTRY_COMPARE(rec.chunks.size(), 1);
        // Only "x" is shown so far: the lone D0 waits in the decoder for its second byte.
        QCOMPARE(rec.chunks.at(0).text, QStringLiteral("x"));
        runner.SendConsoleMsg(QStringLiteral("go"));
        QTRY_COMPARE(rec.closes.size(), 1);
        QCOMPARE(rec.chunks.at(1).text, QStringLiteral("А!\n"));
    }

    void characterCutByTheEndIsShownReplaced() {
        CMDos runner;
        Recorder rec(runner);
        // The child ends after the first byte of "А": the byte is not dropped without a trace.
        runner.cmd(kFakeGame, steps({"out:x\\xd0", "exit:0"}), QDir::tempPath());
        QTRY_COMPARE(rec.closes.size(), 1);
        // Joined before comparing, so the replacement character may come in the same chunk as "x"
        // or in one of its own.
        QString all;
        for (const auto& c : rec.chunks)
            all += c.text;
        QCOMPARE(all, QStringLiteral("x\uFFFD"));
    }

    void outputBeforeErrorWhenBothWait() {
        QTemporaryDir dir;
        // The touch step comes after both writes, so once this file exists both texts are in their
        // pipes.
        const QString written = dir.filePath(QStringLiteral("written"));
        CMDos runner;
        Recorder rec(runner);
        // Error first, then output; both wait in their pipes before the launcher looks.
        runner.cmd(kFakeGame, steps({"err:E\\n", "out:O\\n", "touch:" + written, "readq", "exit:0"}), dir.path());
        // An ordinary QTRY_ wait would run the event loop, and the runner could then read the
        // error text before the output was written. It also means that cmd() has to start the
        // child without help from the event loop.
        QVERIFY(waitForFileBlocking(written));
        QTRY_COMPARE(rec.chunks.size(), 2);
        QCOMPARE(rec.chunks.at(0).text, QStringLiteral("O\n"));
        QVERIFY(!rec.chunks.at(0).isError);
        QCOMPARE(rec.chunks.at(1).text, QStringLiteral("E\n"));
        QVERIFY(rec.chunks.at(1).isError);
        QCOMPARE(rec.log.mid(1), (QStringList{"\r\nO\n", "\r\nE\n"}));
        // An empty line is enough to release readq.
        runner.SendConsoleMsg(QString());
        QTRY_COMPARE(rec.closes.size(), 1);
    }

    void linesReachTheChildWithCrLf() {
        CMDos runner;
        Recorder rec(runner);
        runner.cmd(kFakeGame, steps({"read", "read", "exit:0"}), QDir::tempPath());
        // Lines sent while nothing runs go nowhere, so the test waits for the child first.
        QTRY_VERIFY(runner.running());
        runner.SendConsoleMsg(QStringLiteral("sess-1"));
        runner.SendConsoleMsg(QStringLiteral("Моряк"));
        QTRY_COMPARE(rec.closes.size(), 1);
        // The child takes LF as the end of a line and shows the CR left before it as <CR>. The
        // Cyrillic line has to come back as it was sent.
        QCOMPARE(rec.allOutput(), QStringLiteral("got:sess-1<CR>\ngot:Моряк<CR>\n"));
    }

    void childThatNeverReadsDoesNotBlockTheLauncher() {
        QTemporaryDir dir;
        const QString go = dir.filePath(QStringLiteral("go"));
        CMDos runner;
        Recorder rec(runner);
        runner.cmd(kFakeGame, steps({"out:ready\\n", "wait:" + go, "exit:5"}), dir.path());
        QTRY_COMPARE(rec.chunks.size(), 1);
        // Far more than a pipe takes: the writes wait in the runner, the launcher goes on.
        const QString line(64 * 1024, u'x');
        // 32 lines of 64 KiB make 2 MiB, none of which the child reads.
        for (int i = 0; i < 32; ++i)
            runner.SendConsoleMsg(line);
        // Opening for writing creates the empty file the child waits for; the temporary QFile
        // closes it again at the end of the statement.
        QFile(go).open(QIODevice::WriteOnly);
        QTRY_COMPARE(rec.closes.size(), 1);
        // The exit code has to arrive although lines are still unwritten.
        QVERIFY(rec.closes.first().contains(QStringLiteral("кодом 5.")));
    }

    void secondStartTakesTheLines() {
        QTemporaryDir dir;
        const QString endFirst = dir.filePath(QStringLiteral("end-first"));
        CMDos runner;
        Recorder rec(runner);
        const int first = runner.cmd(kFakeGame, steps({"out:first\\n", "wait:" + endFirst, "exit:1"}), dir.path());
        QTRY_COMPARE(rec.chunks.size(), 1);
        // The first child is still held by its wait step here, so two children run under one
        // runner.
        const int second = runner.cmd(kFakeGame, steps({"read", "exit:2"}), dir.path());
        QTRY_VERIFY(runner.running());
        runner.SendConsoleMsg(QStringLiteral("to-the-newer"));
        QTRY_COMPARE(rec.closes.size(), 1);
        QCOMPARE(rec.allOutput(second), QStringLiteral("got:to-the-newer<CR>\n"));
        QFile(endFirst).open(QIODevice::WriteOnly);
        QTRY_COMPARE(rec.closes.size(), 2);
        QCOMPARE(rec.allOutput(first), QStringLiteral("first\n"));
        // Closing texts come in the order the children end, not the order they were started: the
        // newer one is first.
        QVERIFY(rec.closes.at(0).contains(QStringLiteral("кодом 2.")));
        QVERIFY(rec.closes.at(1).contains(QStringLiteral("кодом 1.")));
    }

    void killEndsWithZero() {
        CMDos runner;
        Recorder rec(runner);
        runner.cmd(kFakeGame, steps({"out:up\\n", "hang"}), QDir::tempPath());
        // The output proves that the child is up before Kill() is called.
        QTRY_COMPARE(rec.chunks.size(), 1);
        runner.Kill();
        QTRY_COMPARE(rec.closes.size(), 1);
        // By exitValue() a child ended by a signal would give 128 plus its number; after Kill()
        // the closing text says 0 instead.
        QCOMPARE(rec.closes.first(), TMDos::endText(0));
        // Nothing runs any more: lines go nowhere and report nothing.
        runner.SendConsoleMsg(QStringLiteral("late"));
        runner.Kill();
        QCOMPARE(rec.closes.size(), 1);
    }

    void childThatCannotStartIsReported_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("folder");
        QTest::newRow("no program") << QStringLiteral("/nonexistent/bin/java") << QDir::tempPath();
        // The program exists here, but its working folder does not, which also counts as a failed
        // start.
        QTest::newRow("no working folder") << kFakeGame << QStringLiteral("/nonexistent/.minecraft/");
    }
    void childThatCannotStartIsReported() {
        QFETCH(QString, program);
        QFETCH(QString, folder);
        CMDos runner;
        Recorder rec(runner);
        QSignalSpy failed(&runner, &TMDos::startFailed);
        const int child = runner.cmd(program, steps({"exit:0"}), folder);
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toInt(), child);
        QVERIFY(!failed.first().at(1).toString().isEmpty());
        // The start text is logged even though the start fails, and no closing text follows.
        // Whoever waits for the end of a child has to listen to startFailed as well as OnClose.
        QCOMPARE(rec.log, QStringList{TMDos::startText()});
        QVERIFY(rec.closes.isEmpty());
        QVERIFY(!runner.running());
    }

    void argumentsEnvironmentAndFolder() {
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("script"));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("args\nenv:TW_RUNNER_PROBE\ncwd\nexit:0\n");
        f.close();
        // With this variable set the child takes its steps from the file, which leaves the
        // parameter string free for the arguments under test.
        qputenv("FAKEGAME_SCRIPT", script.toLocal8Bit());
        // Has to come before cmd(), because the child gets its environment when it starts.
        QCOMPARE(TMDos::SetEnvVarValue(QStringLiteral("TW_RUNNER_PROBE"), QStringLiteral("C:\\x y\\")), 0);
        CMDos runner;
        Recorder rec(runner);
        // Quotes group and are dropped, even inside a word: d"e f"g gives "de fg". A bare pair
        // gives an empty argument, a backslash is an ordinary character, and extra blanks at
        // either end or between arguments add nothing.
        runner.cmd(kFakeGame, QStringLiteral(" -a  \"b c\" d\"e f\"g \"\" --username \"Mo \\ry\" "), dir.path());
        QTRY_COMPARE(rec.closes.size(), 1);
        // Both variables belong to this process and would be handed to any child started later.
        qunsetenv("FAKEGAME_SCRIPT");
        qunsetenv("TW_RUNNER_PROBE");
        // SkipEmptyParts drops only the piece after the last line end; the empty argument still
        // shows as "arg:". The folder is compared in canonical form because the temporary path may
        // lead through a symbolic link.
        QCOMPARE(rec.allOutput().split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{"arg:-a", "arg:b c", "arg:de fg", "arg:", "arg:--username", "arg:Mo \\ry",
                              "env:TW_RUNNER_PROBE=C:\\x y\\", "cwd:" + QDir(dir.path()).canonicalPath()}));
    }
};

QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
