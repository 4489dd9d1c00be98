/*
 * Checks the text of a Java command line built from a build record and a set of launch inputs, and
 * the rules around it: how stored settings become inputs, how the line is split into arguments,
 * which field values are refused, and how Java's refusal of an option is explained. Most tables
 * start from the same inputs and the same build, then change one or two fields. Expected lines are
 * joined from shared pieces that carry their own trailing blank, so the spacing is part of what is
 * compared. The later tests feed the built line through the splitter, which ties the two halves
 * together.
 */
#include "config/MemoryLists.h"
#include "game/LaunchParams.h"
#include "game/OptionError.h"
#include "platform/CommandLineSplit.h"

#include <QTest>

using namespace game;

namespace {

// The two values differ, so an expected line with the token and the identifier swapped cannot
// match by accident.
const QString kToken = QStringLiteral("5e07c2b9a16f4d38e29b0c7a41d6f853");
const QString kUuid = QStringLiteral("c93a6e1f207b4a85b6d3e9f0a2c7185d");

// The inputs of a fresh installation on a machine whose memory lists are the short ones.
LaunchInputs defaults() {
    // The switches and the two list positions are not set here, so they keep the values
    // LaunchInputs starts with. kHead relies on that: it expects the switch options to be present,
    // and -Xmx600m with PermSize=256m, which is what position 1 gives in the short lists. A change
    // to those starting values shows up as a failure in every row that uses kHead.
    LaunchInputs in;
    in.AppData = QStringLiteral("/d/TW");
    in.AssetsPath = QStringLiteral("/d/TW/assets");
    in.MaxMem = memorylists::maxMemSizes(false);
    in.PermMem = memorylists::permSizes(false);
    in.NickName = QStringLiteral("sailor");
    in.GameAccessToken = kToken;
    in.GameUUID = kUuid;
    return in;
}

// Name and internalName differ only in the case of the first letter, which makes the expected
// paths prove that folders come from internalName. MainClass stays unset, so a build that is not
// vanilla falls back to the launchwrapper class unless a test fills it in.
TMinecraftServer tide(int clVersion) {
    TMinecraftServer b;
    b.Name = QStringLiteral("Tide");
    b.internalName = QStringLiteral("tide");
    b.JREVersion = QStringLiteral("jre8");
    b.clVersion = clVersion;
    b.assetsIndex = QStringLiteral("1.7.10");
    return b;
}

// Everything up to and including the class path, for the defaults above and the build "tide".
const QString kHead = QStringLiteral(
    " -Dfml.ignoreInvalidMinecraftCertificates=true -Dfml.ignorePatchDiscrepancies=true "
    "-Dorg.lwjgl.opengl.Display.allowSoftwareOpenGL=true -XX:+UseConcMarkSweepGC -XX:+CMSIncrementalMode "
    "-XX:-UseAdaptiveSizePolicy -XX:+UseParNewGC -XX:+CICompilerCountPerCPU -XX:+TieredCompilation  "
    "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump "
    "-Djava.net.preferIPv4Stack=true -Dfile.encoding=UTF-8 -Xms512m -Xmx600m -XX:PermSize=256m -Xmn128M "
    "-Djava.library.path=\"/d/TW/tide/.minecraft/bin/natives\" "
    "-Dorg.lwjgl.librarypath=\"/d/TW/tide/.minecraft/bin/natives\" "
    "-Dnet.java.games.input.librarypath=\"/d/TW/tide/.minecraft/bin/natives\" "
    "-cp \"/d/TW/tide/.minecraft/bin/*:\" ");

// The game options that every code from 153 to 1710 shares up to the session options.
QString options(const QString& mainClass) {
    // There is no blank in front of the main class because kHead already ends with one. The text
    // ends with a blank so that a session or uuid piece can follow directly.
    return mainClass + QStringLiteral(
                           " --username \"sailor\" --version 1.7.10 --gameDir \"/d/TW/tide/.minecraft\" "
                           "--assetsDir \"/d/TW/assets\" --assetIndex 1.7.10 ");
}

// These pieces use kToken and kUuid while they are being initialised. Namespace-scope objects of
// one source file are initialised from top to bottom, so they have to stay below those two; moved
// above them, they would read strings that are not constructed yet.
const QString kSession = QStringLiteral("--session token:") + kToken + u':' + kUuid + u' ';
const QString kUuidToken = QStringLiteral("--uuid ") + kUuid + QStringLiteral(" --accessToken ") + kToken + u' ';
const QString kLegacy = QStringLiteral("--userProperties {} --userType legacy ");
const QString kCpw = QStringLiteral("--tweakClass cpw.mods.fml.common.launcher.FMLTweaker ");
const QString kForge = QStringLiteral("--tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker ");
const QString kLaunch = QStringLiteral("net.minecraft.launchwrapper.Launch");
const QString kVanilla = QStringLiteral("net.minecraft.client.main.Main");

}  // namespace

// Qt Test runs a slot once for each row of the slot that has the same name plus "_data". Slots
// without such a partner run once. The names must therefore be changed in pairs, or the test loses
// its rows.
class TestLaunchParams : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The version-code rules: one build record per row, the whole string after the class path.
    void versionCodes_data() {
        // Rows stream their values in the order of these columns. Qt Test checks the type of each
        // value but not its meaning, so two neighbouring strings such as TweakClass and
        // VersionType can be swapped without any complaint from the framework.
        QTest::addColumn<int>("clVersion");
        QTest::addColumn<bool>("isvanila");
        QTest::addColumn<QString>("MainClass");
        QTest::addColumn<bool>("isCustomTweak");
        QTest::addColumn<QString>("TweakClass");
        QTest::addColumn<QString>("VersionType");
        QTest::addColumn<QString>("UserType");
        QTest::addColumn<QString>("tail");
        const QString none;
        // The old form has no options after the main class: the player's name is a bare quoted
        // argument and the line ends without a trailing blank. The next row sets the vanilla flag
        // and a main class and expects the same tail, so neither has a say at these codes.
        QTest::newRow("152: old form, ends in the quoted name")
            << 152 << false << none << false << none << none << none
            << QStringLiteral("net.minecraft.client.Minecraft \"sailor\"");
        QTest::newRow("100: old form") << 100 << true << kVanilla << false << none << none << none
                                       << QStringLiteral("net.minecraft.client.Minecraft \"sailor\"");
        // MainClass is empty here, which selects the launchwrapper class. The uuid travels only
        // inside the session value, because the separate --uuid and --accessToken pair is absent
        // at this code and first appears in the 170 row.
        QTest::newRow("164: session token only, launchwrapper")
            << 164 << false << none << false << none << none << none << options(kLaunch) + kSession + kLegacy + kCpw;
        // The vanilla flag wins over the record: MainClass says a.B, yet the line must name the
        // vanilla class. The cpw tweaker is still added for a vanilla build.
        QTest::newRow("170 vanilla: session token and uuid")
            << 170 << true << QStringLiteral("a.B") << false << none << none << none
            << options(kVanilla) + kSession + kUuidToken + kLegacy + kCpw;
        QTest::newRow("171 with main class: both")
            << 171 << false << QStringLiteral("a.B") << false << none << none << none
            << options(QStringLiteral("a.B")) + kSession + kUuidToken + kLegacy + kCpw;
        // Between 171 and 172 the --session option disappears and only the uuid and token pair is
        // left.
        QTest::newRow("172: uuid only, cpw tweaker") << 172 << false << kVanilla << false << none << none << none
                                                     << options(kVanilla) + kUuidToken + kLegacy + kCpw;
        QTest::newRow("180: forge tweaker") << 180 << false << kVanilla << false << none << none << none
                                            << options(kVanilla) + kUuidToken + kLegacy + kForge;
        QTest::newRow("1122: forge tweaker") << 1122 << false << kVanilla << false << none << none << none
                                             << options(kVanilla) + kUuidToken + kLegacy + kForge;
        // The code is compared as a plain number, so 1710 lies above 1122 although it stands for
        // 1.7.10 in these records. It needs the cpw tweaker, while 180 and 1122 take the Forge
        // one; a simple "180 and up" rule would get this row wrong.
        QTest::newRow("1710: above every other code, cpw tweaker")
            << 1710 << false << kVanilla << false << none << none << none
            << options(kVanilla) + kUuidToken + kLegacy + kCpw;
        // The expected tail is empty, so not even the main class follows the class path. 1710 is
        // the last code that gets game options.
        QTest::newRow("1711: no game options")
            << 1711 << false << kVanilla << false << none << none << none << QString();
        QTest::newRow("custom tweak class")
            << 1122 << false << kVanilla << true << QStringLiteral("my.Tweak") << none << none
            << options(kVanilla) + kUuidToken + kLegacy + QStringLiteral("--tweakClass my.Tweak ");
        // The custom flag alone already turns off the tweaker chosen by version code. With no
        // class given there is nothing to put in its place, and the Forge tweaker that 1122 would
        // otherwise get must not come back.
        QTest::newRow("custom tweak without class: no tweak option")
            << 1122 << false << kVanilla << true << none << none << none << options(kVanilla) + kUuidToken + kLegacy;
        QTest::newRow("user type mojang")
            << 172 << false << kVanilla << false << none << none << QStringLiteral("mojang")
            << options(kVanilla) + kUuidToken + QStringLiteral("--userProperties {} --userType mojang ") + kCpw;
        // The comparison is case-sensitive: only the exact text "mojang" is taken over, and this
        // spelling falls back to legacy.
        QTest::newRow("user type Mojang is legacy")
            << 172 << false << kVanilla << false << none << none << QStringLiteral("Mojang")
            << options(kVanilla) + kUuidToken + kLegacy + kCpw;
        // The version type comes last, after the tweaker. When the field is empty, as in the other
        // rows, the option is left out altogether.
        QTest::newRow("version type") << 1710 << false << kVanilla << false << none << QStringLiteral("release") << none
                                      << options(kVanilla) + kUuidToken + kLegacy + kCpw +
                                             QStringLiteral("--versionType release ");
    }
    void versionCodes() {
        QFETCH(int, clVersion);
        QFETCH(bool, isvanila);
        QFETCH(QString, MainClass);
        QFETCH(bool, isCustomTweak);
        QFETCH(QString, TweakClass);
        QFETCH(QString, VersionType);
        QFETCH(QString, UserType);
        QFETCH(QString, tail);
        TMinecraftServer b = tide(clVersion);
        b.isvanila = isvanila;
        b.MainClass = MainClass;
        b.isCustomTweak = isCustomTweak;
        b.TweakClass = TweakClass;
        b.VersionType = VersionType;
        b.UserType = UserType;
        // The complete string is compared, so an extra blank, a missing one or a changed order of
        // options fails as surely as a wrong value.
        QCOMPARE(BuildLaunchParams(b, defaults()), kHead + tail);
    }

    void switchesMemoryAndFreeText_data() {
        QTest::addColumn<bool>("boxes");
        QTest::addColumn<bool>("proxies");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("maxMemory");
        QTest::addColumn<int>("permSize");
        QTest::addColumn<QString>("expectedStart");
        const QString fml =
            QStringLiteral(" -Dfml.ignoreInvalidMinecraftCertificates=true -Dfml.ignorePatchDiscrepancies=true ");
        const QString heap = QStringLiteral(
            "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump "
            "-Djava.net.preferIPv4Stack=true ");
        // The free text sits between the switches and the heap dump path and is always followed by
        // one blank. With empty text that blank remains, next to the one that ends the previous
        // option, which gives the two in a row.
        QTest::newRow("every box off, no keys: two blanks before the heap dump path")
            << false << false << QString() << 1 << 1
            << fml + u' ' + heap + QStringLiteral("-Dfile.encoding=UTF-8 -Xms512m -Xmx600m -XX:PermSize=256m ");
        // Position 0 picks the first entries, 512m and 128m. The quotes typed into the free text
        // must reach the line unchanged, because the splitter needs them later to keep x y in one
        // argument. The proxy option has its fixed place between the IPv4 and the encoding
        // options.
        QTest::newRow("free text and proxies")
            << false << true << QStringLiteral("-Da=1 -Db=\"x y\"") << 0 << 0
            << fml + QStringLiteral("-Da=1 -Db=\"x y\" ") + heap +
                   QStringLiteral(
                       "-Djava.net.useSystemProxies=true -Dfile.encoding=UTF-8 -Xms512m -Xmx512m "
                       "-XX:PermSize=128m ");
        // The short lists end at 1g and 256m, so positions 12 and 4, valid in longer lists, are
        // pulled back to those entries.
        QTest::newRow("positions past the short lists show the last entry")
            << false << false << QString() << 12 << 4
            << fml + u' ' + heap + QStringLiteral("-Dfile.encoding=UTF-8 -Xms512m -Xmx1g -XX:PermSize=256m ");
        QTest::newRow("negative positions show the last entry")
            << false << false << QString() << -1 << -1
            << fml + u' ' + heap + QStringLiteral("-Dfile.encoding=UTF-8 -Xms512m -Xmx1g -XX:PermSize=256m ");
    }
    void switchesMemoryAndFreeText() {
        QFETCH(bool, boxes);
        QFETCH(bool, proxies);
        QFETCH(QString, keys);
        QFETCH(int, maxMemory);
        QFETCH(int, permSize);
        QFETCH(QString, expectedStart);
        LaunchInputs in = defaults();
        // An empty list replaces the switches that the inputs start with, which is how a row gets
        // rid of every -XX switch seen in kHead.
        in.switchesOn = boxes ? allSwitches() : QStringList();
        in.useSystemProxies = proxies;
        in.AppKeys = keys;
        in.MaxMemory = maxMemory;
        in.PermSize = permSize;
        const QString s = BuildLaunchParams(tide(1710), in);
        // Only the beginning is compared, since versionCodes already covers the rest. Each
        // expected start ends with a blank, so a value such as 256m cannot match a longer one that
        // merely begins the same way.
        QVERIFY2(s.startsWith(expectedStart), qPrintable(s));
    }

    void inputsFromTheSettings() {
        // A 64-bit machine where no Java was found: the long lists are offered.
        LaunchSettings stored;
        stored.AppData = QStringLiteral("/d/TW");
        stored.AssetsPath = QStringLiteral("/d/TW/assets");
        stored.is64Bit = true;
        stored.javaRuntime = QStringLiteral("Требуется установить JRE");
        // The same positions 12 and 4 give 1g and 256m in the short lists. Getting 6g and 2g below
        // therefore proves that the long lists were chosen, not just that the numbers were copied.
        stored.MaxMemory = 12;
        stored.PermSize = 4;
        // Fresh settings already hold the switches, so one can be taken out. The checks below need
        // both halves: the removed one stays away, and TieredCompilation, which was not touched,
        // is carried over.
        stored.switchesOn.removeAll(QStringLiteral("UseParNewGC"));
        stored.GameAccessToken = kToken;
        stored.GameUUID = kUuid;
        GameOptions o;
        o.useSystemProxies = true;
        o.AppKeys = QStringLiteral("-Dk=v");
        const LaunchInputs in = launchInputs(stored, o, QStringLiteral("Моряк"));
        QCOMPARE(memorylists::entryAt(in.MaxMem, in.MaxMemory), QStringLiteral("6g"));
        QCOMPARE(memorylists::entryAt(in.PermMem, in.PermSize), QStringLiteral("2g"));
        QVERIFY(!in.switchesOn.contains(QStringLiteral("UseParNewGC")));
        QVERIFY(in.switchesOn.contains(QStringLiteral("TieredCompilation")));
        QVERIFY(in.useSystemProxies);
        QCOMPARE(in.AppKeys, QStringLiteral("-Dk=v"));
        QCOMPARE(in.NickName, QStringLiteral("Моряк"));
        QCOMPARE(in.GameAccessToken, kToken);
        QCOMPARE(in.GameUUID, kUuid);
        QCOMPARE(in.AppData, stored.AppData);
        QCOMPARE(in.AssetsPath, stored.AssetsPath);

        const TMinecraftServer b = tide(1710);
        // The 64-bit flag only changes the folder, java64 or java; the record's JREVersion names
        // the folder below it.
        QCOMPARE(javaProgram(QStringLiteral("/d/TW"), true, b), QStringLiteral("/d/TW/java64/jre8/bin/java"));
        QCOMPARE(javaProgram(QStringLiteral("/d/TW"), false, b), QStringLiteral("/d/TW/java/jre8/bin/java"));
        QCOMPARE(gameFolder(QStringLiteral("/d/TW"), b), QStringLiteral("/d/TW/tide/.minecraft/"));
    }

    // Blanks in the player's name and in the data path are legal because both stand inside quotes.
    // The line is split again to prove that each comes back as one argument.
    void valuesStandAsTheyAre() {
        LaunchInputs in = defaults();
        in.NickName = QStringLiteral("Mo ry");
        in.AppData = QStringLiteral("/home/a b/TW");
        const QString s = BuildLaunchParams(tide(1710), in);
        QVERIFY(s.contains(QStringLiteral("--username \"Mo ry\" ")));
        const QStringList args = platform::splitCommandLine(s);
        QVERIFY(args.contains(QStringLiteral("Mo ry")));
        QVERIFY(args.contains(QStringLiteral("-cp")));
        QCOMPARE(args.at(args.indexOf(QStringLiteral("-cp")) + 1),
                 QStringLiteral("/home/a b/TW/tide/.minecraft/bin/*:"));
        // The main class has to follow the class path directly, since Java takes the first
        // argument that is not an option as the class to start. An unquoted blank in the path
        // would push part of the path into this position.
        QCOMPARE(args.at(args.indexOf(QStringLiteral("-cp")) + 2), kLaunch);
        QVERIFY(launchFieldProblem(tide(1710), in).isEmpty());
    }

    void splitRule_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("blanks only") << QStringLiteral("  \t ") << QStringList{};
        // Blanks and tabs both separate arguments, and a run of them, also at either end, yields
        // no empty argument.
        QTest::newRow("runs of blanks") << QStringLiteral(" a  b\tc ") << QStringList{"a", "b", "c"};
        QTest::newRow("quoted blank") << QStringLiteral("-p=\"x y\" z") << QStringList{"-p=x y", "z"};
        QTest::newRow("quotes inside a word") << QStringLiteral("d\"e f\"g") << QStringList{"de fg"};
        // Quotes start an argument even when nothing stands between them, so an empty value keeps
        // its position in the list instead of vanishing.
        QTest::newRow("empty quotes") << QStringLiteral("a \"\" b") << QStringList{"a", "", "b"};
        QTest::newRow("backslash is plain") << QStringLiteral("C:\\a\\\" b\"") << QStringList{"C:\\a\\ b"};
        QTest::newRow("unclosed quote runs to the end") << QStringLiteral("a \"b c") << QStringList{"a", "b c"};
        QTest::newRow("class path wildcard")
            << QStringLiteral("-cp \"/x/bin/*:\" M") << QStringList{"-cp", "/x/bin/*:", "M"};
    }
    void splitRule() {
        QFETCH(QString, line);
        QFETCH(QStringList, args);
        QCOMPARE(platform::splitCommandLine(line), args);
    }

    // A value that would change the argument list it becomes is refused, named.
    void fieldsThatWouldBreakTheCommandLine_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("clVersion");
        QTest::addColumn<QString>("problem");
        QTest::newRow("plain build") << QString() << QString() << 1710 << QString();
        // Between the quotes of --username this value would read "a" --demo "b", which splits into
        // a, --demo and b: the player's name would add an option of its own.
        QTest::newRow("quote in the name") << "NickName"
                                           << "a\" --demo \"b" << 1710 << "NickName";
        QTest::newRow("blank in the name is fine") << "NickName"
                                                   << "Mo ry" << 1710 << QString();
        QTest::newRow("quote in the name, old form") << "NickName"
                                                     << "a\"b" << 152 << "NickName";
        QTest::newRow("quote in the folder") << "internalName"
                                             << "ti\"de" << 1710 << "internalName";
        // The main class is written without quotes, so a blank alone is enough to split it, unlike
        // in the name or the folder.
        QTest::newRow("blank in the main class") << "MainClass"
                                                 << "a.B -javaagent:x.jar" << 1710 << "MainClass";
        // A vanilla build does not put this field on the line, so its content cannot do harm and
        // is not refused. The check follows what is actually written, as with the assets index at
        // 1711 below.
        QTest::newRow("main class unused by vanilla") << "vanillaMainClass"
                                                      << "a b" << 1710 << QString();
        QTest::newRow("blank in the assets index") << "assetsIndex"
                                                   << "1.7 --x" << 1710 << "assetsIndex";
        QTest::newRow("assets index unused above 1710") << "assetsIndex"
                                                        << "1.7 --x" << 1711 << QString();
        // A tab counts because the splitter treats it as a separator just like a blank.
        QTest::newRow("tab in the version type") << "VersionType"
                                                 << "a\tb" << 1710 << "VersionType";
        QTest::newRow("blank in the custom tweak class") << "TweakClass"
                                                         << "t --x" << 1710 << "TweakClass";
        QTest::newRow("blank in the token") << "GameAccessToken"
                                            << "ab cd" << 1710 << "GameAccessToken";
    }
    void fieldsThatWouldBreakTheCommandLine() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(int, clVersion);
        QFETCH(QString, problem);
        TMinecraftServer b = tide(clVersion);
        // Set before the field under test is applied, so the row for MainClass can still overwrite
        // it.
        b.MainClass = QStringLiteral("a.B");
        LaunchInputs in = defaults();
        // The row "plain build" has an empty field name, matches no branch and leaves the defaults
        // alone. Two names need more than one assignment: vanillaMainClass also sets the vanilla
        // flag, and TweakClass also sets the custom flag, without which the value would not be
        // used.
        if (field == QLatin1String("NickName"))
            in.NickName = value;
        else if (field == QLatin1String("internalName"))
            b.internalName = value;
        else if (field == QLatin1String("MainClass"))
            b.MainClass = value;
        else if (field == QLatin1String("vanillaMainClass"))
            b.isvanila = true, b.MainClass = value;
        else if (field == QLatin1String("assetsIndex"))
            b.assetsIndex = value;
        else if (field == QLatin1String("VersionType"))
            b.VersionType = value;
        else if (field == QLatin1String("TweakClass"))
            b.isCustomTweak = true, b.TweakClass = value;
        else if (field == QLatin1String("GameAccessToken"))
            in.GameAccessToken = value;
        QCOMPARE(launchFieldProblem(b, in), problem);
    }

    // Java's refusal of an option becomes a page that names it and the box that adds it.
    void refusedOption_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("expected");  // pieces of the text; empty: no refusal
        // Java prints these closing lines after quite different failures. The last row has them
        // without an unrecognized option and expects no result, so the decision must not rest on
        // them.
        const QString tail = QStringLiteral(
            "\nError: Could not create the Java Virtual Machine.\nError: A fatal exception has occurred. Program will "
            "exit.\n");
        QTest::newRow("garbage collector box")
            << "Unrecognized VM option 'UseConcMarkSweepGC'" + tail << QString()
            << QStringList{"«-XX:+UseConcMarkSweepGC»", "флажок «UseConcMarkSweepGC»"};
        // Java names the option without its sign. The minus in the expected text can only be found
        // by looking the name up in the arguments that were passed, where it stands as
        // -XX:-UseAdaptiveSizePolicy.
        QTest::newRow("adaptive size policy, switched off by its box")
            << "Unrecognized VM option 'UseAdaptiveSizePolicy'" + tail << QString()
            << QStringList{"«-XX:-UseAdaptiveSizePolicy»", "флажок «UseAdaptiveSizePolicy»"};
        // This option comes from a list and not from a box, so the text has to point to the list.
        QTest::newRow("perm size has no box") << "Unrecognized VM option 'PermSize=256m'" + tail << QString()
                                              << QStringList{"«-XX:PermSize=256m»", "списке «PermSize»"};
        // The option appears in the user's own text, and the message sends the user to that field
        // instead of a box or list.
        QTest::newRow("free text") << "Unrecognized VM option 'MaxPermSize=1g'" + tail
                                   << QStringLiteral("-XX:MaxPermSize=1g")
                                   << QStringList{"«-XX:MaxPermSize=1g»", "поле «Строкой»"};
        // No argument matches this name, so just the name is shown. Its angle brackets must arrive
        // as entities, or the page would treat them as markup.
        QTest::newRow("unknown origin, markup escaped")
            << "Unrecognized VM option '<b>x'" + tail << QString() << QStringList{"«&lt;b&gt;x»"};
        QTest::newRow("ordinary failure") << "Exception in thread \"main\"" + tail << QString() << QStringList{};
    }
    void refusedOption() {
        QFETCH(QString, output);
        QFETCH(QString, keys);
        QFETCH(QStringList, expected);
        TMinecraftServer b = tide(1710);
        LaunchInputs in = defaults();
        in.AppKeys = keys;
        // The arguments are produced the same way as for a real line, with the free text included,
        // so the lookup works on what Java would have been given.
        const QStringList argv = platform::splitCommandLine(BuildLaunchParams(b, in));
        const std::optional<QString> text = unrecognizedOptionError(output, argv, keys);
        // This check has to come before the loop, because the loop reads the optional. With no
        // expected pieces the loop body does not run, so an empty result is not dereferenced.
        QCOMPARE(text.has_value(), !expected.isEmpty());
        for (const QString& piece : expected)
            QVERIFY2(text->contains(piece), qPrintable(*text));
    }
};

// No window is needed, so this main creates only a core application and runs without a display.
// The include below it brings in the meta-object code that Q_OBJECT needs for a class defined in a
// source file.
QTEST_GUILESS_MAIN(TestLaunchParams)
#include "tst_launchparams.moc"
