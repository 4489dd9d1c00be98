/*
 * Checks the rules for the game folder on real files in temporary folders: which optional mods are
 * found, ticked and switched on, which entries a file list does not cover, and which files are
 * held against other holders. An optional mod is switched on by copying it to the same name
 * without the .dis ending. The holds live in a list shared by all tests, so it is emptied after
 * each of them.
 */
#include "TestHome.h"
#include "support/FileListText.h"

#include "game/FileHolds.h"
#include "game/GameFolder.h"
#include "game/ModSelection.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace game;

namespace {

// Creates each file (folders end with '/') below `root`.
void makeTree(const QString& root, const QStringList& entries) {
    // The root is joined by plain concatenation and has to end with '/'. Each file gets its own
    // relative name as content, so a test can tell later which file a copy was made from.
    for (const QString& e : entries) {
        if (e.endsWith(u'/'))
            QDir().mkpath(root + e);
        else
            writeFile(root + e, e.toUtf8());
    }
}

// The folder comes first here, while TFileCheck starts with the name. The third field is the same
// for each entry although makeTree writes differing contents, so the rows below turn on names and
// folders alone.
TFileCheck file(const QString& path, const QString& name) {
    return {name, path, QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"), QStringLiteral("file"),
            QStringLiteral("0")};
}

TFileCheck dir(const QString& name) {
    return {name, QString(), QString(), QStringLiteral("dir"), QString()};
}

// Whether another holder is refused the file now.
bool heldElsewhere(const QString& path) {
    // The trial hold is a temporary and is given up again when the statement ends, so asking does
    // not block a later BlockFile. Any failure counts as held, so the path should name an existing
    // file.
    return !platform::FileHold::hold(path).ok();
}

}  // namespace

class TestFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after every test function and every data row, even a failed one, so no
    // hold reaches the next test.
    void cleanup() { ReleaseGameFiles(); }

    void optionalModsAreListed() {
        QTemporaryDir home;
        const QString g = home.path() + QStringLiteral("/.minecraft/");
        // Five of these count. c.jar has no .dis, folder.dis is a folder and upper.DIS is in the
        // wrong letter case, while x.dis.jar counts because .dis may stand anywhere in the name.
        makeTree(g, {"mods/a.jar.dis", "mods/b.jar.dis", "mods/c.jar", "mods/x.dis.jar", "mods/.hidden.dis",
                     "mods/folder.dis/", "mods/upper.DIS", "coremods/core.jar.dis"});
        QStringList mods = listOptionalMods(g);
        QCOMPARE(mods.size(), 5);
        // Folder by folder: every mod of "mods" before those of "coremods".
        QCOMPARE(mods.last(), QStringLiteral("core.jar.dis"));
        mods.removeLast();
        // The order inside one folder is not part of what is tested, so the names are sorted
        // before comparing.
        mods.sort();
        QCOMPARE(mods, (QStringList{".hidden.dis", "a.jar.dis", "b.jar.dis", "x.dis.jar"}));
        QVERIFY(listOptionalMods(home.path() + QStringLiteral("/missing/")).isEmpty());
    }

    void storedSelectionChecks_data() {
        QTest::addColumn<QStringList>("mods");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<bool>>("checked");
        // The result has one flag per mod, in the order of this list and not of the stored text,
        // where <::> separates the names.
        const QStringList ab = {"a.jar.dis", "b.jar.dis"};
        QTest::newRow("nothing stored") << ab << QString() << QList<bool>{false, false};
        QTest::newRow("one") << ab << "b.jar.dis" << QList<bool>{false, true};
        QTest::newRow("two") << ab << "a.jar.dis<::>b.jar.dis" << QList<bool>{true, true};
        QTest::newRow("letter case ignored") << ab << "B.JAR.DIS" << QList<bool>{false, true};
        QTest::newRow("a mod no longer there") << ab << "gone.jar.dis<::>a.jar.dis" << QList<bool>{true, false};
        // One stored name ticks one row at most, so the second entry of the same name stays
        // unticked.
        QTest::newRow("first of two equal names")
            << QStringList{"a.jar.dis", "a.jar.dis"} << "a.jar.dis" << QList<bool>{true, false};
    }
    void storedSelectionChecks() {
        QFETCH(QStringList, mods);
        QFETCH(QString, stored);
        QFETCH(QList<bool>, checked);
        QCOMPARE(preChecked(mods, stored), checked);
    }

    void checkedModsAreSwitchedOn_data() {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QStringList>("switchedOn");
        QTest::newRow("one of two") << QStringList{"mods/a.jar.dis", "mods/b.jar.dis", "mods/c.jar"}
                                    << QStringList{"b.jar.dis"} << "b.jar.dis" << QStringList{"mods/b.jar"};
        QTest::newRow("two, joined") << QStringList{"mods/a.jar.dis", "mods/b.jar.dis"}
                                     << QStringList{"a.jar.dis", "b.jar.dis"} << "a.jar.dis<::>b.jar.dis"
                                     << QStringList{"mods/a.jar", "mods/b.jar"};
        // The selection holds bare names without a folder, so one ticked name switches on the mod
        // in both folders and is stored once.
        QTest::newRow("in both folders") << QStringList{"mods/a.jar.dis", "coremods/a.jar.dis"}
                                         << QStringList{"a.jar.dis"} << "a.jar.dis"
                                         << QStringList{"mods/a.jar", "coremods/a.jar"};
        // Only a .dis at the very end can be taken off to get the name of the copy. This name is
        // listed and stored, but there is nothing to copy it to.
        QTest::newRow("name with .dis inside: stored, nothing copied")
            << QStringList{"mods/x.dis.jar"} << QStringList{"x.dis.jar"} << "x.dis.jar" << QStringList{};
        QTest::newRow("nothing checked") << QStringList{"mods/a.jar.dis"} << QStringList{} << "" << QStringList{};
        // Without the ending no file name would be left, only the folder.
        QTest::newRow("a bare .dis names no mod")
            << QStringList{"mods/.dis"} << QStringList{".dis"} << ".dis" << QStringList{};
    }
    void checkedModsAreSwitchedOn() {
        QFETCH(QStringList, tree);
        QFETCH(QStringList, checked);
        QFETCH(QString, selection);
        QFETCH(QStringList, switchedOn);
        QTemporaryDir home;
        const QString g = home.path() + QStringLiteral("/.minecraft/");
        makeTree(g, tree);
        QStringList held;
        // The callback receives the path of each switched-on copy, and its calls have to match
        // switchedOn in number and order.
        const auto result = switchOnMods(g, checked, [&held](const QString& p) { held.append(p); });
        QVERIFY2(result.ok(), qPrintable(result.error()));
        QCOMPARE(result->selection, selection);
        QStringList expected;
        for (const QString& e : switchedOn)
            expected.append(g + e);
        QCOMPARE(result->switchedOn, expected);
        QCOMPARE(held, expected);
        // The content shows the source: mods/b.jar has to read "mods/b.jar.dis", the text makeTree
        // put into the disabled file.
        for (const QString& e : switchedOn) {
            // The copy has the disabled file's bytes, and the disabled file stays.
            QCOMPARE(readFile(g + e), (e + QStringLiteral(".dis")).toUtf8());
            QVERIFY(QFile::exists(g + e + QStringLiteral(".dis")));
        }
    }

    void aCopyThatFailsStoresNothing() {
        QTemporaryDir home;
        const QString g = home.path() + QStringLiteral("/.minecraft/");
        // The entry below b.jar makes b.jar a folder, so the second copy has no file it could
        // write, while the first one works.
        makeTree(g, {"mods/a.jar.dis", "mods/b.jar.dis", "mods/b.jar/inside"});
        QStringList held;
        const auto result = switchOnMods(g, {"a.jar.dis", "b.jar.dis"}, [&held](const QString& p) { held.append(p); });
        QVERIFY(!result.ok());
        QVERIFY2(result.error().contains(QStringLiteral("b.jar")), qPrintable(result.error()));
        // The callback runs copy by copy and not at the end: a.jar was already reported when b.jar
        // failed, and b.jar is not reported at all.
        QCOMPARE(held, QStringList{g + QStringLiteral("mods/a.jar")});
    }

    void copyReplacesALinkInsteadOfWritingThroughIt() {
#ifdef Q_OS_WIN
        QSKIP("QFile::link makes a shortcut file on Windows, no link a write goes through");
#endif
        QTemporaryDir home;
        const QString outside = home.filePath(QStringLiteral("outside.txt"));
        writeFile(outside, "keep");
        writeFile(home.filePath(QStringLiteral("mods/m.jar.dis")), "mod bytes");
        QVERIFY(QFile::link(outside, home.filePath(QStringLiteral("mods/m.jar"))));
        // Opening the existing name for writing would follow the link and overwrite outside.txt,
        // so the link itself has to give way to a new file.
        QVERIFY(CopyFileContents(home.filePath(QStringLiteral("mods/m.jar.dis")),
                                 home.filePath(QStringLiteral("mods/m.jar"))));
        QCOMPARE(readFile(outside), QByteArray("keep"));
        QCOMPARE(readFile(home.filePath(QStringLiteral("mods/m.jar"))), QByteArray("mod bytes"));
        QVERIFY(!QFileInfo(home.filePath(QStringLiteral("mods/m.jar"))).isSymLink());
    }

    void unlistedEntriesOfTheGameFolder_data() {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<ATFileCheck>("list");
        QTest::addColumn<QStringList>("unlisted");
        // Paths in the list use backslashes and start at the game folder, with an empty path for
        // its top level. A trailing = or % is a mark and not part of the name on disk, so
        // options.txt matches the first row.
        const ATFileCheck base = {dir("mods"), file("\\mods", "a.jar"), file("", "options.txt=")};
        QTest::newRow("everything listed") << QStringList{"mods/a.jar", "options.txt"} << base << QStringList{};
        QTest::newRow("a file nobody listed")
            << QStringList{"mods/a.jar", "mods/cheat.jar"} << base << QStringList{"file:\\mods\\cheat.jar"};
        // The list names b.jar.dis, and that covers the switched-on copy b.jar as well.
        QTest::newRow("a switched-on optional mod")
            << QStringList{"mods/a.jar", "mods/b.jar"} << (base + ATFileCheck{file("\\mods", "b.jar.dis")})
            << QStringList{};
        QTest::newRow("kept with %") << QStringList{"mods/a.jar", "servers.dat"}
                                     << (base + ATFileCheck{file("", "servers.dat%")}) << QStringList{};
        QTest::newRow("letter case counts") << QStringList{"mods/A.jar"} << base << QStringList{"file:\\mods\\A.jar"};
        // The folder is reported once as a whole, with no lines for w or level.dat inside it.
        QTest::newRow("an unknown folder is not looked into")
            << QStringList{"mods/a.jar", "saves/w/level.dat"} << base << QStringList{"dir:\\saves"};
        // With the = mark the folder's contents pass without entries of their own.
        QTest::newRow("a folder kept whole")
            << QStringList{"mods/a.jar", "saves/w/level.dat"} << (base + ATFileCheck{dir("saves=")}) << QStringList{};
        QTest::newRow("hidden files too")
            << QStringList{"mods/a.jar", "mods/.x"} << base << QStringList{"file:\\mods\\.x"};
        // A file's entry does not vouch for its folder: without a dir entry, config is reported
        // and forge.cfg is never reached.
        QTest::newRow("a listed file in an unlisted folder")
            << QStringList{"config/forge.cfg"} << ATFileCheck{file("\\config", "forge.cfg")}
            << QStringList{"dir:\\config"};
    }
    void unlistedEntriesOfTheGameFolder() {
        QFETCH(QStringList, tree);
        QFETCH(ATFileCheck, list);
        QFETCH(QStringList, unlisted);
        QTemporaryDir home;
        const QString g = home.path() + QStringLiteral("/.minecraft/");
        QDir().mkpath(g);
        makeTree(g, tree);
        QCOMPARE(entryLines(unlistedEntries(g, list)), unlisted);
    }

    void gameArchives_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("archive");
        // None of these paths has to exist, since the answer depends on the text alone. A plus
        // sign rules out a zip wherever it stands in the path, but makes no difference to a jar.
        QTest::newRow("jar") << "/g/mods/a.jar" << true;
        QTest::newRow("zip") << "/g/mods/a.zip" << true;
        QTest::newRow("zip that is unpacked") << "/g/mods/a+b.zip" << false;
        QTest::newRow("plus anywhere in the path") << "/home/x+y/g/mods/a.zip" << false;
        QTest::newRow("jar with plus") << "/g/mods/a+b.jar" << true;
        QTest::newRow("letter case counts") << "/g/mods/a.JAR" << false;
        QTest::newRow("other") << "/g/options.txt" << false;
    }
    void gameArchives() {
        QFETCH(QString, path);
        QFETCH(bool, archive);
        QCOMPARE(isGameArchive(path), archive);
    }

    void heldWhileProtectedAndReleasedTogether() {
        QTemporaryDir home;
        const QString jar = home.filePath(QStringLiteral("a.jar"));
        const QString txt = home.filePath(QStringLiteral("a.txt"));
        writeFile(jar, "x");
        writeFile(txt, "x");
        // BlockFile also succeeds when there is nothing to hold. Here the flag is false, and below
        // a.txt is no archive; only an archive with the flag set enters the list.
        QVERIFY(BlockFile(jar, false));
        QCOMPARE(BlockedGameFiles().size(), 0);
        QVERIFY(!heldElsewhere(jar));
        QVERIFY(BlockFile(txt, true));
        QCOMPARE(BlockedGameFiles().size(), 0);
        QVERIFY(BlockFile(jar, true));
        QCOMPARE(BlockedGameFiles().paths(), QStringList{jar});
        QVERIFY(heldElsewhere(jar));
        ReleaseGameFiles();
        QCOMPARE(BlockedGameFiles().size(), 0);
        QVERIFY(!heldElsewhere(jar));
    }

    void whatCannotBeHeld() {
        QTemporaryDir home;
        const QString jar = home.filePath(QStringLiteral("a.jar"));
        writeFile(jar, "x");
        // This result has to stay alive during the next call, because the hold ends with it. The
        // second hold is refused although both come from the same process.
        platform::Result<platform::FileHold> first = platform::FileHold::hold(jar);
        QVERIFY(first.ok());
        const platform::Status second = BlockFile(jar, true);
        QVERIFY(!second.ok());
        QVERIFY2(second.error().contains(QStringLiteral("held by another process")), qPrintable(second.error()));
        QVERIFY(!BlockFile(home.filePath(QStringLiteral("missing.jar")), true).ok());
        // The name passes as an archive, but a folder cannot be held. Unlike a file of another
        // kind, this is an error and not a silent success.
        QDir().mkpath(home.filePath(QStringLiteral("d.jar")));
        QVERIFY(!BlockFile(home.filePath(QStringLiteral("d.jar")), true).ok());
        QCOMPARE(BlockedGameFiles().size(), 0);
    }
};

// A class with Q_OBJECT in a .cpp file needs its moc output included after it, or the test does
// not link.
QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
