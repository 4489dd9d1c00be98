#pragma once

#include "server/Session.h"
#include "transport/SocketHandle.h"

#include <QString>

#include <deque>
#include <optional>

namespace server {

// One peer's connection as the server sees it: where it comes from, how far it has come, what it
// may still cost; and the session it speaks for once logged in.
struct Connection {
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
    std::optional<Session> session;

    bool loggedIn() const { return session.has_value(); }
};

}  // namespace server
