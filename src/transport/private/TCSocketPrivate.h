#pragma once

// What the parts of TCSocket share and nothing else sees: the per-connection record with its queue
// of undelivered events, the guard around handlers, and the small helpers of the start procedure.
// The parts: TCSocket.cpp (properties, activation, send, close, trace), TCSocketConnect.cpp (lookup,
// attempts, provisional keys), TCSocketListen.cpp (listen, accept, a balancer's PROXY header, seed)
// and TCSocketPump.cpp (reassembly, decoding, delivery).

#include "transport/Packet.h"
#include "transport/TCSocket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <deque>
#include <exception>

struct TCSocket::Event {
    enum Kind { Connect, Started, Accept, KeyAccept, Read, Fatal };
    Kind kind;
    QByteArray value;
    QByteArray value2;
    QString trace;
};

// One open stream: its socket, the seed it still waits for, and the events read but not yet
// delivered. Events of a connection go out strictly in this queue's order.
struct TCSocket::Connection {
    TSocketHandle handle = 0;
    QPointer<QTcpSocket> socket;
    QString peerAddress;
    int peerPort = 0;
    int localPort = 0;
    transport::TSeedState seed;
    std::deque<Event> queue;
    bool delivering = false;  // a handler of this connection is running (perhaps in a nested loop)
    bool peerClosed = false;
    bool peerError = false;
    bool closing = false;  // a bound was broken: read nothing more, close after what is queued
    // Listening with TLS: the handshake is still under way; nothing is sent or read before it ends.
    bool handshaking = false;
    // ... and its TLS session not started yet: the peer's first record, its ClientHello, is not all
    // there. Its bytes wait unread in the socket for the session to take.
    bool awaitingHello = false;
    // Behind a balancer: the trusted peer's PROXY header still to come, and what arrived of it.
    bool awaitingProxyHeader = false;
    QByteArray proxyHeader;
    // A peer that is not trusted to send a PROXY header: its first bytes are looked at once.
    bool screenFirstBytes = false;
};

// Handlers may throw; what they throw must not unwind into the event loop. It is traced, so that a
// failing handler shows in the log instead of quietly ending its work. A handler may also have
// deleted the component before throwing: then there is nobody left to trace it.
template <typename F>
void TCSocket::guarded(const char* event, F&& f) {
    const QPointer<TCSocket> self(this);
    try {
        f();
    } catch (const std::exception& e) {
        if (self)
            traceHandlerFailure(event, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        if (self)
            traceHandlerFailure(event, QStringLiteral("unknown exception"));
    }
}

namespace tcsocket {

inline QString num(qint64 n) {
    return QString::number(n);
}

// Four decimal numbers of 0-255 joined by dots; the system parsers also take shorthand and octal.
bool parseDottedIPv4(const QString& text, QHostAddress& address);

}  // namespace tcsocket
