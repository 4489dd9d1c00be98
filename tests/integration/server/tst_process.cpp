// tidewrack-server as an operator runs it: a child process adding an account with the password on
// standard input, then serving on a port the system picked and stopping on SIGTERM.
#include "ServerFixture.h"

#include "server/AccountStore.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <csignal>

using namespace fixture;

namespace {

// Starts the server on a port the system picks, through `shell` when given (a bash command line
// whose $0 is the server and $1 the configuration folder); the port it prints, or 0.
int startServing(QProcess& p, const QString& configDir, const QString& shell = {}) {
    // With a shell line, neither --config nor --listen is added here; that line has to pass them
    // itself.
    if (shell.isEmpty())
        p.start(QStringLiteral(TW_SERVER), {"--config", configDir, "--listen", "127.0.0.1:0"});
    else
        p.start(QStringLiteral("bash"), {"-c", shell, QStringLiteral(TW_SERVER), configDir});
    // A server cannot be reached on port 0, so 0 stands for every failure here and callers only
    // test for a port above it.
    if (!p.waitForStarted(5000))
        return 0;
    static const QRegularExpression line(QStringLiteral("^tidewrack-server: listening on 127\\.0\\.0\\.1:(\\d+)$"));
    QRegularExpressionMatch m;
    if (!QTest::qWaitFor(
            [&] {
                // A line that has arrived only in part stays in the buffer for the next round. The
                // first whole line of standard output decides: if it is any other text, the wait
                // ends at once and the result is 0, not a time-out.
                if (!p.canReadLine())
                    return false;
                m = line.match(QString::fromUtf8(p.readLine()).trimmed());
                return true;
            },
            10000))
        return 0;
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

}  // namespace

// The server runs as a separate process here, so the tests see it only through its exit code, its
// two output streams, its sockets and the account database. runServer gives a finished run, while
// startServing leaves the process running for the test to stop.
class TestServerProcess final : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Config> m_config;

private Q_SLOTS:
    // Runs before each test and each data row, so accounts and edited settings of one do not reach
    // the next. The password code is set up in this process too, because
    // addUserReadsOneLineOfStandardInput verifies stored hashes itself.
    void init() {
        m_config = std::make_unique<Config>();
        QVERIFY(m_config->write());
        server::passwords::init();
    }

    void addUserReadsOneLineOfStandardInput() {
        const ServerRun added = runServer({"--config", m_config->dir(), "--add-user", "sailor"}, kPassword.toLatin1() + "\n");
        QCOMPARE(added.code, 0);
        QVERIFY(added.out.contains(QStringLiteral("added sailor")));
        QVERIFY(!added.out.contains(kPassword) && !added.err.contains(kPassword));

        // Only the salted hash is stored.
        server::AccountStore store;
        QVERIFY(store.open(*server::loadDatabaseSettings(m_config->dir())));
        const auto account = store.account(QStringLiteral("sailor"));
        // The result is nested: both the outer value and the one inside it must be set before
        // passwordHash can be read.
        QVERIFY(account && *account);
        QVERIFY((*account)->passwordHash.startsWith(QStringLiteral("$argon2id$")));
        QVERIFY(server::passwords::verify((*account)->passwordHash, kPassword.toLatin1()));
        // Searches the raw bytes of the database file, so the password would be found in whichever
        // table or column it had been written to.
        QFile db(m_config->path(QStringLiteral("accounts.sqlite")));
        QVERIFY(db.open(QIODevice::ReadOnly));
        QVERIFY(!db.readAll().contains(kPassword.toLatin1()));

        // Differs from the stored login only in case and brings another password: it counts as the
        // same account and is refused.
        const ServerRun again = runServer({"--config", m_config->dir(), "--add-user", "Sailor"}, "other-password\n");
        QCOMPARE(again.code, 4);
        QVERIFY(again.err.contains(QStringLiteral("exists already")));

        // The line ends in CR LF; the check below passes without the CR, so the whole line ending
        // is cut from the password.
        const ServerRun changed = runServer({"--config", m_config->dir(), "--set-password", "sailor"}, "New-Password-1\r\n");
        QCOMPARE(changed.code, 0);
        // Looked up again, since the first result still holds the hash from before the child
        // changed it.
        const auto after = store.account(QStringLiteral("sailor"));
        QVERIFY(server::passwords::verify((*after)->passwordHash, "New-Password-1"));
    }

    // Exit codes tell the refusals apart: 2 for a missing password, 3 for the configuration, 4 for
    // a login, password or account that is turned down.
    void refusedAccountCommands_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no password") << QStringList{"--add-user", "sailor"} << QByteArray() << 2
                                     << "no password on standard input";
        // In UTF-8 the six letters become twelve bytes, all above the 7-bit range.
        QTest::newRow("Cyrillic password")
            << QStringList{"--add-user", "sailor"} << QStringLiteral("пароль\n").toUtf8() << 4 << "printable 7-bit";
        QTest::newRow("login with a separator")
            << QStringList{"--add-user", "sa<:>ilor"} << QByteArray("pw\n") << 4 << "a login is";
        QTest::newRow("unknown account") << QStringList{"--set-password", "nobody"} << QByteArray("pw\n") << 4
                                         << "no account named nobody";
        // The test puts its own valid --config in front of these arguments, so the row also relies
        // on the later --config winning.
        QTest::newRow("no configuration") << QStringList{"--add-user", "sailor", "--config", "/nonexistent"}
                                          << QByteArray("pw\n") << 3 << "no configuration folder";
    }
    void refusedAccountCommands() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QFETCH(QString, message);
        const ServerRun run = runServer(QStringList{"--config", m_config->dir()} + args, input);
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }

    void servesOnThePortItPrintsAndStopsOnTerm() {
        QCOMPARE(runServer({"--config", m_config->dir(), "--add-user", "sailor"}, kPassword.toLatin1() + "\n").code, 0);
        QProcess p;
        const int port = startServing(p, m_config->dir());
        QVERIFY2(port > 0, qPrintable(p.readAllStandardError()));

        Client c;
        QVERIFY(c.connectTo(port));
        c.send(QStringLiteral("version"));
        QCOMPARE(c.fields(QStringLiteral("version")).value(1), QStringLiteral("5.0.2.8"));
        QCOMPARE(c.login(QStringLiteral("sailor")).size(), 5);  // the full-cost hash of --add-user

        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        // A process that SIGTERM ends by default is reported as CrashExit; NormalExit shows that
        // the server caught the signal and left by itself.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // Read only after the exit, so the lines written while stopping are included.
        const QString log = QString::fromUtf8(p.readAllStandardError());
        QVERIFY(log.contains(QStringLiteral("sailor logged in from 127.0.0.1")));
        QVERIFY(log.contains(QStringLiteral("stopping on signal 15")));
        QVERIFY(!log.contains(kPassword));
        QVERIFY(c.waitClosed());
    }

    // Killed without a chance to end its sessions and started again (on another port, as port 0
    // gives): the instance keeps its name and ends the sessions of its earlier run.
    void restartEndsTheSessionsOfAKilledRun() {
        QCOMPARE(runServer({"--config", m_config->dir(), "--add-user", "sailor"}, kPassword.toLatin1() + "\n").code, 0);
        QProcess first;
        const int firstPort = startServing(first, m_config->dir());
        QVERIFY2(firstPort > 0, qPrintable(first.readAllStandardError()));
        Client player;
        QVERIFY(player.connectTo(firstPort));
        const QStringList auth = player.login(QStringLiteral("sailor"));
        QCOMPARE(auth.size(), 5);
        const QString check = QStringLiteral("checkserver<::>sailor<::>%1<::>%2<::>game-1").arg(auth.at(1), auth.at(2));
        player.send(check);
        // The YES proves that the session was live before the kill; without it the NO further down
        // would prove nothing.
        QCOMPARE(player.fields(QStringLiteral("checkserver")).value(1), QStringLiteral("YES"));
        // Sends SIGKILL, which a process cannot catch, so no shutdown code runs.
        first.kill();
        QVERIFY(first.waitForFinished(5000));

        QProcess second;
        // The same folder means the same database and instance settings; only the port may differ.
        const int secondPort = startServing(second, m_config->dir());
        QVERIFY2(secondPort > 0, qPrintable(second.readAllStandardError()));
        Client game;
        QVERIFY(game.connectTo(secondPort));
        game.send(check);
        QCOMPARE(game.fields(QStringLiteral("checkserver")).value(1), QStringLiteral("NO"));
        ::kill(pid_t(second.processId()), SIGTERM);
        QVERIFY(second.waitForFinished(10000));
    }

    // Stopped with hundreds of password checks queued: they are dropped, not run for nobody.
    void stopDropsQueuedPasswordChecks() {
        // 200 connections and 200 failed logins come from one address, so each of these limits is
        // raised well above that; otherwise peers would be refused before their passwords were
        // queued.
        m_config->limits = QStringLiteral(
            "MaxConnections=1000\nMaxConnectionsNotLoggedIn=1000\nMaxConnectionsPerAddress=1000\n"
            "FailedLoginLimit=1000\nFailedLoginAccountLimit=1000\n");
        // init() has already written the configuration without these limits.
        QVERIFY(m_config->write());
        QProcess p;
        const int port = startServing(p, m_config->dir());
        QVERIFY2(port > 0, qPrintable(p.readAllStandardError()));
        // Unknown logins are checked against a stand-in hash of the full cost.
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < 200; ++i) {
            auto peer = std::make_unique<RawPeer>();
            QVERIFY(peer->connectTo(port) && peer->handshake());
            peer->send(QStringLiteral("auth<::>ghost%1<::>guess<::>0123ABCD").arg(i));
            // Kept until the end of the test, as destroying a peer would close its connection.
            peers.push_back(std::move(peer));
        }
        QString log;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Each read empties the buffer, so the pieces are gathered in log. The first
                // refusal shows that the checks are under way when the signal is sent.
                log += QString::fromUtf8(p.readAllStandardError());
                return log.contains(QStringLiteral("refused: unknown login"));
            },
            30000));
        ::kill(pid_t(p.processId()), SIGTERM);
        // Two checks at most were running; the rest would take many seconds at full cost.
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), 0);
        log += QString::fromUtf8(p.readAllStandardError());
        QVERIFY(log.contains(QStringLiteral("stopped")));
    }

    void faultyConfigurationIsRefusedAtStart() {
        // Two faults in different builds: the one run below has to report both, not stop at the
        // first.
        QVERIFY(QDir(m_config->path(QStringLiteral("builds/tide"))).removeRecursively());
        QVERIFY(writeFile(m_config->path(server::kSettingsFileName),
                          m_config->ini()
                              .replace(QStringLiteral("JREVersion=jre8\ninternalName=wreck"),
                                       QStringLiteral("JREVersion=../jre8\ninternalName=wreck"))
                              .toLatin1()));
        const ServerRun run = runServer({"--config", m_config->dir(), "--listen", "127.0.0.1:0"});
        QCOMPARE(run.code, 3);
        QVERIFY2(run.err.contains(QStringLiteral("[build tide] Folder: no such folder")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("[build wreck] JREVersion: must be one plain folder name")),
                 qPrintable(run.err));
        // No listening line was printed: the server gave up before announcing a port.
        QVERIFY(run.out.isEmpty());
    }

    void portInUseEndsTheServer() {
        // Holds the port until the test ends. The system picks it, and the server is then given
        // that very number, since port 0 would get it a free one.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const ServerRun run = runServer(
            {"--config", m_config->dir(), "--listen", QStringLiteral("127.0.0.1:%1").arg(taken.serverPort())});
        // The configuration itself is valid, hence 4 and not the 3 of a faulty one.
        QCOMPARE(run.code, 4);
        QVERIFY2(run.err.contains(QStringLiteral("cannot listen on 127.0.0.1:")), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_process.moc"
