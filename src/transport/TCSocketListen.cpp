// The listening side: bind and listen, then for every accepted connection its keys from the peer's
// port and the seed packet that tells the peer which band to use; with TLS, the handshake first;
// behind a balancer, the peer's port and address from the balancer's PROXY header first.
#include "transport/Listener.h"
#include "transport/ProxyHeader.h"
#include "transport/SocketSession.h"
#include "transport/private/TCSocketPrivate.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

using namespace transport;
using tcsocket::num;

namespace {

// A TLS record: a type byte (22 for the handshake), two of version, two of length.
constexpr qint64 kTlsRecordHeader = 5;
constexpr quint8 kTlsHandshakeRecord = 22;
// The largest plaintext record a peer may send (RFC 8446 5.1); a ClientHello comes as plaintext.
constexpr qint64 kTlsMaxRecord = 16384;

}  // namespace

// Reads the certificate and key once, at the start: a file that cannot be used stops the start
// instead of failing every handshake.
platform::Status TCSocket::loadTlsConfiguration() {
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(m_tls.certificateFile, QSsl::Pem);
    if (chain.isEmpty())
        return platform::fail(QStringLiteral("no PEM certificate in ") + m_tls.certificateFile);
    QFile keyFile(m_tls.keyFile);
    if (!keyFile.open(QIODevice::ReadOnly))
        return platform::fail(keyFile.errorString() + QStringLiteral(": ") + m_tls.keyFile);
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull())
        return platform::fail(QStringLiteral("no unencrypted PEM private key in ") + m_tls.keyFile);
    m_tlsServer = QSslConfiguration::defaultConfiguration();
    m_tlsServer->setLocalCertificateChain(chain);
    m_tlsServer->setPrivateKey(key);
    m_tlsServer->setPeerVerifyMode(QSslSocket::VerifyNone);  // players are known by their login, not a certificate
    m_tlsServer->setProtocol(QSsl::TlsV1_2OrLater);
    return {};
}

void TCSocket::startServer(quint64 generation) {
    const QPointer<TCSocket> self(this);
    Log(QStringLiteral("Bind IP : ") + m_ip);
    Log(QStringLiteral("Listen Port : ") + num(m_port));
    if (!self || generation != m_startGeneration)
        return;
    if (const platform::Status tls = m_tls.on ? loadTlsConfiguration() : platform::Status(); !tls) {
        Log(QStringLiteral("Listen failed : TLS: ") + tls.error());
        if (self && generation == m_startGeneration)
            startFailed();
        return;
    }
    QHostAddress address;
    const bool parsed = tcsocket::parseDottedIPv4(m_ip, address);
    auto* listener = new TListener(this);
    // The system caps the queue at its somaxconn.
    const platform::Status listening = !parsed || m_port < 0 || m_port > 65535
                                           ? platform::fail(QStringLiteral("bad address"))
                                           : listener->listen(address, quint16(m_port), m_limits.listenBacklog);
    if (!listening) {
        // A server that cannot listen says so: it would otherwise wait for connections forever.
        Log(QStringLiteral("Listen failed : ") + listening.error());
        delete listener;
        if (self && generation == m_startGeneration)
            startFailed();
        return;
    }
    if (m_port == 0)
        m_port = listener->port();  // a free port was asked for: tell which
    m_listener = listener;
    m_servSock = NewSocketHandle();
    m_sessions->Add(m_servSock, BuildOutKeyText(0, 0, listener->port()), {}, {}, {}, {}, 1, m_option, m_sockType,
                    false, false, QString());
    connect(listener, &TListener::accepted, this, &TCSocket::acceptOne);
    connect(listener, &TListener::acceptPaused, this, [this](qint64 pauses, qint64 turnedAway, const QString& why) {
        Log(QStringLiteral("Accept failed : %1: accepting paused %2 time(s) for %3 ms, "
                           "%4 waiting connection(s) closed unserved")
                .arg(why)
                .arg(pauses)
                .arg(TListener::kPauseMs)
                .arg(turnedAway));
    });
    // No accept may come between the start's own events, even if their handlers spin the loop.
    listener->setHeld(true);
    guarded("OnListenStart", [&] { emit OnListenStart(); });
    if (!self || generation != m_startGeneration)
        return;
    guarded("OnStarted", [&] { emit OnStarted(this); });
    if (self && m_listener == listener)
        listener->setHeld(false);
}

qint64 TCSocket::AcceptPauses() const {
    return m_listener ? m_listener->pauses() : 0;
}

void TCSocket::acceptOne(qintptr descriptor) {
    QTcpSocket* socket = m_tls.on ? new QSslSocket(this) : new QTcpSocket(this);
    if (!TListener::adopt(socket, descriptor)) {
        delete socket;
        return;
    }
    const QHostAddress peer = socket->peerAddress();
    if (peer.isNull()) {
        // Reset before it was taken (a balancer's health check closes so): whether it may send a
        // header cannot be told any more, and nobody is left to answer.
        Log(QStringLiteral("Accept skipped : the peer is gone"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    const TSocketHandle handle = NewSocketHandle();
    const bool behindProxy = !m_proxy.trustedPeers.isEmpty();

    auto c = std::make_unique<Connection>();
    c->handle = handle;
    c->socket = socket;
    c->peerAddress = peer.toString();
    c->peerPort = socket->peerPort();
    c->localPort = socket->localPort();
    const bool trusted = std::any_of(m_proxy.trustedPeers.cbegin(), m_proxy.trustedPeers.cend(),
                                     [&](const QPair<QHostAddress, int>& net) { return peer.isInSubnet(net); });
    c->awaitingProxyHeader = trusted;
    c->screenFirstBytes = behindProxy && !trusted;
    c->handshaking = m_tls.on;
    c->awaitingHello = m_tls.on;
    const QString address = c->peerAddress;
    m_connections[handle] = std::move(c);
    watch(handle, socket);
    const QPointer<TCSocket> self(this);
    guarded("OnIncoming", [&] { emit OnIncoming(handle, address, trusted); });
    if (!self || !connection(handle))
        return;  // refused by its server
    if (m_tls.on) {
        // A peer that opens a connection and never finishes its handshake holds nothing for long.
        QTimer::singleShot(m_limits.connectTimeoutMs, socket, [this, handle] {
            const Connection* c = connection(handle);
            if (c && c->handshaking)
                refuse(handle, QStringLiteral("no TLS handshake within %1 ms").arg(m_limits.connectTimeoutMs));
        });
    } else if (trusted) {
        // Nothing is said to the balancer, and nothing announced, until it has said whom it speaks for.
        QTimer::singleShot(m_proxy.headerTimeoutMs, socket, [this, handle] {
            const Connection* waiting = connection(handle);
            if (waiting && waiting->awaitingProxyHeader)
                refuse(handle, QStringLiteral("no PROXY header within %1 ms").arg(m_proxy.headerTimeoutMs));
        });
    } else {
        admit(handle);
    }
    pump(handle);
}

// A TLS session (an OpenSSL context of its own for every socket, with Qt) costs about a millisecond
// of processor time: it starts only once the peer's ClientHello record is all there, so that peers
// that say nothing, or trickle their hello, cost a socket and no more, and so that the server can
// tell them from a player whose handshake is under way (OnHandshakeStart) when it makes room. The
// bytes are peeked, not read: the session reads them from the socket itself. False while the
// record is still short.
bool TCSocket::takeHello(TSocketHandle handle) {
    Connection* c = connection(handle);
    const QByteArray head = c->socket->peek(kTlsRecordHeader);
    if (head.isEmpty())
        return false;
    if (quint8(head[0]) != kTlsHandshakeRecord) {
        refuse(handle, QStringLiteral("not a TLS handshake"));
        return true;
    }
    if (head.size() < kTlsRecordHeader)
        return false;
    const qint64 length = (qint64(quint8(head[3])) << 8) | quint8(head[4]);
    if (length == 0 || length > kTlsMaxRecord) {
        refuse(handle, QStringLiteral("not a TLS handshake"));
        return true;
    }
    if (c->socket->bytesAvailable() < kTlsRecordHeader + length)
        return false;
    c->awaitingHello = false;
    const QPointer<TCSocket> self(this);
    guarded("OnHandshakeStart", [&] { emit OnHandshakeStart(handle); });
    if (self && connection(handle))
        startHandshake(handle);
    return true;
}

// The handshake runs on a connection this component already holds, so that every way out of it
// (done, failed, closed by the peer, timed out) goes through the one close that tells the server.
void TCSocket::startHandshake(TSocketHandle handle) {
    auto* socket = static_cast<QSslSocket*>(connection(handle)->socket.data());
    socket->setSslConfiguration(*m_tlsServer);
    connect(socket, &QSslSocket::encrypted, this, [this, handle] {
        Connection* c = connection(handle);
        if (!c || !c->handshaking)
            return;
        c->handshaking = false;
        admit(handle);
        pump(handle);
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, handle, socket](QAbstractSocket::SocketError) {
        const Connection* c = connection(handle);
        if (c && c->handshaking)
            refuse(handle, QStringLiteral("TLS handshake failed: ") + socket->errorString());
    });
    socket->startServerEncryption();
}

// The connection's keys from the player's port and the port it connected to, and the seed that
// tells the player which band to use.
void TCSocket::admit(TSocketHandle handle) {
    Connection* c = connection(handle);
    const int peerPort = c->peerPort;
    const int localPort = c->localPort;
    const QString peerAddress = c->peerAddress;
    const int selector = SeedSelector(peerPort);
    c->queue.push_back({Event::Accept, {}, {}, {}});

    const TKeySet keys = DeriveKeys(peerPort, localPort, selector);
    m_sessions->Add(handle, BuildOutKeyText(0, peerPort, localPort), keys.CryptIn, keys.CryptOut, keys.CryptInC,
                    keys.CryptOutC, selector, -1, -1, false, false, peerAddress);
    Log(QStringLiteral("Accept socket port : ") + num(handle));
    Log(QStringLiteral("    Remote Address : ") + peerAddress);
    Log(QStringLiteral("              port : ") + num(peerPort));
    Log(QStringLiteral("              port : ") + num(localPort));
    if (m_crypt)
        SendAnsi(BuildSeedPacket(peerPort, selector), handle, 1, true, true, true);
}

// Reads no further than a header can reach; what came after it is the player's first bytes. The
// parser is Incomplete only below its bounds, so the buffer never outgrows kProxyHeaderV2Max: a
// peer that stops short is left to the header's time-out.
void TCSocket::readProxyHeader(TSocketHandle handle) {
    Connection* c = connection(handle);
    c->proxyHeader += c->socket->read(kProxyHeaderV2Max - c->proxyHeader.size());
    const TProxyHeader h = ParseProxyHeader(c->proxyHeader);
    if (h.status == TProxyHeader::Status::Incomplete)
        return;
    if (h.status == TProxyHeader::Status::Invalid) {
        refuse(handle, h.error);
        return;
    }
    const QByteArray rest = c->proxyHeader.mid(h.length);
    c->awaitingProxyHeader = false;
    c->proxyHeader.clear();
    const QString balancer = c->peerAddress;
    if (!h.local) {
        c->peerAddress = ProxyAddressText(h.source);
        c->peerPort = h.sourcePort;
        c->localPort = h.destinationPort;
    }
    Log(QStringLiteral("PROXY header v%1 from %2 : %3")
            .arg(h.version)
            .arg(balancer, h.local ? QStringLiteral("the balancer itself")
                                   : c->peerAddress + QLatin1Char(':') + num(c->peerPort) +
                                         QStringLiteral(" to port ") + num(c->localPort)));
    admit(handle);
    if (!rest.isEmpty() && connection(handle))
        takeChunk(handle, rest);
}

void TCSocket::refuse(TSocketHandle handle, const QString& why) {
    Connection* c = connection(handle);
    if (!c || c->closing)
        return;
    c->closing = true;
    c->awaitingProxyHeader = false;
    c->queue.push_back({Event::Fatal, {}, {}, QStringLiteral("Connection refused : ") + c->peerAddress + QStringLiteral(" : ") + why});
    pump(handle);
}
