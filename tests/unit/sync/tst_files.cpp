#include "platform/FileMD5.h"
#include "sync/DigestCache.h"
#include "platform/FolderTree.h"

#include "TestHome.h"
#include "support/Undeletable.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace filesync;

class TestFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void digests_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty file") << QByteArray("") << "D41D8CD98F00B204E9800998ECF8427E";
        QTest::newRow("abc") << QByteArray("abc") << "900150983CD24FB0D6963F7D28E17F72";
        QTest::newRow("past one read block")
            << QByteArray(600 * 1024, 'x')
            << QString::fromLatin1(
                   QCryptographicHash::hash(QByteArray(600 * 1024, 'x'), QCryptographicHash::Md5).toHex().toUpper());
    }
    void digests() {
        QFETCH(QByteArray, content);
        QFETCH(QString, digest);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("f"), content));
        QCOMPARE(FileMD5(dir.filePath("f")).valueOr(QString()), digest);
    }

    void noDigestWithoutARegularFile() {
        // Each refusal says which file and why, so that the caller can show it.
        QTemporaryDir dir;
        const auto reason = [](const QString& path) {
            const platform::Result<QString> digest = FileMD5(path);
            return digest ? QStringLiteral("digest ") + *digest : digest.error();
        };
        QCOMPARE(reason(dir.filePath("missing")),
                 dir.filePath("missing") + QStringLiteral(": нет такого файла или папки"));
        QCOMPARE(reason(dir.path()), dir.path() + QStringLiteral(": это папка"));
#ifdef Q_OS_UNIX
        // A pipe under a listed name must not hang the walk.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600), 0);
        QCOMPARE(reason(dir.filePath("pipe")), dir.filePath("pipe") + QStringLiteral(": не обычный файл"));
#endif
    }

    void deletesAWholeTree() {
        QTemporaryDir data;
        QTemporaryDir outside;
        QVERIFY(writeFile(data.filePath("java/jre8/bin/java"), "x"));
        QVERIFY(writeFile(data.filePath("java/jre8/.hidden/deep/file"), "x"));
        QVERIFY(writeFile(outside.filePath("keep/me"), "x"));
#ifdef Q_OS_UNIX
        QVERIFY(QFile::link(outside.filePath("keep"), data.filePath("java/jre8/lib")));
#endif
        QVERIFY(DeleteFolderTree(data.filePath("java/jre8"), data.path()));
        QVERIFY(!QFileInfo::exists(data.filePath("java/jre8")));
        QVERIFY(QFileInfo::exists(data.filePath("java")));
        // The link went; what it pointed at stayed.
        QVERIFY(QFileInfo::exists(outside.filePath("keep/me")));
        // A folder that is not there is as good as deleted.
        QVERIFY(DeleteFolderTree(data.filePath("java/jre9"), data.path()));
    }

    // Each row names the folder that must not be deleted because it does not lie in the data folder.
    void refusesFoldersOutsideTheDataFolder_data() {
        QTest::addColumn<QString>("target");  // relative to the data folder's parent
        QTest::newRow("the data folder itself") << "data";
        QTest::newRow("beside it") << "other";
        QTest::newRow("same prefix") << "data2";
        QTest::newRow("up and out") << "data/java/../../other";
#ifdef Q_OS_UNIX
        QTest::newRow("through a link") << "data/java/jre8";
#endif
    }
    void refusesFoldersOutsideTheDataFolder() {
        QFETCH(QString, target);
        QTemporaryDir base;
        for (const char* f : {"data/x", "other/x", "data2/x", "elsewhere/jre8/x"})
            QVERIFY(writeFile(base.filePath(f), "x"));
#ifdef Q_OS_UNIX
        QVERIFY(QFile::link(base.filePath("elsewhere"), base.filePath("data/java")));
#endif
        QVERIFY(!DeleteFolderTree(base.filePath(target), base.filePath("data")));
        for (const char* f : {"data/x", "other/x", "data2/x", "elsewhere/jre8/x"})
            QVERIFY2(QFileInfo::exists(base.filePath(f)), f);
    }

    void aFileThatStaysFailsTheTree() {
        QTemporaryDir data;
        QVERIFY(writeFile(data.filePath("java/jre8/a/held"), "x"));
        QVERIFY(writeFile(data.filePath("java/jre8/b"), "x"));
        Undeletable held(data.filePath("java/jre8/a/held"));
        if (!held.ok())
            QSKIP("cannot make a file undeletable here");
        QVERIFY(!DeleteFolderTree(data.filePath("java/jre8"), data.path()));
        QVERIFY(QFileInfo::exists(data.filePath("java/jre8/a/held")));
    }

    // A file another build already holds is found by its digest and size, as long as it is still
    // what was hashed; the copy must come from a file the cache vouches for as it is now.
    void cacheFindsAHeldCopyOnlyWhileItIsUnchanged() {
        QTemporaryDir data;
        const QByteArray content(5000, 'k');
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper());
        const QString first = data.filePath("tide/.minecraft/mods/lib.jar");
        const QString second = data.filePath("reef/.minecraft/mods/lib.jar");
        DigestCache cache;
        for (const QString& path : {first, second}) {
            QVERIFY(writeFile(path, content));
            const auto stamp = platform::fileStamp(path);
            cache.store(path, *stamp, digest, stamp->changedNs + DigestCache::kSettleNs + 1);
        }
        const QString target = data.filePath("third/.minecraft/mods/lib.jar");
        const auto found = cache.holderOf(digest, content.size(), target);
        QVERIFY(found == first || found == second);
        QCOMPARE(cache.holderOf(digest, content.size() + 1), std::nullopt);  // the size must match too
        QCOMPARE(cache.holderOf(QStringLiteral("00000000000000000000000000000000"), content.size()), std::nullopt);
        QCOMPARE(cache.holderOf(QStringLiteral("not a digest"), content.size()), std::nullopt);
        QCOMPARE(cache.holderOf(digest, content.size(), second).value_or(QString()), first);

        // Written since it was hashed (same size, other bytes): that one is no copy any more. Its
        // time is set apart, as a write in the same clock tick as the first could leave it alone.
        QVERIFY(writeFile(first, QByteArray(5000, 'x')));
        QFile changed(first);
        QVERIFY(changed.open(QIODevice::ReadWrite));
        QVERIFY(changed.setFileTime(QDateTime::currentDateTime().addSecs(-100), QFileDevice::FileModificationTime));
        changed.close();
        QCOMPARE(cache.holderOf(digest, content.size()).value_or(QString()), second);
        QVERIFY(QFile::remove(second));
        QCOMPARE(cache.holderOf(digest, content.size()), std::nullopt);
    }

    void cacheSurvivesASaveAndNotADamage() {
        QTemporaryDir data;
        const QString file = data.filePath("digests.cache");
        QVERIFY(writeFile(data.filePath("a"), "x"));
        const auto stamp = platform::fileStamp(data.filePath("a"));
        const QString digest = QStringLiteral("9DD4E461268C8034F5C8564E155C67A6");
        const qint64 settled = stamp->changedNs + DigestCache::kSettleNs + 1;
        {
            DigestCache cache(file);
            cache.store(data.filePath("a"), *stamp, digest, settled);
            cache.store(data.filePath("b"), *stamp, digest, settled);
            QVERIFY(cache.save().ok());
        }
        DigestCache loaded(file);
        loaded.load();
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded.lookup(data.filePath("a"), *stamp).value_or(QString()), digest);
        loaded.retainUnder(data.path(), {data.filePath("a")});
        QCOMPARE(loaded.size(), 1);

        // One byte changed anywhere, or the file cut short: an empty cache, nothing worse; the
        // damaged file is kept aside, each under a name of its own, before anything writes over it.
        QByteArray bytes = readFile(file);
        const QStringList asides = {file + ".bad", file + ".bad.2", file + ".bad.3"};
        const QList<QByteArray> damages = {QByteArray(bytes).replace(bytes.size() / 2, 1, "\x7f"),
                                           bytes.left(bytes.size() - 3), QByteArray("garbage")};
        for (qsizetype i = 0; i < damages.size(); ++i) {
            QVERIFY(writeFile(file, damages[i]));
            DigestCache cache(file);
            const QString notice = cache.load();
            QCOMPARE(cache.size(), 0);
            QVERIFY2(notice.contains(asides[i]), qPrintable(notice));
            QCOMPARE(readFile(asides[i]), damages[i]);
            QVERIFY(!QFile::exists(file));
        }
        // One that cannot be moved aside (every name for it taken) is not written over.
        for (int n = 4; n < 100; ++n)
            QVERIFY(writeFile(file + QStringLiteral(".bad.%1").arg(n), "earlier"));
        QVERIFY(writeFile(file, "garbage"));
        DigestCache stuck(file);
        const QString notice = stuck.load();
        QVERIFY2(notice.contains(QStringLiteral("не будет перезаписан")), qPrintable(notice));
        QVERIFY(!stuck.save().ok());
        QCOMPARE(readFile(file), QByteArray("garbage"));
        // A cache of another version is no damage: replaced without a word.
        QByteArray other;
        {
            QDataStream out(&other, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_6_0);
            out << quint32(0x54574443) << quint32(99) << quint64(0);
        }
        other += QCryptographicHash::hash(other, QCryptographicHash::Md5);
        QVERIFY(writeFile(file, other));
        DigestCache older(file);
        QCOMPARE(older.load(), QString());
        QVERIFY(older.save().ok());
        DigestCache missing(data.filePath("none"));
        missing.load();
        QCOMPARE(missing.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
