/*
 * Runs the launcher by its command line, without pages, and judges it by exit status, standard
 * output, standard error and the files left on disk. Every test makes a fresh HeadlessHome and
 * calls run with the launcher's arguments and, where a game may start, the helper's script. The
 * game's output is expected on standard output and the launcher's own messages on standard error,
 * so a check must look at the right stream.
 */
#include "support/OfflineGameHome.h"

#include "platform/CommandLineSplit.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The build "Tide" with two optional mods, "a.jar.dis" the stored choice.
struct HeadlessHome : OfflineGameHome {
    HeadlessHome()
        : OfflineGameHome(QStringLiteral("a.jar.dis"),
                          {{QStringLiteral("a.jar.dis"), "a"}, {QStringLiteral("b.jar.dis"), "b"}}) {}
};

}  // namespace

class TestHeadless : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The output is the program, the whole parameter string, then the same parameters split one to
    // a line. The two forms are compared through splitCommandLine, so they cannot drift apart.
    void printsTheLaunchCommand() {
        HeadlessHome h;
        const auto r = h.run({"--offline", "--build", "Tide", "--login", "sailor", "--print-launch-command"});
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.out.split(u'\n');
        QCOMPARE(lines.value(0), h.appData + QStringLiteral("/java64/jre8/bin/java"));
        const QString params = lines.value(1);
        QVERIFY2(params.startsWith(QStringLiteral(" -Dfml.ignoreInvalidMinecraftCertificates=true ")),
                 qPrintable(params));
        QVERIFY(params.contains(QStringLiteral("--username \"sailor\" ")));
        // Leaves out the two leading lines and the empty piece after the final newline: of 10
        // pieces, the 7 from index 2 to 8 are compared.
        QCOMPARE(lines.mid(2, lines.size() - 3), platform::splitCommandLine(params));
        QCOMPARE(lines.last(), QString());
        // Nothing was switched on.
        QVERIFY(!QFile::exists(h.G() + QStringLiteral("mods/a.jar")));
    }

    void runsTheGameAndEndsWithItsExitStatus() {
        HeadlessHome h;
        // The mod is named without its .dis ending and must still be matched to b.jar.dis; it
        // replaces the stored a.jar.dis for this start and on disk.
        const auto r = h.run({"--offline", "--build", "Tide", "--login", "sailor", "--mods", "b.jar"},
                             {"out:Start game dj\\n", "read", "out:world loaded\\n", "err:a warning\\n", "exit:7"});
        QCOMPARE(r.exitCode, 7);
        // The handshake is answered, and only ordinary output reaches stdout.
        QVERIFY2(r.out.contains(QStringLiteral("got:sailor<CR>\n")), qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("world loaded\n")));
        // What the game writes to its error stream comes out on the launcher's standard output
        // too.
        QVERIFY(r.out.contains(QStringLiteral("a warning\n")));
        QVERIFY(!r.out.contains(QStringLiteral("Start game dj")));
        QVERIFY2(r.err.contains(QStringLiteral("Запуск приложения")), qPrintable(r.err));
        QVERIFY(r.err.contains(QStringLiteral("Приложение завершило работу с кодом 7.")));
        QVERIFY(r.err.contains(QStringLiteral("Дополнительные моды: b.jar.dis")));
        QVERIFY(QFile::exists(h.G() + QStringLiteral("mods/b.jar")));
        QVERIFY(!QFile::exists(h.G() + QStringLiteral("mods/a.jar")));
        QVERIFY(readFile(h.appData + QStringLiteral("/tide/tide.ini")).contains("SelectedMods=b.jar.dis"));
    }

    // Leaving out --mods means the stored choice applies, unlike an empty --mods= which clears it.
    // The build is also found as "tide", and no login is given.
    void keepsTheStoredChoiceWithoutMods() {
        HeadlessHome h;
        const auto r = h.run({"--offline", "--build", "tide"}, {"exit:0"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(QFile::exists(h.G() + QStringLiteral("mods/a.jar")));
        QVERIFY(!QFile::exists(h.G() + QStringLiteral("mods/b.jar")));
    }

    // Status 6 stands for a start that could not be made, status 2 for arguments that cannot be
    // followed.
    void failures_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("removeRuntime");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrPiece");
        QTest::newRow("no runtime") << QStringList{"--offline", "--build", "Tide"} << true << 6
                                    << "Не удалось запустить игру";
        QTest::newRow("no such build") << QStringList{"--offline", "--build", "Wreck"} << false << 6
                                       << "На диске нет сборки «Wreck»";
        // Names are separated by commas, and one unknown name stops the start even though a.jar
        // exists.
        QTest::newRow("no such mod") << QStringList{"--offline", "--build", "Tide", "--mods", "a.jar,zz"} << false << 2
                                     << "нет дополнительного мода «zz»";
        QTest::newRow("--build without a way in")
            << QStringList{"--build", "Tide"} << false << 2 << "needs something to do";
        QTest::newRow("--mods without --build")
            << QStringList{"--offline", "--mods", "a"} << false << 2 << "need --build NAME";
    }
    void failures() {
        QFETCH(QStringList, args);
        QFETCH(bool, removeRuntime);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrPiece);
        HeadlessHome h;
        if (removeRuntime)
            QFile::remove(h.appData + QStringLiteral("/java64/jre8/bin/java"));
        const auto r = h.run(args, {"out:started\\n", "exit:0"});
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(stderrPiece), qPrintable(r.err));
        // The script prints "started" first, so its absence shows that the game was not launched.
        QVERIFY(!r.out.contains(QStringLiteral("started")));
    }

    void emptyModListSwitchesNoneOn() {
        HeadlessHome h;
        const auto r = h.run({"--offline", "--build", "Tide", "--mods="}, {"exit:0"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(!QFile::exists(h.G() + QStringLiteral("mods/a.jar")));
        // The line end is part of the match, because "SelectedMods=" alone would also fit a line
        // that still names a mod. Either style of line end is accepted.
        QVERIFY(readFile(h.appData + QStringLiteral("/tide/tide.ini")).contains("SelectedMods=\r\n") ||
                readFile(h.appData + QStringLiteral("/tide/tide.ini")).contains("SelectedMods=\n"));
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
