// The per-connection pump: reads, the seed and the frame reassembly under the session lock,
// decoding, and the delivery of each connection's events one at a time and in order.
#include "transport/ProxyHeader.h"
#include "transport/SocketSession.h"
#include "transport/private/TCSocketPrivate.h"

using namespace transport;
using tcsocket::num;

namespace {

// What Qt may read ahead of us from the system: enough for a few reads. While a handler holds the
// delivery of a connection, reading stops at this and TCP's flow control holds the peer back.
constexpr qint64 kSocketBufferBytes = 4 * kReadChunkSize;

}  // namespace

void TCSocket::watch(TSocketHandle handle, QTcpSocket* socket) {
    socket->setReadBufferSize(kSocketBufferBytes);
    connect(socket, &QIODevice::readyRead, this, [this, handle] { pump(handle); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, handle] {
        if (Connection* c = connection(handle)) {
            c->peerClosed = true;
            pump(handle);
        }
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, handle](QAbstractSocket::SocketError error) {
        Connection* c = connection(handle);
        if (!c)
            return;
        // Qt reports a peer's orderly close and its reset alike as RemoteHostClosedError; any
        // other error on an open connection is the closing "with an error".
        if (error != QAbstractSocket::RemoteHostClosedError)
            c->peerError = true;
        if (c->socket && c->socket->state() == QAbstractSocket::UnconnectedState) {
            c->peerClosed = true;
            pump(handle);
        }
    });
}

TCSocket::Connection* TCSocket::connection(TSocketHandle handle) const {
    const auto it = m_connections.find(handle);
    return it == m_connections.end() ? nullptr : it->second.get();
}

// Delivers the connection's events one at a time, reading the next chunk only once everything
// before it has been delivered. A handler that spins the event loop finds `delivering` set: new
// bytes then wait in the socket and its events queue behind the current one, so order holds.
void TCSocket::pump(TSocketHandle handle) {
    Connection* c = connection(handle);
    if (!c || c->delivering)
        return;
    c->delivering = true;
    const QPointer<TCSocket> self(this);
    for (;;) {
        c = connection(handle);
        if (!c)
            return;  // closed by a handler: nothing more for this session
        if (!c->queue.empty()) {
            Event event = std::move(c->queue.front());
            c->queue.pop_front();
            dispatch(handle, event);
            if (!self)
                return;
            continue;
        }
        if (c->awaitingHello) {
            if (!c->closing && c->socket && c->socket->bytesAvailable() > 0 && takeHello(handle))
                continue;
        } else if (!c->closing && c->socket && c->socket->bytesAvailable() > 0) {
            if (c->awaitingProxyHeader)
                readProxyHeader(handle);
            else
                readChunk(handle);
            if (!self)
                return;
            continue;
        }
        c->delivering = false;
        if (c->peerClosed && !c->closing)
            closeByPeer(handle);
        return;
    }
}

void TCSocket::readChunk(TSocketHandle handle) {
    Connection* c = connection(handle);
    const QByteArray chunk = c->socket->read(kReadChunkSize);
    if (chunk.isEmpty()) {
        // Bytes announced but none readable: the socket is failing; what it held is lost.
        c->closing = true;
        c->queue.push_back({Event::Fatal, {}, {}, QStringLiteral("Read failed : ") + c->socket->errorString()});
        return;
    }
    takeChunk(handle, chunk);
}

void TCSocket::takeChunk(TSocketHandle handle, const QByteArray& chunk) {
    Connection* c = connection(handle);
    if (c->screenFirstBytes) {
        c->screenFirstBytes = false;
        // Only a balancer listed as trusted may say whom it speaks for; anyone else saying it is
        // trying to pass as another address.
        if (LooksLikeProxyHeader(chunk)) {
            refuse(handle, QStringLiteral("PROXY header from a peer not trusted to send one"));
            return;
        }
    }
    // Traces are written after the connection is no longer touched: their handlers may close it.
    QStringList traces;
    const bool tracing = isTracing();
    if (tracing) {
        traces << QStringLiteral("Recieve from address : ") + c->peerAddress
               << QStringLiteral("   receive socket = ") + num(handle)
               << QStringLiteral("   Msg = ") + TraceDump(chunk) + QStringLiteral(" (") + TraceChars(chunk) +
                      QStringLiteral(")")
               << QStringLiteral("   Length = ") + num(chunk.size());
    }
    TChunk taken;
    const bool hasSession = m_sessions->UpdateSocket(handle, [&](TSocketSession& session) {
        taken = TakeChunk(session, c->seed, chunk, c->peerPort, m_limits.frames);
    });
    if (hasSession) {
        if (taken.seed) {
            if (tracing) {
                traces << QStringLiteral("Connected to IP : ") + m_ip
                       << QStringLiteral("        on port : ") + num(m_port)
                       << QStringLiteral("     local port : ") + num(c->localPort);
            }
            c->queue.push_back({Event::KeyAccept, {}, {}, {}});
        }
        if (taken.frames.unframed) {
            if (tracing)
                traces << QStringLiteral("lstr HEX = ") + TraceDump(taken.rest);
            c->queue.push_back({Event::Read, taken.rest, taken.rest, {}});
        }
        for (const QByteArray& payload : std::as_const(taken.frames.payloads)) {
            TResult<TDecoded> decoded = DecodeMessage(payload, taken.cryptIn, taken.cryptInC, m_crypt, m_compress,
                                                      m_limits.frames.maxInflatedSize);
            if (decoded) {
                c->queue.push_back({Event::Read, decoded->value, decoded->value2, {}});
            } else if (decoded.error() == TCodecError::DamagedStream) {
                // Only this frame is lost; the frames behind it are whole and still delivered.
                traces << QStringLiteral("Frame lost : ") + CodecErrorText(decoded.error());
            } else {
                c->closing = true;
                c->queue.push_back({Event::Fatal,
                                    {},
                                    {},
                                    QStringLiteral("Connection closed : ") + CodecErrorText(decoded.error()) +
                                        QStringLiteral(" ") + num(m_limits.frames.maxInflatedSize)});
                break;
            }
        }
        if (!c->closing && taken.frames.error != TCodecError::None) {
            c->closing = true;
            c->queue.push_back({Event::Fatal,
                                {},
                                {},
                                QStringLiteral("Connection closed : ") + CodecErrorText(taken.frames.error) +
                                    QStringLiteral(" ") + num(taken.frames.detail)});
        }
    }
    // Without a session the receive ends without delivering: its socket is being closed.
    for (const QString& line : std::as_const(traces))
        Log(line);
}

void TCSocket::dispatch(TSocketHandle handle, Event& event) {
    static constexpr const char* kNames[] = {"OnConnect", "OnStarted", "OnAccept", "OnKeyAccept", "OnRead", "close"};
    guarded(kNames[event.kind], [&] {
        switch (event.kind) {
            case Event::Connect:
                emit OnConnect(handle);
                break;
            case Event::Started:
                emit OnStarted(this);
                break;
            case Event::Accept:
                emit OnAccept(handle);
                break;
            case Event::KeyAccept:
                emit OnKeyAccept(handle);
                break;
            case Event::Read:
                emit OnRead(handle, event.value, event.value2);
                break;
            case Event::Fatal:
                Log(event.trace);
                FCloseSocket(handle);
                break;
        }
    });
}

void TCSocket::closeByPeer(TSocketHandle handle) {
    const Connection* c = connection(handle);
    if (!c)
        return;
    const bool withError = c->peerError;
    const QString address = c->peerAddress;
    if (withError) {
        Log(QStringLiteral("Close socket port : ") + num(handle));
        Log(QStringLiteral("   Address : ") + address);
    } else {
        Log(QStringLiteral(" Close socket port : ") + num(handle));
        Log(QStringLiteral("           Address : ") + address);
    }
    FCloseSocket(handle);
}
