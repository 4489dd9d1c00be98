#include "blocks/BlockIndex.h"
#include "shell/ErrorReporter.h"
#include "sync/SyncTask.h"

#include "TestHome.h"
#include "support/CuttingProxy.h"
#include "support/Nginx.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QTest>

// A large listed file that changed on the server is made from the older version the player holds
// and the blocks it lacks, where the server publishes a block index beside it; anything that goes
// wrong with the index or the ranges ends in the whole file, never in a wrong one.
namespace {

constexpr qint64 kSize = 6 * 1024 * 1024;
constexpr qint64 kChanged = 64 * 1024;  // each of the three changed regions

QString md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

QByteArray noise(qint64 size, quint32 seed) {
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    rng.fillRange(reinterpret_cast<quint32*>(b.data()), size / 4);
    return b;
}

// The first version with three regions rewritten, as an operator changes a few textures.
QByteArray changed(const QByteArray& v1) {
    QByteArray v2 = v1;
    for (const qint64 at : {qint64(100'000), qint64(3'000'000), kSize - kChanged})
        v2.replace(at, kChanged, noise(kChanged, quint32(at)));
    return v2;
}

// A build with one large file, served by nginx; the player's folders; a synchronisation.
struct Network {
    QTemporaryDir www;
    QTemporaryDir logs;
    QTemporaryDir home;
    ErrorReporter reporter{home.path() + u'/'};
    std::unique_ptr<Nginx> nginx;
    QString clientLink;  // empty: nginx itself
    QByteArray served;
    QString game = home.filePath("tide");
    std::unique_ptr<SyncTask> task;
    QList<TaskProgress> progress;

    explicit Network(const QString& extra = {}) {
        nginx = std::make_unique<Nginx>(www.path(), QStringLiteral("access_log %1 timed; %2").arg(logs.filePath("access.log"), extra));
        QDir().mkpath(home.filePath("data"));
    }
    QString servedPath() const { return www.filePath("client/big.pak"); }
    void publish(const QByteArray& bytes, bool withIndex = true) {
        served = bytes;
        QVERIFY(writeFile(servedPath(), bytes));
        QFile::remove(servedPath() + ".blocks");
        if (withIndex)
            QVERIFY(blocks::writeIndexFile(servedPath(), servedPath() + ".blocks").ok());
    }
    bool run() {
        SyncSettings s;
        s.gameFolder = game + u'/';
        s.appData = home.filePath("data");
        s.clientLink = clientLink.isEmpty() ? nginx->url("/client") : clientLink;
        s.jreVersion = "jre8";
        s.digestCacheFile = home.filePath("data/digests.cache");
        s.transfer.retryPausesMs = {10};
        s.connections = 4;
        const QString record =
            QStringList{"file", md5(served), "", "big.pak", QString::number(served.size())}.join(QStringLiteral("<:>"));
        QDir().mkpath(game);
        progress.clear();
        task = std::make_unique<SyncTask>(QStringList{record}, s, reporter);
        QObject::connect(task.get(), &Task::progressChanged, [this](const TaskProgress& p) { progress.append(p); });
        task->start();
        return QTest::qWaitFor([this] { return task->isFinished(); }, 60000) && task->state() == Task::State::Succeeded;
    }
    // Body bytes the server sent, and its requests as "path status".
    qint64 bytesSent() const {
        qint64 n = 0;
        for (const NginxLogged& l : readTimedLog(logs.filePath("access.log")))
            n += l.bytes;
        return n;
    }
    QStringList requests() const {
        QStringList out;
        for (const NginxLogged& l : readTimedLog(logs.filePath("access.log")))
            out.append(QStringLiteral("%1 %2").arg(l.path).arg(l.status));
        return out;
    }
    void forgetLog() { QFile::resize(logs.filePath("access.log"), 0); }
    QStringList leftovers() const { return QDir(game).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

}  // namespace

class TestPatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { bypassProxies(); }

    // The older version in the game folder gives all but the changed blocks: the server sends the
    // index and those ranges (in one request, or one per range where it sends one range at a time),
    // the file is the new one, the older version is gone, and the counts say what was reused.
    void anOlderVersionIsPatched_data() {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<int>("rangeRequests");
        QTest::newRow("multipart/byteranges") << QString() << 1;
        QTest::newRow("one range per request (max_ranges 1)") << QStringLiteral("max_ranges 1;") << 3;
    }
    void anOlderVersionIsPatched() {
        QFETCH(QString, extra);
        QFETCH(int, rangeRequests);
        Network n(extra);
        QVERIFY2(n.nginx->running(), qPrintable(n.nginx->errors()));
        const QByteArray v1 = noise(kSize, 1);
        n.publish(v1);
        QVERIFY2(n.run(), qPrintable(n.task->failReason()));
        QCOMPARE(n.requests(), QStringList{"/client/big.pak 200"});

        const QByteArray v2 = changed(v1);
        n.publish(v2);
        n.forgetLog();
        QVERIFY2(n.run(), qPrintable(n.task->failReason()));
        QCOMPARE(readFile(n.game + "/big.pak"), v2);
        QCOMPARE(n.leftovers(), QStringList{"big.pak"});
        QCOMPARE(n.requests().first(), QStringLiteral("/client/big.pak.blocks 200"));
        // A server that sends one range at a time answers the request for three with the whole
        // file, which the launcher stops reading; then one request per range.
        QCOMPARE(n.requests().count(QStringLiteral("/client/big.pak 206")), rangeRequests);
        // The index and the three changed regions (with the blocks they straddle), not the file.
        QVERIFY2(n.bytesSent() < kSize / 10 || rangeRequests > 1, qPrintable(QString::number(n.bytesSent())));
        const TaskProgress& last = n.progress.last();
        QCOMPARE(last.patchedFiles, 1);
        QVERIFY2(last.reusedBytes > kSize - 4 * kChanged, qPrintable(QString::number(last.reusedBytes)));
        QCOMPARE(last.bytesDone, kSize);
    }

    // The same file in another build's folder serves as the older copy; that folder is only read.
    void anotherBuildsFileOfTheSameNameServes() {
        Network n;
        const QByteArray v1 = noise(kSize, 2);
        n.publish(v1);
        QVERIFY2(n.run(), qPrintable(n.task->failReason()));
        const QString first = n.game;
        n.publish(changed(v1));
        n.forgetLog();
        n.game = n.home.filePath("reef");
        QVERIFY2(n.run(), qPrintable(n.task->failReason()));
        QCOMPARE(readFile(n.game + "/big.pak"), n.served);
        QCOMPARE(readFile(first + "/big.pak"), v1);
        QCOMPARE(n.progress.last().patchedFiles, 1);
        QVERIFY(n.bytesSent() < kSize / 10);
    }

    // Whatever is wrong with the index, the file comes whole and right: none published, one of
    // another version, a damaged one, one that lies about the blocks (the older file's own blocks
    // under the new file's digest: everything would be reused, and the digest catches it).
    void aMissingOrWrongIndexGivesTheWholeFile_data() {
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("indexStatus");
        QTest::newRow("none published") << "none" << "404";
        QTest::newRow("another version's") << "old" << "200";
        QTest::newRow("damaged") << "damaged" << "200";
        QTest::newRow("lying") << "lying" << "200";
    }
    void aMissingOrWrongIndexGivesTheWholeFile() {
        QFETCH(QString, index);
        QFETCH(QString, indexStatus);
        Network n;
        const QByteArray v1 = noise(kSize, 3);
        n.publish(v1);
        QVERIFY2(n.run(), qPrintable(n.task->failReason()));
        const QByteArray oldIndex = readFile(n.servedPath() + ".blocks");
        const QByteArray v2 = changed(v1);
        n.publish(v2, index != u"none");
        if (index == u"old") {
            QVERIFY(writeFile(n.servedPath() + ".blocks", oldIndex));
        } else if (index == u"damaged") {
            QByteArray bytes = readFile(n.servedPath() + ".blocks");
            bytes.chop(5);
            QVERIFY(writeFile(n.servedPath() + ".blocks", bytes));
        } else if (index == u"lying") {
            platform::Result<blocks::BlockIndex> lie = blocks::parseIndex(oldIndex);
            QVERIFY(lie.ok());
            blocks::BlockIndex forged = lie.value();
            forged.md5 = QCryptographicHash::hash(v2, QCryptographicHash::Md5);
            QVERIFY(writeFile(n.servedPath() + ".blocks", blocks::serializeIndex(forged)));
        }
        n.forgetLog();
        QVERIFY2(n.run(), qPrintable(n.task->failReason()));
        QCOMPARE(readFile(n.game + "/big.pak"), v2);
        QCOMPARE(n.leftovers(), QStringList{"big.pak"});
        QCOMPARE(n.requests().first(), QStringLiteral("/client/big.pak.blocks ") + indexStatus);
        QCOMPARE(n.requests().last(), QStringLiteral("/client/big.pak 200"));
        QCOMPARE(n.progress.last().patchedFiles, 0);
    }

    // When the whole file fails after the patch gave way, the error log keeps both reasons: the
    // player sees the file's, an operator finds why no patch was made.
    void whyAPatchGaveWayIsLoggedWhenTheFileFails() {
        Network n;
        const QByteArray v1 = noise(kSize, 7);
        n.publish(v1);
        QVERIFY2(n.run(), qPrintable(n.task->failReason()));
        n.publish(changed(v1));
        QVERIFY(QFile::remove(n.servedPath()));  // the index stays, the file is gone
        QVERIFY(!n.run());
        QVERIFY2(n.task->failReason().contains(QStringLiteral("HTTP 404")), qPrintable(n.task->failReason()));
        QByteArray log;
        QDirIterator logs(n.home.path(), {QStringLiteral("errors.log")}, QDir::Files, QDirIterator::Subdirectories);
        while (logs.hasNext())
            log += readFile(logs.next());
        QVERIFY2(log.contains("/client/big.pak: ranges: HTTP 404"), log.constData());
    }

    // A connection that drops in the middle of the ranges: they are asked for again and the patch
    // still ends in the new file, without the whole file.
    void rangesCutHalfWayAreAskedForAgain() {
        Network n;
        const QByteArray v1 = noise(kSize, 4);
        n.publish(v1);
        QVERIFY2(n.run(), qPrintable(n.task->failReason()));
        n.publish(changed(v1));
        const qint64 indexSize = QFileInfo(n.servedPath() + ".blocks").size();
        // The index's answer whole, then the ranges' answer cut a little way in.
        CuttingProxy proxy(quint16(QUrl(n.nginx->url()).port()), indexSize + 1024 + kChanged / 2);
        n.clientLink = proxy.url("/client");
        n.forgetLog();
        QVERIFY2(n.run(), qPrintable(n.task->failReason()));
        QCOMPARE(readFile(n.game + "/big.pak"), n.served);
        QCOMPARE(n.progress.last().patchedFiles, 1);
        QVERIFY(!n.requests().contains(QStringLiteral("/client/big.pak 200")));
        QVERIFY(proxy.connections() >= 2);
    }

    // Older copies that share nothing, or nothing at all: the whole file, right.
    void anOlderCopyWithNothingInCommon_data() {
        QTest::addColumn<qint64>("olderSize");
        QTest::newRow("entirely different") << kSize;
        QTest::newRow("shorter than a block") << qint64(100);
        QTest::newRow("empty") << qint64(0);
    }
    void anOlderCopyWithNothingInCommon() {
        QFETCH(qint64, olderSize);
        Network n;
        n.publish(noise(kSize, 5));
        QVERIFY(writeFile(n.game + "/big.pak", noise(olderSize, 6)));
        QVERIFY2(n.run(), qPrintable(n.task->failReason()));
        QCOMPARE(readFile(n.game + "/big.pak"), n.served);
        QCOMPARE(n.leftovers(), QStringList{"big.pak"});
        QCOMPARE(n.progress.last().patchedFiles, 0);
    }
};

QTEST_GUILESS_MAIN(TestPatch)
#include "tst_patch.moc"
