/*
 * Runs the launcher process so that it synchronises a published build into a temporary home, then
 * checks the files on disk, the text on standard error and the exit code. Network joins a
 * PublishedBuild with an account server that announces it, and Run logs in to that server with a
 * password from the environment. Progress is shown differently on a terminal, so Terminal supplies
 * a pseudo-terminal as the child's stderr. It has to be built before the Run that receives its
 * asStderr(), and drained once more after finish().
 */
#include "support/HeadlessRun.h"
#include "support/PublishedBuild.h"
#include "support/ScriptedServer.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// The account server of a network that publishes one generated build (after a placeholder).
struct Network {
    PublishedBuild build;
    ScriptedServer server;
    // An empty list means the build's own file records. Other records replace only the file list;
    // the build is still announced in the same way.
    explicit Network(const QStringList& records = {}) {
        server.answerAsNetwork("Server not started<::>" + build.buildRecord(QStringLiteral("Tide & Co")),
                               records.isEmpty() ? build.records : records);
    }
};

// Logs in with a password from the environment, against the account server on this port.
struct Run : HeadlessRun {
    // An empty inChild leaves stderr as the base class sets it up; only the terminal test passes
    // one.
    Run(const QTemporaryDir& home, int port, const QStringList& args, const std::function<void()>& inChild = {})
        : HeadlessRun(home.path(),
                      args,
                      {{QStringLiteral("TIDEWRACK_PASSWORD"), QStringLiteral("secret")}},
                      {},
                      inChild) {
        pointHomeAt(home.path(), port);
    }
};

// A pseudo-terminal whose other side becomes a child's stderr; what the child writes there is
// collected as it comes, so the child never blocks on a full terminal.
struct Terminal {
    // Stays -1 when no terminal could be opened, and the destructor then closes nothing.
    int master = -1;
    // Path of the other side. It stays empty when the setup fails, which the test checks before it
    // starts a run.
    QByteArray slave;
    // Kept as raw bytes and decoded only at the end, so a character cut between two reads is not
    // damaged.
    QByteArray seen;
    std::unique_ptr<QSocketNotifier> reader;
    Terminal() {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The other side can be opened only after grantpt and unlockpt have succeeded.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        // ptsname returns a static buffer that a later call may overwrite; the assignment to a
        // QByteArray makes a copy.
        slave = ptsname(master);
        // drain() reads until nothing is left. On a blocking descriptor its last read would stall
        // the event loop. The flags already set are kept.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        reader = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
        // The lambda holds this, which is sound because a Terminal can be neither copied nor
        // moved: the unique_ptr member rules out copying, and the declared destructor means there
        // is no implicit move.
        QObject::connect(reader.get(), &QSocketNotifier::activated, [this] { drain(); });
    }
    ~Terminal() {
        if (master >= 0)
            ::close(master);
    }
    // Called by the notifier while the child runs, and directly by the test for the bytes still
    // waiting at the end.
    void drain() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            seen.append(buffer, n);
        // EAGAIN only means empty for now. Once the other side is closed, Linux reports an error
        // such as EIO and the descriptor stays ready, so an enabled notifier would fire again and
        // again.
        if (n == 0 || (n < 0 && errno != EAGAIN))
            reader->setEnabled(false);  // the child closed its side
    }
    // Runs in the child between fork and exec: only async-signal-safe calls.
    std::function<void()> asStderr() const {
        // Copied so that the function does not depend on this object. The child merely reads the
        // shared bytes, with no allocation after the fork.
        const QByteArray path = slave;
        return [path] {
            // Opened in the child alone: the parent never holds this side, so the terminal hangs
            // up as soon as the child is gone.
            const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
            if (fd >= 0) {
                ::dup2(fd, STDERR_FILENO);
                ::close(fd);
            }
        };
    }
};

}  // namespace

// The exit codes checked here are 0 for success, 5 for a failed or refused synchronisation and 2
// for a usage error or an unknown build.
class TestHeadlessSync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The build named as --list prints it, or by its folder name.
    void synchronisesTheBuildAndStops_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("name") << "Tide & Co";
        QTest::newRow("folder name") << "tide";
    }
    void synchronisesTheBuildAndStops() {
        QFETCH(QString, name);
        Network net;
        QVERIFY(net.build.running());
        QTemporaryDir home;
        PublishedBuild::prepareLocal(home.filePath("TidewrackLauncher/tide/.minecraft"),
                                     home.filePath("TidewrackLauncher"));
        Run run(home, net.server.port(), {"--login", "sailor", "--build", name, "--sync-only"});
        QVERIFY(run.finish());
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // The file list is requested once and by the published name, even in the row where the
        // option gave the folder name "tide".
        QCOMPARE(net.server.named("filelist"), QStringList{"filelist<::>Tide & Co"});
        // The build folder is compared as a whole, so a file too many fails just like a missing
        // one.
        QCOMPARE(PublishedBuild::tree(home.filePath("TidewrackLauncher/tide")), PublishedBuild::expectedGame());
        const QStringList data = PublishedBuild::tree(home.filePath("TidewrackLauncher"));
        // Only containment is checked for the runtime, because the launcher's folder holds the
        // build and other files besides.
        for (const QString& p : PublishedBuild::expectedRuntime())
            QVERIFY2(data.contains(p), qPrintable(p));
        // Not a terminal: one plain line per file, in list order.
        QVERIFY2(run.err.contains(QStringLiteral("Загрузка 1/8 a.jar (0КБ)\n")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("Загрузка 7/8 Lib64.jar")), qPrintable(run.err));
        // The first mention of each name is compared, which shows that the lines follow the list
        // order.
        QVERIFY(run.err.indexOf("a.jar") < run.err.indexOf("assets.zip"));
        QVERIFY2(run.err.contains(QStringLiteral("Сборка «Tide & Co» синхронизирована")), qPrintable(run.err));
        // A carriage return would mean that the line was rewritten in place, which is for
        // terminals only.
        QVERIFY(!run.err.contains(u'\r'));
        // Synchronising prints nothing on standard output, since no list or launch command was
        // asked for.
        QVERIFY(run.out.isEmpty());
    }

    // On a terminal the line is rewritten in place; its last state before the closing status line
    // shows the whole count and a full bar, with one blank between its pieces.
    void terminalLineEndsOnTheWholeCount() {
        Network net;
        QTemporaryDir home;
        PublishedBuild::prepareLocal(home.filePath("TidewrackLauncher/tide/.minecraft"),
                                     home.filePath("TidewrackLauncher"));
        Terminal terminal;
        QVERIFY(!terminal.slave.isEmpty());
        Run run(home, net.server.port(), {"--login", "sailor", "--build", "tide", "--sync-only"}, terminal.asStderr());
        QVERIFY(run.finish());
        // The process may have ended with its last bytes still in the terminal's buffer.
        terminal.drain();
        const QString shown = QString::fromUtf8(terminal.seen);
        QVERIFY2(run.exitCode == 0, qPrintable(shown));
        const qsizetype end = shown.indexOf(QStringLiteral("Сборка «Tide & Co» синхронизирована"));
        QVERIFY2(end > 0, qPrintable(shown));
        // Searches backwards from the closing status for the last "erase to end of line" sequence,
        // which marks the last time the progress line was drawn.
        const qsizetype start = shown.lastIndexOf(QStringLiteral("\x1b[K"), end);
        QVERIFY2(start >= 0, qPrintable(shown));
        // The sequence is three characters long, so the text starts at start + 3. With start 100
        // and end 160 the 57 characters from 103 are taken; trimming removes the line ends around
        // them.
        const QString last = shown.mid(start + 3, end - start - 3).trimmed();
        QVERIFY2(last.startsWith(QStringLiteral("Загрузка файлы 8/8 ")), qPrintable(last));
        QVERIFY2(last.contains(QStringLiteral("[####################]")), qPrintable(last));
        QVERIFY2(!last.contains(QStringLiteral("  ")), qPrintable(last));
    }

    // Without --sync-only the mod selection and the game follow the synchronisation, as offline.
    void goesOnToTheGameOnceSynchronised() {
        Network net;
        QTemporaryDir home;
        // The home starts empty, without prepareLocal, so both the build and its runtime have to
        // come from this synchronisation. The option has the command printed, which lets the test
        // read it from standard output.
        Run run(home, net.server.port(), {"--login", "sailor", "--build", "tide", "--print-launch-command"});
        QVERIFY(run.finish());
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("синхронизирована")), qPrintable(run.err));
        // The runtime the synchronisation unpacked is the one the game would start with.
        QCOMPARE(run.out.section(u'\n', 0, 0), home.filePath("TidewrackLauncher/java64/jre8/bin/java"));
    }

    void aFailedSynchronisationEndsWithFive() {
        const QString md5 = PublishedBuild::md5("x");
        // The entry is well formed and its folder is listed before it; the file is simply not
        // served, so the run fails at the download and not at the list.
        Network net({PublishedBuild::rec("dir", "", "", "mods", "0"),
                     PublishedBuild::rec("file", md5, "\\mods", "missing.jar", "1")});
        QTemporaryDir home;
        Run run(home, net.server.port(), {"--login", "sailor", "--build", "Tide & Co", "--sync-only"});
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode, 5);
        // The error page's text, as plain text.
        QVERIFY2(run.err.contains(QStringLiteral("Не удалось загрузить файл\n")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("missing.jar")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("HTTP 404")), qPrintable(run.err));
        // The line breaks of the page's markup have to be converted, not printed.
        QVERIFY(!run.err.contains(QStringLiteral("<br />")));
    }

    void aRefusedListEndsWithFiveAndTouchesNothing() {
        // The folder part climbs two levels up, which would place the file outside the build's own
        // folder.
        Network net({PublishedBuild::rec("file", PublishedBuild::md5("x"), "\\..\\..", "evil.jar", "1")});
        QTemporaryDir home;
        PublishedBuild::prepareLocal(home.filePath("TidewrackLauncher/tide/.minecraft"),
                                     home.filePath("TidewrackLauncher"));
        // Taken before the run, so that the last comparison shows that nothing in the build folder
        // was added or removed.
        const QStringList before = PublishedBuild::tree(home.filePath("TidewrackLauncher/tide"));
        Run run(home, net.server.port(), {"--login", "sailor", "--build", "tide", "--sync-only"});
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode, 5);
        QVERIFY2(run.err.contains(QStringLiteral("Список файлов сборки отклонён.")), qPrintable(run.err));
        QCOMPARE(PublishedBuild::tree(home.filePath("TidewrackLauncher/tide")), before);
    }

    void anUnknownBuildEndsWithTwo() {
        Network net;
        QTemporaryDir home;
        Run run(home, net.server.port(), {"--login", "sailor", "--build", "Nope", "--sync-only"});
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(QStringLiteral("«Nope» не найдена")), qPrintable(run.err));
        // The name is looked up among the announced builds first; with no match no file list is
        // requested.
        QVERIFY(net.server.named("filelist").isEmpty());
    }

    void usageErrorsEndWithTwo_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("sync-only alone") << QStringList{"--login", "a", "--sync-only"} << "--sync-only need --build";
        QTest::newRow("build without login") << QStringList{"--list", "--build", "x"} << "--build needs --login";
        QTest::newRow("sync-only offline")
            << QStringList{"--offline", "--build", "x", "--sync-only"} << "does not go with --offline";
        QTest::newRow("sync-only and a game option")
            << QStringList{"--login", "a", "--build", "x", "--sync-only", "--print-launch-command"}
            << "do not go with it";
        QTest::newRow("build and list") << QStringList{"--login", "a", "--list", "--build", "x"}
                                        << "do not go together";
    }
    void usageErrorsEndWithTwo() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir home;
        // No account server is started, so the port is only a filler: the options have to be
        // refused with 2 before a failed connection could end the run with 3.
        Run run(home, 1, args);
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode, 2);
        // Each row breaks one rule about which options go together, and the fragment shows that
        // this very rule was reported, since the exit code is the same for all of them.
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(TestHeadlessSync)
#include "tst_headless_sync.moc"
