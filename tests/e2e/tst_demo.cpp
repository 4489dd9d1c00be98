// The demo network's real pieces with faults injected: tidewrack-server and nginx as scripts/run
// starts them, the launcher's headless front end, the jlinked runtime it fetches and the demo game
// on it. The game dies at its start on that runtime; the account server killed with SIGKILL while
// the game runs comes back on the same port, the launcher logs in again by itself and the game's
// next join is answered.

#include "TestHome.h"
#include "integration/demo/DemoNetwork.h"

#include <QTest>

using namespace demo;

namespace {

// The launcher's output so far, read while it runs.
struct Watched {
    HeadlessRun& run;
    QString out;
    QString err;
    void read() {
        out += QString::fromUtf8(run.process.readAllStandardOutput());
        err += QString::fromUtf8(run.process.readAllStandardError());
    }
    bool waitFor(const std::function<bool()>& done, int timeoutMs) {
        return QTest::qWaitFor(
            [&] {
                read();
                return done() || run.process.state() == QProcess::NotRunning;
            },
            timeoutMs) &&
               done();
    }
};

}  // namespace

class TestDemoFaults final : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DemoNetwork> m_net;
    std::unique_ptr<QTemporaryDir> m_home;  // one player's, synchronised by the first start

private Q_SLOTS:
    void initTestCase() {
        m_net = std::make_unique<DemoNetwork>();
        QVERIFY2(m_net->prepareAndServe(), qPrintable(m_net->error()));
        m_home = std::make_unique<QTemporaryDir>();
    }
    void init() {
        QVERIFY2(m_net->startServer(), qPrintable(m_net->error()));
        const platform::Status pointed = m_net->pointHome(m_home->path());
        QVERIFY2(pointed, qPrintable(pointed.error()));
    }
    void cleanup() { m_net->stopServer(); }
    void cleanupTestCase() {
        m_home.reset();
        m_net.reset();
    }

    // The game dies at its start on the real JVM (an exception nobody catches: exit status 1):
    // the player reads that it ended with an error, and the next start plays.
    void gameCrashesAtItsStart() {
        const HeadlessRun::Outcome crashed = runLauncher(m_home->path(), {"--login", kLogin, "--build", "Tide"},
                                                         kPassword, {{"TIDEWRACK_DEMO_SECONDS", "soon"}});
        QVERIFY2(crashed.exitCode == 1, qPrintable(crashed.err + crashed.out));
        QVERIFY2(crashed.err.contains(QStringLiteral("Игра завершилась с ошибкой (код 1).")), qPrintable(crashed.err));
        QVERIFY2(crashed.out.contains(QStringLiteral("NumberFormatException")), qPrintable(crashed.out));
        const HeadlessRun::Outcome next = runLauncher(m_home->path(), {"--login", kLogin, "--build", "Tide"},
                                                      kPassword, {{"TIDEWRACK_DEMO_SECONDS", "1"}});
        QVERIFY2(next.exitCode == 0, qPrintable(next.err + next.out));
        QVERIFY2(next.out.contains(QStringLiteral("Join demo-tide-1: OK\r\n")), qPrintable(next.out));
    }

    // Given one connection attempt only, the launcher would end at the first failed one if it
    // counted them while the game runs too: the server stays down until one has failed, so the
    // game must outlast a failed reconnection.
    void serverKilledWhileTheGameRuns() {
        DemoNetwork& net = *m_net;
        QTemporaryDir& home = *m_home;
        const QString again = home.filePath(QStringLiteral("join-again"));
        HeadlessRun run(home.path(), {"--login", kLogin, "--build", "Tide", "--connect-attempts", "1"},
                        {{QStringLiteral("TIDEWRACK_PASSWORD"), kPassword},
                         {QStringLiteral("TIDEWRACK_DEMO_SECONDS"), QStringLiteral("90")},
                         {QStringLiteral("TIDEWRACK_DEMO_JOIN_AGAIN"), again}});
        Watched w{run, {}, {}};
        QVERIFY2(w.waitFor([&] { return w.out.contains(QStringLiteral("Join demo-tide-1: OK\r\n")); }, 120000),
                 qPrintable(w.err + w.out));
        // The game runs on the runtime the launcher fetched: the jlinked one of the demo network.
        QVERIFY2(w.out.contains(QStringLiteral("Tidewrack demo game, Java 17")), qPrintable(w.out));

        const int port = net.serverPort();
        const QString before = net.killServer();
        QCOMPARE(before.count(QStringLiteral("sailor logged in")), 1);
        QVERIFY2(w.waitFor([&] { return w.err.contains(QStringLiteral("Нет соединения с сервером")); }, 60000),
                 qPrintable(w.err));
        QVERIFY2(net.startServer(port), qPrintable(net.error()));

        // Logged in again by itself, the player told in between that the server restarted.
        QVERIFY2(w.waitFor([&] { return w.err.count(QStringLiteral("Вход выполнен")) == 2; }, 60000),
                 qPrintable(w.err));
        QVERIFY(w.err.indexOf(QStringLiteral("Сервер перезагрузился.")) > w.err.indexOf(QStringLiteral("Вход выполнен")));
        QVERIFY(writeFile(again, {}));
        QVERIFY2(w.waitFor([&] { return w.out.contains(QStringLiteral("Join again demo-tide-1: ")); }, 60000),
                 qPrintable(w.err + w.out));
        QVERIFY(run.finish(30000));
        w.out += run.out;
        w.err += run.err;
        QVERIFY2(run.exitCode == 0, qPrintable(w.err));
        QVERIFY2(w.out.contains(QStringLiteral("Join again demo-tide-1: OK\r\n")), qPrintable(w.out));
        const QString after = net.stopServer();
        QCOMPARE(after.count(QStringLiteral("sailor logged in")), 1);
        QCOMPARE(after.count(QStringLiteral("joinserver for sailor from 127.0.0.1: live session")), 1);
    }
};

QTEST_GUILESS_MAIN(TestDemoFaults)
#include "tst_demo.moc"
