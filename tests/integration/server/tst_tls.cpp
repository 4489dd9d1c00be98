// The account server listening with TLS and the launcher's socket component connecting with it:
// the same seed and frames inside, the certificate vouched for by the system's store or pinned, and
// a wrong certificate refused with a text the player can read.
#include "ServerFixture.h"

#include "support/TestPki.h"

#include <QSslConfiguration>

using namespace fixture;

// Runs a real server and the launcher's socket against each other on the local machine, once per
// data row. The certificates are made once and shared by the whole run, while init() gives each
// row a fresh configuration. A test starts the server through startServer(), installs the test
// authority where TLS is involved, and only then creates a Client, because the trust has to be in
// place before the connection. cleanup() drops the server and the configuration, so no row sees
// another's log.
class TestServerTls final : public QObject, ServerCase {
    Q_OBJECT
private:
    TestPki m_pki;

    // An empty certificate means a server without TLS, and the key is then ignored. init() must
    // have set m_config. After a failed start m_server is still there, and the tests read the
    // reason from its error.
    bool startServer(const QString& certificate, const QString& key) {
        m_config->serverLines =
            certificate.isEmpty() ? QString() : QStringLiteral("TLSCertificate=%1\nTLSKey=%2\n").arg(certificate, key);
        return startConfigured();
    }
    // The system's store with the test authority in it, for as long as the object lives.
    struct TrustedAuthority {
        explicit TrustedAuthority(const QString& caFile) : before(QSslConfiguration::defaultConfiguration()) {
            // Works on a copy, so `before` keeps the untouched configuration for the destructor to
            // put back.
            QSslConfiguration trusted = before;
            trusted.addCaCertificates(caFile);
            // The default is process-wide and reaches only connections made afterwards.
            QSslConfiguration::setDefaultConfiguration(trusted);
        }
        // Also runs when a failed QVERIFY returns early, so the test authority does not leak into
        // later tests.
        ~TrustedAuthority() { QSslConfiguration::setDefaultConfiguration(before); }
        QSslConfiguration before;
    };

private Q_SLOTS:
    void initTestCase() {
        // A skip here skips every test of the class, the plain one included.
        if (!TestPki::available())
            QSKIP("openssl is needed to make the test certificates");
        QVERIFY2(m_pki.make(), qPrintable(m_pki.error()));
    }
    // The assignment is itself the check: a null configuration fails init(), and the test function
    // is then not run.
    void init() { QVERIFY((m_config = configWithSailor())); }
    void cleanup() {
        m_server.reset();
        m_config.reset();
    }

    void logsInOverTls_data() {
        QTest::addColumn<bool>("signedByAuthority");
        QTest::addColumn<bool>("pinned");
        QTest::newRow("vouched for by the store") << true << false;
        QTest::newRow("self-signed and pinned") << false << true;
    }
    void logsInOverTls() {
        QFETCH(bool, signedByAuthority);
        QFETCH(bool, pinned);
        // The stranger's certificate is not vouched for by the installed authority, so in that row
        // only the pin can get it accepted.
        const QString cert = signedByAuthority ? m_pki.serverCertificate() : m_pki.strangerCertificate();
        const QString key = signedByAuthority ? m_pki.serverKey() : m_pki.strangerKey();
        QVERIFY2(startServer(cert, key), qPrintable(m_server->error));
        QVERIFY(m_server->logged(QStringLiteral("with TLS as")) == 1);
        TrustedAuthority trust(m_pki.caFile());
        Client c;
        c.useTls(pinned ? TestPki::pin(cert) : QString());
        QVERIFY(c.connectTo(m_server->port()));
        c.send(QStringLiteral("version"));
        QCOMPARE(c.fields(QStringLiteral("version")).value(1), QStringLiteral("5.0.2.8"));
        QCOMPARE(c.login(QStringLiteral("sailor")).size(), 5);
        // Retried, as the server's log line may arrive after the client already has its reply.
        QTRY_COMPARE(m_server->logged(QStringLiteral("sailor logged in from 127.0.0.1")), 1);
    }

    void wrongCertificateIsRefused_data() {
        QTest::addColumn<QString>("served");  // "authority", "stranger" or "plain"
        QTest::addColumn<QString>("pin");     // "", "server" or "stranger"
        QTest::addColumn<QString>("shown");
        const QString refused = QStringLiteral("Сертификат сервера не прошёл проверку");
        QTest::newRow("signed by nobody trusted") << "stranger"
                                                  << "" << refused;
        QTest::newRow("vouched for but not the pinned one") << "authority"
                                                            << "stranger" << refused;
        QTest::newRow("a server without TLS") << "plain"
                                              << ""
                                              << "Защищённое соединение с сервером не установлено";
    }
    void wrongCertificateIsRefused() {
        QFETCH(QString, served);
        QFETCH(QString, pin);
        QFETCH(QString, shown);
        const bool authority = served == QLatin1String("authority");
        const bool plain = served == QLatin1String("plain");
        // In the plain row the stranger's key is still passed, but the empty certificate makes
        // startServer() drop it.
        QVERIFY2(startServer(plain       ? QString()
                             : authority ? m_pki.serverCertificate()
                                         : m_pki.strangerCertificate(),
                             authority ? m_pki.serverKey() : m_pki.strangerKey()),
                 qPrintable(m_server->error));
        TrustedAuthority trust(m_pki.caFile());
        Client c;
        // The row's word names a file: "stranger" pins stranger.crt, while the server presents the
        // authority's certificate.
        c.useTls(pin.isEmpty() ? QString() : TestPki::pin(m_pki.path(pin + QStringLiteral(".crt"))));
        QSignalSpy failed(&c.socket, &TCSocket::OnErrorConnect);
        c.socket.setPort(m_server->port());
        c.socket.setActive(true);
        // wait() counts only a signal that arrives while it runs, so the error has to come through
        // the event loop.
        QVERIFY(failed.wait(20000));
        QVERIFY2(failed.first().first().toString().startsWith(shown), qPrintable(failed.first().first().toString()));
        QVERIFY(c.replies.isEmpty());
        QCOMPARE(m_server->logged(QStringLiteral("logged in")), 0);
    }

    // A certificate or key the server cannot use stops it at start, with the file named.
    void unusableCertificateStopsTheStart() {
        QVERIFY(!startServer(m_pki.caFile() + QStringLiteral(".missing"), m_pki.serverKey()));
        QVERIFY2(m_server->error.contains(QStringLiteral("TLSCertificate: no such file")), qPrintable(m_server->error));
        // The certificate stands in for the key: the file exists but holds no private key, so the
        // check of its content is what fails.
        QVERIFY(!startServer(m_pki.serverCertificate(), m_pki.serverCertificate()));
        QVERIFY2(m_server->error.contains(QStringLiteral("TLS: no unencrypted PEM private key in")),
                 qPrintable(m_server->error));
    }

    // The plain path is untouched: a launcher without TLS still speaks to a server without it.
    void plainStaysPlain() {
        // Two null strings leave the server lines empty, and the client never calls useTls().
        QVERIFY2(startServer({}, {}), qPrintable(m_server->error));
        Client c;
        QVERIFY(c.connectTo(m_server->port()));
        QCOMPARE(c.login(QStringLiteral("sailor")).size(), 5);
    }
};

QTEST_GUILESS_MAIN(TestServerTls)
#include "tst_tls.moc"
