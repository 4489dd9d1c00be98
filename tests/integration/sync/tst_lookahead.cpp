#include "net/TransferEngine.h"
#include "platform/FileHold.h"
#include "shell/ErrorReporter.h"
#include "sync/SyncTask.h"

#include "TestHome.h"
#include "support/Nginx.h"
#include "support/Ports.h"
#include "support/TestPki.h"
#include "support/ZipWriter.h"

#include <QCryptographicHash>
#include <QTest>

namespace {

QString md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

QString rec(const QString& md5, const QString& path, const QString& name, qint64 size) {
    return QStringList{"file", md5, path, name, QString::number(size)}.join(QStringLiteral("<:>"));
}

QByteArray content(int i, int size) {
    QByteArray b(size, char('a' + i % 26));
    b.prepend(QByteArray::number(i) + ':');
    b.truncate(size);
    return b;
}

// A build of `count` files served by nginx at a bounded rate (so each fetch takes a while), a
// game folder, and a synchronisation of it with a given look-ahead.
struct Queue {
    QTemporaryDir www;
    QTemporaryDir logs;
    QTemporaryDir home;
    ErrorReporter reporter{home.path() + u'/'};
    std::unique_ptr<Nginx> nginx;
    QStringList records;
    QList<QByteArray> files;
    QList<TaskProgress> progress;
    std::unique_ptr<SyncTask> task;
    QString game = home.filePath("game");
    QString clientLink;  // empty: nginx's plain HTTP address
    QList<int> retryPausesMs;

    explicit Queue(int count, int size = 24 * 1024, const QString& rate = QStringLiteral("sendfile off; output_buffers 1 4k; limit_rate 96k;")) {
        for (int i = 0; i < count; ++i) {
            const QByteArray bytes = content(i, size);
            files.append(bytes);
            const QString name = QStringLiteral("f%1.jar").arg(i, 2, 10, QChar(u'0'));
            writeFile(www.filePath("client/mods/" + name), bytes);
            records.append(rec(md5(bytes), "\\mods", name, bytes.size()));
        }
        records.prepend(QStringList{"dir", "", "", "mods", "0"}.join(QStringLiteral("<:>")));
        nginx = std::make_unique<Nginx>(www.path(),
                                        QStringLiteral("access_log %1 timed; %2").arg(logs.filePath("access.log"), rate));
        QDir().mkpath(game);
    }

    bool run(int connections) {
        SyncSettings s;
        s.gameFolder = game + u'/';
        s.appData = home.filePath("data");
        s.clientLink = clientLink.isEmpty() ? nginx->url("/client") : clientLink;
        s.jreVersion = "jre8";
        s.digestCacheFile = home.filePath("data/digests.cache");
        s.transfer.retryPausesMs = retryPausesMs;
        s.connections = connections;
        task = std::make_unique<SyncTask>(records, s, reporter);
        QObject::connect(task.get(), &Task::progressChanged, [this](const TaskProgress& p) { progress.append(p); });
        task->start();
        return QTest::qWaitFor([this] { return task->isFinished(); }, 60000);
    }

    // Whether any two fetches overlapped in time.
    bool overlapped() const {
        const QList<NginxLogged> log = readTimedLog(logs.filePath("access.log"));
        for (qsizetype i = 1; i < log.size(); ++i)
            for (qsizetype j = 0; j < i; ++j)
                if (log.at(i).begin + 1 < log.at(j).end && log.at(j).begin + 1 < log.at(i).end)
                    return true;
        return false;
    }
    // The most fetches the server was serving at one moment.
    int mostAtOnce() const {
        const QList<NginxLogged> log = readTimedLog(logs.filePath("access.log"));
        int most = 0;
        for (const NginxLogged& l : log) {
            int at = 0;
            for (const NginxLogged& other : log)
                at += other.begin <= l.begin + 1 && l.begin + 1 < other.end;
            most = qMax(most, at);
        }
        return most;
    }
    QStringList servedPaths(bool withStatus = false) const {
        QStringList out;
        for (const NginxLogged& l : readTimedLog(logs.filePath("access.log")))
            out.append(withStatus ? QStringLiteral("%1 %2").arg(l.path).arg(l.status) : l.path);
        return out;
    }
    // What the grid showed, in order: each entry as "number/count name" once.
    QStringList shownItems() const {
        QStringList out;
        for (const TaskProgress& p : progress) {
            const QString s = QStringLiteral("%1/%2 %3").arg(p.itemNumber).arg(p.itemCount).arg(p.item);
            if (!p.item.isEmpty() && (out.isEmpty() || out.last() != s))
                out.append(s);
        }
        return out;
    }
    QStringList leftovers() const {
        return QDir(game + "/mods").entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

}  // namespace

class TestLookAhead : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { bypassProxies(); }

    // Whatever the look-ahead, the grid shows the entries one at a time in list order and the
    // counts and bytes only grow; with one connection nginx serves strictly one file at a time,
    // with four it serves several at once.
    void theQueueKeepsItsOrder_data() {
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("overlap");
        QTest::newRow("one at a time") << 1 << false;
        QTest::newRow("look-ahead 4") << 4 << true;
    }
    void theQueueKeepsItsOrder() {
        QFETCH(int, connections);
        QFETCH(bool, overlap);
        Queue q(10);
        QVERIFY2(q.nginx->running(), qPrintable(q.nginx->errors()));
        QVERIFY(q.run(connections));
        QVERIFY2(q.task->state() == Task::State::Succeeded, qPrintable(q.task->failReason()));
        QStringList expected;
        for (int i = 0; i < 10; ++i)
            expected.append(QStringLiteral("%1/10 f%2.jar").arg(i + 1).arg(i, 2, 10, QChar(u'0')));
        QCOMPARE(q.shownItems(), expected);
        int done = 0;
        qint64 bytes = 0;
        for (const TaskProgress& p : q.progress) {
            QVERIFY(p.itemsDone >= done);
            QVERIFY(p.bytesDone >= bytes);
            done = p.itemsDone;
            bytes = p.bytesDone;
        }
        QCOMPARE(done, 10);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(readFile(q.game + QStringLiteral("/mods/f%1.jar").arg(i, 2, 10, QChar(u'0'))), q.files.at(i));
        QCOMPARE(q.leftovers().size(), 10);  // no part is left beside them
        QCOMPARE(q.overlapped(), overlap);
        QVERIFY2(q.mostAtOnce() <= connections, qPrintable(QString::number(q.mostAtOnce())));
        if (connections == 1) {
            QStringList inOrder;
            for (int i = 0; i < 10; ++i)
                inOrder.append(QStringLiteral("/client/mods/f%1.jar").arg(i, 2, 10, QChar(u'0')));
            QCOMPARE(q.servedPaths(), inOrder);
        }
    }

    // With one connection a file keeps its place while it is tried again after a pause: nothing
    // after it is fetched in the meantime.
    void oneConnectionHoldsAFilesPlaceAcrossItsRetries() {
        Queue q(6, 4096, QStringLiteral("location = /client/mods/f03.jar { return 503; }"));
        q.retryPausesMs = {150, 150};
        QVERIFY(q.run(1));
        QCOMPARE(q.task->state(), Task::State::Failed);
        QVERIFY2(q.task->failReason().contains(q.game + "/mods/f03.jar"), qPrintable(q.task->failReason()));
        QCOMPARE(q.servedPaths(true),
                 (QStringList{"/client/mods/f00.jar 200", "/client/mods/f01.jar 200", "/client/mods/f02.jar 200",
                              "/client/mods/f03.jar 503", "/client/mods/f03.jar 503", "/client/mods/f03.jar 503"}));
        QVERIFY(!q.overlapped());
    }

    // With one connection a runtime keeps its place while its old folder is cleared: what follows
    // it in the list starts only after it.
    void oneConnectionHoldsARuntimesPlaceWhileItsFolderIsCleared() {
        Queue q(3, 4096, QString());
        const QByteArray jre = ZipWriter().folder("jre8").file("jre8/lib/rt.jar", "runtime classes").bytes();
        const QByteArray assets = ZipWriter().file("indexes/1.7.10.json", "{}").bytes();
        QVERIFY(writeFile(q.www.filePath("jre64.zip"), jre));
        QVERIFY(writeFile(q.www.filePath("assets.zip"), assets));
        const QString sep = QStringLiteral("<:>");
        q.records.append(QStringList{"jre64", md5("runtime classes"), q.nginx->url("/jre64.zip"), "rt.jar",
                                     QString::number(jre.size())}
                             .join(sep));
        q.records.append(QStringList{"assets", md5(assets), q.nginx->url("/assets.zip"), "assets.zip",
                                     QString::number(assets.size())}
                             .join(sep));
        // An old runtime of many files: clearing it takes a while.
        for (int i = 0; i < 300; ++i)
            QVERIFY(writeFile(q.home.filePath(QStringLiteral("data/java64/jre8/old/%1.class").arg(i)), "old"));
        QVERIFY(q.run(1));
        QVERIFY2(q.task->state() == Task::State::Succeeded, qPrintable(q.task->failReason()));
        QCOMPARE(q.servedPaths(), (QStringList{"/client/mods/f00.jar", "/client/mods/f01.jar", "/client/mods/f02.jar",
                                              "/jre64.zip", "/assets.zip"}));
        QVERIFY(!q.overlapped());
        QVERIFY(!QFileInfo::exists(q.home.filePath("data/java64/jre8/old")));
        QCOMPARE(readFile(q.home.filePath("data/java64/jre8/lib/rt.jar")), QByteArray("runtime classes"));
    }

    // An HTTPS server that offers HTTP/2 carries the look-ahead's fetches as streams of one
    // connection, at the same time, and once it has answered over HTTP/2 more of them than the
    // line's connections: streams cost the server nothing a connection does.
    void http2CarriesADeeperLookAheadOnOneConnection() {
        if (!TestPki::available())
            QSKIP("openssl is needed to make the test certificates");
        TestPki pki;
        QVERIFY2(pki.make(), qPrintable(pki.error()));
        QTemporaryDir wire;
        const int tlsPort = closedPort();
        Queue q(12, 24 * 1024,
                QStringLiteral("listen 127.0.0.1:%1 ssl http2; ssl_certificate %2; ssl_certificate_key %3; "
                               "access_log %4 wire; sendfile off; output_buffers 1 4k; limit_rate 96k;")
                    .arg(tlsPort)
                    .arg(pki.serverCertificate(), pki.serverKey(), wire.filePath("wire.log")));
        QVERIFY2(q.nginx->running(), qPrintable(q.nginx->errors()));
        q.clientLink = QStringLiteral("https://127.0.0.1:%1/client").arg(tlsPort);
        qputenv("SSL_CERT_FILE", QFile::encodeName(pki.caFile()));
        const bool finished = q.run(4);
        qunsetenv("SSL_CERT_FILE");
        QVERIFY(finished);
        QVERIFY2(q.task->state() == Task::State::Succeeded, qPrintable(q.task->failReason()));
        for (int i = 0; i < 12; ++i)
            QCOMPARE(readFile(q.game + QStringLiteral("/mods/f%1.jar").arg(i, 2, 10, QChar(u'0'))), q.files.at(i));
        QFile log(wire.filePath("wire.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 12);
        QSet<QString> connections;
        for (const QString& line : lines) {
            const QStringList w = line.split(u' ');
            QCOMPARE(w.at(1), QStringLiteral("HTTP/2.0"));
            QCOMPARE(w.at(2), QStringLiteral("200"));
            connections.insert(w.at(0));
        }
        QCOMPARE(connections.size(), 1);
        QVERIFY(q.overlapped());
        QVERIFY2(q.mostAtOnce() > 4, qPrintable(QString::number(q.mostAtOnce())));
    }

    // A second build that lists files the first already holds copies them instead of fetching
    // them: the server sees no request for those, and the files, rows and counts are as if
    // fetched. One written since the first build put it in place is fetched; one a running game
    // of the first build holds is still copied; the first build's folder is left as it was.
    void filesAnotherBuildHoldsAreCopied() {
        Queue q(6, 4096, QString());
        QVERIFY2(q.nginx->running(), qPrintable(q.nginx->errors()));
        QVERIFY(QDir().mkpath(q.home.filePath("data")));  // where the launcher keeps the digests
        QVERIFY(q.run(4));
        QVERIFY2(q.task->state() == Task::State::Succeeded, qPrintable(q.task->failReason()));
        QCOMPARE(q.servedPaths().size(), 6);
        QCOMPARE(q.progress.last().copiedFiles, 0);

        const QString first = q.game;
        const QByteArray rewritten(4096, 'x');
        QVERIFY(writeFile(first + "/mods/f01.jar", rewritten));
        platform::Result<platform::FileHold> held = platform::FileHold::hold(first + "/mods/f02.jar");
        QVERIFY2(held.ok(), qPrintable(held.error()));
        q.game = q.home.filePath("reef");
        QDir().mkpath(q.game);
        q.progress.clear();
        QVERIFY(q.run(4));
        QVERIFY2(q.task->state() == Task::State::Succeeded, qPrintable(q.task->failReason()));
        QCOMPARE(q.servedPaths().mid(6), QStringList{"/client/mods/f01.jar"});
        for (int i = 0; i < 6; ++i)
            QCOMPARE(readFile(q.game + QStringLiteral("/mods/f%1.jar").arg(i, 2, 10, QChar(u'0'))), q.files.at(i));
        QCOMPARE(q.leftovers().size(), 6);
        const TaskProgress& last = q.progress.last();
        QCOMPARE(last.itemsDone, 6);
        QCOMPARE(last.bytesDone, 6 * 4096);
        QCOMPARE(last.copiedFiles, 5);
        QCOMPARE(last.copiedBytes, 5 * 4096);
        QCOMPARE(readFile(first + "/mods/f01.jar"), rewritten);
        QCOMPARE(QDir(first + "/mods").entryList(QDir::Files | QDir::Hidden).size(), 6);
    }

    // A file that fails ends the queue at its own turn, naming it; the files before it are in
    // place, and what was fetched ahead of it is gone.
    void aFailureEndsTheQueueAtItsEntryAndRemovesWhatWasFetchedAhead() {
        Queue q(8, 4096, QString());
        QVERIFY(QFile::remove(q.www.filePath("client/mods/f03.jar")));
        QVERIFY(q.run(4));
        QCOMPARE(q.task->state(), Task::State::Failed);
        QVERIFY2(q.task->failReason().contains(q.game + "/mods/f03.jar"), qPrintable(q.task->failReason()));
        QVERIFY2(q.task->failReason().contains("HTTP 404"), qPrintable(q.task->failReason()));
        QCOMPARE(q.shownItems().last(), QStringLiteral("4/8 f03.jar"));
        QCOMPARE(q.progress.last().itemsDone, 3);
        QTRY_COMPARE(q.leftovers(), (QStringList{"f00.jar", "f01.jar", "f02.jar"}));
    }

    // A path listed twice with two digests: the first record decides, as it does in the walk, so
    // the list still synchronises.
    void aPathListedTwiceIsCheckedAgainstItsFirstRecord() {
        Queue q(2, 4096, QString());
        const QString first = q.records.at(1);
        QStringList other = first.split(QStringLiteral("<:>"));
        other[1] = md5("something else");
        q.records.append(other.join(QStringLiteral("<:>")));
        QVERIFY(q.run(4));
        QVERIFY2(q.task->state() == Task::State::Succeeded, qPrintable(q.task->failReason()));
        QCOMPARE(readFile(q.game + "/mods/f00.jar"), q.files.at(0));
        QCOMPARE(q.leftovers(), (QStringList{"f00.jar", "f01.jar"}));
    }

    // A part that an interrupted synchronisation left of a missing listed file survives the walk and
    // is continued; a part the list does not account for is removed as stale.
    void aPartOfAListedFileIsContinuedAndOthersAreStale() {
        Queue q(1, 256 * 1024, QString());
        const QString served = q.www.filePath("client/mods/f00.jar");
        const QFileInfo info(served);
        const QByteArray etag = QStringLiteral("\"%1-%2\"")
                                    .arg(info.lastModified().toSecsSinceEpoch(), 0, 16)
                                    .arg(info.size(), 0, 16)
                                    .toLatin1();
        writeFile(q.game + "/mods/f00.jar.part", q.files.at(0).left(100 * 1024));
        writeFile(q.game + "/mods/f00.jar.part.meta", "address=" + q.nginx->url("/client/mods/f00.jar").toUtf8() +
                                                          "\nsize=" + QByteArray::number(info.size()) + "\netag=" +
                                                          etag + "\nlast-modified=\n");
        writeFile(q.game + "/mods/gone.jar.part", "left by an older list");
        QVERIFY(q.run(4));
        QVERIFY2(q.task->state() == Task::State::Succeeded, qPrintable(q.task->failReason()));
        QCOMPARE(readFile(q.game + "/mods/f00.jar"), q.files.at(0));
        QCOMPARE(q.leftovers(), QStringList{"f00.jar"});
        const QList<NginxLogged> log = readTimedLog(q.logs.filePath("access.log"));
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.at(0).status, 206);
        QCOMPARE(log.at(0).bytes, info.size() - 100 * 1024);
    }
};

QTEST_GUILESS_MAIN(TestLookAhead)
#include "tst_lookahead.moc"
