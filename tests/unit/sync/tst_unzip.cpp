/*
 * Checks that unpacking a zip through TUnZiper gives the right tree in the target folder and
 * leaves its surroundings alone. Archives come from ZipWriter, from altered bytes or from a corpus
 * on disk; a test unpacks one into a fresh Sandbox and compares the returned status, the signals
 * and the files. Two kinds of failure are kept apart: what the archive's entry list gives away is
 * refused before the first write, while what shows only on disk or in the data stops the work
 * midway and leaves earlier entries in place. Signal spies have to be attached before UnZipFile
 * runs.
 */
#include "archive/TUnZiper.h"

#include "TestHome.h"
#include "platform/System.h"
#include "support/ZipWriter.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

// Built from the source directory given at compile time, so the tests find the corpus whatever
// folder they are started from.
const QString kCorpus = QStringLiteral(TW_SOURCE_DIR "/../shared/corpus/zip");

// Every file and folder under `root`, relative, folders ending in '/'.
QStringList tree(const QString& root) {
    QStringList out;
    // Hidden and System bring in dot files and dangling links, so a stray one cannot go unnoticed.
    // Links to folders are listed but not entered, as FollowSymlinks is not set.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // A link to a folder gets no '/', so it never compares equal to a real folder of the same
        // name.
        out.append(QDir(root).relativeFilePath(path) + (info.isDir() && !info.isSymLink() ? "/" : ""));
    }
    // The iterator promises no order; sorting lets the tests compare with fixed lists.
    out.sort();
    return out;
}

// A sandbox: the target folder `out` inside a parent that also holds one file of its own, so that
// anything written beside or above the target shows.
struct Sandbox {
    QTemporaryDir dir;
    // Archives live in a folder of their own, or they would turn up in outside().
    QTemporaryDir archives;
    QString out;
    // `out` is computed from `dir`, so `dir` must stay declared before it: members are initialised
    // in declaration order.
    Sandbox() : out(dir.filePath("parent/out")) {
        // The folder "parent" does not exist yet at this point, so writeFile has to create it.
        writeFile(dir.filePath("parent/sentinel"), "s");
        QDir().mkpath(out);
    }
    // Lists the whole temporary folder and drops the target and its contents. The prefix ends in
    // '/', so a sibling such as "parent/out2" or a plain file named "parent/out" would stay in the
    // list and fail the comparison.
    QStringList outside() const {
        QStringList t = tree(dir.path());
        t.removeIf([](const QString& p) { return p.startsWith("parent/out/"); });
        return t;
    }
    // Must be in the order tree() sorts to, since lists compare position by position.
    static QStringList untouched() { return {"parent/", "parent/sentinel"}; }
    QString zip(const char* name) const { return archives.filePath(name); }
};

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. Each run makes its own Sandbox, so no files carry
// over between rows.
class TestUnZip : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unpacksFilesAndFoldersInPlace() {
        Sandbox s;
        // One file that the archive also holds and one that it does not: the first must be
        // replaced, the second left alone.
        QVERIFY(writeFile(s.out + "/jre8/bin/java", "old"));
        QVERIFY(writeFile(s.out + "/jre8/lib/keep.txt", "mine"));
        ZipWriter zip;
        // The folders lib, bin and deep/er get no entries of their own, so the unpacker has to
        // make them from the file names.
        zip.folder("jre8/")
            .file("jre8/bin/java", "#!/bin/sh\n", false)
            .file("jre8/lib/rt.jar", QByteArray(100000, 'r'))
            .file("jre8/lib/deep/er/x.properties", "a=b")
            .folder("jre8/empty");
        // Mode 0100755 is a regular file with execute rights, checked further down against rt.jar,
        // which has none.
        ZipWriter::Entry exe{"jre8/bin/javac", "#!/bin/sh\n", true, 0100755};
        zip.entry(exe);
        QVERIFY(zip.write(s.zip("jre.zip")));

        TUnZiper unzipper;
        QSignalSpy start(&unzipper, &TUnZiper::OnProcessStart);
        QSignalSpy step(&unzipper, &TUnZiper::OnProcess);
        QSignalSpy end(&unzipper, &TUnZiper::OnProcessEnd);
        // The target is given with a trailing '/' here and without one in the other tests; both
        // forms must work.
        const platform::Status done = unzipper.UnZipFile(s.zip("jre.zip"), s.out + "/");
        QVERIFY2(done.ok(), qPrintable(done.error()));
        QCOMPARE(start.size(), 1);
        // Folders count as entries too: jre8/, java, rt.jar, x.properties, empty and javac make 6.
        QCOMPARE(start.at(0).at(0).toInt(), 6);
        QCOMPARE(step.size(), 6);
        // Steps are numbered from 0 in order, so the last one for 6 entries is 5.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(step.at(i).at(0).toInt(), i);
        QCOMPARE(end.size(), 1);
        QCOMPARE(end.at(0).at(0).toInt(), 0);

        QCOMPARE(readFile(s.out + "/jre8/bin/java"), QByteArray("#!/bin/sh\n"));
        QCOMPARE(readFile(s.out + "/jre8/lib/rt.jar"), QByteArray(100000, 'r'));
        QCOMPARE(readFile(s.out + "/jre8/lib/keep.txt"), QByteArray("mine"));
        QVERIFY(QFileInfo(s.out + "/jre8/empty").isDir());
#ifndef Q_OS_WIN  // no execute right there: a program is one by its extension
        QVERIFY(QFileInfo(s.out + "/jre8/bin/javac").isExecutable());
        QVERIFY(!QFileInfo(s.out + "/jre8/lib/rt.jar").isExecutable());
#endif
        // Nothing of ours is left behind.
        QCOMPARE(tree(s.out + "/jre8/bin"), (QStringList{"java", "javac"}));
        QCOMPARE(s.outside(), Sandbox::untouched());
    }

    // An archive with no entries is a success, not an error: no steps are sent, but the end signal
    // still comes once.
    void emptyArchive() {
        Sandbox s;
        QVERIFY(ZipWriter().write(s.zip("empty.zip")));
        TUnZiper unzipper;
        QSignalSpy start(&unzipper, &TUnZiper::OnProcessStart);
        QSignalSpy step(&unzipper, &TUnZiper::OnProcess);
        QSignalSpy end(&unzipper, &TUnZiper::OnProcessEnd);
        QVERIFY(unzipper.UnZipFile(s.zip("empty.zip"), s.out).ok());
        QCOMPARE(start.value(0).value(0).toInt(), 0);
        QCOMPARE(step.size(), 0);
        QCOMPARE(end.size(), 1);
    }

    // A zip64 archive behind another file's bytes, as a self-extracting one is, whose directory
    // gives a local header's place in the zip64 extra field: the checks of declared places against
    // the file refuse only what lies outside it.
    void unpacksZip64ArchiveBehindOtherBytes() {
        Sandbox s;
        // The last field is the local header's place, counted from the start of the zip itself.
        // Here it is 0, although after the 100 bytes put in front the header really lies at byte
        // 100 of the file.
        const QByteArray zip = ZipWriter()
                                   .entry({"a.txt", "aaaa", false, 0100644, -1, 0x0800, {}, 0})
                                   .file("b/c.txt", "cc")
                                   .zip64End()
                                   .bytes();
        // The offsets inside the zip are not adjusted for the bytes in front, so the reader has to
        // work out the shift of 100 itself.
        QVERIFY(writeFile(s.zip("a.zip"), QByteArray(100, 'x') + zip));
        const platform::Status done = TUnZiper().UnZipFile(s.zip("a.zip"), s.out);
        QVERIFY2(done.ok(), qPrintable(done.error()));
        QCOMPARE(tree(s.out), (QStringList{"a.txt", "b/", "b/c.txt"}));
        QCOMPARE(s.outside(), Sandbox::untouched());
    }

    // Each row is refused whole, before anything is written.
    void refusesHostileArchives_data() {
        QTest::addColumn<QList<ZipWriter::Entry>>("entries");
        QTest::addColumn<QString>("reason");
        // A harmless entry goes first in each row. If names were checked only as entries are
        // written, first.txt would already be on disk when the bad one came up, and the empty-tree
        // check would fail.
        const ZipWriter::Entry first{"first.txt", "1"};
        // Starting in parent/out, this name goes into a, back to out, then up to parent, and would
        // land at parent/escaped.txt, right where outside() looks.
        QTest::newRow("parent step") << QList<ZipWriter::Entry>{first, {"a/../../escaped.txt", "x"}}
                                     << "выводит за пределы";
        QTest::newRow("parent step at the start")
            << QList<ZipWriter::Entry>{first, {"../escaped.txt", "x"}} << "выводит за пределы";
        QTest::newRow("absolute name") << QList<ZipWriter::Entry>{first, {"/tmp/escaped.txt", "x"}} << "абсолютное";
        // This row and the backslash one stand outside the Windows block below: such names are
        // refused on every platform, although elsewhere they would be ordinary file names.
        QTest::newRow("drive name") << QList<ZipWriter::Entry>{first, {"C:/escaped.txt", "x"}} << "буквой диска";
        QTest::newRow("backslash name") << QList<ZipWriter::Entry>{first, {"..\\escaped.txt", "x"}} << "обратная косая";
        QTest::newRow("empty name") << QList<ZipWriter::Entry>{first, {"", "x"}} << "пустое";
        // In mode 0120777 the type bits 0120000 mean a symbolic link, and the entry's data is the
        // link's target.
        QTest::newRow("symbolic link") << QList<ZipWriter::Entry>{first, {"link", "/etc", false, 0120777}} << "ссылка";
        // "a" would have to be a file for its own entry and a folder for "a/b".
        QTest::newRow("file and folder at once")
            << QList<ZipWriter::Entry>{first, {"a", "x"}, {"a/b", "y"}} << "одновременно файл и папка";
        // Names Windows cannot hold, or holds as another file: refused where the files are Windows'.
        if (platform::kNamesIgnoreCase) {
            QTest::newRow("device name") << QList<ZipWriter::Entry>{first, {"mods/CON", "x"}} << "имя устройства";
            // Windows reserves device names with an extension as well, and the next row shows that
            // a folder part counts like the last one.
            QTest::newRow("device name with extension")
                << QList<ZipWriter::Entry>{first, {"aux.txt", "x"}} << "имя устройства";
            QTest::newRow("device folder") << QList<ZipWriter::Entry>{first, {"lpt1/a.txt", "x"}} << "имя устройства";
            // Windows drops trailing dots and blanks, so this would open mods/a.jar, a different
            // name from the one that was checked.
            QTest::newRow("trailing dot") << QList<ZipWriter::Entry>{first, {"mods/a.jar.", "x"}} << "в конце имени";
            QTest::newRow("trailing blank") << QList<ZipWriter::Entry>{first, {"mods /a.jar", "x"}} << "в конце имени";
            QTest::newRow("reserved character")
                << QList<ZipWriter::Entry>{first, {"mods/a:b.jar", "x"}} << "недопустимый в имени";
            // On a file system that ignores case the second entry would overwrite the first.
            QTest::newRow("names that differ in case")
                << QList<ZipWriter::Entry>{first, {"Mods/A.jar", "x"}, {"mods/a.jar", "y"}} << "регистром";
        }
    }
    void refusesHostileArchives() {
        QFETCH(QList<ZipWriter::Entry>, entries);
        QFETCH(QString, reason);
        Sandbox s;
        ZipWriter zip;
        for (const ZipWriter::Entry& e : entries)
            zip.entry(e);
        QVERIFY(zip.write(s.zip("bad.zip")));
        TUnZiper unzipper;
        QSignalSpy start(&unzipper, &TUnZiper::OnProcessStart);
        const platform::Status done = unzipper.UnZipFile(s.zip("bad.zip"), s.out);
        QVERIFY(!done.ok());
        // Comparing the reason shows that the intended check fired, and not some other failure
        // that happens to come first.
        QVERIFY2(done.error().contains(reason), qPrintable(done.error()));
        // No start signal may have gone out: the refusal belongs to the checks made before
        // unpacking begins.
        QCOMPARE(start.size(), 0);
        QCOMPARE(tree(s.out), QStringList{});
        QCOMPARE(s.outside(), Sandbox::untouched());
    }

    // Names flagged UTF-8 that hold control bytes or bytes that are no UTF-8, the real name in the
    // Unicode path extra field: the reason names the archive and says its names are damaged,
    // instead of the zip library's bare "Zip archive inconsistent".
    void damagedEntryNamesAreNamedAsSuch_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("control bytes") << QByteArray("mods/\x01\x02\x1b.jar");
        // 0xC2 opens a two-byte UTF-8 sequence, but 0xF5 cannot continue one. The four bytes are
        // the name "Вход" in code page 1251.
        QTest::newRow("not UTF-8") << QByteArray("mods/\xC2\xF5\xEE\xE4.jar");
    }
    void damagedEntryNamesAreNamedAsSuch() {
        QFETCH(QByteArray, name);
        Sandbox s;
        // The flags keep their default here, which marks the name as UTF-8; the next test clears
        // them to show the difference.
        ZipWriter::Entry damaged{name, "x", false};
        // The field is made from the damaged header name as well as the real one, because the
        // format ties it to its entry by a checksum of the header name.
        damaged.extra = ZipWriter::unicodePathField(name, QStringLiteral("mods/Вход.jar").toUtf8());
        QVERIFY(ZipWriter().file("first.txt", "1").entry(damaged).write(s.zip("names.zip")));
        TUnZiper unzipper;
        QSignalSpy start(&unzipper, &TUnZiper::OnProcessStart);
        const platform::Status done = unzipper.UnZipFile(s.zip("names.zip"), s.out);
        QVERIFY(!done.ok());
        QVERIFY2(done.error().contains(s.zip("names.zip")), qPrintable(done.error()));
        QVERIFY2(done.error().contains(QStringLiteral("имена файлов в нём испорчены")), qPrintable(done.error()));
        QVERIFY2(!done.error().contains(QStringLiteral("inconsistent")), qPrintable(done.error()));
        QCOMPARE(start.size(), 0);
        QCOMPARE(tree(s.out), QStringList{});
        QCOMPARE(s.outside(), Sandbox::untouched());
    }

    // The same bytes without the UTF-8 flag are a code-page name and unpack as before.
    void controlBytesWithoutTheFlagAreNoDamage() {
        Sandbox s;
        ZipWriter::Entry plain{"a\x01b.txt", "x", false};
        // With no flags set nothing claims that the name is UTF-8.
        plain.flags = 0;
        QVERIFY(ZipWriter().entry(plain).write(s.zip("plain.zip")));
        const platform::Status done = TUnZiper().UnZipFile(s.zip("plain.zip"), s.out);
        // A failure for another reason is accepted, since Windows does not allow control
        // characters in file names; only the "damaged names" message would be wrong.
        QVERIFY2(done.ok() || !done.error().contains(QStringLiteral("испорчены")), qPrintable(done.error()));
    }

    void refusesToFollowALinkOutOfTheFolder() {
#ifdef Q_OS_WIN
        QSKIP("QFile::link makes a shortcut file on Windows, no link a path goes through");
#endif
        Sandbox s;
        // This folder lies outside the sandbox, so outside() cannot see it and it needs its own
        // check at the end.
        QTemporaryDir elsewhere;
        // The link is already on disk and is no part of the archive. The entry names are harmless
        // in themselves, so only a look at the real folders can tell that mods/ leads away.
        QVERIFY(QFile::link(elsewhere.path(), s.out + "/mods"));
        QVERIFY(ZipWriter()
                    .file("ok.txt", "1")
                    .file("mods/evil.jar", "x")
                    .file("mods/deeper/evil.jar", "x")
                    .write(s.zip("a.zip")));
        const platform::Status done = TUnZiper().UnZipFile(s.zip("a.zip"), s.out);
        QVERIFY(!done.ok());
        QVERIFY2(done.error().contains("за пределы папки"), qPrintable(done.error()));
        QCOMPARE(tree(elsewhere.path()), QStringList{});
        // This refusal comes while unpacking, so the entry written before it remains.
        QCOMPARE(readFile(s.out + "/ok.txt"), QByteArray("1"));
    }

    // The unpacking stops at the entry; what came before stays.
    void stopsAtEntriesThatLieAboutTheirSize_data() {
        QTest::addColumn<ZipWriter::Entry>("entry");
        QTest::addColumn<QString>("reason");
        // The data is 1048576 zero bytes while the entry declares 1000; the output must be cut off
        // by the declared size, not by the end of the data.
        QTest::newRow("inflates past its size")
            << ZipWriter::Entry{"bomb.bin", QByteArray(1 << 20, '\0'), true, 0100644, 1000} << "больше заявленных";
        QTest::newRow("shorter than its size")
            << ZipWriter::Entry{"short.bin", QByteArray(1000, 'a'), true, 0100644, 5000} << "вместо заявленных";
        // 2^60 bytes is more than an ordinary disk has free, so the declared size alone must stop
        // the entry before its 10 bytes matter.
        QTest::newRow("larger than the free space")
            << ZipWriter::Entry{"huge.bin", QByteArray(10, 'a'), false, 0100644, qint64(1) << 60} << "места на диске";
    }
    void stopsAtEntriesThatLieAboutTheirSize() {
        QFETCH(ZipWriter::Entry, entry);
        QFETCH(QString, reason);
        Sandbox s;
        // The bad entry sits between two good ones: before.txt must survive and after.txt must
        // never be reached.
        QVERIFY(ZipWriter().file("before.txt", "b").entry(entry).file("after.txt", "a").write(s.zip("a.zip")));
        TUnZiper unzipper;
        QSignalSpy step(&unzipper, &TUnZiper::OnProcess);
        QSignalSpy end(&unzipper, &TUnZiper::OnProcessEnd);
        const platform::Status done = unzipper.UnZipFile(s.zip("a.zip"), s.out);
        QVERIFY(!done.ok());
        QVERIFY2(done.error().contains(reason), qPrintable(done.error()));
        // One step, for before.txt, shows that a step is reported only once its entry has
        // succeeded. The end signal is not sent on failure.
        QCOMPARE(step.size(), 1);
        QCOMPARE(end.size(), 0);
        // No part of the failing entry may remain, not even a shortened file.
        QCOMPARE(tree(s.out), QStringList{"before.txt"});
        QCOMPARE(s.outside(), Sandbox::untouched());
    }

    void damagedArchives_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // b.txt is written uncompressed so that its bytes can be found in the archive and changed
        // below.
        const QByteArray good = ZipWriter().file("a.txt", QByteArray(5000, 'a')).file("b.txt", "bbbb", false).bytes();
        QByteArray flipped = good;
        // Only the data changes, to "Xbbb"; the headers still hold the checksum of "bbbb", so the
        // two no longer agree.
        flipped[good.indexOf("bbbb")] = 'X';
        QTest::newRow("data changed") << flipped << "CRC";
        // The central directory lies at the end of a zip and is lost here. The empty reason
        // matches every message, so this row asks only for a failure.
        QTest::newRow("cut short") << good.left(good.size() / 2) << "";
        QTest::newRow("not a zip") << QByteArray("just text") << "не zip";
        // Declared numbers that signed arithmetic would overflow or wrap: each is refused by name.
        const auto zip64 = [](const ZipWriter::Zip64End& end) {
            return ZipWriter().file("a.txt", "aaaa").zip64End(end).bytes();
        };
        // 2^63 is one more than the largest signed 64-bit number.
        const quint64 half = quint64(1) << 63;
        QTest::newRow("zip64 directory offset at 2^63") << zip64({{}, half, {}}) << "смещение центрального каталога";
        // This is 2^64 - 9, so adding 9 or more wraps round to a small number that would look like
        // a place inside the file.
        QTest::newRow("zip64 directory offset wrapping past 2^64")
            << zip64({{}, ~quint64(0) - 8, {}}) << "смещение центрального каталога";
        QTest::newRow("zip64 directory size at 2^63") << zip64({half, {}, {}}) << "больше архива";
        // The offset itself still fits a signed number, but moving it by the 6 bytes of "prefix"
        // gives 2^63 + 5, which does not.
        QTest::newRow("zip64 local header offset at 2^63 - 1 behind other bytes")
            << "prefix" + ZipWriter().entry({"a.txt", "aaaa", false, 0100644, -1, 0x0800, {}, half - 1}).bytes()
            << "за пределами архива";
    }
    void damagedArchives() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        Sandbox s;
        QVERIFY(writeFile(s.zip("a.zip"), bytes));
        const platform::Status done = TUnZiper().UnZipFile(s.zip("a.zip"), s.out);
        QVERIFY(!done.ok());
        QVERIFY2(done.error().contains(reason, Qt::CaseInsensitive), qPrintable(done.error()));
        // The target folder is not compared, because a good entry may have been unpacked before
        // the damaged one was reached.
        QCOMPARE(s.outside(), Sandbox::untouched());
    }

    // Real archives from other projects' test suites, each as its class says: valid ones unpack to
    // exactly their entries, broken ones fail, hostile ones are refused before anything is written;
    // none writes outside its folder.
    void realWorldArchives_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("note");
        QFile manifest(kCorpus + "/manifest.json");
        if (!manifest.open(QIODevice::ReadOnly)) {
            // On a developer's machine the corpus is optional; in CI a missing corpus would turn the
            // whole check into a silent pass.
            if (qEnvironmentVariable("CI") != QLatin1String("true"))
                QSKIP("the zip corpus (../shared/corpus/zip beside the project) is not here");
            // A row that realWorldArchives() turns into a failure, so the missing corpus is
            // reported as a failed test.
            QTest::newRow("corpus") << QString() << QStringLiteral("missing") << QStringList() << QString();
            return;
        }
        for (const QJsonValue v : QJsonDocument::fromJson(manifest.readAll()).array()) {
            const QJsonObject o = v.toObject();
            QStringList expected;
            for (const QJsonValue p : o.value("expected_paths").toArray())
                expected.append(p.toString());
            // Reason and note are joined into one text, so the search for a phrase in
            // realWorldArchives() covers both.
            QTest::newRow(qPrintable(o.value("file").toString()))
                << o.value("file").toString() << o.value("class").toString() << expected
                << o.value("reason").toString() + u' ' + o.value("note").toString();
        }
    }
    void realWorldArchives() {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QFETCH(QStringList, expected);
        QFETCH(QString, note);
        if (kind == QLatin1String("missing"))
            QFAIL("the zip corpus (../shared/corpus/zip beside the project) is not here, and CI needs it");
        Sandbox s;
        const platform::Status done = TUnZiper().UnZipFile(kCorpus + u'/' + file, s.out);
        // Checked before the classes part ways, so it holds for each archive, whether unpacking
        // worked or not.
        QCOMPARE(s.outside(), Sandbox::untouched());
        if (kind == u"valid") {
            if (!done.ok() && note.contains("must refuse the archive instead")) {
                // The name lives only in an extra field this zip library does not read: refusing
                // the archive, with nothing written, is what the corpus asks of such a reader.
                QCOMPARE(tree(s.out), QStringList{});
                return;
            }
            QVERIFY2(done.ok(), qPrintable(done.error()));
            // A set, since several entries can imply the same folder. For "a/b/c.txt" the loop
            // adds "a/" and "a/b/"; for "a/b/" it adds "a/" and stops at the final '/', as the
            // entry itself is already in.
            QSet<QString> want;
            for (const QString& p : expected) {
                want.insert(p);
                // Folders an entry implies are made too.
                for (qsizetype cut = p.indexOf(u'/'); cut > 0 && cut < p.size() - 1; cut = p.indexOf(u'/', cut + 1))
                    want.insert(p.left(cut + 1));
            }
            // A set has no fixed order, so the list is sorted the way tree() sorts.
            QStringList wanted(want.begin(), want.end());
            wanted.sort();
            QCOMPARE(tree(s.out), wanted);
        } else if (kind == u"must-be-refused") {
            QVERIFY(!done.ok());
            QCOMPARE(tree(s.out), QStringList{});
        } else {
            // Remaining classes only have to fail. For this archive success is the expected
            // outcome, and should it ever fail to unpack, QEXPECT_FAIL reports an unexpected pass
            // and the exception has to go.
            if (file.contains("Invalid comment length"))
                QEXPECT_FAIL("",
                             "one stray byte after the end record is read past, as Info-ZIP and Python do, "
                             "like the junk after the end record of the corpus's valid *_appended_bytes archives",
                             Continue);
            QVERIFY(!done.ok());
        }
    }
};

// Starts without a GUI application, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUnZip)
#include "tst_unzip.moc"
