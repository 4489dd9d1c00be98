/*
 * Checks both directions of comparing a game folder with the file list: which local entries are
 * stale, and which listed entries have to be downloaded. MatchLocalEntry is tried on single
 * entries, ScanGameFolder on whole trees in temporary folders, with a DigestCache that can spare
 * it reading a file. BuildDownloadList then gets a list and a set of files already present. Local
 * files are written with known bytes, so the expected digests are computed by md5 from the same
 * bytes.
 */
#include "platform/FileMD5.h"
#include "support/FileListText.h"
#include "sync/DigestCache.h"
#include "sync/DownloadList.h"
#include "sync/GameFolder.h"

#include "TestHome.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QSet>
#include <QTest>

#include <QThread>

#ifdef Q_OS_WIN
#include "platform/WindowsApi.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

using namespace filesync;

namespace {

// Upper case matters: digests are compared as text, and a lower-case one in the list does not
// match, as a row of oneLocalFile shows.
QString md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

// Path comes first here, though TFileCheck starts with the name. Size is text, as in the server's
// record.
TFileCheck fileEntry(const QString& path, const QString& name, const QString& digest, const QString& size = "1") {
    return TFileCheck{name, path, digest, "file", size};
}
// The name comes first, the other way round from fileEntry, because folders match by name alone
// and the path is seldom given.
TFileCheck dirEntry(const QString& name, const QString& path = {}) {
    return TFileCheck{name, path, {}, "dir", {}};
}

}  // namespace

class TestGameFolder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The decision is 0 for a file that stays and -1 for a stale one. The local file holds
    // "content", so an entry with good matches it and one with bad does not.
    void oneLocalFile_data() {
        QTest::addColumn<QString>("local");  // relative path of the local file, '/'-separated
        QTest::addColumn<ATFileCheck>("list");
        QTest::addColumn<bool>("acceptDisabled");
        QTest::addColumn<int>("decision");
        const QString good = md5("content");
        const QString bad = md5("other");
        QTest::newRow("exact, same digest")
            << "mods/a.jar" << ATFileCheck{fileEntry("\\mods", "a.jar", good)} << false << 0;
        QTest::newRow("exact, other digest")
            << "mods/a.jar" << ATFileCheck{fileEntry("\\mods", "a.jar", bad)} << false << -1;
        QTest::newRow("digest in lower case")
            << "mods/a.jar" << ATFileCheck{fileEntry("\\mods", "a.jar", good.toLower())} << false << -1;
        // The digest is right, so only the letter case of the name makes this file stale, even on
        // a file system that ignores case.
        QTest::newRow("name differs in case")
            << "mods/A.jar" << ATFileCheck{fileEntry("\\mods", "a.jar", good)} << false << -1;
        QTest::newRow("other folder") << "config/a.jar" << ATFileCheck{fileEntry("\\mods", "a.jar", good)} << false
                                      << -1;
        QTest::newRow("not listed") << "mods/a.jar" << ATFileCheck{} << false << -1;
        // A mark at the end of the listed name is not part of the local name. The entry's digest
        // is wrong on purpose: with a mark it is not compared.
        QTest::newRow("kept by =") << "config/o.txt" << ATFileCheck{fileEntry("\\config", "o.txt=", bad)} << false << 0;
        QTest::newRow("kept by %") << "config/o.txt" << ATFileCheck{fileEntry("\\config", "o.txt%", bad)} << false << 0;
        // The list has the mod switched off, as m.jar.dis, while the player's copy is m.jar. At
        // sync that copy is stale; with acceptDisabled, in the next row, it stays whatever its
        // digest.
        QTest::newRow("enabled mod at sync")
            << "mods/m.jar" << ATFileCheck{fileEntry("\\mods", "m.jar.dis", bad)} << false << -1;
        QTest::newRow("enabled mod at game start")
            << "mods/m.jar" << ATFileCheck{fileEntry("\\mods", "m.jar.dis", bad)} << true << 0;
        // The search ends at the first entry that fits the file. The later "=" entry would have
        // kept it, but is not reached; the next row swaps the two and gets 0.
        QTest::newRow("first entry decides: wrong digest first")
            << "mods/a.jar" << ATFileCheck{fileEntry("\\mods", "a.jar", bad), fileEntry("\\mods", "a.jar=", bad)}
            << false << -1;
        QTest::newRow("first entry decides: = first")
            << "mods/a.jar" << ATFileCheck{fileEntry("\\mods", "a.jar=", bad), fileEntry("\\mods", "a.jar", bad)}
            << false << 0;
        QTest::newRow("first entry decides: right digest first")
            << "mods/a.jar" << ATFileCheck{fileEntry("\\mods", "a.jar", good), fileEntry("\\mods", "a.jar", bad)}
            << false << 0;
        // Name, path and digest all fit; only the state differs, and a folder entry cannot vouch
        // for a file.
        QTest::newRow("folder entries do not count")
            << "mods/a.jar" << ATFileCheck{TFileCheck{"a.jar", "\\mods", good, "dir", "1"}} << false << -1;
#ifndef Q_OS_WIN  // a separator there
        // Here the backslash is part of the file's own name in the game folder. Even a listed
        // entry with the same name and digest must not keep it, as in a list a backslash separates
        // folders.
        QTest::newRow("backslash in a local name")
            << "mods\\a.jar" << ATFileCheck{fileEntry("", "mods\\a.jar", good)} << false << -1;
#endif
    }
    void oneLocalFile() {
        QFETCH(QString, local);
        QFETCH(ATFileCheck, list);
        QFETCH(bool, acceptDisabled);
        QFETCH(int, decision);
        QTemporaryDir game;
        QVERIFY(writeFile(game.filePath(local), "content"));
        // Turns the row's path into the form the list uses: "mods/a.jar" is cut at 4 and gives
        // "\mods" and "a.jar". Without a slash the cut is -1, so the path is empty and mid(0)
        // takes the whole name.
        const qsizetype cut = local.lastIndexOf(u'/');
        const QString relPath = cut < 0 ? QString() : u'\\' + local.left(cut).replace(u'/', u'\\');
        const QString name = local.mid(cut + 1);
        QCOMPARE(MatchLocalEntry(game.path(), relPath, name, "file", list, true, acceptDisabled), decision);
    }

    // For a folder 0 means that its contents are examined, 1 that it is kept with all it holds,
    // and -1 that it is stale as a whole.
    void oneLocalFolder_data() {
        QTest::addColumn<ATFileCheck>("list");
        QTest::addColumn<int>("decision");
        QTest::newRow("listed: looked into") << ATFileCheck{dirEntry("config")} << 0;
        QTest::newRow("listed with =: kept whole") << ATFileCheck{dirEntry("config=")} << 1;
        // Two near misses: a folder whose name differs in case, and a file entry with the right
        // name.
        QTest::newRow("not listed") << ATFileCheck{dirEntry("Config"), fileEntry("", "config", "")} << -1;
        QTest::newRow("any depth") << ATFileCheck{dirEntry("config", "\\somewhere\\else")} << 0;
        QTest::newRow("first decides: =") << ATFileCheck{dirEntry("config="), dirEntry("config")} << 1;
        QTest::newRow("first decides: plain") << ATFileCheck{dirEntry("config"), dirEntry("config=")} << 0;
    }
    void oneLocalFolder() {
        QFETCH(ATFileCheck, list);
        QFETCH(int, decision);
        // The root does not exist, so the answer can come from the list alone. The local folder
        // lies in "\a\b", a path no entry has, which shows that folders are matched by name only.
        QCOMPARE(MatchLocalEntry("/nowhere", "\\a\\b", "config", "dir", list, true, false), decision);
    }

    // One tree with a case for each rule, scanned twice: first as at a sync, with digests, then as
    // at the game start, without them.
    void walkFindsEveryStaleEntry() {
        QTemporaryDir game;
        QTemporaryDir outside;
        const QString good = md5("content");
        for (const char* f :
             {"mods/a.jar", "mods/b.jar", "mods/c.jar.dis", "mods/c.jar", "config/options.txt", "config/Forge.cfg",
              "saves/w/level.dat", "resourcepacks/p.zip", ".hidden", "deep/config/x.cfg", "deep/unlisted.txt"})
            QVERIFY(writeFile(game.filePath(f), "content"));
        QVERIFY(writeFile(outside.filePath("secret"), "content"));
#ifdef Q_OS_WIN
        // A plain unlisted file takes the link's place, so that the same expected lines, with
        // "file:\link", hold on both platforms.
        QVERIFY(writeFile(game.filePath("link"), "a file where Linux has a link"));
#else
        // The link leads to a folder, yet it must be reported as a file and not entered; otherwise
        // entries of the outside folder would turn up as stale.
        QVERIFY(QFile::link(outside.path(), game.filePath("link")));
#endif
        const ATFileCheck list = {fileEntry("\\mods", "a.jar", good),
                                  fileEntry("\\mods", "b.jar", md5("other")),
                                  fileEntry("\\mods", "c.jar.dis", good),
                                  fileEntry("\\config", "options.txt=", md5("other")),
                                  fileEntry("\\config", "forge.cfg", good),
                                  dirEntry("mods"),
                                  dirEntry("config"),
                                  dirEntry("resourcepacks="),
                                  dirEntry("deep"),
                                  fileEntry("\\deep\\config", "x.cfg", good)};
        // The scan gets only a pointer, so the cache must live longer than the options that hold
        // it.
        DigestCache cache;
        ScanOptions options;
        options.cache = &cache;
        const ScanResult r = ScanGameFolder(game.path(), list, QString(), options);
        // The unlisted folder saves gives one line and level.dat none: a stale folder is reported
        // whole. Files under the kept resourcepacks appear neither here nor in kept.
        QCOMPARE(entryLines(r.stale),
                 (QStringList{"dir:\\saves", "file:\\.hidden", "file:\\config\\Forge.cfg", "file:\\deep\\unlisted.txt",
                              "file:\\link", "file:\\mods\\b.jar", "file:\\mods\\c.jar"}));
        // The scan gives files in the file system's order, which differs between machines, so a
        // sorted copy is compared.
        QStringList kept = r.kept;
        kept.sort();
        QCOMPARE(kept, (QStringList{game.filePath("config/options.txt"), game.filePath("deep/config/x.cfg"),
                                    game.filePath("mods/a.jar"), game.filePath("mods/c.jar.dis")}));
        // Only files that an exact entry decides were read: the kept-by-mark and unlisted ones were not.
        QCOMPARE(cache.size(), 4);  // a.jar, b.jar, c.jar.dis and x.cfg
        for (const TFileCheck& e : r.stale)
            QVERIFY(e.MD5.isEmpty());

        // At the game start nothing is read and a switched-on mod counts as listed.
        ScanOptions start;
        // Without checkAndHold no digest is compared, so b.jar, whose content is wrong, leaves the
        // stale list. c.jar leaves it because of acceptDisabled.
        start.checkAndHold = false;
        start.acceptDisabled = true;
        const ScanResult s = ScanGameFolder(game.path(), list, QString(), start);
        QVERIFY(s.kept.isEmpty());
        QCOMPARE(entryLines(s.stale), (QStringList{"dir:\\saves", "file:\\.hidden", "file:\\config\\Forge.cfg",
                                                   "file:\\deep\\unlisted.txt", "file:\\link"}));
        QVERIFY(QFileInfo::exists(outside.filePath("secret")));
    }

    // Hashing may run on several threads, but the result must not show it: both lists have to come
    // out in the order of the walk.
    void walkOrderIsTheFileSystemsWhateverTheThreads() {
        QTemporaryDir game;
        ATFileCheck list;
        for (int i = 0; i < 200; ++i) {
            // Sizes run from 1 byte for f0 to 57912 for f199, so files take unequal time to hash
            // and may finish in another order than they were started.
            const QByteArray body = QByteArray::number(i).repeated(i * 97 + 1);
            QVERIFY(writeFile(game.filePath(QStringLiteral("f%1").arg(i)), body));
            // Every third file is listed with another digest: stale, found only through hashing.
            list.append(fileEntry("", QStringLiteral("f%1").arg(i), i % 3 == 0 ? md5("x") : md5(body)));
        }
        ScanOptions one;
        one.threads = 1;
        ScanOptions four;
        four.threads = 4;
        const ScanResult a = ScanGameFolder(game.path(), list, QString(), one);
        const ScanResult b = ScanGameFolder(game.path(), list, QString(), four);
        // The multiples of three from 0 to 198: 198 / 3 + 1 = 67.
        QCOMPARE(a.stale.size(), 67);
        // Compared without sorting on purpose; sorting would hide a difference in order.
        QCOMPARE(b.stale, a.stale);
        QCOMPARE(b.kept, a.kept);
        QStringList walked;
        // The expected order is read from the folder itself, as the file system need not return
        // f0, f1, f2 in turn. Nothing may be written between the scans and this walk.
        QDirIterator it(game.path(), QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext())
            walked.append(it.next());
        QStringList expected;
        // The number is cut out of the name, "f12" giving 12, to leave out the files listed with
        // another digest.
        for (const QString& path : walked)
            if (QFileInfo(path).fileName().mid(1).toInt() % 3 != 0)
                expected.append(path);
        QCOMPARE(a.kept, expected);
    }

    // A digest is reused only for a file the cache may trust; a file changed with its modification
    // time put back is read again, and found stale.
    void cacheTrustsOnlyUnchangedSettledFiles() {
        QTemporaryDir game;
        const QString path = game.filePath("mods/a.jar");
        QVERIFY(writeFile(path, "version 1"));
        const QString listed = md5("version 1");
        const ATFileCheck list = {dirEntry("mods"), fileEntry("\\mods", "a.jar", listed)};
        // Taken once, before any scan: the times passed to store below are reckoned from its
        // changedNs, and the put-back modification time comes from it as well.
        const auto stamp = platform::fileStamp(path);
        QVERIFY(stamp);
        DigestCache cache;
        ScanOptions options;
        options.cache = &cache;

        // A digest remembered long after the file's last change: used without reading the file, as
        // the planted wrong digest shows.
        cache.store(path, *stamp, md5("planted"), stamp->changedNs + DigestCache::kSettleNs + 1);
        // One stale file means that the planted digest was believed: the content itself matches
        // the list.
        QCOMPARE(ScanGameFolder(game.path(), list, QString(), options).stale.size(), 1);
        // The setting VerifyAll reads it anyway.
        options.verifyAll = true;
        // Now the file is really hashed, matches the list, and is no longer stale.
        QCOMPARE(ScanGameFolder(game.path(), list, QString(), options).stale.size(), 0);
        // Must be switched off again, or the checks below would read the file every time and say
        // nothing about the cache.
        options.verifyAll = false;

        // Hashed within the settling time of its last change: not trusted, read again.
        cache.store(path, *stamp, md5("planted"), stamp->changedNs + DigestCache::kSettleNs / 2);
        // Half the settling time is too soon: a later write could still carry the same time stamp.
        // Had the planted digest been used, this would be 1.
        QCOMPARE(ScanGameFolder(game.path(), list, QString(), options).stale.size(), 0);

        // Trusted again, then the content changes (same size) and the modification time is put back.
        cache.store(path, *stamp, listed, stamp->changedNs + DigestCache::kSettleNs + 1);
        // This passes whether the digest is reused or read afresh; it sets the starting point, a
        // file that matches before it is changed.
        QCOMPARE(ScanGameFolder(game.path(), list, QString(), options).stale.size(), 0);
        // A later write, as any real one is, in a later tick of the file system's clock.
        QThread::msleep(50);
        // Only the letter case changes, so the file keeps its nine bytes and the size cannot give
        // the change away.
        QVERIFY(writeFile(path, "VERSION 1"));
#ifdef Q_OS_WIN
        // The right to write attributes is enough to set times; the content is not opened for
        // writing.
        const HANDLE h = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        // FILETIME counts steps of 100 ns from 1601, the stamp nanoseconds from 1970: hence the
        // division by 100 and the added distance between the two. The sum is then split into its
        // low and high 32 bits.
        const qint64 ticks = stamp->modifiedNs / 100 + 116444736000000000LL;
        const FILETIME written{DWORD(ticks & 0xFFFFFFFF), DWORD(quint64(ticks) >> 32)};
        QVERIFY(SetFileTime(h, nullptr, nullptr, &written));
        CloseHandle(h);
#else
        // UTIME_OMIT leaves the access time alone. The system sets the inode's change time to the
        // present on this call, and a program cannot choose it here, so the change still leaves a
        // trace.
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {time_t(stamp->modifiedNs / 1000000000), long(stamp->modifiedNs % 1000000000)}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
#endif
        // Makes sure the disguise worked: with size, modification time and inode equal, it is left
        // to the change time to show that the file was written.
        const auto changed = platform::fileStamp(path);
        QCOMPARE(changed->size, stamp->size);
        QCOMPARE(changed->modifiedNs, stamp->modifiedNs);
        QCOMPARE(changed->inode, stamp->inode);
        // The cached digest equals the listed one, so trusting it would give 0. One stale file
        // proves that the content was read again.
        QCOMPARE(ScanGameFolder(game.path(), list, QString(), options).stale.size(), 1);
    }

    // Each row gives a list and the files already present, then the entries expected in the
    // download list and the sum of their sizes.
    void downloadList_data() {
        QTest::addColumn<bool>("is64Bit");
        QTest::addColumn<ATFileCheck>("list");
        QTest::addColumn<QStringList>("present");  // files under the data folder ("game/..." is the game folder)
        QTest::addColumn<QStringList>("queued");   // State:Name of the download list
        QTest::addColumn<qint64>("total");
        const QString jar = md5("content");
        // For a runtime or assets entry the path is the archive's address, and the name is the
        // file whose digest tells whether it is in place.
        const TFileCheck rt64{"rt.jar", "http://h/jre64.zip", jar, "jre64", "100"};
        const TFileCheck rt32{"rt.jar", "http://h/jre32.zip", jar, "jre32", "50"};
        const TFileCheck assets{"assets.zip", "http://h/assets.zip", jar, "assets", "7"};
        QTest::newRow("missing file") << true << ATFileCheck{fileEntry("\\mods", "a.jar", jar, "10")} << QStringList{}
                                      << QStringList{"file:a.jar"} << qint64(10);
        QTest::newRow("present file") << true << ATFileCheck{fileEntry("\\mods", "a.jar", jar, "10")}
                                      << QStringList{"game/mods/a.jar"} << QStringList{} << qint64(0);
        QTest::newRow("kept by = is never fetched") << true << ATFileCheck{fileEntry("\\config", "o.txt=", jar, "3")}
                                                    << QStringList{} << QStringList{} << qint64(0);
        // The file o.txt is present, but the one looked for is "o.txt%", mark included, so it is
        // fetched. In MatchLocalEntry the same mark is taken off the name.
        QTest::newRow("% is fetched under its full name")
            << true << ATFileCheck{fileEntry("\\config", "o.txt%", jar, "3")} << QStringList{"game/config/o.txt"}
            << QStringList{"file:o.txt%"} << qint64(3);
        // Duplicates are not merged, and each adds its size: 1 + 1 = 2.
        QTest::newRow("listed twice, queued twice")
            << true << ATFileCheck{fileEntry("", "a", jar, "1"), fileEntry("", "a", jar, "1")} << QStringList{}
            << QStringList{"file:a", "file:a"} << qint64(2);
        QTest::newRow("runtime missing") << true << ATFileCheck{rt64} << QStringList{} << QStringList{"jre64:rt.jar"}
                                         << qint64(100);
        // The 64-bit runtime is looked for under java64. The stale rt.jar that the test puts under
        // java does not disturb it.
        QTest::newRow("runtime in place")
            << true << ATFileCheck{rt64} << QStringList{"java64/jre8/lib/rt.jar"} << QStringList{} << qint64(0);
        QTest::newRow("runtime of the other width")
            << true << ATFileCheck{rt32} << QStringList{} << QStringList{} << qint64(0);
        QTest::newRow("32-bit runtime") << false << ATFileCheck{rt32, rt64} << QStringList{}
                                        << QStringList{"jre32:rt.jar"} << qint64(50);
        // The second jre64 entry is passed over, size included: 100, not 109. Assets, in the next
        // row, have no such limit and add up to 7 + 8 = 15.
        QTest::newRow("two runtimes: the first only")
            << true << ATFileCheck{rt64, TFileCheck{"tools.jar", "http://h/b.zip", jar, "jre64", "9"}} << QStringList{}
            << QStringList{"jre64:rt.jar"} << qint64(100);
        QTest::newRow("assets missing twice: both")
            << true << ATFileCheck{assets, TFileCheck{"more.zip", "http://h/m.zip", jar, "assets", "8"}}
            << QStringList{} << QStringList{"assets:assets.zip", "assets:more.zip"} << qint64(15);
        QTest::newRow("assets in place") << true << ATFileCheck{assets} << QStringList{"assets.zip"} << QStringList{}
                                         << qint64(0);
        QTest::newRow("assets on 32 bits")
            << false << ATFileCheck{assets} << QStringList{} << QStringList{} << qint64(0);
        // 3 * 1073741824 = 3221225472 does not fit a signed 32-bit number, so the total has to be
        // counted in 64 bits.
        QTest::newRow("past 2 GiB") << true
                                    << ATFileCheck{fileEntry("", "a", jar, "1073741824"),
                                                   fileEntry("", "b", jar, "1073741824"),
                                                   fileEntry("", "c", jar, "1073741824")}
                                    << QStringList{} << QStringList{"file:a", "file:b", "file:c"} << qint64(3221225472);
    }
    void downloadList() {
        QFETCH(bool, is64Bit);
        QFETCH(ATFileCheck, list);
        QFETCH(QStringList, present);
        QFETCH(QStringList, queued);
        QFETCH(qint64, total);
        QTemporaryDir data;
        for (const QString& p : present)
            QVERIFY(writeFile(data.filePath(p), "content"));
        // A check file with another digest counts as missing.
        QVERIFY(writeFile(data.filePath("java/jre8/lib/rt.jar"), "stale"));
        RuntimePlaces places;
        places.appData = data.path();
        places.is64Bit = is64Bit;
        // A file that cannot be hashed gives an empty text, which equals none of the listed
        // digests, so a missing check file counts as not in place.
        places.digest = [](const QString& p) { return FileMD5(p).valueOr(QString()); };
        const DownloadPlan plan = BuildDownloadList(data.filePath("game"), list, "jre8", places);
        QStringList got;
        for (const TFileCheck& e : plan.entries) {
            // State and name together tell apart entries that share a name, such as rt.jar of
            // either width, and keep the order of the plan.
            got.append(e.State + u':' + e.Name);
            // A runtime or assets entry is queued without its digest.
            QCOMPARE(e.MD5.isEmpty(), e.State != u"file");
        }
        QCOMPARE(got, queued);
        // Only queued entries count towards the total; those in place or passed over add nothing.
        QCOMPARE(plan.DownloadSize, total);
    }
};

// The tests need no window, so this main makes do with QCoreApplication.
QTEST_GUILESS_MAIN(TestGameFolder)
#include "tst_gamefolder.moc"
