#pragma once

#include "server/Connection.h"
#include "server/ServerSettings.h"

#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class TCSocket;
class TSocketSessionList;

namespace server {

class Metrics;
class ServerLog;

// The open connections and what a peer may cost the server: the caps a newcomer meets, the room
// made for it among those not logged in, the idle time-outs, the replies a peer may leave unread.
// It learns of connections from the socket component's events and closes them through it.
class Connections final {
public:
    Connections(TCSocket& socket, TSocketSessionList& sessions, const ServerLimits& limits, ServerLog& log);
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // Counted from the moment the server serves its figures.
    void setMetrics(Metrics* metrics) { m_metrics = metrics; }

    Connection* find(TSocketHandle handle);
    int size() const { return int(m_open.size()); }
    int count(const std::function<bool(const Connection&)>& matches) const;
    void forEach(const std::function<void(Connection&)>& visit);

    // The socket component's events, in the order it reports them.
    void arrived(TSocketHandle handle, const QString& address, bool addressToCome);
    void handshakeStarted(TSocketHandle handle);
    void accepted(TSocketHandle handle);
    // Forgotten; given back so that the session it held can end.
    std::optional<Connection> closed(TSocketHandle handle);

    void send(Connection& c, const QString& text, int algtype = -1);
    // To every connection that asked for the build list.
    void sendToListed(const QString& text);
    // Closes it; closed() follows from the socket component.
    void drop(Connection& c, const QString& why);
    void dropIdle(qint64 nowMs);

private:
    // The caps a newcomer meets before it holds a place: false when it was refused and closed.
    bool admit(TSocketHandle handle, const QString& address, bool addressToCome);
    bool underAddressCap(TSocketHandle handle, const QString& address);
    void refuse(TSocketHandle handle, const QString& address, const char* cap, const QString& why);
    // The connection to close to make room for a newcomer: of the address holding the most
    // connections that have not logged in, one not having its password checked: silent first,
    // then in its handshake, then the oldest; nullptr when there is none.
    Connection* evictionCandidate();
    int notLoggedInCount() const;

    TCSocket& m_socket;
    TSocketSessionList& m_sessions;
    const ServerLimits& m_limits;
    ServerLog& m_log;
    Metrics* m_metrics = nullptr;
    std::map<TSocketHandle, Connection> m_open;
    QHash<QString, int> m_perAddress;
};

}  // namespace server
