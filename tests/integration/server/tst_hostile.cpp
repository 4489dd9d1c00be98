// Peers that are not launchers: garbage, frames past the bounds, too many connections, silence,
// guessed passwords, and a peer that never reads. The server closes or refuses them and goes on
// serving everyone else.
#include "ServerFixture.h"

#include <QRandomGenerator>

using namespace fixture;

class TestServerHostile final : public QObject, ServerCase {
    Q_OBJECT
private:
    // The server still answers a launcher.
    bool stillServes() {
        Client c;
        if (!c.connectTo(m_server->port()))
            return false;
        c.send(QStringLiteral("version"));
        return !c.take(QStringLiteral("version")).isEmpty();
    }

private Q_SLOTS:
    void init() { QVERIFY((m_config = configWithSailor())); }
    void cleanup() {
        m_server.reset();
        m_config.reset();
    }

    void badInputClosesTheConnection_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("logged");
        QByteArray noise(2000, '\0');
        QRandomGenerator seeded(7);
        for (char& c : noise)
            c = char(seeded.bounded(256));
        QTest::newRow("garbage") << noise << "unknown command";
        QByteArray huge("self1");
        const qint32 length = 1024 * 1024;  // past the server's bound of 64 KiB
        huge.append(reinterpret_cast<const char*>(&length), 4);
        QTest::newRow("frame past the bound") << huge << "transport: Connection closed";
        QByteArray negative("self1");
        const qint32 minus = -5;
        negative.append(reinterpret_cast<const char*>(&minus), 4);
        QTest::newRow("negative length") << negative << "transport: Connection closed";
        // A frame that inflates far past the bound: 1 MiB of zeros deflates to about 1 KiB.
        QTest::newRow("zip bomb") << QByteArray("bomb") << "transport: Connection closed";
    }
    void badInputClosesTheConnection() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, logged);
        QVERIFY2(startServer({}), qPrintable(m_server->error));
        RawPeer peer;
        QVERIFY(peer.connectTo(m_server->port()));
        QVERIFY(peer.handshake());
        if (bytes == "bomb") {
            bytes = transport::EncodeMessage(QByteArray(1024 * 1024, 'A'), {}, false, true, true, true);
            QVERIFY(bytes.size() < 64 * 1024);
        }
        peer.write(bytes);
        QVERIFY(peer.waitClosed());
        QTRY_VERIFY(m_server->logged(logged) >= 1);
        QVERIFY(stillServes());
        QTRY_COMPARE(m_server->instance->connectionCount(), 0);
    }

    void damagedFrameCostsOnlyItself() {
        QVERIFY2(startServer({}), qPrintable(m_server->error));
        RawPeer peer;
        QVERIFY(peer.connectTo(m_server->port()));
        QVERIFY(peer.handshake());
        QByteArray damaged = peer.frame(QStringLiteral("serverlist"));
        damaged[12] = char(damaged[12] ^ 0x55);  // inside the zlib stream
        peer.write(damaged + peer.frame(QStringLiteral("ping<::>x")));
        // The pong of the frame behind it arrives: the connection stayed.
        QVERIFY(QTest::qWaitFor([&] { return peer.socket.bytesAvailable() > 9; }, 5000));
        QVERIFY(!peer.closed());
        QTRY_VERIFY(m_server->logged(QStringLiteral("transport: Frame lost")) >= 1);
    }

    void connectionsBeyondTheCapsAreRefused() {
        QVERIFY2(startServer(QStringLiteral("MaxConnections=5\nMaxConnectionsPerAddress=3\n")),
                 qPrintable(m_server->error));
        std::vector<std::unique_ptr<RawPeer>> peers;
        const auto open = [&](const QString& from) {
            auto p = std::make_unique<RawPeer>();
            const bool ok = p->connectTo(m_server->port(), from) && p->handshake();
            peers.push_back(std::move(p));
            return ok;
        };
        for (int i = 0; i < 3; ++i)
            QVERIFY(open(QStringLiteral("127.0.0.1")));
        QTRY_COMPARE(m_server->instance->connectionCount(), 3);
        // A fourth from the same address: closed at once (its seed may still arrive first).
        open(QStringLiteral("127.0.0.1"));
        QVERIFY(peers.back()->waitClosed());
        QTRY_COMPARE(m_server->logged(QStringLiteral("refused a connection from 127.0.0.1")), 1);

        // Other addresses until the total is reached.
        QVERIFY(open(QStringLiteral("127.0.0.2")));
        QVERIFY(open(QStringLiteral("127.0.0.3")));
        QTRY_COMPARE(m_server->instance->connectionCount(), 5);
        // Full of connections that never logged in: the oldest of them makes room for a newcomer.
        QVERIFY(open(QStringLiteral("127.0.0.4")));
        QVERIFY(peers.front()->waitClosed());
        QTRY_COMPARE(m_server->logged(QStringLiteral("making room: not logged in")), 1);
        QCOMPARE(m_server->instance->connectionCount(), 5);

        // A place that frees up can be taken again.
        peers.back()->socket.disconnectFromHost();
        QTRY_COMPARE(m_server->instance->connectionCount(), 4);
        QVERIFY(stillServes());
    }

    void silentConnectionsAreClosed() {
        QVERIFY2(startServer(QStringLiteral("IdleTimeout=1\nLoggedInIdleTimeout=30\n")), qPrintable(m_server->error));
        Client player;
        QVERIFY(player.connectTo(m_server->port()));
        QCOMPARE(player.login(QStringLiteral("sailor")).size(), 5);
        RawPeer silent;
        QVERIFY(silent.connectTo(m_server->port()));
        QVERIFY(silent.handshake());
        // Half a frame, then nothing: the bytes do not count as a command.
        silent.write(peerHalfFrame(silent));
        QVERIFY(silent.waitClosed(5000));
        QTRY_COMPARE(m_server->logged(QStringLiteral("idle without logging in")), 1);
        // The logged-in player is held to its own, longer time-out.
        player.send(QStringLiteral("ping<::>sailor"));
        QCOMPARE(player.take(QStringLiteral("pong")), QStringLiteral("pong"));
        QVERIFY(!player.closed);
    }

    void repeatedFailuresPauseLogins_data() {
        QTest::addColumn<QStringList>("guesses");  // logins tried with a wrong password
        QTest::newRow("one login") << QStringList{"sailor", "sailor", "sailor"};
        QTest::newRow("one address, many logins") << QStringList{"anna", "bob", "carl"};
    }
    void repeatedFailuresPauseLogins() {
        QFETCH(QStringList, guesses);
        QVERIFY2(startServer(QStringLiteral("FailedLoginLimit=3\nFailedLoginWindow=60\nFailedLoginPause=2\n")),
                 qPrintable(m_server->error));
        Client c;
        QVERIFY(c.connectTo(m_server->port()));
        for (const QString& login : guesses)
            QCOMPARE(c.login(login, QStringLiteral("guess")).size(), 2);
        // Even the right password is not checked now.
        const QStringList paused = c.login(QStringLiteral("sailor"));
        QCOMPARE(paused.size(), 2);
        QVERIFY(
            paused.at(1).contains(QStringLiteral("&#1057;&#1083;&#1080;&#1096;&#1082;&#1086;&#1084;")));  // "Слишком"
        QCOMPARE(m_server->logged(QStringLiteral("paused after repeated failed logins")), 1);
        // After the pause it is.
        QVERIFY(QTest::qWaitFor([&] { return c.login(QStringLiteral("sailor")).size() == 5; }, 6000));
    }

    void peerThatNeverReadsIsClosed() {
        QVERIFY2(startServer(QStringLiteral("MaxPendingBytes=65536\nMaxQueuedCommands=4\n")),
                 qPrintable(m_server->error));
        RawPeer peer;
        peer.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        peer.socket.setReadBufferSize(4096);
        QVERIFY(peer.connectTo(m_server->port()));
        QVERIFY(peer.handshake());
        QByteArray batch;
        for (int i = 0; i < 500; ++i)
            batch += peer.frame(QStringLiteral("serverlist"));
        // Asks for the list again and again and reads none of it; the socket only takes what fits.
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (peer.socket.bytesToWrite() < 1024 * 1024)
                    peer.write(batch);
                return m_server->logged(QStringLiteral("it does not read its replies")) > 0;
            },
            60000));
        QTRY_COMPARE(m_server->instance->connectionCount(), 0);
        QVERIFY(stillServes());
    }

private:
    static QByteArray peerHalfFrame(const RawPeer& peer) {
        const QByteArray f = peer.frame(QStringLiteral("version"));
        return f.left(f.size() / 2);
    }
};

QTEST_GUILESS_MAIN(TestServerHostile)
#include "tst_hostile.moc"
