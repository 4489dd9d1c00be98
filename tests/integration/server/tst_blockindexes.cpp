// The block indexes the account server writes beside a build's large files: through the real
// executable's --index-blocks (only large files, left alone while current, rewritten after the file
// changes, a failure named), and by the running server at start and after a file changed, without
// ever listing an index as a game file.
#include "ServerFixture.h"

#include "blocks/BlockIndex.h"
#include "server/BlockIndexer.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>

using namespace fixture;

namespace {

constexpr qint64 kMinSize = 65536;

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (char& c : out)
        c = char(gen.generate());
    return out;
}

ServerRun indexBlocks(const QString& configDir) {
    return runServer({"--config", configDir, "--index-blocks"}, {}, 60000);
}

// The digest the index beside `file` names, in the file list's form; empty without a readable index.
QString indexedDigest(const QString& file) {
    QFile f(blocks::indexPathFor(file));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const auto index = blocks::parseIndex(f.readAll());
    return index ? QString::fromLatin1(index->md5.toHex().toUpper()) : QString();
}

bool setModified(const QString& path, const QDateTime& when) {
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

QStringList indexFilesUnder(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, {QStringLiteral("*.blocks")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

}  // namespace

class TestServerBlockIndexes final : public QObject, ServerCase {
    Q_OBJECT
private:
    QString big() const { return m_config->path(QStringLiteral("builds/tide/mods/big.jar")); }
    QString assets() const { return m_config->path(QStringLiteral("files/assets-1.7.10.zip")); }

private Q_SLOTS:
    void init() {
        m_config = std::make_unique<Config>();
        m_config->serverLines = QStringLiteral("BlockIndexMinSize=%1\n").arg(kMinSize);
        QVERIFY(writeFile(big(), randomBytes(3 * kMinSize + 100, 1)));
        // A large runtime archive gets none: the list names the digest of a file inside it, which
        // an assembled archive could not be checked against.
        QVERIFY(writeZip(m_config->path(QStringLiteral("files/jre8-64.zip")),
                         {{QStringLiteral("jre8/lib/rt.jar"), kRuntimeCheck},
                          {QStringLiteral("jre8/lib/big.bin"), randomBytes(2 * kMinSize, 2)}}));
        QVERIFY(writeFile(assets(), randomBytes(kMinSize, 3)));
        QVERIFY(writeFile(m_config->path(QStringLiteral("builds/tide/config/huge.cfg")), randomBytes(kMinSize, 4)));
        QVERIFY(m_config->write());
    }

    void commandIndexesLargeFilesAndOnlyStaleOnes() {
        const QString game = m_config->path(QStringLiteral("builds/tide"));
        const ServerRun first = indexBlocks(m_config->dir());
        QCOMPARE(first.code, 0);
        QVERIFY2(first.out.contains(QStringLiteral("Tide: mods/big.jar: written: 196708 bytes in blocks of 2 KiB")),
                 qPrintable(first.out));
        QVERIFY2(first.out.contains(QStringLiteral(": 2 written, 0 up to date, 0 failed")), qPrintable(first.out));
        // The large game file and the assets archive; not the small files, not a file the launcher
        // never fetches under its own name (config/*.cfg is fetched as "huge.cfg%"), not the runtime.
        QCOMPARE(indexFilesUnder(game), QStringList{QStringLiteral("mods/big.jar.blocks")});
        QCOMPARE(indexFilesUnder(m_config->path(QStringLiteral("files"))),
                 QStringList{QStringLiteral("assets-1.7.10.zip.blocks")});
        QFile bigFile(big());
        QVERIFY(bigFile.open(QIODevice::ReadOnly));
        QCOMPARE(indexedDigest(big()), md5(bigFile.readAll()));
        bigFile.close();

        const QDateTime written = QFileInfo(blocks::indexPathFor(big())).lastModified();
        const ServerRun second = indexBlocks(m_config->dir());
        QCOMPARE(second.code, 0);
        QVERIFY2(second.out.contains(QStringLiteral("Tide: mods/big.jar: up to date")), qPrintable(second.out));
        QVERIFY2(second.out.contains(QStringLiteral(": 0 written, 2 up to date, 0 failed")), qPrintable(second.out));
        QCOMPARE(QFileInfo(blocks::indexPathFor(big())).lastModified(), written);

        // A new version, then one put in place with an old time (as cp -p does): both are told.
        for (const int version : {2, 3}) {
            const QByteArray bytes = randomBytes(4 * kMinSize + version, version * 10);
            QVERIFY(writeFile(big(), bytes));
            QVERIFY(setModified(big(), version == 2 ? written.addSecs(5) : written.addSecs(-3600)));
            const ServerRun again = indexBlocks(m_config->dir());
            QCOMPARE(again.code, 0);
            QVERIFY2(again.out.contains(QStringLiteral(": 1 written, 1 up to date, 0 failed")), qPrintable(again.out));
            QCOMPARE(indexedDigest(big()), md5(bytes));
        }
        QCOMPARE(indexFilesUnder(game), QStringList{QStringLiteral("mods/big.jar.blocks")});
    }

    void commandNamesWhatFailed() {
        // Something else stands where the index would go.
        QVERIFY(QDir().mkpath(blocks::indexPathFor(big())));
        const ServerRun run = indexBlocks(m_config->dir());
        QCOMPARE(run.code, 4);
        QVERIFY2(run.err.contains(QStringLiteral("Tide: mods/big.jar: failed: ")), qPrintable(run.err));
        QVERIFY2(run.out.contains(QStringLiteral(": 1 written, 0 up to date, 1 failed")), qPrintable(run.out));
        // No temporary file stays behind.
        QCOMPARE(indexFilesUnder(m_config->path(QStringLiteral("builds/tide"))), QStringList());
    }

    void commandWithIndexesOff() {
        m_config->serverLines = QStringLiteral("BlockIndexMinSize=0\n");
        QVERIFY(m_config->write());
        const ServerRun run = indexBlocks(m_config->dir());
        QCOMPARE(run.code, 0);
        QVERIFY2(run.out.contains(QStringLiteral("block indexes are off")), qPrintable(run.out));
        QCOMPARE(indexFilesUnder(m_config->dir()), QStringList());
    }

    void serverIndexesAtStartAndAfterAChange() {
        QVERIFY(m_config->addAccount(QStringLiteral("sailor")));
        // A damaged index newer than its file is not taken for a current one.
        QVERIFY(writeFile(blocks::indexPathFor(big()), "not an index"));
        QVERIFY(setModified(blocks::indexPathFor(big()), QDateTime::currentDateTime().addSecs(60)));
        QVERIFY(startConfigured());
        server::BlockIndexer* indexer = m_server->instance->blockIndexer();
        QFile bigFile(big());
        QVERIFY(bigFile.open(QIODevice::ReadOnly));
        const QString bigDigest = md5(bigFile.readAll());
        bigFile.close();
        QTRY_COMPARE_WITH_TIMEOUT(indexedDigest(big()), bigDigest, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->logged(QStringLiteral("block index of ")), 2, 20000);
        QCOMPARE(m_server->logged(QStringLiteral("build Tide: block index of mods/big.jar written")), 1);

        Client c;
        QVERIFY(c.connectTo(m_server->port()));
        QCOMPARE(c.login(QStringLiteral("sailor")).size(), 5);
        c.send(QStringLiteral("filelist<::>Tide"));
        const QStringList fields = c.fields(QStringLiteral("filelist"));
        QVERIFY(fields.join(QString()).contains(QStringLiteral("big.jar<:>")));
        QVERIFY2(!fields.join(QString()).contains(QStringLiteral(".blocks")), qPrintable(fields.join(u'\n')));
        // The request's scan found nothing changed: nothing is indexed again.
        QTRY_VERIFY(!indexer->busy());
        QCOMPARE(m_server->logged(QStringLiteral("block index of ")), 2);

        // A new version published while the server runs gets its index after the next request.
        const QByteArray bytes = randomBytes(5 * kMinSize, 9);
        QVERIFY(writeFile(big(), bytes));
        QVERIFY(setModified(big(), QDateTime::currentDateTime().addSecs(120)));
        c.send(QStringLiteral("filelist<::>Tide"));
        QVERIFY(!c.fields(QStringLiteral("filelist")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(indexedDigest(big()), md5(bytes), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->logged(QStringLiteral("block index of mods/big.jar written")), 2, 20000);
    }
};

QTEST_GUILESS_MAIN(TestServerBlockIndexes)
#include "tst_blockindexes.moc"
