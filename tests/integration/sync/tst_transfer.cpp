#include "sync/TFDThread.h"

#include "TestHome.h"
#include "integration/sync/ScriptedHttp.h"
#include "support/Nginx.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTest>

#include <sys/mount.h>
#include <unistd.h>

namespace {

// A transfer and what it said, run to its end.
struct Run {
    QSignalSpy start;
    QSignalSpy progress;
    QSignalSpy end;
    QSignalSpy error;
    explicit Run(TFDThread& t)
        : start(&t, &TFDThread::OnStart),
          progress(&t, &TFDThread::OnProgress),
          end(&t, &TFDThread::OnEnd),
          error(&t, &TFDThread::OnError) {
        t.start();
    }
    bool finished(int ms = 30000) {
        return QTest::qWaitFor([this] { return end.size() + error.size() > 0; }, ms);
    }
    QString message() const { return error.value(0).value(0).toString(); }
};

TransferPolicy quick(QList<int> pauses = {10, 20, 40}, int stallMs = 60000) {
    TransferPolicy p;
    p.retryPausesMs = std::move(pauses);
    p.stallMs = stallMs;
    return p;
}

int closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool openssl(const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

class TestTransfer : public QObject {
    Q_OBJECT

    QNetworkAccessManager m_network;

private Q_SLOTS:
    void initTestCase() { m_network.setProxy(QNetworkProxy::NoProxy); }

    void fetchesIntoTheTargetReplacingIt_data() {
        QTest::addColumn<QString>("served");   // the file's name on the server
        QTest::addColumn<QString>("address");  // the address as the list spells it
        QTest::newRow("plain") << "a.jar"
                               << "/a.jar";
        QTest::newRow("blanks become %20") << "my mod 1.jar"
                                           << "/my mod 1.jar";
        QTest::newRow("+ and a valid escape go unchanged") << "a+bA.jar"
                                                           << "/a+b%41.jar";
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
        QVERIFY(writeFile(local.filePath("target"), "an older, longer file"));
        TFDThread t(local.filePath("target"), nginx.url(address), m_network);
        Run run(t);
        QVERIFY(run.finished());
        QVERIFY2(run.error.isEmpty(), qPrintable(run.message()));
        QCOMPARE(run.end.size(), 1);
        QCOMPARE(run.start.value(0).value(0).toLongLong(), 12);
        QCOMPARE(run.progress.last().value(0).toLongLong(), 12);
        QCOMPARE(readFile(local.filePath("target")), QByteArray("served bytes"));
    }

    void streamsALargeFile() {
        QTemporaryDir www;
        QTemporaryDir local;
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
        QCOMPARE(QCryptographicHash::hash(readFile(local.filePath("big.bin")), QCryptographicHash::Md5),
                 QCryptographicHash::hash(big, QCryptographicHash::Md5));
    }

    // A failed transfer names the file and the reason, and leaves no partial target behind.
    void failuresEndWithAnErrorAndNoTarget_data() {
        QTest::addColumn<QList<ScriptedHttp::Answer>>("answers");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("reason");
        using A = ScriptedHttp::Answer;
        using E = ScriptedHttp::Ending;
        const QByteArray body(64 * 1024, 'b');
        QTest::newRow("not found, not retried") << QList<A>{{404, "no such file"}} << 1 << "HTTP 404";
        QTest::newRow("server error, retried") << QList<A>{{503, "busy"}} << 4 << "HTTP 503";
        QTest::newRow("cut off mid-body, retried") << QList<A>{{200, body, E::CloseMidBody}} << 4 << "";
    }
    void failuresEndWithAnErrorAndNoTarget() {
        QFETCH(QList<ScriptedHttp::Answer>, answers);
        QFETCH(int, requests);
        QFETCH(QString, reason);
        ScriptedHttp server(answers);
        QTemporaryDir local;
        QVERIFY(writeFile(local.filePath("mods/x.jar"), "old"));
        TFDThread t(local.filePath("mods/x.jar"), server.url("/mods/x.jar"), m_network, nullptr, quick());
        Run run(t);
        QVERIFY(run.finished());
        QCOMPARE(run.end.size(), 0);
        QCOMPARE(run.error.size(), 1);
        QVERIFY2(run.message().contains(local.filePath("mods/x.jar")), qPrintable(run.message()));
        QVERIFY2(run.message().contains(reason), qPrintable(run.message()));
        QCOMPARE(server.requests(), requests);
        QTRY_VERIFY(!QFileInfo::exists(local.filePath("mods/x.jar")));
        QCOMPARE(QDir(local.filePath("mods")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{});
    }

    void transientFailuresAreRetried() {
        using A = ScriptedHttp::Answer;
        ScriptedHttp server(
            {A{503, "busy"}, A{200, QByteArray(5000, 'x'), ScriptedHttp::Ending::CloseMidBody}, A{200, "whole body"}});
        QTemporaryDir local;
        TFDThread t(local.filePath("x"), server.url("/x"), m_network, nullptr, quick());
        Run run(t);
        QVERIFY(run.finished());
        QVERIFY2(run.error.isEmpty(), qPrintable(run.message()));
        QCOMPARE(server.requests(), 3);
        QCOMPARE(readFile(local.filePath("x")), QByteArray("whole body"));
    }

    void aStalledTransferFails() {
        ScriptedHttp server({{200, QByteArray(10000, 's'), ScriptedHttp::Ending::StallMidBody}});
        QTemporaryDir local;
        TFDThread t(local.filePath("x"), server.url("/x"), m_network, nullptr, quick({}, 300));
        Run run(t);
        QVERIFY(run.finished());
        QCOMPARE(run.error.size(), 1);
        QVERIFY2(run.message().contains(QStringLiteral("нет данных")), qPrintable(run.message()));
        QTRY_VERIFY(!QFileInfo::exists(local.filePath("x")));
    }

    void refusedConnectionIsRetriedThenReported() {
        QTemporaryDir local;
        const QString address = QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort());
        TFDThread t(local.filePath("x"), address, m_network, nullptr, quick({10, 10}));
        Run run(t);
        QVERIFY(run.finished());
        QCOMPARE(run.error.size(), 1);
        QVERIFY2(run.message().contains(address), qPrintable(run.message()));
        QVERIFY(!QFileInfo::exists(local.filePath("x")));
    }

    void aFullDiskFailsTheTransferAndRemovesTheFile() {
        QTemporaryDir www;
        QVERIFY(writeFile(www.filePath("big.bin"), QByteArray(2 << 20, 'f')));
        Nginx nginx(www.path());
        QTemporaryDir local;
        // A file system of 256 KiB for the target: only root may make one.
        if (geteuid() != 0 ||
            ::mount("tmpfs", QFile::encodeName(local.path()).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("cannot mount a small file system here");
        struct Unmount {
            QString path;
            ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
        } unmount{local.path()};
        TFDThread t(local.filePath("big.bin"), nginx.url("/big.bin"), m_network);
        Run run(t);
        QVERIFY(run.finished());
        QCOMPARE(run.end.size(), 0);
        QVERIFY2(run.message().contains(local.filePath("big.bin")), qPrintable(run.message()));
        QVERIFY2(run.message().contains(QStringLiteral("запись не удалась")), qPrintable(run.message()));
        QTRY_VERIFY(!QFileInfo::exists(local.filePath("big.bin")));
    }

    void targetThatCannotBeDeletedIsProhibited() {
        ScriptedHttp server({{200, "x"}});
        QTemporaryDir local;
        QVERIFY(writeFile(local.filePath("x/inside"), "a folder where the file goes"));
        TFDThread t(local.filePath("x"), server.url("/x"), m_network);
        Run run(t);
        QVERIFY(run.finished());
        QCOMPARE(run.message(), QStringLiteral("work with the file %1 prohibited").arg(local.filePath("x")));
        QCOMPARE(server.requests(), 0);
    }

    void targetThatCannotBeCreatedIsReported() {
        ScriptedHttp server({{200, "x"}});
        QTemporaryDir local;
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
        QTest::newRow("no host") << "http:///x";
    }
    void refusesAddressesThatAreNotHttp() {
        QFETCH(QString, address);
        QTemporaryDir local;
        TFDThread t(local.filePath("x"), address, m_network);
        Run run(t);
        QVERIFY(run.finished());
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
        const int tlsPort = closedPort();
        Nginx nginx(www.path(), QStringLiteral("listen 127.0.0.1:%1 ssl; ssl_certificate %2; ssl_certificate_key %3;")
                                    .arg(tlsPort)
                                    .arg(pki.filePath("srv.crt"), pki.filePath("srv.key")));
        QVERIFY2(nginx.running(), qPrintable(nginx.errors()));
        const QString address = QStringLiteral("https://127.0.0.1:%1/secure.jar").arg(tlsPort);
        QTemporaryDir local;
        {
            TFDThread t(local.filePath("untrusted.jar"), address, m_network);
            Run run(t);
            QVERIFY(run.finished());
            QCOMPARE(run.error.size(), 1);
            QVERIFY(!QFileInfo::exists(local.filePath("untrusted.jar")));
        }
        const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusted = before;
        trusted.addCaCertificates(pki.filePath("ca.crt"));
        QSslConfiguration::setDefaultConfiguration(trusted);
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy::NoProxy);
        TFDThread t(local.filePath("secure.jar"), address, network);
        Run run(t);
        QVERIFY(run.finished());
        QSslConfiguration::setDefaultConfiguration(before);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.message()));
        QCOMPARE(readFile(local.filePath("secure.jar")), QByteArray("over tls"));
    }
};

QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
