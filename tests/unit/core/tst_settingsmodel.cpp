/*
 * Runs a Launcher core in a temporary folder and takes its settings page through reading, changing
 * and saving. Each test edits a copy taken from stored() and hands it to save(), then looks at the
 * outcome from outside: the settings file, the login strip, the launch command or the reported
 * error.
 */
#include "TestHome.h"

#include "core/Launcher.h"
#include "core/SettingsModel.h"
#include "core/private/LauncherParts.h"

#include <QSignalSpy>
#include <QTest>

// The settings page's model: what the page shows comes from the settings table, what it hands
// back is checked, and only then does it reach the settings file through the core.
class TestSettingsModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savedValuesReachTheFileWithTheStripsLogin() {
        QTemporaryDir dir;
        Launcher core(testEnvironment(dir));
        SettingsModel& model = core.settingsPage();
        PageSettings values = model.stored();
        // Every switch of the page, each as a first start writes it.
        QCOMPARE(values.switches.size(), 7);
        QVERIFY(values.switches.value(QStringLiteral("TieredCompilation")));
        values.switches.insert(QStringLiteral("TieredCompilation"), false);
        values.maxMemory = 5;
        // The login is set after the values were read, so the anna in the file comes from the
        // strip at the time of saving, not from the values.
        core.setLoginText(QStringLiteral("anna"));
        QVERIFY(model.save(values));

        const QByteArray text = readFile(core.settingsFile());
        QVERIFY(text.contains("TieredCompilation=0\r\n"));
        // Searching with the line end makes sure the value is 5 and not the start of a longer one
        // such as 50.
        QVERIFY(text.contains("maxmemory=5\r\n"));
        QVERIFY(text.contains("login=anna\r\n"));
        QCOMPARE(model.stored().maxMemory, 5);
        QCOMPARE(model.storedLogin(), QStringLiteral("anna"));

        // What the strip shows goes back to what the file keeps.
        core.setLoginText(QStringLiteral("bob"));
        // bob was never saved, so the reset brings back anna from the save above.
        model.resetAccount();
        QCOMPARE(partsOf(core).controller().strip().loginText, QStringLiteral("anna"));
    }

    // The game's command line reads the settings as the file holds them at the start, and a saved
    // page's values from then on.
    void theGamesCommandLineFollowsTheSettings() {
        QTemporaryDir dir;
        Launcher core(testEnvironment(dir, {{QStringLiteral("maxmemory"), QStringLiteral("12")},
                                            {QStringLiteral("UseParNewGC"), QStringLiteral("0")}}));
        // The setting is a place in a list of sizes, not an amount: 12 gives -Xmx6g here, and 2
        // gives -Xmx700m further down.
        QString params = core.launchCommand().params;
        QVERIFY2(params.contains(QStringLiteral(" -Xmx6g ")), qPrintable(params));
        QVERIFY(!params.contains(QStringLiteral("-XX:+UseParNewGC")));
        QVERIFY(params.contains(QStringLiteral("-XX:+TieredCompilation ")));

        PageSettings values = core.settingsPage().stored();
        values.maxMemory = 2;
        values.switches.insert(QStringLiteral("UseParNewGC"), true);
        values.switches.insert(QStringLiteral("TieredCompilation"), false);
        QVERIFY(core.settingsPage().save(values));
        // The same core is asked again without a new start, so save() alone has to bring the new
        // values into the command line.
        params = core.launchCommand().params;
        QVERIFY2(params.contains(QStringLiteral(" -Xmx700m ")), qPrintable(params));
        QVERIFY(params.contains(QStringLiteral("-XX:+UseParNewGC ")));
        QVERIFY(!params.contains(QStringLiteral("-XX:+TieredCompilation")));
    }

    void refusedValuesLeaveTheFileAlone_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown switch") << "switch"
                                        << "ключа запуска «UseG1GC» нет на странице настроек";
        // The settings do hold a login, but being a known key is not enough to be taken as a
        // switch.
        QTest::newRow("a stored key that is no switch") << "login"
                                                        << "ключа запуска «login» нет";
        QTest::newRow("runtime outside the list") << "java"
                                                  << "выбранной среды Java нет в списке";
        QTest::newRow("memory below none") << "memory"
                                           << "размер памяти не выбран из списка";
    }
    void refusedValuesLeaveTheFileAlone() {
        QFETCH(QString, what);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        Launcher core(testEnvironment(dir));
        SettingsModel& model = core.settingsPage();
        // The spy records only what is emitted after it is made, so it has to exist before save()
        // runs.
        QSignalSpy shown(&partsOf(core).reporter(), &ErrorReporter::errorShown);
        const QByteArray before = readFile(core.settingsFile());

        PageSettings values = model.stored();
        // A good change travels with each bad one, so a save that wrote some fields before
        // refusing the rest would be caught below.
        values.maxMemory = 3;
        // Each branch spoils one field. The runtime index becomes the size of the list, the first
        // place past its end: with two runtimes, 0 and 1 exist and 2 does not.
        if (what == QLatin1String("switch"))
            values.switches.insert(QStringLiteral("UseG1GC"), true);
        else if (what == QLatin1String("login"))
            values.switches.insert(QStringLiteral("login"), true);
        else if (what == QLatin1String("java"))
            values.javaIndex = int(values.javaRuntimes.size());
        else
            values.permSize = -2;

        QVERIFY(!model.save(values));
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().at(0).toString().contains(reason), qPrintable(shown.first().at(0).toString()));
        QCOMPARE(readFile(core.settingsFile()), before);
        // This tells something only while the value of a first start is not 3 itself.
        QVERIFY(model.stored().maxMemory != 3);
    }
};

QTEST_GUILESS_MAIN(TestSettingsModel)
#include "tst_settingsmodel.moc"
