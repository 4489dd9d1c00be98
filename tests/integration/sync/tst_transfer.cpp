/*
 * Runs single file transfers through TFDThread and checks the signals they send, the files they
 * leave and the requests that reach the server. A Run attaches to a transfer and starts it, the
 * test waits for its end or error signal, and the results are then compared. Real files come from
 * a local nginx, awkward answers from a scripted server, and broken connections from a proxy that
 * cuts a transfer at a chosen byte. Limits and the expected digest must be set on the transfer
 * before the Run is created. The first tests cover plain fetching and failures, the later ones
 * certificates, continuing a cut transfer, proxies and address escaping.
 */
#include "net/TFDThread.h"
#include "support/Ports.h"

#include "TestHome.h"
#include "integration/sync/ScriptedHttp.h"
#include "support/CuttingProxy.h"
#include "support/Nginx.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sys/mount.h>
#include <unistd.h>

namespace {

// A transfer and what it said, run to its end.
struct Run {
    // The first argument of OnStart is the file's total size and that of OnProgress the bytes
    // received so far, as the first test checks.
    QSignalSpy start;
    QSignalSpy progress;
    QSignalSpy end;
    QSignalSpy error;
    // The spies are attached in the initialiser list and the transfer is started in the body, so
    // no signal can come before its spy. Create the Run after its transfer and after every setter
    // call.
    explicit Run(TFDThread& t)
        : start(&t, &TFDThread::OnStart),
          progress(&t, &TFDThread::OnProgress),
          end(&t, &TFDThread::OnEnd),
          error(&t, &TFDThread::OnError) {
        t.start();
    }
    // Either signal counts as finished, so a failed transfer returns true as well, and false means
    // the time ran out. Tests look at error or end afterwards.
    bool finished(int ms = 30000) {
        return QTest::qWaitFor([this] { return end.size() + error.size() > 0; }, ms);
    }
    // Without an error, value(0) yields empty defaults instead of failing, so this can be passed
    // as the text of a check that expects success.
    QString message() const { return error.value(0).value(0).toString(); }
};

// A policy for tests, with one retry for each pause: the default three pauses allow four requests,
// an empty list allows one. The stall limit of a minute stays out of the way unless a test lowers
// it.
TransferPolicy quick(QList<int> pauses = {10, 20, 40}, int stallMs = 60000) {
    TransferPolicy p;
    p.retryPausesMs = std::move(pauses);
    p.stallMs = stallMs;
    return p;
}

// Makes content in which misplaced bytes show. The value depends on the position and moves up by
// one with every 4096 bytes: index 1 gives 31, index 4097 gives 32. The seed is added to each
// byte, so seed 7 yields a file of the same size that differs from seed 0 everywhere.
QByteArray patterned(qsizetype size, int seed = 0) {
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed + i / 4096) & 0xff);
    return b;
}

// Upper-case hex, the form in which receivedMD5() is compared.
QString md5Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

// One entry for each logged request. A log that cannot be read gives an empty list, which then
// fails the checks on the number of requests.
QStringList accessLines(const QString& log) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Runs the tool inside the given folder, so the arguments can use bare file names. Returns false
// if it cannot be started, crashes, takes over 30 seconds or exits with a code other than 0.
bool openssl(const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

// One engine carries the transfers of all tests here, except where a second one plays a later
// launcher run. So a refused or failed transfer must also leave it fit for the next one.
class TestTransfer : public QObject {
    Q_OBJECT

    net::TransferEngine m_network;

private Q_SLOTS:
    // Qt Test calls this once before the first test. The proxy test further down sets its own
    // variable and removes it again.
    void initTestCase() { bypassProxies(); }

    void fetchesIntoTheTargetReplacingIt_data() {
        QTest::addColumn<QString>("served");   // the file's name on the server
        QTest::addColumn<QString>("address");  // the address as the list spells it
        QTest::newRow("plain") << "a.jar"
                               << "/a.jar";
        QTest::newRow("blanks become %20") << "my mod 1.jar"
                                           << "/my mod 1.jar";
        // %41 is the escape for A, so the server looks for a+bA.jar. The plus must arrive as a
        // plus and not be taken for a blank.
        QTest::newRow("+ and a valid escape go unchanged") << "a+bA.jar"
                                                           << "/a+b%41.jar";
        // The characters after the % are not two hex digits, so this is no escape and the % itself
        // has to be sent as %25.
        QTest::newRow("a lone % is escaped") << "100%.cfg"
                                             << "/100%.cfg";
    }
    void fetchesIntoTheTargetReplacingIt() {
        QFETCH(QString, served);
        QFETCH(QString, address);
        QTemporaryDir www;
        QTemporaryDir local;
        QVERIFY(writeFile(www.filePath(served), "served bytes"));
        Nginx nginx(www.path());
        QVERIFY2(nginx.running(), qPrintable(nginx.errors()));
        // At 21 bytes the old target is longer than the 12 bytes served, so writing over it
        // without truncating would leave a tail that the last check sees.
        QVERIFY(writeFile(local.filePath("target"), "an older, longer file"));
        TFDThread t(local.filePath("target"), nginx.url(address), m_network);
        Run run(t);
        QVERIFY(run.finished());
        QVERIFY2(run.error.isEmpty(), qPrintable(run.message()));
        QCOMPARE(run.end.size(), 1);
        // 12 is the length of "served bytes", announced at the start and reached by the last
        // progress report.
        QCOMPARE(run.start.value(0).value(0).toLongLong(), 12);
        QCOMPARE(run.progress.last().value(0).toLongLong(), 12);
        QCOMPARE(readFile(local.filePath("target")), QByteArray("served bytes"));
    }

    void streamsALargeFile() {
        QTemporaryDir www;
        QTemporaryDir local;
        // 48 MiB, of which only the first byte of each 4096 is set. The rest may hold anything,
        // because the same buffer is both written to the server's folder and compared at the end.
        QByteArray big(48 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); i += 4096)
            big[i] = char(i / 4096);
        QVERIFY(writeFile(www.filePath("big.bin"), big));
        Nginx nginx(www.path());
        TFDThread t(local.filePath("big.bin"), nginx.url("/big.bin"), m_network);
        Run run(t);
        QVERIFY(run.finished(60000));
        QVERIFY2(run.error.isEmpty(), qPrintable(run.message()));
        QCOMPARE(QFileInfo(local.filePath("big.bin")).size(), big.size());
        // Compares digests, so a mismatch prints two short values instead of 48 MiB.
        QCOMPARE(QCryptographicHash::hash(readFile(local.filePath("big.bin")), QCryptographicHash::Md5),
                 QCryptographicHash::hash(big, QCryptographicHash::Md5));
    }

    // A failed transfer names the file and the reason, and leaves no partial target behind.
    void failuresEndWithAnErrorAndNoTarget_data() {
        // A row gives the scripted answers, the number of requests they must lead to, and a piece
        // of text the error must contain.
        QTest::addColumn<QList<ScriptedHttp::Answer>>("answers");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("reason");
        using A = ScriptedHttp::Answer;
        using E = ScriptedHttp::Ending;
        const QByteArray body(64 * 1024, 'b');
        QTest::newRow("not found, not retried") << QList<A>{{404, "no such file"}} << 1 << "HTTP 404";
        // One answer serves every attempt. The default policy of quick() has three pauses, so a
        // retried failure makes 1 + 3 = 4 requests, while the 404 above is final after one.
        QTest::newRow("server error, retried") << QList<A>{{503, "busy"}} << 4 << "HTTP 503";
        // The reason is left empty because every string contains the empty one; for this row only
        // the file's name is checked in the message.
        QTest::newRow("cut off mid-body, retried") << QList<A>{{200, body, E::CloseMidBody}} << 4 << "";
    }
    void failuresEndWithAnErrorAndNoTarget() {
        QFETCH(QList<ScriptedHttp::Answer>, answers);
        QFETCH(int, requests);
        QFETCH(QString, reason);
        ScriptedHttp server(answers);
        QTemporaryDir local;
        // An older target is there beforehand, so the check at the end also shows that a failed
        // transfer does not leave the old file behind.
        QVERIFY(writeFile(local.filePath("mods/x.jar"), "old"));
        TFDThread t(local.filePath("mods/x.jar"), server.url("/mods/x.jar"), m_network, quick());
        Run run(t);
        QVERIFY(run.finished());
        QCOMPARE(run.end.size(), 0);
        QCOMPARE(run.error.size(), 1);
        QVERIFY2(run.message().contains(local.filePath("mods/x.jar")), qPrintable(run.message()));
        QVERIFY2(run.message().contains(reason), qPrintable(run.message()));
        QCOMPARE(server.requests(), requests);
        // Waits, because the removal may come after the error signal. The listing below includes
        // hidden entries, so a leftover part file would show too.
        QTRY_VERIFY(!QFileInfo::exists(local.filePath("mods/x.jar")));
        QCOMPARE(QDir(local.filePath("mods")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{});
    }

    void transientFailuresAreRetried() {
        using A = ScriptedHttp::Answer;
        // Three attempts in turn: refused, cut off in the body, complete. The target must hold
        // just "whole body", with none of the x bytes from the second attempt.
        ScriptedHttp server(
            {A{503, "busy"}, A{200, QByteArray(5000, 'x'), ScriptedHttp::Ending::CloseMidBody}, A{200, "whole body"}});
        QTemporaryDir local;
        TFDThread t(local.filePath("x"), server.url("/x"), m_network, quick());
        Run run(t);
        QVERIFY(run.finished());
        QVERIFY2(run.error.isEmpty(), qPrintable(run.message()));
        QCOMPARE(server.requests(), 3);
        QCOMPARE(readFile(local.filePath("x")), QByteArray("whole body"));
    }

    void aStalledTransferFails() {
        ScriptedHttp server({{200, QByteArray(10000, 's'), ScriptedHttp::Ending::StallMidBody}});
        QTemporaryDir local;
        // No retries and a limit of 300 ms without data, so the stall itself becomes the reported
        // error.
        TFDThread t(local.filePath("x"), server.url("/x"), m_network, quick({}, 300));
        Run run(t);
        QVERIFY(run.finished());
        QCOMPARE(run.error.size(), 1);
        QVERIFY2(run.message().contains(QStringLiteral("нет данных")), qPrintable(run.message()));
        QTRY_VERIFY(!QFileInfo::exists(local.filePath("x")));
    }

    void refusedConnectionIsRetriedThenReported() {
        QTemporaryDir local;
        const QString address = QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort());
        // Two pauses allow three attempts, yet a single error is reported, after the last of them.
        // The message names the address, since here the connection is what failed.
        TFDThread t(local.filePath("x"), address, m_network, quick({10, 10}));
        Run run(t);
        QVERIFY(run.finished());
        QCOMPARE(run.error.size(), 1);
        QVERIFY2(run.message().contains(address), qPrintable(run.message()));
        QVERIFY(!QFileInfo::exists(local.filePath("x")));
    }

    void aFullDiskFailsTheTransferAndRemovesTheFile() {
        QTemporaryDir www;
        // 2 MiB, eight times what the small file system below can hold.
        QVERIFY(writeFile(www.filePath("big.bin"), QByteArray(2 << 20, 'f')));
        Nginx nginx(www.path());
        QTemporaryDir local;
        // A file system of 256 KiB for the target: only root may make one.
        if (geteuid() != 0 ||
            ::mount("tmpfs", QFile::encodeName(local.path()).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("cannot mount a small file system here");
        // Declared after the temporary folder and before the transfer, so it unmounts once the
        // transfer is gone and before the folder is removed. It also runs when a check returns
        // early.
        struct Unmount {
            QString path;
            // MNT_DETACH takes the mount out of the tree even if something still has a file open
            // on it.
            ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
        } unmount{local.path()};
        TFDThread t(local.filePath("big.bin"), nginx.url("/big.bin"), m_network);
        Run run(t);
        QVERIFY(run.finished());
        QCOMPARE(run.end.size(), 0);
        QVERIFY2(run.message().contains(local.filePath("big.bin")), qPrintable(run.message()));
        // The reason must be the failed write, not a network error, although the disk fills up in
        // the middle of receiving.
        QVERIFY2(run.message().contains(QStringLiteral("запись не удалась")), qPrintable(run.message()));
        QTRY_VERIFY(!QFileInfo::exists(local.filePath("big.bin")));
    }

    // A folder with a file inside stands where the target goes, so it cannot be deleted as a file.
    // The transfer must give up on the target first: the server sees no request.
    void targetThatCannotBeDeletedIsProhibited() {
        ScriptedHttp server({{200, "x"}});
        QTemporaryDir local;
        QVERIFY(writeFile(local.filePath("x/inside"), "a folder where the file goes"));
        TFDThread t(local.filePath("x"), server.url("/x"), m_network);
        Run run(t);
        QVERIFY(run.finished());
        QCOMPARE(run.message(), QStringLiteral("Работа с файлом %1 запрещена").arg(local.filePath("x")));
        QCOMPARE(server.requests(), 0);
    }

    void targetThatCannotBeCreatedIsReported() {
        ScriptedHttp server({{200, "x"}});
        QTemporaryDir local;
        // The parent folders don't exist and the transfer does not create them. As above, this is
        // found out before anything is requested.
        TFDThread t(local.filePath("no/such/folder/x"), server.url("/x"), m_network);
        Run run(t);
        QVERIFY(run.finished());
        QVERIFY2(run.message().contains(QStringLiteral("файл не создаётся")), qPrintable(run.message()));
        QCOMPARE(server.requests(), 0);
    }

    // Only HTTP and HTTPS: an address of another scheme would copy local data into the game folder.
    void refusesAddressesThatAreNotHttp_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("file") << "file:///etc/hostname";
        QTest::newRow("data") << "data:text/plain,hello";
        // The scheme is accepted, but an address without a host has nowhere to connect to and is
        // refused in the same way.
        QTest::newRow("no host") << "http:///x";
    }
    void refusesAddressesThatAreNotHttp() {
        QFETCH(QString, address);
        QTemporaryDir local;
        TFDThread t(local.filePath("x"), address, m_network);
        Run run(t);
        QVERIFY(run.finished());
        // The message names the protocol that is allowed, whichever of the rows was refused.
        QVERIFY2(run.message().contains("HTTP"), qPrintable(run.message()));
        QTRY_VERIFY(!QFileInfo::exists(local.filePath("x")));
    }

    // HTTPS with the system's certificate checks: a server whose certificate chains to a trusted
    // authority is fetched from, one that does not is refused.
    void httpsIsFetchedAndCheckedCertificatesHold() {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is needed to make the test certificates");
        QTemporaryDir pki;
        QVERIFY(writeFile(pki.filePath("ext.cnf"), "subjectAltName=IP:127.0.0.1\n"));
        // Three steps that build on each other: a self-signed authority, a key and signing request
        // for the server, and the server certificate signed by that authority. All files go into
        // the pki folder under bare names.
        QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt",
                         "-days", "2", "-subj", "/CN=Tidewrack test CA"},
                        pki.path()));
        QVERIFY(openssl(
            {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=127.0.0.1"},
            pki.path()));
        QVERIFY(openssl({"x509", "-req", "-in", "srv.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                         "-out", "srv.crt", "-days", "2", "-extfile", "ext.cnf"},
                        pki.path()));
        QTemporaryDir www;
        QVERIFY(writeFile(www.filePath("secure.jar"), "over tls"));
        // A port on which nothing listens, so nginx can take it for TLS beside its plain port.
        const int tlsPort = closedPort();
        // The two paths go in with one arg() call, which replaces both markers at once. A percent
        // sign and digit in the first path can then not be taken for a marker of the second.
        Nginx nginx(www.path(), QStringLiteral("listen 127.0.0.1:%1 ssl; ssl_certificate %2; ssl_certificate_key %3;")
                                    .arg(tlsPort)
                                    .arg(pki.filePath("srv.crt"), pki.filePath("srv.key")));
        QVERIFY2(nginx.running(), qPrintable(nginx.errors()));
        const QString address = QStringLiteral("https://127.0.0.1:%1/secure.jar").arg(tlsPort);
        QTemporaryDir local;
        {
            // Signed by an authority the system does not know: refused, with a reason a player reads.
            TFDThread t(local.filePath("untrusted.jar"), address, m_network);
            // Runs in its own block, so this transfer is finished and destroyed before the trust
            // settings change below.
            Run run(t);
            QVERIFY(run.finished());
            QCOMPARE(run.error.size(), 1);
            QVERIFY2(run.message().contains(QStringLiteral("сертификат сервера не прошёл проверку")),
                     qPrintable(run.message()));
            QVERIFY(!QFileInfo::exists(local.filePath("untrusted.jar")));
            // The refusal comes before any of the body, so there must be no part file either.
            QVERIFY(!QFileInfo::exists(local.filePath("untrusted.jar.part")));
        }
        // The store named the way OpenSSL reads it: the test authority is trusted.
        qputenv("SSL_CERT_FILE", QFile::encodeName(pki.filePath("ca.crt")));
        // Uses the same engine as the refused transfer, so the changed store has to take effect
        // for a new transfer without a new engine.
        TFDThread t(local.filePath("secure.jar"), address, m_network);
        Run run(t);
        QVERIFY(run.finished());
        // Removed once the transfer has ended, so later tests see the system's certificates again.
        qunsetenv("SSL_CERT_FILE");
        QVERIFY2(run.error.isEmpty(), qPrintable(run.message()));
        QCOMPARE(readFile(local.filePath("secure.jar")), QByteArray("over tls"));
    }

    // A connection cut half-way leaves the part and what identifies the server's version of it;
    // the retry asks for the rest only, and the whole file is what the server holds. A small file
    // notes its part's version only when the cut leaves the part; a large one is digested beside
    // the transfer, its part's bytes first.
    void aCutTransferContinuesWhereItStopped_data() {
        // The full size of the file and the number of bytes after which the proxy cuts the
        // connection. The rows cover the ways a part's version and digest are handled, described
        // above.
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("cut");
        QTest::newRow("4 MiB") << qsizetype(4 << 20) << qsizetype(1 << 20);
        QTest::newRow("small: 256 KiB") << qsizetype(256 << 10) << qsizetype(100 << 10);
        QTest::newRow("large: 20 MiB, digested aside") << qsizetype(20 << 20) << qsizetype(1 << 20);
    }
    void aCutTransferContinuesWhereItStopped() {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, cut);
        QTemporaryDir www;
        const QByteArray big = patterned(size);
        QVERIFY(writeFile(www.filePath("big.bin"), big));
        QTemporaryDir logs;
        // The log is what proves how the file travelled. In a line of the format named timed,
        // split at blanks and counted from 0, field 2 is the status and field 3 the bytes sent.
        Nginx nginx(www.path(), QStringLiteral("access_log %1 timed;").arg(logs.filePath("access.log")));
        QVERIFY2(nginx.running(), qPrintable(nginx.errors()));
        CuttingProxy proxy(quint16(nginx.port()), cut);
        QTemporaryDir local;
        TFDThread t(local.filePath("big.bin"), proxy.url("/big.bin"), m_network, quick());
        // Must be set before the Run starts the transfer, since the digest decides whether the
        // continued file is accepted.
        t.setExpectedMD5(md5Hex(big));
        Run run(t);
        QVERIFY(run.finished());
        QVERIFY2(run.error.isEmpty(), qPrintable(run.message()));
        QCOMPARE(readFile(local.filePath("big.bin")), big);
        QVERIFY(t.resumed());
        // The digest has to cover the whole file, including the bytes that came before the cut.
        QCOMPARE(t.receivedMD5(), md5Hex(big));
        QVERIFY(!QFileInfo::exists(local.filePath("big.bin.part")));
        // The note about the part goes away together with it; left behind, it would describe a
        // part that no longer exists.
        QVERIFY(!QFileInfo::exists(local.filePath("big.bin.part.meta")));
        const QStringList lines = accessLines(logs.filePath("access.log"));
        // One request that was cut and one that continued it. Status 206 means partial content. In
        // the 4 MiB row the second must send less than 4194304 - 1048576 + 65536 = 3211264 bytes,
        // so a full second download fails the test.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(1).contains(QStringLiteral(" 206 ")), qPrintable(lines.join(u'\n')));
        // Only what was missing came again.
        QVERIFY(lines.at(1).section(u' ', 3, 3).toLongLong() < big.size() - cut + (64 << 10));
    }

    // The server's file changed between the cut and the retry: If-Range makes it send the whole new
    // file, which replaces the part instead of being spliced onto it.
    void aChangedFileRestartsInsteadOfSplicing() {
        QTemporaryDir www;
        const QByteArray first = patterned(2 << 20);
        // The same size as the first version but different in every byte, so the size gives no
        // hint of the change and any spliced byte shows.
        const QByteArray second = patterned(2 << 20, 7);
        QVERIFY(writeFile(www.filePath("f.bin"), first));
        Nginx nginx(www.path());
        CuttingProxy proxy(quint16(nginx.port()), 512 << 10);
        // Runs when the proxy cuts the connection, so the new version is in place before the retry
        // asks for the rest.
        proxy.onCut = [&] {
            QFile f(www.filePath("f.bin"));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(second);
            f.close();
            // Opened again after closing, because setting the time needs an open file and a late
            // write would reset it. nginx derives its validators from modification time and size;
            // the size is unchanged, so the time is moved a minute ahead to make them differ for
            // certain.
            f.open(QIODevice::ReadWrite);
            f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime);
        };
        QTemporaryDir local;
        TFDThread t(local.filePath("f.bin"), proxy.url("/f.bin"), m_network, quick());
        Run run(t);
        QVERIFY(run.finished());
        QVERIFY2(run.error.isEmpty(), qPrintable(run.message()));
        // The whole file came anew, so the transfer must not count as resumed.
        QVERIFY(!t.resumed());
        QCOMPARE(readFile(local.filePath("f.bin")), second);
    }

    // The server's file changed but kept its validator: the continued file ends on another digest,
    // and the whole file is fetched once more before anyone hears of a mismatch.
    void aResumedFileWithTheWrongDigestIsFetchedWholeOnce() {
        QTemporaryDir www;
        const QByteArray first = patterned(2 << 20);
        QByteArray second = first;
        second[0] = 'X';  // a change in the part already fetched
        QVERIFY(writeFile(www.filePath("f.bin"), first));
        // Remembered so that the changed file can be given its old time back. With size and time
        // unchanged, the server's validator stays the same and the retry is answered as if nothing
        // had happened.
        const QDateTime stamp = QFileInfo(www.filePath("f.bin")).lastModified();
        QTemporaryDir logs;
        Nginx nginx(www.path(), QStringLiteral("access_log %1 timed;").arg(logs.filePath("access.log")));
        CuttingProxy proxy(quint16(nginx.port()), 512 << 10);
        proxy.onCut = [&] {
            QFile f(www.filePath("f.bin"));
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.write(second);
            QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        };
        QTemporaryDir local;
        TFDThread t(local.filePath("f.bin"), proxy.url("/f.bin"), m_network, quick());
        // The digest of the new version. The continued file starts with the old first byte, 0,
        // where the new version has X, so it cannot match until the file is fetched whole.
        t.setExpectedMD5(md5Hex(second));
        Run run(t);
        QVERIFY(run.finished());
        QVERIFY2(run.error.isEmpty(), qPrintable(run.message()));
        QCOMPARE(readFile(local.filePath("f.bin")), second);
        QCOMPARE(t.receivedMD5(), md5Hex(second));
        // Cut, continued (spliced: the wrong digest), whole.
        QStringList statuses;
        for (const QString& line : accessLines(logs.filePath("access.log")))
            statuses.append(line.section(u' ', 2, 2));
        // The log's statuses show that exactly one full fetch follows the mismatch, and the caller
        // sees no error.
        QCOMPARE(statuses, (QStringList{"200", "206", "200"}));
    }

    // A part that a stopped launcher left is continued by the next run's transfer; a small file's
    // note is written when its failure leaves the part.
    void aPartLeftByAnEarlierRunIsContinued_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("cut");
        QTest::newRow("3 MiB") << qsizetype(3 << 20) << qsizetype(1 << 20);
        QTest::newRow("small: 300 KiB") << qsizetype(300 << 10) << qsizetype(100 << 10);
    }
    void aPartLeftByAnEarlierRunIsContinued() {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, cut);
        QTemporaryDir www;
        const QByteArray big = patterned(size);
        QVERIFY(writeFile(www.filePath("big.bin"), big));
        Nginx nginx(www.path());
        CuttingProxy proxy(quint16(nginx.port()), cut);
        QTemporaryDir local;
        {
            // Without retries the cut ends this transfer with an error, as if the launcher had
            // stopped there.
            TFDThread t(local.filePath("big.bin"), proxy.url("/big.bin"), m_network, quick({}));
            Run run(t);
            QVERIFY(run.finished());
            QCOMPARE(run.error.size(), 1);
        }
        // Part and note have to survive the failed transfer, while the target's own name must not
        // appear until the file is complete.
        QVERIFY(QFileInfo::exists(local.filePath("big.bin.part")));
        QVERIFY(QFileInfo::exists(local.filePath("big.bin.part.meta")));
        QVERIFY(!QFileInfo::exists(local.filePath("big.bin")));
        // A new engine stands for the next start of the launcher, so what is needed to continue
        // can only come from the files on disk.
        net::TransferEngine later;
        TFDThread t(local.filePath("big.bin"), proxy.url("/big.bin"), later, quick({}));
        Run run(t);
        QVERIFY(run.finished());
        QVERIFY2(run.error.isEmpty(), qPrintable(run.message()));
        QVERIFY(t.resumed());
        QCOMPARE(readFile(local.filePath("big.bin")), big);
    }

    // The proxy the environment names (http_proxy, as curl reads it) carries the request.
    void theEnvironmentsProxyIsUsed() {
        // The scripted server plays the proxy: it answers the request itself, without passing it
        // on.
        ScriptedHttp proxy({{200, "through the proxy"}});
        // Nothing listens at the address, so the file can only arrive if the request really goes
        // through the proxy.
        const QString address = QStringLiteral("http://127.0.0.1:%1/mods/x.jar").arg(closedPort());
        // Set before the transfer starts and removed when it has finished, so that later tests
        // connect directly again.
        qputenv("http_proxy", proxy.url(QString()).toLatin1());
        QTemporaryDir local;
        TFDThread t(local.filePath("x.jar"), address, m_network, quick({}));
        Run run(t);
        QVERIFY(run.finished());
        qunsetenv("http_proxy");
        QVERIFY2(run.error.isEmpty(), qPrintable(run.message()));
        QCOMPARE(readFile(local.filePath("x.jar")), QByteArray("through the proxy"));
        // A client sends a proxy the full address in the request line, where a server would get
        // only the path.
        QCOMPARE(proxy.requestLines(), QList<QByteArray>{"GET " + address.toLatin1() + " HTTP/1.1"});
    }

    // A body past the bound fails the transfer and leaves nothing.
    void aBodyPastTheBoundIsRefused() {
        ScriptedHttp server({{200, QByteArray(10000, 'b')}});
        QTemporaryDir local;
        TFDThread t(local.filePath("x"), server.url("/x"), m_network, quick({}));
        // The body has 10000 bytes, well past this bound, and no retry is allowed, so the first
        // refusal is the reported one. The message repeats the bound in bytes.
        t.setMaxBytes(4096);
        Run run(t);
        QVERIFY(run.finished());
        QVERIFY2(run.message().contains(QStringLiteral("больше 4096 байт")), qPrintable(run.message()));
        QTRY_VERIFY(!QFileInfo::exists(local.filePath("x.part")));
        QVERIFY(!QFileInfo::exists(local.filePath("x")));
    }

    // What travels: blanks as %20, a lone '%' as %25, escapes the address already holds as they are.
    void requestAddresses_data() {
        // Each row pairs an address as the list spells it with the form that must be sent.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("request");
        QTest::newRow("blank") << "http://h/c/my mod.jar"
                               << "http://h/c/my%20mod.jar";
        QTest::newRow("lone %") << "http://h/c/100%.cfg"
                                << "http://h/c/100%25.cfg";
        // Decoding and encoding again would not be neutral: %41 would turn into A and %2F into a
        // separator. Both escapes must come through untouched, also in the query.
        QTest::newRow("escape kept") << "http://h/c/a%41.jar?x=%2F"
                                     << "http://h/c/a%41.jar?x=%2F";
        QTest::newRow("plus kept") << "http://h/c/a+b.zip"
                                   << "http://h/c/a+b.zip";
        // Each Cyrillic letter takes two bytes in UTF-8, and each byte gets its own escape: the
        // first letter becomes D0 BC, hence %D0%BC.
        QTest::newRow("non-ASCII as UTF-8")
            << QStringLiteral("http://h/c/мод.jar") << "http://h/c/%D0%BC%D0%BE%D0%B4.jar";
    }
    void requestAddresses() {
        QFETCH(QString, address);
        QFETCH(QString, request);
        // The conversion is a static function, so these rows need neither a server nor a transfer.
        QCOMPARE(TFDThread::requestAddress(address), request);
    }
};

// Needs no display: the application object it creates provides just the event loop that signals
// and waits depend on. The moc file is included because the class with Q_OBJECT is defined in this
// source file.
QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
