// The account server's front door under connection floods, each flood cut to a size that runs in
// seconds: a TLS port whose handshake places were taken by peers that left, players logging in
// through a silent TLS flood and through a churn of reconnects on the plain port, a server out of
// file descriptors (a child with a low descriptor limit), a balancer's connections that never send
// their header, and a flood on the metrics address.
#include "Flood.h"
#include "ServerFixture.h"

#include "server/Metrics.h"
#include "support/ServerProcess.h"
#include "support/TestPki.h"

#include <QSslSocket>

#include <sys/resource.h>

using namespace fixture;

class TestServerFlood final : public QObject, ServerCase {
    Q_OBJECT
private:
    TestPki m_pki;

    bool startTls(const QString& limits, const QString& moreServerLines = {}) {
        m_config->serverLines = QStringLiteral("TLSCertificate=%1\nTLSKey=%2\n")
                                    .arg(m_pki.strangerCertificate(), m_pki.strangerKey()) +
                                moreServerLines;
        return startServer(limits);
    }
    // A launcher connects (over TLS when asked) and logs in.
    bool playerLogsIn(bool tls) {
        Client c;
        if (tls)
            c.useTls(TestPki::pin(m_pki.strangerCertificate()));
        if (!c.connectTo(m_server->port()))
            return false;
        c.send(QStringLiteral("version"));
        c.send(QStringLiteral("serverlist"));
        return !c.take(QStringLiteral("version")).isEmpty() && c.login(QStringLiteral("sailor")).size() == 5 &&
               !c.closed;
    }
    int metricsPort() const { return m_server->instance->metrics()->port(); }

private Q_SLOTS:
    void initTestCase() {
        if (!TestPki::available())
            QSKIP("openssl is needed to make the test certificates");
        QVERIFY2(m_pki.make(), qPrintable(m_pki.error()));
    }
    void init() { QVERIFY((m_config = configWithSailor())); }
    void cleanup() {
        m_server.reset();
        m_config.reset();
    }

    // More peers than the listen queue holds take a TLS handshake place each and leave it in every
    // way a handshake can end; the places come free and the port goes on accepting.
    void tlsPortAcceptsAfterHandshakesEnded_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("peerCloses");
        QTest::newRow("peers close") << QByteArray() << true;
        QTest::newRow("peers send garbage") << QByteArray(64, 'G') << false;
        QTest::newRow("peers stay silent past the time-out") << QByteArray() << false;
    }
    void tlsPortAcceptsAfterHandshakesEnded() {
        QFETCH(QByteArray, sent);
        QFETCH(bool, peerCloses);
        QVERIFY2(startTls(QStringLiteral("ListenBacklog=64\nMaxConnections=200\nMaxConnectionsNotLoggedIn=100\n"
                                         "MaxConnectionsPerAddress=100\n")),
                 qPrintable(m_server->error));
        Flood peers(m_server->port(), 1, 70, Flood::Mode::Once);
        QTRY_COMPARE_WITH_TIMEOUT(peers.connected(), 70, 10000);
        peers.say(sent);
        if (peerCloses)
            peers.stop();
        // The handshake time-out (5 s) ends the silent ones.
        QTRY_COMPARE_WITH_TIMEOUT(peers.closed(), 70, 15000);
        QTRY_COMPARE(m_server->instance->connectionCount(), 0);
        for (int i = 0; i < 2; ++i)
            QVERIFY(playerLogsIn(true));
    }

    // Connections in their TLS handshake hold places not logged in and count per address: a flood
    // that reconnects whenever it is closed keeps at most MaxConnectionsNotLoggedIn of them, makes
    // room from its own, and players get in; the figures show it as it happens.
    void playersGetInThroughASilentTlsFlood() {
        QVERIFY2(startTls(QStringLiteral("ListenBacklog=64\nMaxConnectionsNotLoggedIn=32\nMaxConnectionsPerAddress=8\n"),
                          QStringLiteral("MetricsListen=127.0.0.1:0\n")),
                 qPrintable(m_server->error));
        Flood flood(m_server->port(), 12, 12, Flood::Mode::Holding);
        QTRY_VERIFY_WITH_TIMEOUT(flood.connects > 300, 20000);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(playerLogsIn(true), qPrintable(QStringLiteral("player %1").arg(i)));
        const QString figures = scrape(metricsPort());
        QVERIFY(metric(figures, QStringLiteral("tidewrack_connections_in_handshake")) >= 0);
        QVERIFY(metric(figures, QStringLiteral("tidewrack_connections_in_handshake")) +
                    metric(figures, QStringLiteral("tidewrack_connections_not_logged_in")) <=
                32);
        QVERIFY(metric(figures, QStringLiteral("tidewrack_connections_closed_for_room_total")) > 0);
        QVERIFY(metric(figures, server::Metrics::refusedBy(QStringLiteral("address"))) > 0);
        QCOMPARE(metric(figures, QStringLiteral("tidewrack_accept_pauses_total")), 0.0);
        QCOMPARE(m_server->logged(QStringLiteral("from 127.0.0.1: making room")), 0);
    }

    // Room is made from connections that have shown nothing before one whose handshake is under
    // way, even when that one is the oldest and its address holds as many; the ones that have
    // shown nothing cost no TLS session, and a first byte that cannot begin one is refused at once.
    void connectionInItsHandshakeKeepsItsPlace() {
        QVERIFY2(startTls(QStringLiteral("MaxConnectionsNotLoggedIn=8\nMaxConnectionsPerAddress=8\n"),
                          QStringLiteral("MetricsListen=127.0.0.1:0\n")),
                 qPrintable(m_server->error));
        // A ClientHello for TLS 1.2 with the suites an RSA certificate can serve; the peer never
        // answers the server's hello, so its handshake stays under way.
        const QByteArray hello = QByteArray::fromHex(
            "160301004b" "010000470303" "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
            "00" "0004c02f009c" "0100" "001a" "000a000600040017001d" "000b00020100" "000d0006000404010804");
        QTcpSocket inHandshake;
        QVERIFY(inHandshake.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        inHandshake.connectToHost(QHostAddress::LocalHost, quint16(m_server->port()));
        QVERIFY(inHandshake.waitForConnected(5000));
        inHandshake.write(hello);
        QTRY_VERIFY(inHandshake.bytesAvailable() > 0);
        QCOMPARE(quint8(inHandshake.peek(1).at(0)), quint8(0x16));  // the server's hello, not an alert

        QTcpSocket notTls;
        QVERIFY(notTls.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
        notTls.connectToHost(QHostAddress::LocalHost, quint16(m_server->port()));
        QVERIFY(notTls.waitForConnected(5000));
        notTls.write("GET / HTTP/1.1\r\n\r\n");
        QTRY_COMPARE(m_server->logged(QStringLiteral("not a TLS handshake")), 1);

        // 24 silent peers from addresses of their own: 7 find a free place, 17 make room.
        Flood silent(m_server->port(), 24, 1, Flood::Mode::Once);
        QTRY_COMPARE(metric(scrape(metricsPort()), QStringLiteral("tidewrack_connections_closed_for_room_total")), 17.0);
        QCOMPARE(m_server->logged(QStringLiteral("from 127.0.0.2: making room")), 0);
        QCOMPARE(inHandshake.state(), QAbstractSocket::ConnectedState);
        const QString figures = scrape(metricsPort());
        QCOMPARE(metric(figures, QStringLiteral("tidewrack_connections_awaiting_hello")), 7.0);
        QCOMPARE(metric(figures, QStringLiteral("tidewrack_connections_in_handshake")), 1.0);
    }

    // A churn of reconnects on the plain port from a few addresses: room is made from the
    // addresses that hold the most places, so a player connecting, waiting for its seed, its
    // replies and its password check is never the one closed.
    void churnDoesNotClosePlayers() {
        QVERIFY2(startServer(QStringLiteral("MaxConnectionsNotLoggedIn=32\nMaxConnectionsPerAddress=8\n")),
                 qPrintable(m_server->error));
        Flood churn(m_server->port(), 20, 8, Flood::Mode::Holding);
        QTRY_VERIFY_WITH_TIMEOUT(churn.connects > 1000, 20000);
        for (int i = 0; i < 5; ++i)
            QVERIFY2(playerLogsIn(false), qPrintable(QStringLiteral("player %1").arg(i)));
        QVERIFY(m_server->logged(QStringLiteral("making room")) > 0);
        QCOMPARE(m_server->logged(QStringLiteral("from 127.0.0.1: making room")), 0);
    }

    // A server out of file descriptors (a child with a limit of 64) says so in one line, does not
    // spin, closes what waits in its queue, and serves again once descriptors are free.
    void outOfDescriptorsPausesAndRecovers() {
        m_config->limits = QStringLiteral("MaxConnections=1000\nMaxConnectionsNotLoggedIn=1000\n"
                                          "MaxConnectionsPerAddress=1000\n");
        QVERIFY(m_config->write());
        ServerProcess server;
        server.process.setChildProcessModifier([] {
            const rlimit limit{64, 64};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        QVERIFY(server.start(m_config->dir()));
        Flood flood(server.port, 1, 150, Flood::Mode::Once);
        const QString line = QStringLiteral("transport: Accept failed : out of file descriptors");
        QTRY_VERIFY_WITH_TIMEOUT(server.logged(line) == 1, 10000);
        // What waited in the queue is closed, not left hanging.
        QTRY_VERIFY_WITH_TIMEOUT(flood.closed() > 150 - 64, 10000);
        const double before = processCpuSeconds(server.process.processId());
        QTest::qWait(2000);
        const double used = processCpuSeconds(server.process.processId()) - before;
        QVERIFY2(used < 0.4, qPrintable(QStringLiteral("%1 s of processor time in 2 s").arg(used)));
        QCOMPARE(server.logged(line), 1);
        flood.stop();
        Client player;
        QVERIFY(player.connectTo(server.port));
        QCOMPARE(player.login(QStringLiteral("sailor")).size(), 5);
    }

    // Connections from a listed balancer that have not sent their PROXY header hold places not
    // logged in: a balancer's silent connections cannot take every place, and one that speaks
    // still gets in.
    void balancerConnectionsWithoutHeaderAreCapped() {
        m_config->serverLines = QStringLiteral("ProxyProtocolFrom=127.0.8.1\n");
        QVERIFY2(startServer(QStringLiteral("MaxConnectionsNotLoggedIn=8\n")), qPrintable(m_server->error));
        Flood silent(m_server->port(), 1, 20, Flood::Mode::Once, QHostAddress(QStringLiteral("127.0.8.1")));
        QTRY_VERIFY_WITH_TIMEOUT(silent.closed() >= 12, 3000);
        QVERIFY(m_server->instance->connectionCount() <= 8);
        RawPeer player;
        QVERIFY(player.connectTo(m_server->port(), QStringLiteral("127.0.8.1")));
        player.keysPort = 8108;
        player.write(QStringLiteral("PROXY TCP4 198.51.100.7 127.0.0.1 40000 %1\r\n").arg(player.keysPort).toLatin1());
        QVERIFY(player.handshake());
        player.send(QStringLiteral("version"));
        QVERIFY(player.waitReplies(1));
    }

    // The metrics address serves a few scrapers at once; a flood on it is closed at once instead of
    // holding descriptors, and is counted.
    void metricsAddressHasItsOwnCap() {
        m_config->serverLines = QStringLiteral("MetricsListen=127.0.0.1:0\n");
        QVERIFY2(startServer(QString()), qPrintable(m_server->error));
        const int clients = server::Metrics::kMaxClients;
        Flood silent(metricsPort(), 1, clients + 40, Flood::Mode::Once);
        QTRY_VERIFY_WITH_TIMEOUT(silent.closed() >= 40, 3000);
        QCOMPARE(silent.connected(), clients);
        silent.stop();
        const QString figures = scrape(metricsPort());
        QCOMPARE(metric(figures, server::Metrics::refusedBy(QStringLiteral("metrics"))), 40.0);
    }
};

QTEST_GUILESS_MAIN(TestServerFlood)
#include "tst_flood.moc"
