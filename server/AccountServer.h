#pragma once

#include "server/AccountStore.h"
#include "server/LoginService.h"
#include "server/ServerSettings.h"
#include "transport/SocketSession.h"
#include "transport/TCSocket.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>

namespace server {

class BuildFileIndex;
class LoginService;
class LoginThrottle;
class Metrics;
class ServerLog;

// The network's account server: the socket component in listen mode (cipher and compression on),
// answering every command the launcher sends, holding the hostile-client bounds (connection caps,
// idle time-outs, places kept for players, the transport's frame bounds, a cap on what a peer may
// leave unread or queued)
// and telling every listed launcher the online counts at an interval. Lives on one thread.
// AccountServer.cpp holds the connections, their bounds and the database's watch;
// AccountCommands.cpp the commands.
class AccountServer final : public QObject {
    Q_OBJECT
public:
    AccountServer(ServerSettings settings, ServerLog& log, QObject* parent = nullptr);
    ~AccountServer() override;

    // Opens the database, then starts listening: listening() or failed() follows.
    void start();
    // Ends this instance's sessions and closes every connection.
    void stop();

    QString address() const;
    int port() const;  // the real one once listening, also when 0 was asked for
    int connectionCount() const;
    const ServerSettings& settings() const { return m_settings; }
    AccountStore& store() { return m_store; }
    BuildFileIndex* fileIndex(const QString& buildName) const;
    const LoginThrottle& throttle() const;
    Metrics* metrics() const { return m_metrics; }

Q_SIGNALS:
    void listening(const QString& address, int port);
    void failed(const QString& reason);

private:
    static qint64 nowMs();
    static qint64 nowS();

    struct Peer {
        TSocketHandle handle = 0;
        QString address;
        qint64 connectedMs = 0;
        // In its TLS handshake, or a balancer's connection before its PROXY header: it holds a
        // place not logged in like any other, and has not been announced as accepted yet.
        bool arriving = true;
        // On the TLS port, before its ClientHello arrived whole: it has not shown it is a player.
        bool silent = false;
        // Counted under its address: not while a balancer has still to name the player.
        bool addressCounted = false;
        // Before login only the login exchange counts: a peer cannot hold its place by pinging.
        qint64 lastActivityMs = 0;
        bool listed = false;  // asked for the build list: gets the online counts
        bool busy = false;    // a login check or a file scan is running for it
        std::deque<QString> waiting;
        // The logged-in session, when there is one.
        QString login;
        QString sessionKey;  // the session identifier's digest, as the database holds it
        QString accountId;
        QString passwordHash;  // the account's hash at login: a changed one ends the session
        QByteArray passwordTag;
        bool loggedIn() const { return !sessionKey.isEmpty(); }
    };

    void onListening();
    void onStarted();
    void onIncoming(TSocketHandle handle, const QString& address, bool addressToCome);
    void onHandshakeStart(TSocketHandle handle);
    void onAccept(TSocketHandle handle);
    void onRead(TSocketHandle handle, const QByteArray& value, const QByteArray& value2);
    void onClose(TSocketHandle handle);
    void onTrace(const QString& line);

    Peer* peer(TSocketHandle handle);
    void dispatch(Peer& p, const QString& text);
    void resume(TSocketHandle handle);
    void send(Peer& p, const QString& text, int algtype = -1);
    void drop(Peer& p, const QString& why);
    void note(const QString& text);
    // A line that a peer can cause: through the log's limit, counted under `kind` when left out.
    void noteLimited(const QString& kind, const QString& text);
    // The connection to close to make room for a newcomer: of the address holding the most
    // connections that have not logged in, one not having its password checked: silent first,
    // then in its handshake, then the oldest; nullptr when there is none.
    Peer* evictionCandidate();
    int notLoggedInCount() const;
    // The caps a newcomer meets before it holds a place: false when it was refused and closed.
    bool admitNewcomer(TSocketHandle handle, const QString& address, bool addressToCome);
    bool underAddressCap(TSocketHandle handle, const QString& address);
    void refuseConnection(TSocketHandle handle, const QString& address, const char* cap, const QString& why);

    void serverList(Peer& p);
    void auth(Peer& p, const QStringList& fields);
    void relogin(Peer& p, const QStringList& fields);
    void ping(Peer& p, const QStringList& fields);
    void fileList(Peer& p, const QStringList& fields);
    void relay(Peer& p, const QString& name, const QStringList& fields);
    void endSession(Peer& p, const QString& why);
    qint64 sessionExpiry() const;

    void adopt(Peer& p, const QStringList& fields);
    LoginService::Attempt beginCheck(Peer& p, const QStringList& fields);
    // The connection now speaks for this session; the password's keyed tag answers its re-logins.
    void holdSession(Peer& p, const QString& key, const Account& account, const QByteArray& password);
    // The database was lost: refusals until a reconnection, tried after growing pauses.
    void watchDatabase();
    void reconnectDatabase();
    void observe(const QString& command, qint64 startedNs);

    void sweepIdle();
    void tellOnline();
    QMap<QString, QStringList> online();

    ServerSettings m_settings;
    ServerLog& m_log;
    AccountStore m_store;
    TSocketSessionList m_sessions;
    TCSocket m_socket;
    QThreadPool m_scanPool;
    std::unique_ptr<LoginService> m_logins;
    std::map<QString, BuildFileIndex*> m_indexes;  // by build name; children of this object
    std::map<TSocketHandle, Peer> m_peers;
    QHash<QString, int> m_perAddress;
    QByteArray m_tagKey;
    QString m_listenFailure;
    QTimer m_idleTimer;
    QTimer m_onlineTimer;
    QTimer m_reconnectTimer;
    int m_reconnectPauseS = 0;
    Metrics* m_metrics = nullptr;
    bool m_running = false;
    qint64 m_lastExpiryMs = 0;
};

}  // namespace server
