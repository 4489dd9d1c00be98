#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

// A TCP relay on 127.0.0.1 between the launcher and one server that does, on command, what a
// player's network does on a bad day. The mode applies to the bytes the server sends:
// - Pass: relays both ways;
// - Cut: relays `limit` bytes of a connection, then drops it (and the server's side) at once; one
//   connection is cut, the others (and those already open) pass from then on;
// - Stall: relays `limit` bytes of a connection, then holds the rest back with the connection open;
// - Trickle: relays the answer's head (up to its blank line), then one byte every `limit`
//   milliseconds: the body is what trickles, as from a server that sends its headers at once;
// refuse() drops every open connection and closes the listening port, so that the client meets a
// stopped server (a connection attempt is refused); listen() opens the same port again.
class FaultProxy final : public QObject {
public:
    enum class Mode { Pass, Cut, Stall, Trickle };

    explicit FaultProxy(quint16 upstreamPort) : m_upstream(upstreamPort) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                relay(client);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
    }

    quint16 port() const { return m_port; }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
    bool listening() const { return m_server.isListening(); }

    // Applies to the connections opened from now on; with `count`, to that many, then Pass again.
    void setMode(Mode mode, qint64 limit = 0, int count = -1) {
        m_mode = mode;
        m_limit = limit;
        m_modeLeft = count;
        m_cutArmed = mode == Mode::Cut;
    }
    // Stall or Trickle applies, from the request on, to the connections that ask for a path ending in
    // `suffix` (whichever connection carries that request), not to connections as they open;
    // `count` as above.
    void setModeFor(const QString& suffix, Mode mode, qint64 limit = 0, int count = -1) {
        setMode(Mode::Pass);
        m_faultSuffix = suffix;
        m_faultMode = mode;
        m_faultLimit = limit;
        m_faultLeft = count;
    }
    void refuse() {
        m_server.close();
        for (QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly))
            socket->abort();
    }
    bool listen() { return m_server.isListening() || m_server.listen(QHostAddress::LocalHost, m_port); }

    int connections() const { return m_connections; }
    // The HTTP requests the client sent, in order: the connection's number (from 1) and the path.
    struct Request {
        int connection;
        QString path;
    };
    QList<Request> requests() const { return m_requests; }
    int cuts() const { return m_cuts; }
    // Called once a connection has been cut.
    std::function<void()> onCut;

private:
    struct Link {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        int number = 0;  // from 1, in the order the connections came
        Mode mode = Mode::Pass;
        qint64 limit = 0;
        qint64 sent = 0;
        QByteArray held;  // what Stall and Trickle keep back
        bool headPassed = false;  // Trickle: the answer's head has gone through
        std::unique_ptr<QTimer> drip;
    };

    void relay(QTcpSocket* client) {
        ++m_connections;
        client->setParent(this);
        auto* server = new QTcpSocket(this);
        auto link = std::make_shared<Link>();
        link->client = client;
        link->server = server;
        link->number = m_connections;
        misbehave(link, m_mode, m_limit);
        if (m_modeLeft > 0 && --m_modeLeft == 0)
            m_mode = Mode::Pass;
        server->connectToHost(QHostAddress::LocalHost, m_upstream);
        connect(client, &QTcpSocket::readyRead, this, [this, link] {
            if (link->client && link->server && link->server->state() == QAbstractSocket::ConnectedState)
                link->server->write(noteRequests(link, link->client->readAll()));
        });
        connect(server, &QTcpSocket::connected, this, [this, link] {
            if (link->client && link->server)
                link->server->write(noteRequests(link, link->client->readAll()));
        });
        connect(server, &QTcpSocket::readyRead, this, [this, link] { fromServer(*link); });
        connect(server, &QTcpSocket::disconnected, this, [link] {
            // A held back answer stays held: the client sees a connection that went quiet.
            if (link->client && link->held.isEmpty())
                link->client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, this, [link] {
            if (link->drip)
                link->drip->stop();
            if (link->server)
                link->server->disconnectFromHost();
        });
    }

    void misbehave(const std::shared_ptr<Link>& link, Mode mode, qint64 limit) {
        link->mode = mode;
        link->limit = limit;
        link->sent = 0;
        link->headPassed = false;
        if (mode != Mode::Trickle || link->drip)
            return;
        link->drip = std::make_unique<QTimer>();
        link->drip->setInterval(int(limit));
        connect(link->drip.get(), &QTimer::timeout, this, [link] {
            if (link->client && !link->held.isEmpty()) {
                link->client->write(link->held.left(1));
                link->held.remove(0, 1);
            }
        });
        link->drip->start();
    }

    // A request's head comes in one write of the client's; its first line names the path.
    QByteArray noteRequests(const std::shared_ptr<Link>& link, const QByteArray& bytes) {
        for (const QByteArray& line : bytes.split('\n')) {
            const QList<QByteArray> words = line.trimmed().split(' ');
            if (words.size() != 3 || !words[2].startsWith("HTTP/") || (words[0] != "GET" && words[0] != "HEAD"))
                continue;
            const QString path = QString::fromUtf8(words[1]);
            m_requests.append({link->number, path});
            if (!m_faultSuffix.isEmpty() && m_faultLeft != 0 && path.endsWith(m_faultSuffix)) {
                if (m_faultLeft > 0)
                    --m_faultLeft;
                misbehave(link, m_faultMode, m_faultLimit);
            }
        }
        return bytes;
    }

    void fromServer(Link& link) {
        if (!link.client || !link.server)
            return;
        QByteArray bytes = link.server->readAll();
        switch (link.mode) {
            case Mode::Pass:
                link.client->write(bytes);
                return;
            case Mode::Trickle:
                link.held += bytes;
                if (!link.headPassed) {
                    const qsizetype end = link.held.indexOf("\r\n\r\n");
                    if (end >= 0) {
                        link.client->write(link.held.left(end + 4));
                        link.held.remove(0, end + 4);
                        link.headPassed = true;
                    }
                }
                return;
            case Mode::Cut:
                if (!m_cutArmed) {
                    link.client->write(bytes);
                    return;
                }
                break;
            case Mode::Stall:
                break;
        }
        if (!link.held.isEmpty() || link.sent + bytes.size() > link.limit) {
            const qint64 room = qMax<qint64>(0, link.limit - link.sent);
            link.client->write(bytes.left(room));
            link.sent += room;
            link.held += bytes.mid(room);
            if (link.mode == Mode::Cut) {
                ++m_cuts;
                m_cutArmed = false;
                link.client->flush();
                link.client->abort();
                link.server->abort();
                if (onCut)
                    onCut();
            }
            return;
        }
        link.sent += bytes.size();
        link.client->write(bytes);
    }

    QTcpServer m_server;
    quint16 m_upstream;
    quint16 m_port = 0;
    Mode m_mode = Mode::Pass;
    qint64 m_limit = 0;
    bool m_cutArmed = false;
    int m_modeLeft = -1;
    int m_connections = 0;
    int m_cuts = 0;
    QList<Request> m_requests;
    QString m_faultSuffix;
    Mode m_faultMode = Mode::Pass;
    qint64 m_faultLimit = 0;
    int m_faultLeft = 0;
};
