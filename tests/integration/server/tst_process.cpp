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

struct Run {
    int code = -1;
    QString out;
    QString err;
};

Run runServer(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(QStringLiteral(TW_SERVER), args);
    if (!p.waitForStarted(5000))
        return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace

class TestServerProcess final : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Config> m_config;

private Q_SLOTS:
    void init() {
        m_config = std::make_unique<Config>();
        QVERIFY(m_config->write());
        server::passwords::init();
    }

    void addUserReadsOneLineOfStandardInput() {
        const Run added = runServer({"--config", m_config->dir(), "--add-user", "sailor"}, kPassword.toLatin1() + "\n");
        QCOMPARE(added.code, 0);
        QVERIFY(added.out.contains(QStringLiteral("added sailor")));
        QVERIFY(!added.out.contains(kPassword) && !added.err.contains(kPassword));

        // Only the salted hash is stored.
        server::AccountStore store;
        QVERIFY(store.open(*server::loadDatabaseSettings(m_config->dir())));
        const auto account = store.account(QStringLiteral("sailor"));
        QVERIFY(account && *account);
        QVERIFY((*account)->passwordHash.startsWith(QStringLiteral("$argon2id$")));
        QVERIFY(server::passwords::verify((*account)->passwordHash, kPassword.toLatin1()));
        QFile db(m_config->path(QStringLiteral("accounts.sqlite")));
        QVERIFY(db.open(QIODevice::ReadOnly));
        QVERIFY(!db.readAll().contains(kPassword.toLatin1()));

        const Run again = runServer({"--config", m_config->dir(), "--add-user", "Sailor"}, "other-password\n");
        QCOMPARE(again.code, 4);
        QVERIFY(again.err.contains(QStringLiteral("exists already")));

        const Run changed = runServer({"--config", m_config->dir(), "--set-password", "sailor"}, "New-Password-1\r\n");
        QCOMPARE(changed.code, 0);
        const auto after = store.account(QStringLiteral("sailor"));
        QVERIFY(server::passwords::verify((*after)->passwordHash, "New-Password-1"));
    }

    void refusedAccountCommands_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no password") << QStringList{"--add-user", "sailor"} << QByteArray() << 2
                                     << "no password on standard input";
        QTest::newRow("Cyrillic password")
            << QStringList{"--add-user", "sailor"} << QStringLiteral("пароль\n").toUtf8() << 4 << "printable 7-bit";
        QTest::newRow("login with a separator")
            << QStringList{"--add-user", "sa<:>ilor"} << QByteArray("pw\n") << 4 << "a login is";
        QTest::newRow("unknown account") << QStringList{"--set-password", "nobody"} << QByteArray("pw\n") << 4
                                         << "no account named nobody";
        QTest::newRow("no configuration") << QStringList{"--add-user", "sailor", "--config", "/nonexistent"}
                                          << QByteArray("pw\n") << 3 << "no configuration folder";
    }
    void refusedAccountCommands() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QFETCH(QString, message);
        const Run run = runServer(QStringList{"--config", m_config->dir()} + args, input);
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }

    void servesOnThePortItPrintsAndStopsOnTerm() {
        QCOMPARE(runServer({"--config", m_config->dir(), "--add-user", "sailor"}, kPassword.toLatin1() + "\n").code, 0);
        QProcess p;
        p.start(QStringLiteral(TW_SERVER), {"--config", m_config->dir(), "--listen", "127.0.0.1:0"});
        QVERIFY(p.waitForStarted(5000));
        static const QRegularExpression line(QStringLiteral("^tidewrack-server: listening on 127\\.0\\.0\\.1:(\\d+)$"));
        QRegularExpressionMatch m;
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (!p.canReadLine())
                    return false;
                m = line.match(QString::fromUtf8(p.readLine()).trimmed());
                return true;
            },
            10000));
        QVERIFY2(m.hasMatch(), qPrintable(p.readAllStandardError()));
        const int port = m.captured(1).toInt();
        QVERIFY(port > 0);

        Client c;
        QVERIFY(c.connectTo(port));
        c.send(QStringLiteral("version"));
        QCOMPARE(c.fields(QStringLiteral("version")).value(1), QStringLiteral("5.0.2.8"));
        QCOMPARE(c.login(QStringLiteral("sailor")).size(), 5);  // the full-cost hash of --add-user

        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString log = QString::fromUtf8(p.readAllStandardError());
        QVERIFY(log.contains(QStringLiteral("sailor logged in from 127.0.0.1")));
        QVERIFY(log.contains(QStringLiteral("stopping on signal 15")));
        QVERIFY(!log.contains(kPassword));
        QVERIFY(c.waitClosed());
    }

    void faultyConfigurationIsRefusedAtStart() {
        QVERIFY(QDir(m_config->path(QStringLiteral("builds/tide"))).removeRecursively());
        QVERIFY(writeFile(m_config->path(server::kSettingsFileName),
                          m_config->ini()
                              .replace(QStringLiteral("JREVersion=jre8\ninternalName=wreck"),
                                       QStringLiteral("JREVersion=../jre8\ninternalName=wreck"))
                              .toLatin1()));
        const Run run = runServer({"--config", m_config->dir(), "--listen", "127.0.0.1:0"});
        QCOMPARE(run.code, 3);
        QVERIFY2(run.err.contains(QStringLiteral("[build tide] Folder: no such folder")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("[build wreck] JREVersion: must be one plain folder name")),
                 qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
    }

    void portInUseEndsTheServer() {
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const Run run = runServer(
            {"--config", m_config->dir(), "--listen", QStringLiteral("127.0.0.1:%1").arg(taken.serverPort())});
        QCOMPARE(run.code, 4);
        QVERIFY2(run.err.contains(QStringLiteral("cannot listen on 127.0.0.1:")), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_process.moc"
