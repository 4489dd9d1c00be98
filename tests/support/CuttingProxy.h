#pragma once

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A TCP relay on 127.0.0.1 in front of a real server that cuts the connection once the server has
// sent a given number of bytes through it: the first `cuts` connections are cut, later ones pass
// whole. What a player's connection does when it drops half-way through a file.
class CuttingProxy final : public QObject {
public:
    CuttingProxy(quint16 upstreamPort, qint64 cutAfter, int cuts = 1)
        : m_upstream(upstreamPort), m_cutAfter(cutAfter), m_cutsLeft(cuts) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                relay(client);
        });
    }

    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    int connections() const { return m_connections; }
    // Called when a connection has been cut, before it closes.
    std::function<void()> onCut;

private:
    void relay(QTcpSocket* client) {
        ++m_connections;
        client->setParent(this);
        auto* server = new QTcpSocket(this);
        const bool cut = m_cutsLeft > 0;
        if (cut)
            --m_cutsLeft;
        auto sent = std::make_shared<qint64>(0);
        server->connectToHost(QHostAddress::LocalHost, m_upstream);
        QPointer<QTcpSocket> c(client);
        QPointer<QTcpSocket> s(server);
        connect(client, &QTcpSocket::readyRead, this, [c, s] {
            if (c && s)
                s->write(c->readAll());
        });
        connect(server, &QTcpSocket::connected, this, [c, s] {
            if (c && s)
                s->write(c->readAll());
        });
        connect(server, &QTcpSocket::readyRead, this, [this, c, s, cut, sent] {
            if (!c || !s)
                return;
            QByteArray bytes = s->readAll();
            if (cut && *sent + bytes.size() >= m_cutAfter) {
                bytes.truncate(m_cutAfter - *sent);
                c->write(bytes);
                c->flush();
                *sent = m_cutAfter;
                if (onCut)
                    onCut();
                c->abort();
                s->abort();
                return;
            }
            *sent += bytes.size();
            c->write(bytes);
        });
        connect(server, &QTcpSocket::disconnected, this, [c] {
            if (c)
                c->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, this, [s] {
            if (s)
                s->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    quint16 m_upstream;
    qint64 m_cutAfter;
    int m_cutsLeft;
    int m_connections = 0;
};
