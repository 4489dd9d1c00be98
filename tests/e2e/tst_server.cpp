// The real account server (tidewrack-server as a child process) killed with SIGKILL and started
// again in the middle of a synchronisation: the files keep coming over HTTP, the player is told
// that the launcher will log in again, and the build is complete at the end.

#include "integration/server/ServerFixture.h"
#include "support/HeadlessRun.h"
#include "support/Nginx.h"
#include "support/ServerProcess.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestServerFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serverKilledDuringASynchronisation() {
        fixture::Config config;
        // A mod large enough, and served slowly enough, to still be coming when the server dies.
        QByteArray big(4 << 20, Qt::Uninitialized);
        QRandomGenerator(11).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
        QVERIFY(fixture::writeFile(config.path("builds/tide/mods/big.jar"), big));
        Nginx nginx(config.path("builds"), QStringLiteral("location /files/ { root %1; } "
                                                          "location = /tide/mods/big.jar { limit_rate 1m; }")
                                               .arg(config.dir()));
        QVERIFY(nginx.running());
        QString ini = config.ini();
        ini.replace(QStringLiteral("http://127.0.0.1:1/"), nginx.url("/"));
        // The "%" copies of kept files are published by the operator's tools, not by the server.
        ini.remove(QStringLiteral("KeepAndFetch=config/*.cfg\n"));
        QVERIFY(fixture::writeFile(config.path("server.ini"), ini.toLatin1()));
        QVERIFY(config.addAccount(QStringLiteral("sailor")));

        ServerProcess first;
        QVERIFY2(first.start(config.dir()), qPrintable(QString::fromUtf8(first.process.readAllStandardError())));
        QTemporaryDir home;
        HeadlessRun::pointHomeAt(home.path(), first.port);
        HeadlessRun run(home.path(), {"--login", "sailor", "--build", "Tide", "--sync-only"},
                        {{QStringLiteral("TIDEWRACK_PASSWORD"), fixture::kPassword}});
        const QString part = home.filePath("TidewrackLauncher/tide/.minecraft/mods/big.jar.part");
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo(part).size() > (512 << 10); }, 60000),
                 qPrintable(QString::fromUtf8(run.process.readAllStandardError())));
        QCOMPARE(first.logged(QStringLiteral("sailor logged in")), 1);

        first.kill();
        ServerProcess second;
        QVERIFY2(second.start(config.dir(), first.port), qPrintable(QString::fromUtf8(second.process.readAllStandardError())));

        QVERIFY(run.finish(120000));
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(readFile(home.filePath("TidewrackLauncher/tide/.minecraft/mods/big.jar")), big);
        QVERIFY(!QFile::exists(part));
        // The player is told that the server restarted and that the launcher will log in again; the
        // run ends with the synchronisation, before the next login is due.
        QVERIFY2(run.err.contains(QStringLiteral("Сервер перезагрузился.")), qPrintable(run.err));
        QVERIFY(run.err.indexOf(QStringLiteral("Сервер перезагрузился.")) <
                run.err.indexOf(QStringLiteral("Сборка «Tide» синхронизирована")));
    }
};

QTEST_GUILESS_MAIN(TestServerFaults)
#include "tst_server.moc"
