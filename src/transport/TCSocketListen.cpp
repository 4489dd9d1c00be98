// The listening side: bind and listen, then for every accepted connection its keys from the peer's
// port and the seed packet that tells the peer which band to use; behind a balancer, the peer's
// port and address from the balancer's PROXY header first.
#include "transport/ProxyHeader.h"
#include "transport/SocketSession.h"
#include "transport/TCSocketPrivate.h"

#include <QFile>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>

using namespace transport;
using tcsocket::num;

namespace {

// How soon a server that could not accept (out of file descriptors) tries again.
constexpr int kAcceptRetryMs = 250;

}  // namespace

// A plain server, or one that completes the TLS handshake before a connection counts as accepted.
QTcpServer* TCSocket::newServer(QString* error) {
    if (!m_tls.on)
        return new QTcpServer(this);
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(m_tls.certificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no PEM certificate in ") + m_tls.certificateFile;
        return nullptr;
    }
    QFile keyFile(m_tls.keyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = keyFile.errorString() + QStringLiteral(": ") + m_tls.keyFile;
        return nullptr;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("no unencrypted PEM private key in ") + m_tls.keyFile;
        return nullptr;
    }
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificateChain(chain);
    conf.setPrivateKey(key);
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);  // players are known by their login, not a certificate
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    auto* server = new QSslServer(this);
    server->setSslConfiguration(conf);
    // A peer that opens a connection and never finishes its handshake holds nothing for long.
    server->setHandshakeTimeout(m_limits.connectTimeoutMs);
    return server;
}

void TCSocket::startServer(quint64 generation) {
    const QPointer<TCSocket> self(this);
    Log(QStringLiteral("Bind IP : ") + m_ip);
    Log(QStringLiteral("Listen Port : ") + num(m_port));
    if (!self || generation != m_startGeneration)
        return;
    QHostAddress address;
    const bool parsed = tcsocket::parseDottedIPv4(m_ip, address);
    QString tlsError;
    QTcpServer* server = newServer(&tlsError);
    if (!server) {
        Log(QStringLiteral("Listen failed : TLS: ") + tlsError);
        if (self && generation == m_startGeneration)
            startFailed();
        return;
    }
    server->setProxy(QNetworkProxy::NoProxy);
    // The system caps the queue at its somaxconn; Qt's own queue of accepted sockets is emptied
    // by acceptPending() each time, so it only needs to take a whole burst in one go.
    server->setListenBacklogSize(m_limits.listenBacklog);
    server->setMaxPendingConnections(std::max(30, m_limits.listenBacklog));
    if (!parsed || m_port < 0 || m_port > 65535 || !server->listen(address, quint16(m_port))) {
        // A server that cannot listen says so: it would otherwise wait for connections forever.
        Log(QStringLiteral("Listen failed : ") + (parsed ? server->errorString() : QStringLiteral("bad address")));
        delete server;
        if (self && generation == m_startGeneration)
            startFailed();
        return;
    }
    if (m_port == 0)
        m_port = server->serverPort();  // a free port was asked for: tell which
    m_server = server;
    m_servSock = NewSocketHandle();
    m_sessions->Add(m_servSock, BuildOutKeyText(0, 0, server->serverPort()), {}, {}, {}, {}, 1, m_option, m_sockType,
                    false, false, QString());
    // Emitted once a connection is ready to be taken: at once for plain TCP, after the handshake
    // for TLS.
    connect(server, &QTcpServer::pendingConnectionAvailable, this, &TCSocket::acceptPending);
    // Qt stops accepting for good after an error it does not expect to pass, such as running out
    // of file descriptors in a burst of connections; they free up as connections close, so the
    // server tries again a moment later instead of going deaf.
    connect(server, &QTcpServer::acceptError, this, [this, server](QAbstractSocket::SocketError) {
        Log(QStringLiteral("Accept failed : ") + server->errorString());
        QTimer::singleShot(kAcceptRetryMs, server, [server] {
            if (server->isListening())
                server->resumeAccepting();
        });
    });
    // No accept may come between the start's own events, even if their handlers spin the loop.
    server->pauseAccepting();
    guarded("OnListenStart", [&] { emit OnListenStart(); });
    if (!self || generation != m_startGeneration)
        return;
    guarded("OnStarted", [&] { emit OnStarted(this); });
    if (self && m_server == server)
        server->resumeAccepting();
}

void TCSocket::acceptPending() {
    const QPointer<TCSocket> self(this);
    while (self && m_server && m_server->hasPendingConnections())
        acceptOne(m_server->nextPendingConnection());
}

void TCSocket::acceptOne(QTcpSocket* socket) {
    socket->setParent(this);
    const QHostAddress peer = socket->peerAddress();
    const bool behindProxy = !m_proxy.trustedPeers.isEmpty();
    if (behindProxy && peer.isNull()) {
        // Reset before it was taken (a balancer's health check closes so): whether it may send a
        // header cannot be told any more, and nobody is left to answer.
        Log(QStringLiteral("Accept skipped : the peer is gone"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    const TSocketHandle handle = NewSocketHandle();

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
    m_connections[handle] = std::move(c);
    watch(handle, socket);
    if (trusted) {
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
