#pragma once

#include "platform/Result.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;
class QTimer;

// A listening TCP socket that hands over every connection the system completed as its descriptor,
// for a server that counts its connections itself (before a TLS handshake, before a balancer's
// header). Unlike QTcpServer it never stops accepting on its own, and out of file descriptors it
// neither spins nor goes deaf: accepting pauses for kPauseMs, a descriptor kept in reserve is given
// up so that the connections waiting in the queue can be taken and closed (their peers learn at
// once instead of hanging), then taken again. Lives on the thread that created it; on Windows,
// which has no descriptor limit to run into, Qt's server does the accepting.
class TListener final : public QObject {
    Q_OBJECT
public:
    static constexpr int kPauseMs = 250;
    // At most one acceptPaused() in this time; what happens meanwhile is summed into the next.
    static constexpr int kReportMs = 10000;

    explicit TListener(QObject* parent = nullptr);
    ~TListener() override;

    // Binds and listens; fails with the system's reason when the address cannot be taken.
    platform::Status listen(const QHostAddress& address, quint16 port, int backlog);
    void close();
    bool isListening() const;
    quint16 port() const { return m_port; }
    // Held: no connection is taken (they wait in the system's queue) until released.
    void setHeld(bool held);
    // Times accepting paused because the process or the system was out of descriptors.
    qint64 pauses() const { return m_pauses; }

    // Gives an accepted descriptor to a socket object; on failure the descriptor is closed.
    static bool adopt(QTcpSocket* socket, qintptr descriptor);

Q_SIGNALS:
    void accepted(qintptr descriptor);
    // Accepting paused `pauses` times since the last report, and `turnedAway` waiting connections
    // were closed unserved; `why` is the last reason ("out of file descriptors", or the system's
    // text of another failure).
    void acceptPaused(qint64 pauses, qint64 turnedAway, const QString& why);

private:
    void acceptWaiting();
    void starve(const QString& why);
    void report();
    void updateNotifier();

    quint16 m_port = 0;
    int m_backlog = 0;
    bool m_held = false;
    bool m_starved = false;
    qint64 m_pauses = 0;
    qint64 m_unreportedPauses = 0;
    qint64 m_unreportedTurnedAway = 0;
    QString m_why;
    QTimer* m_reportTimer = nullptr;
#ifdef Q_OS_WIN
    QTcpServer* m_server = nullptr;
#else
    int m_fd = -1;
    int m_reserve = -1;  // a descriptor given up to take one connection when none is left
    QSocketNotifier* m_notifier = nullptr;
#endif
};
