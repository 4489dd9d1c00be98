// The game failing in the ways players see: crashing at its start, crashing after its handshake,
// and never reading what the launcher answers. The launcher runs headless as a child process with
// the helper child standing in for the Java runtime; every case says what happened, ends, and the
// next start works.

#include "support/OfflineGameHome.h"

#include <QTest>

namespace {

// The build "Tide" with one mod that is always on, started offline as "sailor".
struct GameHome : OfflineGameHome {
    GameHome() : OfflineGameHome({}, {{QStringLiteral("a.jar"), "a"}}) {}
    HeadlessRun::Outcome start(const QStringList& script) {
        return run({"--offline", "--build", "Tide", "--login", "sailor"}, script, 60000);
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
