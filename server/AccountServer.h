#pragma once

#include "platform/Result.h"
#include "server/AccountStore.h"
#include "server/Connections.h"
#include "server/DatabaseWatch.h"
#include "server/FailureStore.h"
#include "server/LiveSessions.h"
#include "server/ServerSettings.h"
#include "server/SessionStore.h"
#include "transport/SocketSession.h"
#include "transport/TCSocket.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <map>
#include <memory>

namespace server {

class AccountCommands;
class BlockIndexer;
class BuildFileIndex;
class LoginService;
class LoginThrottle;
class Metrics;
class ServerLog;

// The network's account server: the socket component in listen mode (cipher and compression on),
// answering every command the launcher sends, holding the hostile-client bounds (connection caps,
// idle time-outs, places kept for players, the transport's frame bounds, a cap on what a peer may
// leave unread or queued) and telling every listed launcher the online counts at an interval.
// Lives on one thread. This class puts the parts together and runs the clock: Connections holds
// the connections and their bounds, LiveSessions the sessions, AccountCommands the commands,
// DatabaseWatch the database's reconnection.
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
    int connectionCount() const { return m_connections.size(); }
    const ServerSettings& settings() const { return m_settings; }
    AccountStore& store() { return m_store; }
    SessionStore& sessionStore() { return m_sessionStore; }
    BuildFileIndex* fileIndex(const QString& buildName) const;
    BlockIndexer* blockIndexer() const { return m_blockIndexer; }
    const LoginThrottle& throttle() const;
    Metrics* metrics() const { return m_metrics; }

Q_SIGNALS:
    void listening(const QString& address, int port);
    void failed(const QString& reason);

private:
    void onListening();
    void onStarted();
    void onClose(TSocketHandle handle);
    void onTrace(const QString& line);
    // Serves the figures when the settings ask for it; fails when their address cannot be taken.
    platform::Status serveMetrics();
    void sweep();
    void tellOnline();

    ServerSettings m_settings;
    ServerLog& m_log;
    AccountStore m_store;
    SessionStore m_sessionStore;
    FailureStore m_failures;
    TSocketSessionList m_sessions;
    TCSocket m_socket;
    QThreadPool m_scanPool;
    std::unique_ptr<LoginService> m_logins;
    DatabaseWatch m_database;
    Connections m_connections;
    LiveSessions m_live;
    std::map<QString, BuildFileIndex*> m_indexes;  // by build name; children of this object
    BlockIndexer* m_blockIndexer = nullptr;         // child of this object
    std::unique_ptr<AccountCommands> m_commands;
    QString m_listenFailure;
    QTimer m_idleTimer;
    QTimer m_onlineTimer;
    Metrics* m_metrics = nullptr;
    bool m_running = false;
    qint64 m_lastExpiryMs = 0;
};

}  // namespace server
