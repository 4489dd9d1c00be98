#pragma once

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// An HTTP server on 127.0.0.1 that misbehaves on demand, one scripted answer per request, for the
// failures a real server will not produce when asked: a body cut off half-way, an answer that
// stalls, a 503 before a good answer, a body that slows to a stop. Every answer closes its
// connection.
class ScriptedHttp final : public QObject {
public:
    enum class Ending { Whole, CloseMidBody, StallMidBody, TrickleThenStall };
    struct Answer {
        int status = 200;
        QByteArray body;
        Ending ending = Ending::Whole;
    };

    explicit ScriptedHttp(QList<Answer> answers) : m_answers(std::move(answers)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            }
        });
    }

    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    int requests() const { return m_requests; }
    QList<QByteArray> requestLines() const { return m_lines; }

private:
    void read(QTcpSocket* s) {
        QByteArray& buffer = m_buffers[s];
        buffer += s->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_lines.append(buffer.left(buffer.indexOf("\r\n")));
        buffer.clear();
        const Answer a = m_answers.value(qMin<qsizetype>(m_requests, m_answers.size() - 1));
        ++m_requests;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + (a.status == 200 ? " OK" : " Scripted") +
                          "\r\nContent-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n";
        if (a.ending == Ending::Whole) {
            s->write(head + a.body);
            s->disconnectFromHost();
            return;
        }
        if (a.ending == Ending::TrickleThenStall) {
            // Half the body in ten pieces a tenth of a second apart, then nothing more.
            s->write(head);
            const QByteArray half = a.body.left(a.body.size() / 2);
            for (qsizetype i = 0; i < 10; ++i) {
                const QByteArray piece = half.mid(i * half.size() / 10, (i + 1) * half.size() / 10 - i * half.size() / 10);
                QTimer::singleShot(int(100 * (i + 1)), s, [s, piece] { s->write(piece); });
            }
            return;
        }
        s->write(head + a.body.left(a.body.size() / 2));
        s->flush();
        if (a.ending == Ending::CloseMidBody)
            s->disconnectFromHost();
        // A stalled answer keeps the connection open and sends nothing more.
    }

    QTcpServer m_server;
    QList<Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QByteArray> m_lines;
    int m_requests = 0;
};
