// A player's whole start through HAProxy in front of two account servers on one PostgreSQL
// database, the instance the launcher logged in on killed in the middle: the launcher (headless, a
// child process) logs in again by itself through the other instance, finishes the synchronisation,
// starts the demo game, and the game's session handshake is answered through the other instance.
#include "DemoNetwork.h"
#include "TestHome.h"

#include "integration/server/HaproxyFront.h"
#include "integration/server/InstanceProcess.h"
#include "integration/server/PostgresCluster.h"

#include <QFileInfo>

using namespace demo;
using fixture::PostgresCluster;

namespace {

// The server's settings of the demo network for one instance behind the balancer, on `database`.
bool writeInstance(const QString& networkIni, const QString& dir, const QString& name, const QString& database) {
    QByteArray ini = readAll(networkIni);
    if (!ini.contains("[server]\n"))
        return false;
    ini.replace("[server]\n", QStringLiteral("[server]\nInstance=%1\nProxyProtocolFrom=127.0.0.1\n").arg(name).toLatin1());
    return writeFile(dir + QStringLiteral("/server.ini"), ini + "\n" + database.toLatin1());
}

}  // namespace

class TestBalancedNetwork final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void launcherMovesToTheOtherInstanceAndTheGameStillJoins() {
        if (const QString missing = HaproxyFront::missingForInstancesOnPostgres(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        qputenv("TIDEWRACK_DB_PASSWORD", PostgresCluster::kPassword.toLatin1());
        PostgresCluster pg;
        QVERIFY2(pg.ok(), qPrintable(pg.error));

        // The build's files, the runtime slowly enough to be still coming when the instance dies.
        const QString products = QStringLiteral(TW_DEMO_PRODUCTS) + QStringLiteral("/public");
        Nginx nginx(products, QStringLiteral("location = /files/jre17-linux-x64.zip { limit_rate 1500k; }"));
        QVERIFY2(nginx.running(), qPrintable(nginx.errors()));
        DemoNetwork net;
        QVERIFY2(net.prepare(nginx.port()), qPrintable(net.error()));

        QTemporaryDir dirA, dirB;
        const QString database = pg.settings() + QStringLiteral("SessionKeyFile=%1\n").arg(net.path(QStringLiteral("session.key")));
        QVERIFY(writeFile(net.path(QStringLiteral("session.key")), "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a6978\n"));
        QVERIFY(writeInstance(net.path(QStringLiteral("server.ini")), dirA.path(), QStringLiteral("A"), database));
        QVERIFY(writeInstance(net.path(QStringLiteral("server.ini")), dirB.path(), QStringLiteral("B"), database));
        QProcess a, b;
        const int portA = startInstanceProcess(a, dirA.path());
        const int portB = startInstanceProcess(b, dirB.path());
        QVERIFY(portA > 0 && portB > 0);
        QProcess add;
        add.start(QStringLiteral(TW_SERVER), {"--config", dirA.path(), "--add-user", kLogin});
        add.write((kPassword + QLatin1Char('\n')).toLatin1());
        add.closeWriteChannel();
        QVERIFY(add.waitForFinished(30000) && add.exitCode() == 0);

        HaproxyFront front;
        QVERIFY2(front.start(QStringLiteral("    balance first\n"
                                            "    server A 127.0.0.1:%1 send-proxy %3\n"
                                            "    server B 127.0.0.1:%2 send-proxy-v2 %3\n")
                                 .arg(portA)
                                 .arg(portB)
                                 .arg(QStringLiteral("check inter 200ms fall 1 rise 2 maxconn 100"))),
                 qPrintable(front.output()));

        QTemporaryDir home;
        QVERIFY(HeadlessRun::pointHomeAt(home.path(), front.port));
        HeadlessRun run(home.path(), {"--login", kLogin, "--build", "Tide"},
                        {{QStringLiteral("TIDEWRACK_PASSWORD"), kPassword},
                         {QStringLiteral("TIDEWRACK_DEMO_SECONDS"), QStringLiteral("1")}});
        QString err;
        // The runtime is the slow one: once it is coming, the instance holding the player goes.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         err += QString::fromUtf8(run.process.readAllStandardError());
                         return err.contains(QStringLiteral("Загрузка 8/9")) || run.process.state() == QProcess::NotRunning;
                     },
                     60000),
                 qPrintable(err));
        QVERIFY2(run.process.state() == QProcess::Running, qPrintable(err));
        QString logA = QString::fromUtf8(a.readAll());
        QVERIFY2(logA.contains(QStringLiteral("sailor logged in from 127.0.0.1")), qPrintable(logA));
        ::kill(pid_t(a.processId()), SIGKILL);
        QVERIFY(a.waitForFinished(5000));

        QVERIFY(run.finish(120000));
        err += run.err;
        QVERIFY2(run.exitCode == 0, qPrintable(err + run.out));
        QVERIFY2(err.contains(QStringLiteral("Сервер перезагрузился.")), qPrintable(err));
        QVERIFY2(run.out.contains(QStringLiteral("Join demo-tide-1: OK\r\n")), qPrintable(run.out));
        const QString logB = QString::fromUtf8(b.readAll());
        QVERIFY2(logB.contains(QStringLiteral("sailor logged in from 127.0.0.1")), qPrintable(logB));
        QVERIFY2(logB.contains(QStringLiteral("joinserver for sailor from 127.0.0.1: live session")), qPrintable(logB));
        QVERIFY2(!logB.contains(QStringLiteral("Connection refused")), qPrintable(logB));
        stop(b);
    }
};

QTEST_GUILESS_MAIN(TestBalancedNetwork)
#include "tst_balanced.moc"
