// The game failing in the ways players see: crashing at its start, crashing after its handshake,
// and never reading what the launcher answers. The launcher runs headless as a child process with
// the helper child standing in for the Java runtime; every case says what happened, ends, and the
// next start works.

#include "TestHome.h"
#include "support/HeadlessRun.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// A home whose data folder holds the build "Tide", its runtime being the helper child.
struct GameHome {
    QTemporaryDir dir;
    QString appData;

    GameHome() {
        TConfig config(testEnvironment(dir));
        appData = config.AppData;
        config.GamePath = config.AppData + u'/';
        TMinecraftServer b;
        b.Name = QStringLiteral("Tide");
        b.internalName = QStringLiteral("tide");
        b.JREVersion = QStringLiteral("jre8");
        b.clVersion = 1710;
        b.assetsIndex = QStringLiteral("1.7.10");
        if (!config.SaveServerConfig(b))
            qFatal("build not saved");
        writeFile(appData + QStringLiteral("/tide/.minecraft/mods/a.jar"), "a");
        QDir().mkpath(appData + QStringLiteral("/java64/jre8/bin"));
        QFile::link(QStringLiteral(TW_FAKEGAME), appData + QStringLiteral("/java64/jre8/bin/java"));
    }

    HeadlessRun::Outcome start(const QStringList& script) {
        const QString file = dir.filePath(QStringLiteral("script"));
        writeFile(file, script.join(u'\n').toUtf8() + '\n');
        HeadlessRun r(dir.path(), {"--offline", "--build", "Tide", "--login", "sailor"},
                      {{QStringLiteral("FAKEGAME_SCRIPT"), file}});
        if (!r.finish(60000)) {
            r.process.kill();
            r.process.waitForFinished(5000);
        }
        return r.outcome();
    }
};

}  // namespace

class TestGameFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void gameFails_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("crash at start") << QStringList{"crash"} << 139 << "с кодом 139";
        QTest::newRow("crash after the handshake")
            << QStringList{"out:Start game dj\\n", "read", "out:world loaded\\n", "crash"} << 139 << "с кодом 139";
        // The answer goes into a pipe nobody reads, and the pipe is gone once the game has ended.
        QTest::newRow("never reads its input")
            << QStringList{"out:Start game dj\\n", "out:Start session dj\\n", "out:Start game dj\\n", "exit:3"} << 3
            << "с кодом 3";
    }
    void gameFails() {
        QFETCH(QStringList, script);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        GameHome home;
        const HeadlessRun::Outcome failed = home.start(script);
        QVERIFY2(failed.exitCode == exitCode, qPrintable(failed.err));
        QVERIFY2(failed.err.contains(said), qPrintable(failed.err));
        // The next start is an ordinary one: the settings and the build are as they were.
        const HeadlessRun::Outcome next = home.start({"out:Start game dj\\n", "read", "exit:0"});
        QVERIFY2(next.exitCode == 0, qPrintable(next.err));
        QVERIFY2(next.out.contains(QStringLiteral("got:sailor")), qPrintable(next.out));
        QCOMPARE(readFile(home.appData + QStringLiteral("/tide/.minecraft/mods/a.jar")), QByteArray("a"));
    }
};

QTEST_GUILESS_MAIN(TestGameFaults)
#include "tst_game.moc"
