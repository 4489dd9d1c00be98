#include "server/AccountServer.h"

#include "platform/AnsiCodec.h"
#include "wire/Commands.h"
#include "server/BuildFileIndex.h"
#include "server/DisplayText.h"
#include "server/LoginService.h"
#include "server/Metrics.h"
#include "server/Replies.h"
#include "server/ServerLog.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <tuple>

namespace server {

namespace {

// How often the failed-login counts are searched for entries that no longer count.
constexpr qint64 kThrottleExpiryMs = 5000;

// The trace lines of the socket component worth an operator's attention: a broken bound, a lost
// frame, a failing handler, a listen or an accept that failed, a refused PROXY header. The others
// trace every byte.
bool worthLogging(const QString& line) {
    return line.startsWith(QLatin1String("Connection closed :")) || line.startsWith(QLatin1String("Frame lost :")) ||
           line.startsWith(QLatin1String("Handler failed :")) || line.startsWith(QLatin1String("Listen failed :")) ||
           line.startsWith(QLatin1String("Accept failed :")) || line.startsWith(QLatin1String("Connection refused :"));
}

const QSet<QString>& knownCommands() {
    static const QSet<QString> names{
        QStringLiteral("version"),     QStringLiteral("serverlist"), QStringLiteral("auth"),
        QStringLiteral("relogin"),     QStringLiteral("ping"),       QStringLiteral("filelist"),
        QStringLiteral("checkserver"), QStringLiteral("joinserver"),
    };
    return names;
}

}  // namespace

qint64 AccountServer::nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 AccountServer::nowS() {
    return QDateTime::currentSecsSinceEpoch();
}

AccountServer::AccountServer(ServerSettings settings, ServerLog& log, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_log(log), m_socket(nullptr, &m_sessions) {
    m_tagKey = passwords::newTagKey();
    m_scanPool.setMaxThreadCount(2);
    const ServerLimits& l = m_settings.limits;

    m_socket.setOption(0);
    m_socket.setCrypt(true);
    m_socket.setCompress(true);
    TCSocketLimits limits;
    // The launcher's commands are a few hundred bytes; nothing it sends comes near these.
    limits.frames.maxFrameLength = l.maxMessageBytes;
    limits.frames.maxReceiveBuffer = qint64(l.maxMessageBytes) + transport::kFrameHeaderSize;
    limits.frames.maxInflatedSize = l.maxMessageBytes;
    limits.listenBacklog = l.listenBacklog;
    m_socket.setLimits(limits);
    if (!m_settings.tlsCertificate.isEmpty()) {
        TCSocketTls tls;
        tls.on = true;
        tls.certificateFile = m_settings.tlsCertificate;
        tls.keyFile = m_settings.tlsKey;
        m_socket.setTls(tls);
    }
    if (!m_settings.proxyProtocolFrom.isEmpty()) {
        TCSocketProxyProtocol proxy;
        proxy.trustedPeers = m_settings.proxyProtocolFrom;
        // The header is the first thing a balancer sends: it gets no longer than a login would.
        proxy.headerTimeoutMs = l.idleTimeoutS * 1000;
        m_socket.setProxyProtocol(proxy);
    }
    connect(&m_socket, &TCSocket::OnListenStart, this, &AccountServer::onListening);
    connect(&m_socket, &TCSocket::OnStarted, this, &AccountServer::onStarted);
    connect(&m_socket, &TCSocket::OnIncoming, this, &AccountServer::onIncoming);
    connect(&m_socket, &TCSocket::OnHandshakeStart, this, &AccountServer::onHandshakeStart);
    connect(&m_socket, &TCSocket::OnAccept, this, &AccountServer::onAccept);
    connect(&m_socket, &TCSocket::OnRead, this, &AccountServer::onRead);
    connect(&m_socket, &TCSocket::OnClose, this, &AccountServer::onClose);
    connect(&m_socket, &TCSocket::OnChangeLog, this, &AccountServer::onTrace);

    LoginThrottle::Rules rules;
    rules.limit = l.failedLoginLimit;
    rules.windowMs = qint64(l.failedLoginWindowS) * 1000;
    rules.pauseMs = qint64(l.failedLoginPauseS) * 1000;
    rules.loginLimit = l.failedLoginAccountLimit;
    rules.maxBytes = qint64(l.failedLoginMemoryKiB) * 1024;
    m_logins = std::make_unique<LoginService>(m_store, rules, m_settings.hashThreads, m_settings.hashCost, this);

    for (const BuildSettings& b : std::as_const(m_settings.builds)) {
        if (b.placeholder)
            continue;
        auto* index = new BuildFileIndex(fileListSource(b), m_scanPool, this);
        const QString name = b.record.Name;
        connect(index, &BuildFileIndex::skipped, this, [this, name](const QStringList& entries) {
            for (const QString& e : entries)
                note(QStringLiteral("build %1: not listed: %2").arg(name, ServerLog::peerText(e, 300)));
        });
        // Every request of a peer may rescan, and so fail again: a peer can cause these lines.
        connect(index, &BuildFileIndex::failed, this, [this, name](const QString& reason) {
            noteLimited(QStringLiteral("file list faults"),
                        QStringLiteral("build %1: no file list: %2").arg(name, reason));
        });
        m_indexes[name] = index;
    }

    // Fine enough for the shortest time-out a test sets, cheap enough for a few hundred peers.
    m_idleTimer.setInterval(250);
    connect(&m_idleTimer, &QTimer::timeout, this, &AccountServer::sweepIdle);
    m_onlineTimer.setInterval(m_settings.onlineIntervalS * 1000);
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &AccountServer::reconnectDatabase);
    connect(&m_onlineTimer, &QTimer::timeout, this, &AccountServer::tellOnline);
}

AccountServer::~AccountServer() {
    stop();
    disconnect(&m_socket, nullptr, this, nullptr);
    m_scanPool.waitForDone();
}

void AccountServer::start() {
    if (auto opened = m_store.open(m_settings.database); !opened) {
        emit failed(opened.error());
        return;
    }
    if (m_settings.metricsPort >= 0) {
        m_metrics = new Metrics(this);
        m_metrics->gauge(QStringLiteral("tidewrack_connections_open"), QStringLiteral("Connections open now."),
                         [this] { return double(m_peers.size()); });
        const auto countPeers = [this](auto matches) {
            return [this, matches] {
                return double(std::count_if(m_peers.cbegin(), m_peers.cend(),
                                            [&](const auto& entry) { return matches(entry.second); }));
            };
        };
        m_metrics->gauge(QStringLiteral("tidewrack_connections_awaiting_hello"),
                         QStringLiteral("Connections to the TLS port whose ClientHello has not arrived whole."),
                         countPeers([](const Peer& p) { return p.silent; }));
        m_metrics->gauge(QStringLiteral("tidewrack_connections_in_handshake"),
                         QStringLiteral("Connections in their TLS handshake or waiting for their PROXY header."),
                         countPeers([](const Peer& p) { return p.arriving && !p.silent; }));
        m_metrics->gauge(QStringLiteral("tidewrack_connections_not_logged_in"),
                         QStringLiteral("Connections accepted that have not logged in."),
                         countPeers([](const Peer& p) { return !p.arriving && !p.loggedIn(); }));
        m_metrics->gauge(QStringLiteral("tidewrack_connections_logged_in"), QStringLiteral("Connections logged in."),
                         countPeers([](const Peer& p) { return p.loggedIn(); }));
        m_metrics->gauge(QStringLiteral("tidewrack_password_checks_queued"),
                         QStringLiteral("Password checks waiting for a thread or running."),
                         [this] { return double(m_logins->pending()); });
        m_metrics->gauge(QStringLiteral("tidewrack_sessions_live"),
                         QStringLiteral("Live sessions in the database, of every instance."), [this] {
                             const auto n = m_store.liveSessions(nowS());
                             return n ? double(*n) : 0.0;
                         });
        m_metrics->gauge(QStringLiteral("tidewrack_database_up"),
                         QStringLiteral("1 while the database answers, 0 while it is lost."),
                         [this] { return m_store.available() ? 1.0 : 0.0; });
        m_metrics->beforeScrape = [this] {
            m_metrics->set(QStringLiteral("tidewrack_database_errors_total"), m_store.errorCount());
            m_metrics->set(QStringLiteral("tidewrack_accept_pauses_total"),
                           m_socket.AcceptPauses() + m_metrics->acceptPauses());
        };
        QString why;
        if (!m_metrics->listen(m_settings.metricsAddress, m_settings.metricsPort, &why)) {
            emit failed(QStringLiteral("cannot serve the metrics on %1:%2: %3")
                            .arg(m_settings.metricsAddress)
                            .arg(m_settings.metricsPort)
                            .arg(why));
            return;
        }
        note(QStringLiteral("metrics on http://%1:%2/metrics").arg(m_settings.metricsAddress).arg(m_metrics->port()));
    }
    m_socket.setIP(m_settings.listenAddress);
    m_socket.setPort(m_settings.listenPort);
    m_listenFailure.clear();
    m_socket.setActive(true);
}

void AccountServer::onListening() {
    m_running = true;
    if (m_settings.instance.isEmpty())
        m_settings.instance = defaultInstanceName(m_settings.configDir);
    // Sessions a previous run of this instance could not end (it was killed) are not live.
    if (auto s = m_store.deleteInstanceSessions(m_settings.instance); !s)
        note(s.error());
    for (auto& [name, index] : m_indexes)
        index->prime();
    m_idleTimer.start();
    m_onlineTimer.start();
    note(QStringLiteral("listening on %1:%2%3 as %4")
             .arg(address())
             .arg(port())
             .arg(m_socket.Tls().on ? QStringLiteral(" with TLS") : QString())
             .arg(m_settings.instance));
    emit listening(address(), port());
}

void AccountServer::onStarted() {
    if (!m_socket.Active()) {
        emit failed(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(m_settings.listenAddress)
                        .arg(m_settings.listenPort)
                        .arg(m_listenFailure.isEmpty() ? QStringLiteral("unknown reason") : m_listenFailure));
    }
}

void AccountServer::stop() {
    if (!m_running)
        return;
    m_running = false;
    m_logins->stop();
    m_idleTimer.stop();
    m_onlineTimer.stop();
    for (auto& [handle, p] : m_peers) {
        // On a shared database the players' launchers come back through another instance, which
        // takes their sessions over; alone, nobody else can.
        if (p.loggedIn() && !m_store.shared()) {
            if (auto s = m_store.deleteSession(p.sessionKey); !s)
                note(s.error());
        }
        p.sessionKey.clear();
    }
    m_socket.setActive(false);
    note(QStringLiteral("stopped"));
}

QString AccountServer::address() const {
    return m_socket.IP();
}

int AccountServer::port() const {
    return m_socket.Port();
}

int AccountServer::connectionCount() const {
    return int(m_peers.size());
}

BuildFileIndex* AccountServer::fileIndex(const QString& buildName) const {
    const auto it = m_indexes.find(buildName);
    return it == m_indexes.end() ? nullptr : it->second;
}

const LoginThrottle& AccountServer::throttle() const {
    return m_logins->throttle();
}

void AccountServer::note(const QString& text) {
    m_log.write(text);
}

void AccountServer::noteLimited(const QString& kind, const QString& text) {
    m_log.writeLimited(kind, text);
}

void AccountServer::onTrace(const QString& line) {
    if (line.startsWith(QLatin1String("Listen failed :")))
        m_listenFailure = line.mid(16);
    // Limited already where it is written: one line per pause would say nothing more.
    if (line.startsWith(QLatin1String("Accept failed :")))
        note(QStringLiteral("transport: ") + line);
    else if (worthLogging(line))
        noteLimited(QStringLiteral("transport lines"), QStringLiteral("transport: ") + line);
}

AccountServer::Peer* AccountServer::peer(TSocketHandle handle) {
    const auto it = m_peers.find(handle);
    return it == m_peers.end() ? nullptr : &it->second;
}

int AccountServer::notLoggedInCount() const {
    int n = 0;
    for (const auto& [handle, p] : m_peers)
        n += p.loggedIn() ? 0 : 1;
    return n;
}

// The less a connection has shown the sooner it goes: one that has not sent its ClientHello whole,
// then one in its handshake, then one past it. A silent or trickling flood never gets past the
// first, a player sends its hello at once and completes its handshake a round trip later. Among
// equals, fair across addresses: a flood from a few addresses makes room from its own connections,
// not from a player who connected a moment before it. A login under way is never cut short.
AccountServer::Peer* AccountServer::evictionCandidate() {
    struct Holding {
        int notLoggedIn = 0;
        Peer* chosen = nullptr;  // of those that may be closed
    };
    const auto shown = [](const Peer& p) { return p.silent ? 0 : p.arriving ? 1 : 2; };
    QHash<QString, Holding> byAddress;
    for (auto& [handle, p] : m_peers) {
        if (p.loggedIn())
            continue;
        Holding& h = byAddress[p.address];
        ++h.notLoggedIn;
        if (!p.busy && (!h.chosen || std::pair(shown(p), p.connectedMs) <
                                         std::pair(shown(*h.chosen), h.chosen->connectedMs)))
            h.chosen = &p;
    }
    // Least shown, then the address holding most, then the longest waiting.
    const auto rank = [&](const Holding& h) { return std::tuple(shown(*h.chosen), -h.notLoggedIn, h.chosen->connectedMs); };
    const Holding* chosen = nullptr;
    for (const Holding& h : std::as_const(byAddress))
        if (h.chosen && (!chosen || rank(h) < rank(*chosen)))
            chosen = &h;
    return chosen ? chosen->chosen : nullptr;
}

void AccountServer::refuseConnection(TSocketHandle handle, const QString& address, const char* cap, const QString& why) {
    noteLimited(QStringLiteral("refused connections"),
                QStringLiteral("refused a connection from %1: %2").arg(address, why));
    m_socket.FCloseSocket(handle);
    if (m_metrics)
        m_metrics->count(Metrics::refusedBy(QLatin1String(cap)));
}

bool AccountServer::underAddressCap(TSocketHandle handle, const QString& address) {
    const int fromAddress = m_perAddress.value(address);
    if (fromAddress < m_settings.limits.maxConnectionsPerAddress)
        return true;
    refuseConnection(handle, address, "address", QStringLiteral("%1 connections from it").arg(fromAddress));
    return false;
}

// Checked as the connection arrives, before its TLS handshake or its balancer's header: a
// connection in either holds a place like any other that has not logged in.
bool AccountServer::admitNewcomer(TSocketHandle handle, const QString& address, bool addressToCome) {
    const ServerLimits& l = m_settings.limits;
    if (!addressToCome && !underAddressCap(handle, address))
        return false;
    // Full, or the share of those not logged in is: one of them makes room, so that nobody can hold
    // the places by connecting and waiting, and accepting never stops. The places of logged-in
    // players are never taken.
    const bool full = int(m_peers.size()) >= l.maxConnections;
    const int notLoggedIn = notLoggedInCount();
    if (full || notLoggedIn >= l.maxConnectionsNotLoggedIn) {
        Peer* victim = evictionCandidate();
        if (!victim) {
            refuseConnection(
                handle, address, full ? "connections" : "not_logged_in",
                QStringLiteral("%1 connections in all, %2 not logged in").arg(m_peers.size()).arg(notLoggedIn));
            return false;
        }
        if (m_metrics)
            m_metrics->count(QStringLiteral("tidewrack_connections_closed_for_room_total"));
        drop(*victim,
             QStringLiteral("making room: not logged in after %1 s").arg((nowMs() - victim->connectedMs) / 1000));
    }
    return true;
}

void AccountServer::onIncoming(TSocketHandle handle, const QString& address, bool addressToCome) {
    if (!admitNewcomer(handle, address, addressToCome))
        return;
    Peer p;
    p.handle = handle;
    p.address = address;  // a balancer's until its header names the player: its own connections make room first
    p.connectedMs = nowMs();
    p.lastActivityMs = p.connectedMs;
    p.addressCounted = !addressToCome;
    p.silent = m_socket.Tls().on;
    m_peers[handle] = std::move(p);
    if (!addressToCome)
        ++m_perAddress[address];
}

void AccountServer::onHandshakeStart(TSocketHandle handle) {
    if (Peer* p = peer(handle))
        p->silent = false;
}

void AccountServer::onAccept(TSocketHandle handle) {
    Peer* p = peer(handle);
    if (!p)
        return;  // refused as it arrived
    if (!p->addressCounted) {
        // The balancer named the player: from now on the player's address is what counts.
        const QString address = m_sessions.ItemOfSocket(handle).IP;
        if (!underAddressCap(handle, address))
            return;
        p->address = address;
        p->addressCounted = true;
        ++m_perAddress[address];
    }
    p->arriving = false;
    if (m_metrics)
        m_metrics->count(QStringLiteral("tidewrack_connections_accepted_total"));
    noteLimited(QStringLiteral("connections"), QStringLiteral("connection #%1 from %2").arg(handle).arg(p->address));
}

void AccountServer::onClose(TSocketHandle handle) {
    const auto it = m_peers.find(handle);
    if (it == m_peers.end())
        return;
    Peer& p = it->second;
    if (p.loggedIn()) {
        if (auto s = m_store.deleteSession(p.sessionKey); !s)
            noteLimited(QStringLiteral("database errors"), s.error());
        noteLimited(QStringLiteral("logouts"),
                    QStringLiteral("%1 logged out: connection #%2 closed").arg(p.login).arg(handle));
    }
    if (p.addressCounted && --m_perAddress[p.address] <= 0)
        m_perAddress.remove(p.address);
    m_peers.erase(it);
}

void AccountServer::drop(Peer& p, const QString& why) {
    noteLimited(QStringLiteral("closed connections"),
                QStringLiteral("closing connection #%1 from %2: %3").arg(p.handle).arg(p.address, why));
    m_socket.FCloseSocket(p.handle);  // onClose forgets the peer
}

void AccountServer::send(Peer& p, const QString& text, int algtype) {
    // A peer that does not read its replies would have them pile up here without end.
    if (m_socket.PendingBytes(p.handle) > m_settings.limits.maxPendingBytes) {
        drop(p, QStringLiteral("it does not read its replies"));
        return;
    }
    m_socket.SendAnsiSelf(platform::toAnsi(text), p.handle, algtype, false, false, true, true);
}

void AccountServer::onRead(TSocketHandle handle, const QByteArray& value, const QByteArray& value2) {
    Peer* p = peer(handle);
    if (!p)
        return;
    // The launcher enciphers "version" with one key pair and every other command with the other;
    // the first text is the command only when it is "version".
    const QString first = platform::fromAnsi(value);
    const bool isVersion = first == QLatin1String("version") || first.startsWith(QLatin1String("version<::>"));
    const QString text = isVersion ? first : platform::fromAnsi(value2);
    if (p->loggedIn())
        p->lastActivityMs = nowMs();
    if (p->busy) {
        if (int(p->waiting.size()) >= m_settings.limits.maxQueuedCommands) {
            drop(*p, QStringLiteral("too many commands waiting"));
            return;
        }
        p->waiting.push_back(text);
        return;
    }
    dispatch(*p, text);
}

// Runs the commands that waited behind a login check or a file scan, until one makes it wait again.
void AccountServer::resume(TSocketHandle handle) {
    for (;;) {
        Peer* p = peer(handle);
        if (!p || p->busy || p->waiting.empty())
            return;
        const QString text = std::move(p->waiting.front());
        p->waiting.pop_front();
        dispatch(*p, text);
    }
}

void AccountServer::dispatch(Peer& p, const QString& text) {
    const QStringList fields = commands::SplitFields(commands::kFieldSep, text);
    const QString name = fields.value(0);
    if (!knownCommands().contains(name)) {
        // The launcher sends nothing else: this is not a launcher, or not speaking our format.
        drop(p, QStringLiteral("unknown command \"%1\"").arg(ServerLog::peerText(name, 32)));
        return;
    }
    QElapsedTimer took;
    took.start();
    const TSocketHandle handle = p.handle;
    if (name == QLatin1String("version"))
        send(p, replies::version(m_settings), 1);
    else if (name == QLatin1String("serverlist"))
        serverList(p);
    else if (name == QLatin1String("auth"))
        auth(p, fields);
    else if (name == QLatin1String("relogin"))
        relogin(p, fields);
    else if (name == QLatin1String("ping"))
        ping(p, fields);
    else if (name == QLatin1String("filelist"))
        fileList(p, fields);
    else
        relay(p, name, fields);
    // A login is timed when its check ends (a re-login too, when it started one); a file list is
    // timed by its scan's own figures.
    if (m_metrics && name != QLatin1String("auth") && name != QLatin1String("filelist")) {
        const Peer* after = peer(handle);
        if (!(name == QLatin1String("relogin") && after && after->busy))
            observe(name, took.nsecsElapsed());
    }
    watchDatabase();
}

void AccountServer::observe(const QString& command, qint64 tookNs) {
    if (m_metrics)
        m_metrics->observe(command, double(tookNs) / 1e9);
}

void AccountServer::watchDatabase() {
    if (m_store.available() || m_reconnectTimer.isActive())
        return;
    m_reconnectPauseS = std::clamp(m_reconnectPauseS * 2, 1, 30);
    note(QStringLiteral("database unavailable: refusing logins, reconnecting in %1 s").arg(m_reconnectPauseS));
    m_reconnectTimer.start(m_reconnectPauseS * 1000);
}

void AccountServer::reconnectDatabase() {
    if (auto s = m_store.reconnect(); !s) {
        noteLimited(QStringLiteral("database errors"), QStringLiteral("reconnecting: ") + s.error());
        watchDatabase();
        return;
    }
    m_reconnectPauseS = 0;
    note(QStringLiteral("database available again"));
}

QMap<QString, QStringList> AccountServer::online() {
    auto found = m_store.online(nowS());
    if (!found) {
        noteLimited(QStringLiteral("database errors"), found.error());
        return {};
    }
    return *found;
}

void AccountServer::sweepIdle() {
    const qint64 now = nowMs();
    const ServerLimits& l = m_settings.limits;
    if (now - m_lastExpiryMs >= kThrottleExpiryMs) {
        m_lastExpiryMs = now;
        m_logins->throttle().expire(now);
        if (m_store.available())
            (void)m_store.deleteOldFailures(m_logins->throttle().rules().windowMs, now);
        watchDatabase();
    }
    QList<TSocketHandle> idle;
    for (const auto& [handle, p] : m_peers) {
        const qint64 limit = qint64(p.loggedIn() ? l.loggedInIdleTimeoutS : l.idleTimeoutS) * 1000;
        // A connection still arriving has a deadline of its own (the handshake's, the header's)
        // that names what it failed to do; this sweep must not win the race against it.
        if (now - p.lastActivityMs > limit && !p.busy && !p.arriving)
            idle.append(handle);
    }
    for (const TSocketHandle handle : std::as_const(idle)) {
        if (Peer* p = peer(handle)) {
            drop(*p, p->loggedIn() ? QStringLiteral("%1 silent too long").arg(p->login)
                                   : QStringLiteral("idle without logging in"));
        }
    }
}

void AccountServer::tellOnline() {
    if (auto s = m_store.deleteExpired(nowS()); !s)
        note(s.error());
    const QString text = replies::serverOnline(m_settings.builds, online());
    QList<TSocketHandle> listed;
    for (const auto& [handle, p] : m_peers) {
        if (p.listed)
            listed.append(handle);
    }
    for (const TSocketHandle handle : std::as_const(listed)) {
        if (Peer* p = peer(handle))
            send(*p, text);
    }
}

}  // namespace server
