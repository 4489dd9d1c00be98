/*
 * Checks how the settings files of single builds are written, read back, listed and refused under
 * a launcher home, and which names may serve as part of a path. Tests that need a home make a
 * temporary one, get a BuildFiles for it and then compare file bytes, loaded fields or problem
 * texts. Saving and loading are checked apart first, then together through LoadConfigs, which has
 * to pass over a bad build without losing the good ones. No state is shared between tests, so
 * their order does not matter.
 */
#include "TestHome.h"

#include "config/BuildFiles.h"
#include "config/PathRules.h"
#include "config/TConfig.h"
#include "platform/System.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTest>

namespace {

// The per-build files of a launcher home whose settings object has been made, as a start makes it.
BuildFiles buildFilesOf(const QTemporaryDir& home) {
    // The TConfig is a temporary that is gone once this statement ends, so the tests rely on the
    // returned object working without it. A home prepared this way already holds
    // TidewrackLauncher/TidewrackLauncher.ini, which the tests that list .ini files expect to
    // find.
    return TConfig(testEnvironment(home)).buildFiles();
}

// Values are chosen to differ from what a load falls back to, such as clVersion 172 against 152
// and PermSize 128m against 256m, so a field lost on the way shows up. ServerHost, ServerPort,
// ClientLink, JavaPath and OnlineCount are set although the file does not hold them, which lets
// the loading test prove that they stay behind.
TMinecraftServer sampleBuild() {
    TMinecraftServer s;
    s.Name = QStringLiteral("Сборка 1.7");
    s.ServerHost = QStringLiteral("game.test");
    s.ServerPort = 25565;
    s.ClientLink = QStringLiteral("http://files.test/b/");
    s.JavaPath = QStringLiteral("java");
    s.OnlineCount = QStringLiteral("3");
    s.internalName = QStringLiteral("B");
    s.clVersion = 172;
    s.isvanila = true;
    s.isAsset = true;
    s.assetsIndex = QStringLiteral("1.7.10");
    s.PermSize = QStringLiteral("128m");
    s.MaxMem = QStringLiteral("2g");
    s.need64bit = true;
    s.JREVersion = QStringLiteral("jre8");
    s.description = QStringLiteral("<b>Моды</b>");
    s.SelectedMods = QStringLiteral("a.jar<::>b.jar");
    s.MainClass = QStringLiteral("net.minecraft.launchwrapper.Launch");
    s.TweakClass = QStringLiteral("cpw.Tweaker");
    s.VersionType = QStringLiteral("Forge");
    s.isCustomTweak = true;
    return s;
}

// Every .ini under the folder, relative to it.
QStringList iniFiles(const QString& root) {
    QStringList found;
    // Hidden entries are included, so a settings file written into a dot folder would be listed
    // too.
    QDirIterator it(root, {QStringLiteral("*.ini")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order, and the callers compare against a fixed list.
    found.sort();
    return found;
}

}  // namespace

// Qt Test runs the private slots one after another. A slot whose name ends in _data fills a table,
// and the slot of the same name without that ending then runs once per row.
class TestBuilds final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The whole file is compared as bytes, which fixes the key order, the CR LF line ends, 1 for
    // true and the Windows-1251 text in one go. A key added to the saved set has to be added here
    // at its place.
    void saveWritesKeysInOrder() {
        QTemporaryDir home;
        const BuildFiles files = buildFilesOf(home);
        QVERIFY(files.SaveServerConfig(sampleBuild()).ok());
        const QString path = home.filePath("TidewrackLauncher/B/B.ini");
        QCOMPARE(files.serverConfigPath("B"), path);
        // The name's six Cyrillic letters are six bytes, \xD1 to \xE0, so one byte stands for one
        // letter; in UTF-8 there would be twelve.
        QCOMPARE(readFile(path), QByteArray("[B]\r\n"
                                            "clVersion=172\r\n"
                                            "isvanila=1\r\n"
                                            "isAsset=1\r\n"
                                            "assetsIndex=1.7.10\r\n"
                                            "internalName=B\r\n"
                                            "PermSize=128m\r\n"
                                            "MaxMem=2g\r\n"
                                            "need64bit=1\r\n"
                                            "Name=\xD1\xE1\xEE\xF0\xEA\xE0 1.7\r\n"
                                            "JREVersion=jre8\r\n"
                                            "description=<b>\xCC\xEE\xE4\xFB</b>\r\n"
                                            "SelectedMods=a.jar<::>b.jar\r\n"
                                            "MainClass=net.minecraft.launchwrapper.Launch\r\n"
                                            "TweakClass=cpw.Tweaker\r\n"
                                            "VersionType=Forge\r\n"
                                            "isCustomTweak=1\r\n"));
    }

    void loadGivesBackStoredFieldsOnly() {
        QTemporaryDir home;
        const BuildFiles files = buildFilesOf(home);
        const TMinecraftServer saved = sampleBuild();
        QVERIFY(files.SaveServerConfig(saved).ok());

        // Starts from an empty build and takes over just the fields that the file stores. The
        // comparison covers the whole structure, so the server address and the other fields left
        // out here must come back with their initial values.
        TMinecraftServer expected;
        expected.Name = saved.Name;
        expected.internalName = saved.internalName;
        expected.clVersion = saved.clVersion;
        expected.isvanila = saved.isvanila;
        expected.isAsset = saved.isAsset;
        expected.assetsIndex = saved.assetsIndex;
        expected.PermSize = saved.PermSize;
        expected.MaxMem = saved.MaxMem;
        expected.need64bit = saved.need64bit;
        expected.JREVersion = saved.JREVersion;
        expected.description = saved.description;
        expected.SelectedMods = saved.SelectedMods;
        expected.MainClass = saved.MainClass;
        expected.TweakClass = saved.TweakClass;
        expected.VersionType = saved.VersionType;
        expected.isCustomTweak = saved.isCustomTweak;
        // The banner path is not among the saved keys; loading derives it from the data folder and
        // the internal name.
        expected.banerlink = home.filePath("TidewrackLauncher/B/B.jpg");
        QCOMPARE(files.LoadServerConfig("B").value(), expected);
    }

    // The three rows end in the same defaults and differ in the shown name alone: the file's Name
    // if there is one, else the name that was asked for.
    void fileWithOnlyNameGivesDefaults_data() {
        QTest::addColumn<QByteArray>("file");  // empty: no file
        QTest::addColumn<QString>("name");
        QTest::newRow("only Name") << QByteArray("[B]\r\nName=Shown\r\n") << "Shown";
        QTest::newRow("no file") << QByteArray() << "B";
        // The section has to match the build's name. Under [C] neither Name nor clVersion=999 may
        // reach build B.
        QTest::newRow("another section") << QByteArray("[C]\r\nName=Shown\r\nclVersion=999\r\n") << "B";
    }
    void fileWithOnlyNameGivesDefaults() {
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        QTemporaryDir home;
        const BuildFiles files = buildFilesOf(home);
        // In the "no file" row nothing is written, and the load below must still succeed, since a
        // missing file means defaults and not an error.
        if (!file.isEmpty())
            QVERIFY(writeFile(files.serverConfigPath("B"), file));
        TMinecraftServer expected;
        expected.Name = name;
        expected.internalName = QStringLiteral("B");
        expected.clVersion = 152;
        expected.assetsIndex = QStringLiteral("1.7.2");
        expected.JREVersion = QStringLiteral("jre7");
        expected.MainClass = QStringLiteral("net.minecraft.client.main.Main");
        expected.PermSize = QStringLiteral("256m");
        expected.MaxMem = QStringLiteral("1g");
        expected.banerlink = home.filePath("TidewrackLauncher/B/B.jpg");
        QCOMPARE(files.LoadServerConfig("B").value(), expected);
    }

    // A folder counts as a build when it is not hidden and holds a regular file named after
    // itself. The other entries are passed over silently: X has an .ini of another name, assets
    // has none, and none of them may add a problem.
    void onlyFoldersWithTheirOwnFileAreBuilds() {
        QTemporaryDir home;
        const BuildFiles files = buildFilesOf(home);
        // The path ends in a slash, so names can be appended directly.
        const QString data = files.GamePath();
        // B2 is written before B1, while the list is expected in name order.
        QVERIFY(writeFile(data + "B2/B2.ini", "[B2]\r\nName=Second\r\n"));
        QVERIFY(writeFile(data + "B1/B1.ini", "[B1]\r\nName=First\r\n"));
        QVERIFY(writeFile(data + "X/other.ini", "[X]\r\n"));
        QVERIFY(writeFile(data + "assets/index.json", "{}"));
        QVERIFY(writeFile(data + ".hidden/.hidden.ini", "[.hidden]\r\n"));
        // writeFile makes the parent folders, so loose.ini becomes a folder here and must not pass
        // for a settings file.
        QVERIFY(writeFile(data + "loose/loose.ini/nested", "a folder named like the file"));
        const BuildFiles::OnDisk found = files.LoadConfigs();
        QCOMPARE(found.problems, QStringList());
        QStringList names;
        for (const TMinecraftServer& s : found.LocalList)
            names << s.internalName + u'=' + s.Name;
        QCOMPARE(names, QStringList({"B1=First", "B2=Second"}));
    }

    // A home without builds is a normal state: the list is empty and no problem is reported.
    void offlineWithoutFilesGivesEmptyList() {
        QTemporaryDir home;
        const BuildFiles files = buildFilesOf(home);
        const BuildFiles::OnDisk found = files.LoadConfigs();
        QCOMPARE(found.problems, QStringList());
        QVERIFY(found.LocalList.isEmpty());
    }

    // The folder name decides where a build is read, but the internalName inside the file decides
    // who it is from then on. A/A.ini with internalName=C loads as C, gets the banner path
    // C/C.jpg, and is saved to C/C.ini.
    void internalNameDifferentFromFolder() {
        QTemporaryDir home;
        const BuildFiles files = buildFilesOf(home);
        const QByteArray original = "[A]\r\ninternalName=C\r\nName=Moved\r\n";
        QVERIFY(writeFile(files.serverConfigPath("A"), original));
        const BuildFiles::OnDisk found = files.LoadConfigs();
        QCOMPARE(found.problems, QStringList());
        QCOMPARE(found.LocalList.size(), 1);
        TMinecraftServer loaded = found.LocalList.first();
        QCOMPARE(loaded.internalName, QStringLiteral("C"));
        QCOMPARE(loaded.Name, QStringLiteral("Moved"));
        QCOMPARE(loaded.banerlink, home.filePath("TidewrackLauncher/C/C.jpg"));

        loaded.SelectedMods = QStringLiteral("x.jar");
        QVERIFY(files.SaveServerConfig(loaded).ok());
        // Saving under the new name neither moves nor rewrites the file it was loaded from.
        QCOMPARE(readFile(files.serverConfigPath("A")), original);
        IniFile written(files.serverConfigPath("C"));
        QVERIFY(written.load());
        // The new file has a section for C alone; [A] is not carried over.
        QCOMPARE(written.sections(), QStringList({"C"}));
        QCOMPARE(written.readString("C", "SelectedMods", {}), QStringLiteral("x.jar"));
    }

    // A save edits the existing file instead of replacing it. The comment and the unknown key
    // Extra stay, SelectedMods gets its new value on its old line, and keys that were missing
    // follow the section's last key, clVersion first.
    void saveKeepsOtherKeysOfTheFile() {
        QTemporaryDir home;
        const BuildFiles files = buildFilesOf(home);
        QVERIFY(writeFile(files.serverConfigPath("B"), "; mine\r\n[B]\r\nSelectedMods=old\r\nExtra=1\r\n"));
        TMinecraftServer s = sampleBuild();
        QVERIFY(files.SaveServerConfig(s).ok());
        const QByteArray saved = readFile(files.serverConfigPath("B"));
        QVERIFY(saved.startsWith("; mine\r\n[B]\r\nSelectedMods=a.jar<::>b.jar\r\nExtra=1\r\nclVersion=172\r\n"));
    }

    // The internal name becomes a folder name, a file name and a section header at once, so
    // separators, dot names and control characters are refused.
    void saveRefusesHostileInternalName_data() {
        QTest::addColumn<QString>("internalName");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("parent path") << "../../outside";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "..\\outside";
        QTest::newRow("absolute") << "/tmp";
        // The explicit length carries the NUL into the string; without it the text would end after
        // "a".
        QTest::newRow("NUL") << QString::fromLatin1("a\0b", 3);
        QTest::newRow("line break") << "a\nb";
    }
    void saveRefusesHostileInternalName() {
        QFETCH(QString, internalName);
        QTemporaryDir home;
        const BuildFiles files = buildFilesOf(home);
        TMinecraftServer s = sampleBuild();
        s.internalName = internalName;
        const platform::Status saved = files.SaveServerConfig(s);
        QVERIFY(!saved.ok());
        QVERIFY2(saved.error().startsWith("Настройки сборки «"), qPrintable(saved.error()));
        // The refused name may hold a line break or a NUL, and neither may reach the message.
        // QChar() is the NUL character.
        QVERIFY(!saved.error().contains(u'\n') && !saved.error().contains(QChar()));
        // The launcher's own file is the sole .ini left, so the refusal came before any settings
        // file was written, inside the data folder or beside it.
        QCOMPARE(iniFiles(home.path()), QStringList({"TidewrackLauncher/TidewrackLauncher.ini"}));
        // Loading under a refused name still succeeds but gives defaults: 152, not the 172 of the
        // sample.
        QCOMPARE(files.LoadServerConfig(internalName).value().clVersion, 152);
    }

    // Here the folder name is fine and a value inside the file is not. An empty internalName
    // differs from a missing one: missing falls back to the folder name, as the "good" build
    // shows, while empty is kept and makes the build unusable.
    void loadConfigsSkipsHostileNames_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("internalName leaves the folder") << QByteArray("internalName=../../x");
        QTest::newRow("internalName is empty") << QByteArray("internalName=");
        QTest::newRow("JREVersion leaves the runtime folder") << QByteArray("JREVersion=../../bin");
    }
    // One bad build costs one problem line, and its neighbour still loads.
    void loadConfigsSkipsHostileNames() {
        QFETCH(QByteArray, key);
        QTemporaryDir home;
        const BuildFiles files = buildFilesOf(home);
        QVERIFY(writeFile(files.serverConfigPath("evil"), "[evil]\r\n" + key + "\r\n"));
        QVERIFY(writeFile(files.serverConfigPath("good"), "[good]\r\n"));
        const BuildFiles::OnDisk found = files.LoadConfigs();
        const QStringList& problems = found.problems;
        QCOMPARE(found.LocalList.size(), 1);
        QCOMPARE(found.LocalList.first().internalName, QStringLiteral("good"));
        QCOMPARE(problems.size(), 1);
        // The problem names the folder, which the user can find on disk, and not the value that
        // was rejected.
        QVERIFY2(problems.first().startsWith("Сборка в папке «evil» пропущена"), qPrintable(problems.first()));
    }

    void loadConfigsLeavesOutUnreadableFiles() {
#ifdef Q_OS_WIN
        // QSKIP leaves the test function at once, so nothing below runs on Windows.
        QSKIP("the file that opens but cannot be read is Linux's /proc/self/mem");
#endif
        QTemporaryDir home;
        const BuildFiles files = buildFilesOf(home);
        // A file that opens but cannot be read, whoever runs the test: the process's own memory
        // file fails at offset 0 with an input/output error.
        QVERIFY(QDir().mkpath(files.GamePath() + "broken"));
        // The link carries the name broken.ini inside the folder broken, so the folder is taken
        // for a build and the failure comes from reading, not from listing.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), files.serverConfigPath("broken")));
        QVERIFY(writeFile(files.serverConfigPath("good"), "[good]\r\n"));
        // A file that is there but fails to read is an error, unlike a missing one, which gives
        // defaults.
        QVERIFY(!files.LoadServerConfig("broken").ok());
        const BuildFiles::OnDisk found = files.LoadConfigs();
        const QStringList& problems = found.problems;
        QCOMPARE(found.LocalList.size(), 1);
        QCOMPARE(found.LocalList.first().internalName, QStringLiteral("good"));
        QCOMPARE(problems.size(), 1);
        // The problem line joins the folder with the read error, path included.
        QVERIFY2(problems.first().startsWith("Сборка в папке «broken» пропущена: Не удалось прочитать " +
                                             files.serverConfigPath("broken")),
                 qPrintable(problems.first()));
    }

    void saveIntoUncreatableFolderIsReported() {
        QTemporaryDir home;
        const BuildFiles files = buildFilesOf(home);
        // A plain file takes the name B, so the folder for B.ini cannot be made. The save must
        // report this and give the reason.
        QVERIFY(writeFile(files.GamePath() + "B", "a file where the build folder belongs"));
        QCOMPARE(files.SaveServerConfig(sampleBuild()).error(),
                 "Не удалось создать папку " + files.GamePath() + "B: это не папка");
    }

    // SaveConfigs returns the problems it met, so an empty list means that both were saved. The
    // two builds differ in internalName alone, which shows that the path follows it and not the
    // equal Name.
    void saveConfigsWritesEach() {
        QTemporaryDir home;
        const BuildFiles files = buildFilesOf(home);
        TMinecraftServer a = sampleBuild();
        TMinecraftServer b = sampleBuild();
        b.internalName = QStringLiteral("Other");
        QCOMPARE(files.SaveConfigs({a, b}), QStringList());
        QCOMPARE(iniFiles(home.filePath("TidewrackLauncher")),
                 QStringList({"B/B.ini", "Other/Other.ini", "TidewrackLauncher.ini"}));
    }

    // The three rows are the three ways to call FindDirs. Without findfile it lists entries, plain
    // files included; with a file name it keeps the folders that hold such a file; with an empty
    // file name it looks for an .ini named after the folder.
    void findDirs_data() {
        QTest::addColumn<bool>("findfile");
        QTest::addColumn<QString>("findfilename");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("every entry") << false << "" << QStringList({"a", "b", "c", "file.txt"});
        QTest::newRow("folders holding a named file") << true << "marker" << QStringList({"a", "c"});
        QTest::newRow("folders holding their own settings file") << true << "" << QStringList({"b"});
    }
    void findDirs() {
        QFETCH(bool, findfile);
        QFETCH(QString, findfilename);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        // c comes before a on purpose, as the result must be sorted.
        QVERIFY(writeFile(dir.filePath("c/marker"), ""));
        QVERIFY(writeFile(dir.filePath("a/marker"), ""));
        QVERIFY(writeFile(dir.filePath("b/b.ini"), ""));
        QVERIFY(writeFile(dir.filePath("b/marker/inside"), ""));  // a folder, not a file
        QVERIFY(writeFile(dir.filePath("file.txt"), ""));
        // The hidden folder would match in each of the three modes, yet no row expects it.
        QVERIFY(writeFile(dir.filePath(".hidden/marker"), ""));
        QVERIFY(writeFile(dir.filePath(".hidden/.hidden.ini"), ""));
        QCOMPARE(BuildFiles::FindDirs(dir.path(), findfile, findfilename), expected);
        // A folder that does not exist gives an empty list.
        QCOMPARE(BuildFiles::FindDirs(dir.filePath("missing"), findfile, findfilename), QStringList());
    }

    // Plain means that the name stands for exactly one entry directly inside its parent folder.
    // Dots within a name are fine; "." and ".." are not, nor is a name with a separator or a
    // control character.
    void plainPathComponent_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("simple") << "Hitech" << true;
        QTest::newRow("cyrillic with blank") << "Сборка 1" << true;
        // Windows drops trailing dots, so there it would name no folder of its own.
        QTest::newRow("three dots") << "..." << !platform::kNamesIgnoreCase;
        // Windows reserves device names such as aux, so the answer depends on the platform.
        QTest::newRow("device name") << "aux" << !platform::kNamesIgnoreCase;
        QTest::newRow("dot inside") << "jre1.8" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        // The backslash is refused on every platform, although Linux would allow it in a file
        // name.
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("NUL") << QString::fromLatin1("a\0", 2) << false;
        QTest::newRow("tab") << "a\tb" << false;
        QTest::newRow("DEL") << "a\x7f" << false;
        QTest::newRow("C1 control") << "a\u0085" << false;
    }
    void plainPathComponent() {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(config::isPlainPathComponent(name), plain);
    }
};

// Makes a main without a GUI, so the test needs no display. The .moc file is included below
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestBuilds)
#include "tst_builds.moc"
