#include "server/Connections.h"

#include "platform/AnsiCodec.h"
#include "server/Clock.h"
#include "server/Metrics.h"
#include "server/ServerLog.h"
#include "transport/SocketSession.h"
#include "transport/TCSocket.h"

#include <QList>

#include <algorithm>
#include <tuple>

namespace server {

Connections::Connections(TCSocket& socket, TSocketSessionList& sessions, const ServerLimits& limits, ServerLog& log)
    : m_socket(socket), m_sessions(sessions), m_limits(limits), m_log(log) {}

Connection* Connections::find(TSocketHandle handle) {
    const auto it = m_open.find(handle);
    return it == m_open.end() ? nullptr : &it->second;
}

int Connections::count(const std::function<bool(const Connection&)>& matches) const {
    return int(std::count_if(m_open.cbegin(), m_open.cend(), [&](const auto& entry) { return matches(entry.second); }));
}

void Connections::forEach(const std::function<void(Connection&)>& visit) {
    for (auto& [handle, c] : m_open)
        visit(c);
}

int Connections::notLoggedInCount() const {
    return count([](const Connection& c) { return !c.loggedIn(); });
}

// The less a connection has shown the sooner it goes: one that has not sent its ClientHello whole,
// then one in its handshake, then one past it. A silent or trickling flood never gets past the
// first, a player sends its hello at once and completes its handshake a round trip later. Among
// equals, fair across addresses: a flood from a few addresses makes room from its own connections,
// not from a player who connected a moment before it. A login under way is never cut short.
Connection* Connections::evictionCandidate() {
    struct Holding {
        int notLoggedIn = 0;
        Connection* chosen = nullptr;  // of those that may be closed
    };
    const auto shown = [](const Connection& c) { return c.silent ? 0 : c.arriving ? 1 : 2; };
    QHash<QString, Holding> byAddress;
    for (auto& [handle, c] : m_open) {
        if (c.loggedIn())
            continue;
        Holding& h = byAddress[c.address];
        ++h.notLoggedIn;
        if (!c.busy && (!h.chosen || std::pair(shown(c), c.connectedMs) <
                                         std::pair(shown(*h.chosen), h.chosen->connectedMs)))
            h.chosen = &c;
    }
    // Least shown, then the address holding most, then the longest waiting.
    const auto rank = [&](const Holding& h) { return std::tuple(shown(*h.chosen), -h.notLoggedIn, h.chosen->connectedMs); };
    const Holding* chosen = nullptr;
    for (const Holding& h : std::as_const(byAddress))
        if (h.chosen && (!chosen || rank(h) < rank(*chosen)))
            chosen = &h;
    return chosen ? chosen->chosen : nullptr;
}

void Connections::refuse(TSocketHandle handle, const QString& address, const char* cap, const QString& why) {
    m_log.writeLimited(QStringLiteral("refused connections"),
                       QStringLiteral("refused a connection from %1: %2").arg(address, why));
    m_socket.FCloseSocket(handle);
    if (m_metrics)
        m_metrics->count(Metrics::refusedBy(QLatin1String(cap)));
}

bool Connections::underAddressCap(TSocketHandle handle, const QString& address) {
    const int fromAddress = m_perAddress.value(address);
    if (fromAddress < m_limits.maxConnectionsPerAddress)
        return true;
    refuse(handle, address, "address", QStringLiteral("%1 connections from it").arg(fromAddress));
    return false;
}

// Checked as the connection arrives, before its TLS handshake or its balancer's header: a
// connection in either holds a place like any other that has not logged in.
bool Connections::admit(TSocketHandle handle, const QString& address, bool addressToCome) {
    if (!addressToCome && !underAddressCap(handle, address))
        return false;
    // Full, or the share of those not logged in is: one of them makes room, so that nobody can hold
    // the places by connecting and waiting, and accepting never stops. The places of logged-in
    // players are never taken.
    const bool full = size() >= m_limits.maxConnections;
    const int notLoggedIn = notLoggedInCount();
    if (full || notLoggedIn >= m_limits.maxConnectionsNotLoggedIn) {
        Connection* victim = evictionCandidate();
        if (!victim) {
            refuse(handle, address, full ? "connections" : "not_logged_in",
                   QStringLiteral("%1 connections in all, %2 not logged in").arg(m_open.size()).arg(notLoggedIn));
            return false;
        }
        if (m_metrics)
            m_metrics->count(QStringLiteral("tidewrack_connections_closed_for_room_total"));
        drop(*victim, QStringLiteral("making room: not logged in after %1 s")
                          .arg((clock::nowMs() - victim->connectedMs) / 1000));
    }
    return true;
}

void Connections::arrived(TSocketHandle handle, const QString& address, bool addressToCome) {
    if (!admit(handle, address, addressToCome))
        return;
    Connection c;
    c.handle = handle;
    c.address = address;  // a balancer's until its header names the player: its own connections make room first
    c.connectedMs = clock::nowMs();
    c.lastActivityMs = c.connectedMs;
    c.addressCounted = !addressToCome;
    c.silent = m_socket.Tls().on;
    m_open[handle] = std::move(c);
    if (!addressToCome)
        ++m_perAddress[address];
}

void Connections::handshakeStarted(TSocketHandle handle) {
    if (Connection* c = find(handle))
        c->silent = false;
}

void Connections::accepted(TSocketHandle handle) {
    Connection* c = find(handle);
    if (!c)
        return;  // refused as it arrived
    if (!c->addressCounted) {
        // The balancer named the player: from now on the player's address is what counts.
        const QString address = m_sessions.ItemOfSocket(handle).IP;
        if (!underAddressCap(handle, address))
            return;
        c->address = address;
        c->addressCounted = true;
        ++m_perAddress[address];
    }
    c->arriving = false;
    if (m_metrics)
        m_metrics->count(QStringLiteral("tidewrack_connections_accepted_total"));
    m_log.writeLimited(QStringLiteral("connections"),
                       QStringLiteral("connection #%1 from %2").arg(handle).arg(c->address));
}

std::optional<Connection> Connections::closed(TSocketHandle handle) {
    const auto it = m_open.find(handle);
    if (it == m_open.end())
        return std::nullopt;
    Connection c = std::move(it->second);
    m_open.erase(it);
    if (c.addressCounted && --m_perAddress[c.address] <= 0)
        m_perAddress.remove(c.address);
    return c;
}

void Connections::drop(Connection& c, const QString& why) {
    m_log.writeLimited(QStringLiteral("closed connections"),
                       QStringLiteral("closing connection #%1 from %2: %3").arg(c.handle).arg(c.address, why));
    m_socket.FCloseSocket(c.handle);  // closed() forgets it
}

void Connections::send(Connection& c, const QString& text, int algtype) {
    // A peer that does not read its replies would have them pile up here without end.
    if (m_socket.PendingBytes(c.handle) > m_limits.maxPendingBytes) {
        drop(c, QStringLiteral("it does not read its replies"));
        return;
    }
    m_socket.SendAnsiSelf(platform::toAnsi(text), c.handle, algtype, false, false, true, true);
}

void Connections::sendToListed(const QString& text) {
    // Collected first: a send may close a connection, and with it change the map.
    QList<TSocketHandle> listed;
    for (const auto& [handle, c] : m_open) {
        if (c.listed)
            listed.append(handle);
    }
    for (const TSocketHandle handle : std::as_const(listed)) {
        if (Connection* c = find(handle))
            send(*c, text);
    }
}

void Connections::dropIdle(qint64 nowMs) {
    QList<TSocketHandle> idle;
    for (const auto& [handle, c] : m_open) {
        const qint64 limit = qint64(c.loggedIn() ? m_limits.loggedInIdleTimeoutS : m_limits.idleTimeoutS) * 1000;
        // A connection still arriving has a deadline of its own (the handshake's, the header's)
        // that names what it failed to do; this sweep must not win the race against it.
        if (nowMs - c.lastActivityMs > limit && !c.busy && !c.arriving)
            idle.append(handle);
    }
    for (const TSocketHandle handle : std::as_const(idle)) {
        if (Connection* c = find(handle)) {
            drop(*c, c->loggedIn() ? QStringLiteral("%1 silent too long").arg(c->session->login)
                                   : QStringLiteral("idle without logging in"));
        }
    }
}

}  // namespace server
