#pragma once

// A flood of connections on 127.0.0.0/8 for the account server's tests and benchmark: peers that
// connect and say nothing (or only what they are told to), `each` from every one of `addresses`
// local addresses counted up from `first`. Holding: a peer the server closes connects again at
// once, so the flood keeps taking every place it can. Churning: a peer also closes itself as soon
// as the server has said anything (its seed), and connects again. Every flood stops by itself after
// kMostConnects connections.

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpSocket>

#include <algorithm>

class Flood final : public QObject {
public:
    enum class Mode { Once, Holding, Churning };
    static constexpr int kMostConnects = 2000000;

    Flood(int port,
          int addresses,
          int each,
          Mode mode,
          const QHostAddress& first = QHostAddress(QStringLiteral("127.0.7.1")))
        : m_port(port), m_mode(mode) {
        for (int i = 0; i < addresses * each; ++i) {
            auto* s = new QTcpSocket(this);
            const QHostAddress from(first.toIPv4Address() + quint32(i / each));
            connect(s, &QAbstractSocket::stateChanged, this, [this, s, from](QAbstractSocket::SocketState state) {
                if (state == QAbstractSocket::UnconnectedState && m_mode != Mode::Once && connects < kMostConnects)
                    QMetaObject::invokeMethod(this, [this, s, from] { open(s, from); }, Qt::QueuedConnection);
            });
            if (mode == Mode::Churning)
                connect(s, &QIODevice::readyRead, s, &QAbstractSocket::abort, Qt::QueuedConnection);
            m_sockets.append(s);
            open(s, from);
        }
    }
    ~Flood() override { stop(); }

    void stop() {
        m_mode = Mode::Once;
        for (QTcpSocket* s : std::as_const(m_sockets))
            s->abort();
    }
    int connected() const { return inState(QAbstractSocket::ConnectedState); }
    int closed() const { return inState(QAbstractSocket::UnconnectedState); }
    // Sends these bytes on every connection that is up.
    void say(const QByteArray& bytes) {
        for (QTcpSocket* s : std::as_const(m_sockets)) {
            if (s->state() == QAbstractSocket::ConnectedState)
                s->write(bytes);
        }
    }

    // A message trickled: every connection that is up gets its next byte, from the first byte
    // again after it connected anew.
    void trickle(const QByteArray& message) {
        for (QTcpSocket* s : std::as_const(m_sockets)) {
            int& next = m_trickled[s];
            if (s->state() == QAbstractSocket::ConnectedState && next < message.size())
                s->write(message.mid(next++, 1));
        }
    }

    qint64 connects = 0;

private:
    int inState(QAbstractSocket::SocketState state) const {
        return int(std::count_if(m_sockets.cbegin(), m_sockets.cend(),
                                 [state](const QTcpSocket* s) { return s->state() == state; }));
    }
    void open(QTcpSocket* s, const QHostAddress& from) {
        if (s->state() != QAbstractSocket::UnconnectedState || (m_mode == Mode::Once && connects >= m_sockets.size()))
            return;
        ++connects;
        m_trickled[s] = 0;
        s->bind(from, 0);
        s->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), quint16(m_port));
    }

    int m_port;
    Mode m_mode;
    QList<QTcpSocket*> m_sockets;
    QHash<QTcpSocket*, int> m_trickled;
};
