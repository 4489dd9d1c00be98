#pragma once

#include "transport/TCSocket.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <optional>

// Intervals of the connect and ping timers. The headless front end connects at once.
struct ControllerTimings {
    int connectFirst = 1000;
    int connectAfterError = 5000;
    int connectAfterClose = 10000;
    int ping = 15000;
};

// The connection to the account server: the socket component, the connect timer that brings it
// back after an error or a close, and the keep-alive timers. It reads each reply and hands it on
// as its own signal; what a reply means is the controller's business.
class AccountConnection final : public QObject {
    Q_OBJECT
public:
    explicit AccountConnection(ControllerTimings timings, QObject* parent = nullptr);

    // The socket settings (TLS around the protocol or not) and the first arming of the connect timer.
    void start(const QString& host, int port, const QString& dnsServer, const TCSocketTls& tls);
    // Sends nothing while not connected; the command is built as Unicode and sent in the ANSI code page.
    void send(const QString& text, int algtype);
    // After a login: "relogin" every `reloginInterval` ms (never for 0 or less) and a ping on the
    // ping timer. A login without an interval stops the relogin and leaves the ping as it was.
    void keepAlive(std::optional<int> reloginInterval);
    // Offline mode: neither relogin nor ping.
    void stopKeepAlive();
    // After a close: no new connection until reconnect() asks for one.
    void stayClosed() { m_connectTimer.stop(); }
    void reconnect() { armConnectTimer(0); }

Q_SIGNALS:
    // The connect timer is about to activate the socket component, and has activated it (which
    // may have failed at once, with connectionFailed in between).
    void connecting();
    void activated();
    // The keys are exchanged: commands can be sent.
    void connected();
    void connectionFailed(const QString& text);
    void connectionClosed();
    void transportLog(const QString& line);

    void versionReceived(const QStringList& fields);
    void authReceived(const QStringList& fields);
    void serverListReceived(const QStringList& fields);
    void serverOnlineReceived(const QStringList& fields);
    void fileListReceived(const QStringList& records);
    void consoleLineReceived(const QString& line);
    // A pong or the relogin timer: the session is to be renewed now.
    void reloginDue();
    void pingDue();

private:
    void onKeyAccept(TSocketHandle socket);
    void onRead(TSocketHandle socket, const QByteArray& first, const QByteArray& second);
    void onClose(TSocketHandle socket);
    void onErrorConnect(const QString& text);
    void onConnectTimer();
    void armConnectTimer(int interval);

    ControllerTimings m_timings;
    TCSocket* m_client;
    TSocketHandle m_socket = 0;
    TSocketHandle m_lastClosed = 0;
    bool m_keyed = false;  // this connection got its seed: a close after it is the server's doing
    QTimer m_connectTimer;
    QTimer m_reloginTimer;
    QTimer m_pingTimer;
};
