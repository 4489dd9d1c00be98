// The account server behind a balancer in TCP mode: the PROXY header of a trusted balancer names
// the player's connection (its keys, its address for the caps and the log), a trusted balancer
// without a valid header and a peer that is not trusted but sends one are refused; then HAProxy with
// health checks in front of two instances on one PostgreSQL database, one of them killed.
#include "HaproxyFront.h"
#include "InstanceProcess.h"
#include "PostgresCluster.h"
#include "ServerFixture.h"

#include "support/HeadlessRun.h"

#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <sys/socket.h>

using namespace fixture;

namespace {

QByteArray headerV1(const QString& source, int sourcePort, int destinationPort) {
    return QStringLiteral("PROXY TCP4 %1 127.0.0.1 %2 %3\r\n").arg(source).arg(sourcePort).arg(destinationPort).toLatin1();
}

QByteArray headerV2(quint8 verCmd, quint8 family, const QByteArray& block) {
    QByteArray out = QByteArrayLiteral("\x0D\x0A\x0D\x0A\x00\x0D\x0A\x51\x55\x49\x54\x0A");
    out.append(char(verCmd));
    out.append(char(family));
    out.append(char(block.size() >> 8));
    out.append(char(block.size() & 0xFF));
    return out + block;
}

QByteArray v4Block(const QString& source, int sourcePort, int destinationPort) {
    QByteArray b;
    for (const quint32 a : {QHostAddress(source).toIPv4Address(), quint32(0x7F000001)}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.append(char((a >> shift) & 0xFF));
    }
    for (const int p : {sourcePort, destinationPort}) {
        b.append(char(p >> 8));
        b.append(char(p & 0xFF));
    }
    return b;
}

// Everything a peer receives until the server closes; the peer's own close does not count.
QByteArray untilClosed(RawPeer& peer, int timeoutMs, bool* closed) {
    QByteArray got;
    *closed = QTest::qWaitFor(
        [&] {
            got += peer.socket.readAll();
            return peer.closed();
        },
        timeoutMs);
    got += peer.socket.readAll();
    return got;
}

}  // namespace

class ProxyProtocolTest : public QObject, private ServerCase {
    Q_OBJECT

    // The server with these [server] and [limits] lines, the account "sailor" made.
    bool serve(const QString& serverLines, const QString& limits = QStringLiteral("IdleTimeout=30\n")) {
        m_config = configWithSailor();
        if (!m_config)
            return false;
        m_config->serverLines = serverLines;
        return startServer(limits);
    }

private slots:
    void initTestCase() { server::passwords::init(); }

    // The balancer's header gives the keys' ports and the address; health checks (UNKNOWN, LOCAL)
    // speak for the balancer's own connection. The player's first command may come in the same
    // write as the header.
    void headerNamesThePlayer_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("oneWrite");
        QTest::newRow("v1") << headerV1(QStringLiteral("198.51.100.7"), 40001, 6000) << false << false;
        QTest::newRow("v2") << headerV2(0x21, 0x11, v4Block(QStringLiteral("198.51.100.7"), 40001, 6000)) << false
                            << false;
        QTest::newRow("v1, the first command behind it")
            << headerV1(QStringLiteral("198.51.100.7"), 40001, 6000) << false << true;
        QTest::newRow("v2, the first command behind it")
            << headerV2(0x21, 0x11, v4Block(QStringLiteral("198.51.100.7"), 40001, 6000)) << false << true;
        QTest::newRow("v1 UNKNOWN") << QByteArray("PROXY UNKNOWN\r\n") << true << false;
        QTest::newRow("v2 LOCAL") << headerV2(0x20, 0x00, {}) << true << false;
    }
    void headerNamesThePlayer() {
        QFETCH(QByteArray, header);
        QFETCH(bool, local);
        QFETCH(bool, oneWrite);
        QVERIFY(serve(QStringLiteral("ProxyProtocolFrom=10.0.0.0/8, 127.0.0.1\n")));
        RawPeer peer;
        QVERIFY(peer.connectTo(m_server->port()));
        const int expectedSeed = local ? peer.socket.localPort() : 40001;
        peer.keysPort = local ? 0 : 6000;
        const QString auth = QStringLiteral("auth<::>sailor<::>%1<::>0123ABCD").arg(kPassword);
        if (oneWrite) {
            // The seed is known beforehand from the ports the header names.
            transport::TSeedState state{true, {}};
            QByteArray seed = transport::BuildSeedPacket(expectedSeed, transport::SeedSelector(expectedSeed));
            const auto s = transport::TakeSeed(state, seed);
            peer.keys = transport::DeriveKeys(6000, s->number, s->band);
            peer.write(header + peer.frame(auth));
            QVERIFY(QTest::qWaitFor([&] { return peer.socket.bytesAvailable() >= 4; }, 5000));
            QVERIFY(peer.takeSeed());
        } else {
            peer.write(header);
            QVERIFY(peer.handshake());
            peer.send(auth);
        }
        QCOMPARE(peer.seedNumber, expectedSeed);
        QVERIFY2(peer.waitReplies(1), qPrintable(m_server->lines.join(QLatin1Char('\n'))));
        QCOMPARE(commands::SplitFields(commands::kFieldSep, peer.replies.at(0)).size(), 5);
        const QString from = local ? QStringLiteral("127.0.0.1") : QStringLiteral("198.51.100.7");
        QCOMPARE(m_server->logged(QStringLiteral("sailor logged in from %1 ").arg(from)), 1);
        QCOMPARE(m_server->logged(QStringLiteral(" from %1").arg(from)), 2);  // the connection and the login
    }

    // From a trusted balancer, anything but a whole valid header in time closes the connection
    // before the server says a word, and the log says why.
    void trustedPeerWithoutAValidHeaderIsRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");
        QTest::newRow("a frame instead")
            << QByteArray("self\x00\x00\x00\x08xxxxxxxx", 16) << QStringLiteral("no PROXY header");
        QTest::newRow("malformed v1") << QByteArray("PROXY TCP4 1.2.3 127.0.0.1 1 2\r\n")
                                      << QStringLiteral("malformed address");
        QTest::newRow("v1 without its end") << "PROXY UNKNOWN " + QByteArray(120, 'x')
                                            << QStringLiteral("longer than 107 bytes");
        QTest::newRow("v2 oversized") << QByteArray("\x0D\x0A\x0D\x0A\x00\x0D\x0A\x51\x55\x49\x54\x0A\x21\x11\xFF\xFF", 16)
                                      << QStringLiteral("more than 1024");
        QTest::newRow("v2 UDP") << headerV2(0x21, 0x12, v4Block(QStringLiteral("198.51.100.7"), 1, 2))
                                << QStringLiteral("not TCP");
        QTest::newRow("cut short, then silence") << QByteArray("PROXY TCP4 198.51.")
                                                 << QStringLiteral("no PROXY header within 1000 ms");
        QTest::newRow("silence") << QByteArray() << QStringLiteral("no PROXY header within 1000 ms");
    }
    void trustedPeerWithoutAValidHeaderIsRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        QVERIFY(serve(QStringLiteral("ProxyProtocolFrom=127.0.0.1\n"), QStringLiteral("IdleTimeout=1\n")));
        RawPeer peer;
        QVERIFY(peer.connectTo(m_server->port()));
        if (!bytes.isEmpty())
            peer.write(bytes);
        bool closed = false;
        const QByteArray got = untilClosed(peer, 10000, &closed);
        QVERIFY(closed);
        QVERIFY(got.isEmpty());
        QVERIFY2(m_server->logged(QStringLiteral("Connection refused : 127.0.0.1 : ")) == 1 && m_server->logged(why) == 1,
                 qPrintable(m_server->lines.join(QLatin1Char('\n'))));
        QCOMPARE(m_server->logged(QStringLiteral("connection #")), 0);
        QCOMPARE(m_server->instance->connectionCount(), 0);
    }

    // A balancer's health check that resets its connection before the server takes it: whether it
    // may send a header cannot be told any more; it goes without a refusal in the log.
    void peerGoneBeforeItIsTaken() {
        QVERIFY(serve(QStringLiteral("ProxyProtocolFrom=127.0.0.1\n")));
        RawPeer check;
        QVERIFY(check.connectTo(m_server->port()));  // blocks: the server has not taken it yet
        check.write(headerV2(0x20, 0x00, {}));
        check.socket.waitForBytesWritten(1000);
        const linger reset{1, 0};
        QVERIFY(::setsockopt(int(check.socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0);
        check.socket.abort();
        RawPeer next;
        QVERIFY(next.connectTo(m_server->port()));
        next.write(headerV1(QStringLiteral("198.51.100.7"), 40001, 6000));
        QVERIFY(next.handshake());
        QCOMPARE(next.seedNumber, 40001);
        // The server takes connections in the order they came: by the seed of the one behind it,
        // the one that reset has been taken and dealt with.
        QCOMPARE(m_server->logged(QStringLiteral("Connection refused")), 0);
        QCOMPARE(m_server->instance->connectionCount(), 1);
    }

    // A peer that is not a listed balancer speaks for itself, as without the setting; the header
    // from it would pass it off as another address and ends its connection.
    void untrustedPeerSpeaksForItself() {
        QVERIFY(serve(QStringLiteral("ProxyProtocolFrom=192.0.2.1\n")));
        Client direct;
        QVERIFY(direct.connectTo(m_server->port()));
        QCOMPARE(direct.login(QStringLiteral("sailor")).size(), 5);

        RawPeer pretender;
        QVERIFY(pretender.connectTo(m_server->port()));
        QVERIFY(pretender.handshake());
        QCOMPARE(pretender.seedNumber, int(pretender.socket.localPort()));
        pretender.write(headerV1(QStringLiteral("198.51.100.7"), 40001, 6000));
        QVERIFY(pretender.waitClosed());
        QCOMPARE(m_server->logged(
                     QStringLiteral("Connection refused : 127.0.0.1 : PROXY header from a peer not trusted to send one")),
                 1);
        QVERIFY(!direct.closed);
    }

    // Behind the balancer the caps count players' addresses, not the balancer's one.
    void capsCountThePlayersAddress() {
        QVERIFY(serve(QStringLiteral("ProxyProtocolFrom=127.0.0.1\n"),
                      QStringLiteral("IdleTimeout=30\nMaxConnectionsPerAddress=1\n")));
        const auto open = [&](const QString& source, int port) {
            auto peer = std::make_unique<RawPeer>();
            peer->keysPort = 6000;  // the port the header says the player connected to
            if (peer->connectTo(m_server->port()))
                peer->write(headerV1(source, port, 6000));
            return peer;
        };
        auto first = open(QStringLiteral("198.51.100.7"), 40001);
        QVERIFY(first->handshake());
        auto second = open(QStringLiteral("198.51.100.7"), 40002);
        QVERIFY(second->waitClosed());
        auto other = open(QStringLiteral("198.51.100.8"), 40003);
        QVERIFY(other->handshake());
        // Still served, both: each answers a command after the refusal.
        for (RawPeer* peer : {first.get(), other.get()}) {
            peer->send(QStringLiteral("version"));
            QVERIFY(peer->waitReplies(1));
        }
        QCOMPARE(m_server->logged(QStringLiteral("refused a connection from 198.51.100.7: 1 connections from it")), 1);
        QCOMPARE(m_server->instance->connectionCount(), 2);
    }

    void settingsAreChecked_data() {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("fault");
        QTest::newRow("not an address") << QStringLiteral("ProxyProtocolFrom=127.0.0.1, balancer\n")
                                        << QStringLiteral("[server] ProxyProtocolFrom: not an IPv4 address or network: balancer");
        QTest::newRow("IPv6") << QStringLiteral("ProxyProtocolFrom=::1\n")
                              << QStringLiteral("[server] ProxyProtocolFrom: not an IPv4 address or network: ::1");
        QTest::newRow("bad prefix") << QStringLiteral("ProxyProtocolFrom=10.0.0.0/33\n")
                                    << QStringLiteral("not an IPv4 address or network: 10.0.0.0/33");
        QTest::newRow("with TLS") << QStringLiteral("ProxyProtocolFrom=127.0.0.1\nTLSCertificate=c.pem\nTLSKey=k.pem\n")
                                  << QStringLiteral("[server] ProxyProtocolFrom: cannot be combined with TLSCertificate");
    }
    void settingsAreChecked() {
        QFETCH(QString, lines);
        QFETCH(QString, fault);
        Config c;
        c.serverLines = lines;
        QVERIFY(c.write());
        const auto loaded = server::loadServerSettings(c.dir());
        QVERIFY(!loaded);
        QVERIFY2(loaded.error().contains(fault), qPrintable(loaded.error()));
    }

    // HAProxy with health checks in front of instances A (send-proxy) and B (send-proxy-v2) on one
    // PostgreSQL database, A first. A scripted player and the headless launcher log in through it;
    // A is killed; the player's next connection lands on B, which carries its session on, and the
    // game's handshakes match; the launcher logs in through B.
    void balancerInFrontOfTwoInstances() {
        if (const QString missing = HaproxyFront::missingForInstancesOnPostgres(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        qputenv("TIDEWRACK_DB_PASSWORD", PostgresCluster::kPassword.toLatin1());
        PostgresCluster pg;
        QVERIFY2(pg.ok(), qPrintable(pg.error));
        QTemporaryDir keys;
        QVERIFY(writeFile(keys.filePath(QStringLiteral("session.key")),
                          "5c0e1d6a9b8f47e2a1d3c5b7e9f0a2c4d6e8f0a1b3c5d7e9f1a3b5c7d9e1f3a5\n"));
        const QString database = pg.settings() + QStringLiteral("SessionKeyFile=%1\n").arg(keys.filePath(QStringLiteral("session.key")));

        Config configA, configB;
        QProcess a, b;
        QList<int> ports;
        for (auto [config, process, name] : {std::tuple{&configA, &a, "A"}, std::tuple{&configB, &b, "B"}}) {
            config->serverLines = QStringLiteral("Instance=%1\nProxyProtocolFrom=127.0.0.1\n").arg(QLatin1String(name));
            config->tail = database;
            QVERIFY(config->write());
            ports.append(startInstanceProcess(*process, config->dir()));
            QVERIFY(ports.last() > 0);
        }
        QVERIFY(configA.addAccount(QStringLiteral("sailor")));

        HaproxyFront front;
        const QString check = QStringLiteral("check check-send-proxy inter 200ms fall 1 rise 2 maxconn 100");
        QVERIFY2(front.start(QStringLiteral("    balance first\n"
                                            "    server A 127.0.0.1:%1 send-proxy %3\n"
                                            "    server B 127.0.0.1:%2 send-proxy-v2 %3\n")
                                 .arg(ports.at(0))
                                 .arg(ports.at(1))
                                 .arg(check)),
                 qPrintable(front.output()));

        Client player;
        QVERIFY(player.connectTo(front.port));
        const QStringList auth = player.login(QStringLiteral("sailor"));
        QCOMPARE(auth.size(), 5);

        QTemporaryDir home;
        QVERIFY(HeadlessRun::pointHomeAt(home.path(), front.port));
        const QMap<QString, QString> password{{QStringLiteral("TIDEWRACK_PASSWORD"), kPassword}};
        {
            HeadlessRun run(home.path(), {"--login", "sailor", "--list"}, password);
            QVERIFY(run.finish(60000));
            QVERIFY2(run.exitCode == 0 && run.out.startsWith(QStringLiteral("Tide\t")), qPrintable(run.err + run.out));
        }
        QString logA = QString::fromUtf8(a.readAll());
        QCOMPARE(logA.count(QStringLiteral("sailor logged in from 127.0.0.1")), 2);
        // The health checks, v1 and v2, reached both instances as headers they accepted.
        QVERIFY2(!logA.contains(QStringLiteral("Connection refused")), qPrintable(logA));

        ::kill(pid_t(a.processId()), SIGKILL);
        QVERIFY(a.waitForFinished(5000));
        QVERIFY(player.waitClosed(10000));

        // The balancer's check takes A out; a connection in between is dispatched again to B.
        Client again;
        QVERIFY(again.connectTo(front.port));
        again.send(QStringLiteral("relogin<::>sailor<::>%1<::>0123ABCD").arg(kPassword));
        QCOMPARE(again.take(QStringLiteral("relogin")), QStringLiteral("relogin<::>ok"));
        again.send(QStringLiteral("joinserver<::>sailor<::>%1<::>%2<::>7f3a").arg(auth.at(1), auth.at(2)));
        QCOMPARE(again.take(QStringLiteral("joinserver")), QStringLiteral("joinserver<::>OK"));
        again.send(QStringLiteral("checkserver<::>sailor<::>%1<::>%2<::>7f3a").arg(auth.at(1), auth.at(2)));
        QCOMPARE(again.take(QStringLiteral("checkserver")), QStringLiteral("checkserver<::>YES"));
        {
            HeadlessRun run(home.path(), {"--login", "sailor", "--list"}, password);
            QVERIFY(run.finish(60000));
            QVERIFY2(run.exitCode == 0 && run.out.startsWith(QStringLiteral("Tide\t")), qPrintable(run.err + run.out));
        }
        QString logB;
        QVERIFY(QTest::qWaitFor(
            [&] {
                logB += QString::fromUtf8(b.readAll());
                return logB.contains(QStringLiteral("took its session over from A")) &&
                       logB.contains(QStringLiteral("sailor logged in from 127.0.0.1"));
            },
            5000));
        QVERIFY2(logB.contains(QStringLiteral("joinserver for sailor from 127.0.0.1: live session")), qPrintable(logB));
        QVERIFY2(!logB.contains(QStringLiteral("Connection refused")), qPrintable(logB));
        b.terminate();
        b.waitForFinished(10000);
    }
};

QTEST_GUILESS_MAIN(ProxyProtocolTest)
#include "tst_proxy.moc"
