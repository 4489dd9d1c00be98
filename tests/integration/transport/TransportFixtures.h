#pragma once

// Real peers on 127.0.0.1 for the transport's end-to-end tests: components started the way the
// launcher starts them, a raw peer that controls byte boundaries, and a recorder of events.

#include "support/Ports.h"
#include "transport/Bytes.h"
#include "transport/Packet.h"
#include "transport/ProtocolConstants.h"
#include "transport/SocketSession.h"
#include "transport/TCSocket.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <functional>
#include <memory>

namespace fixtures {

// Every event of one component, in the order the component emitted it.
struct Recorder final : QObject {
    struct Read {
        TSocketHandle socket;
        QByteArray value;
        QByteArray value2;
    };
    QStringList events;
    QList<Read> reads;
    QStringList trace;

    explicit Recorder(TCSocket& s) {
        connect(&s, &TCSocket::OnStart, this, [this] { events << "Start"; });
        connect(&s, &TCSocket::OnConnect, this, [this](TSocketHandle) { events << "Connect"; });
        connect(&s, &TCSocket::OnListenStart, this, [this] { events << "ListenStart"; });
        connect(&s, &TCSocket::OnStarted, this, [this] { events << "Started"; });
        connect(&s, &TCSocket::OnErrorConnect, this, [this](const QString& v) { events << "ErrorConnect:" + v; });
        connect(&s, &TCSocket::OnAccept, this, [this](TSocketHandle) { events << "Accept"; });
        connect(&s, &TCSocket::OnKeyAccept, this, [this](TSocketHandle) { events << "KeyAccept"; });
        connect(&s, &TCSocket::OnRead, this, [this](TSocketHandle h, const QByteArray& v, const QByteArray& v2) {
            events << "Read";
            reads.append({h, v, v2});
        });
        connect(&s, &TCSocket::OnClose, this, [this](TSocketHandle) { events << "Close"; });
        connect(&s, &TCSocket::OnChangeLog, this, [this](const QString& line) { trace << line; });
    }
    int count(const QString& event) const { return int(events.count(event)); }
    // The bytes the component has read from its sockets, by the length its trace gives each read.
    qint64 bytesRead() const {
        static const QString kLength = QStringLiteral("   Length = ");
        qint64 n = 0;
        for (const QString& line : trace)
            if (line.startsWith(kLength))
                n += QStringView(line).mid(kLength.size()).toLongLong();
        return n;
    }
    int traced(const QString& text) const {
        int n = 0;
        for (const QString& line : trace)
            n += line.startsWith(text) ? 1 : 0;
        return n;
    }
    QList<QByteArray> values2() const {
        QList<QByteArray> out;
        for (const Read& r : reads)
            out << r.value2;
        return out;
    }
};

// The connecting component's own socket, where what arrives waits while a handler of its runs.
inline QTcpSocket* socketOf(TCSocket& client) {
    return client.findChild<QTcpSocket*>();
}

// Whole frames waiting unread in `socket`.
inline int framesWaiting(QTcpSocket& socket) {
    const QByteArray bytes = socket.peek(socket.bytesAvailable());
    int frames = 0;
    for (qsizetype at = 0; bytes.size() - at >= transport::kFrameHeaderSize; ++frames) {
        const qint32 length = transport::BytesToInt4(bytes.mid(at + 5, 4));
        if (bytes.size() - at - transport::kFrameHeaderSize < length)
            break;
        at += transport::kFrameHeaderSize + length;
    }
    return frames;
}

inline TCSocketLimits shortLimits() {
    TCSocketLimits limits;
    limits.connectTimeoutMs = 300;
    limits.lookupTimeoutMs = 2000;
    return limits;
}

inline std::unique_ptr<TCSocket> makeServer(TSocketSessionList& sessions,
                                            bool crypt = true,
                                            bool compress = true,
                                            const QString& ip = QStringLiteral("127.0.0.1")) {
    auto server = std::make_unique<TCSocket>(nullptr, &sessions);
    server->setOption(0);
    server->setIP(ip);
    server->setPort(0);  // a free port; Port() tells which once listening
    server->setCrypt(crypt);
    server->setCompress(compress);
    return server;
}

inline bool listen(TCSocket& server) {
    QSignalSpy listening(&server, &TCSocket::OnListenStart);
    server.setActive(true);
    return listening.wait(5000);
}

// A listening component on `ip` and a free port; null if it cannot listen.
inline std::unique_ptr<TCSocket> startServer(TSocketSessionList& sessions,
                                             bool crypt = true,
                                             bool compress = true,
                                             const QString& ip = QStringLiteral("127.0.0.1")) {
    auto server = makeServer(sessions, crypt, compress, ip);
    return listen(*server) ? std::move(server) : nullptr;
}

inline std::unique_ptr<TCSocket> makeClient(TSocketSessionList& sessions,
                                            const QString& ip,
                                            int port,
                                            bool crypt = true,
                                            bool compress = true) {
    auto client = std::make_unique<TCSocket>(nullptr, &sessions);
    client->setOption(1);
    client->setIP(ip);
    client->setPort(port);
    client->setCrypt(crypt);
    client->setCompress(compress);
    client->setLimits(shortLimits());
    return client;
}

// The listening end written by hand, so that a test decides where reads begin and end. It keys
// each connection the way the format says a server must.
struct RawServer final : QObject {
    QTcpServer server;
    QPointer<QTcpSocket> peer;
    transport::TKeySet keys;
    int selector = 0;
    QByteArray received;

    bool listen() {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            peer = server.nextPendingConnection();
            selector = transport::SeedSelector(peer->peerPort());
            keys = transport::DeriveKeys(peer->peerPort(), peer->localPort(), selector);
            connect(peer, &QTcpSocket::readyRead, this, [this] { received += peer->readAll(); });
        });
        return server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    }
    int port() const { return server.serverPort(); }
    bool waitForPeer() {
        return QTest::qWaitFor([this] { return !peer.isNull(); }, 5000);
    }
    // Keys as a server would have them with another band byte (a real one takes it from the port).
    void useSelector(int value) {
        selector = value;
        keys = transport::DeriveKeys(peer->peerPort(), peer->localPort(), selector);
    }
    QByteArray seed() const { return transport::BuildSeedPacket(peer->peerPort(), selector); }
    QByteArray frame(const QByteArray& message, int algtype = -1) const {
        return transport::EncodeMessage(message, algtype == 1 ? keys.CryptOut : keys.CryptOutC, true, true, true, true);
    }
    // Writes, then waits until the client has read every byte written so far, so that the next
    // write arrives as a read of its own. A client that closed reads no more: then the wait ends
    // with the connection.
    void send(const QByteArray& bytes) {
        write(bytes);
        const bool read = QTest::qWaitFor(
            [this] {
                return clientRead() >= m_written || peer.isNull() || peer->state() != QAbstractSocket::ConnectedState;
            },
            5000);
        if (!read)
            qWarning("the client has not read what the raw server wrote");
    }
    // Writes, then waits until the client's system has acknowledged every byte, without waiting for
    // the client to read them: for a test that proves the client holds a read back. The loop then
    // turns once more, so that the client's socket has been told of them.
    void sendUnread(const QByteArray& bytes) {
        write(bytes);
        const bool acknowledged = QTest::qWaitFor(
            [this] {
                int unacknowledged = 0;
                return peer.isNull() || ::ioctl(int(peer->socketDescriptor()), SIOCOUTQ, &unacknowledged) != 0 ||
                       (peer->bytesToWrite() == 0 && unacknowledged == 0);
            },
            5000);
        if (!acknowledged)
            qWarning("the client's system has not taken what the raw server wrote");
        QCoreApplication::processEvents();
    }
    // How many bytes the client under test has read; the test sets it (Recorder::bytesRead).
    std::function<qint64()> clientRead = [] { return qint64(0); };

private:
    void write(const QByteArray& bytes) {
        m_written += bytes.size();
        peer->write(bytes);
        peer->flush();
    }

    qint64 m_written = 0;
};

}  // namespace fixtures
