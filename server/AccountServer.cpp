/*
 * Builds the parts of the server, joins them by signals, and drives them from socket events and
 * two timers. The constructor only wires; start() opens the store, then the metrics, then the
 * socket, and a failure of either of the first two ends it there. Once the socket listens,
 * onListening() clears leftover sessions and starts the timers. From then on socket events go to
 * m_connections and what is read goes to m_commands, while closes pass through m_connections to
 * m_live. stop() does its work only after listening has begun, which m_running records.
 */
#include "server/AccountServer.h"

#include "server/AccountCommands.h"
#include "server/BlockIndexer.h"
#include "server/BuildFileIndex.h"
#include "server/Clock.h"
#include "server/LoginService.h"
#include "server/Metrics.h"
#include "server/Replies.h"
#include "server/ServerLog.h"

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

}  // namespace

// Members are built in the order the header declares them, so m_store exists before the session
// store, the failure store and m_live that are given it. The settings parameter has been moved
// from by then: everything after the first initialiser must read m_settings.
AccountServer::AccountServer(ServerSettings settings, ServerLog& log, QObject* parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_log(log),
      m_sessionStore(m_store, m_settings.database.sessionKey),
      m_failures(m_store),
      m_socket(nullptr, &m_sessions),
      m_database(m_store, log),
      m_connections(m_socket, m_sessions, m_settings.limits, log),
      m_live(m_store, m_sessionStore, m_settings, log) {
    // The indexes of the different builds share this pool, so no more than two of its tasks run at
    // once however many builds there are.
    m_scanPool.setMaxThreadCount(2);
    const ServerLimits& l = m_settings.limits;

    m_socket.setOption(0);
    m_socket.setCrypt(true);
    m_socket.setCompress(true);
    TCSocketLimits limits;
    // The launcher's commands are a few hundred bytes; nothing it sends comes near these.
    limits.frames.maxFrameLength = l.maxMessageBytes;
    // Room for one message of the greatest length together with its frame header. Widening to
    // qint64 before the addition keeps a limit near the top of a 32-bit int from overflowing.
    limits.frames.maxReceiveBuffer = qint64(l.maxMessageBytes) + transport::kFrameHeaderSize;
    // Compression is on, so a short frame can unpack to a far longer one; the unpacked size is
    // held to the same bound as the frame itself.
    limits.frames.maxInflatedSize = l.maxMessageBytes;
    limits.listenBacklog = l.listenBacklog;
    m_socket.setLimits(limits);
    // TLS depends on the certificate setting alone: with none, the port is opened without it, and
    // the listening line in the log leaves out "with TLS".
    if (!m_settings.tlsCertificate.isEmpty()) {
        TCSocketTls tls;
        tls.on = true;
        tls.certificateFile = m_settings.tlsCertificate;
        tls.keyFile = m_settings.tlsKey;
        m_socket.setTls(tls);
    }
    // PROXY headers are configured only when the settings name the peers to take them from; with
    // an empty list the socket keeps its default.
    if (!m_settings.proxyProtocolFrom.isEmpty()) {
        TCSocketProxyProtocol proxy;
        proxy.trustedPeers = m_settings.proxyProtocolFrom;
        // The header is the first thing a balancer sends: it gets no longer than a login would.
        proxy.headerTimeoutMs = l.idleTimeoutS * 1000;
        m_socket.setProxyProtocol(proxy);
    }

    LoginThrottle::Rules rules;
    rules.limit = l.failedLoginLimit;
    // The cast comes before the multiplication on purpose: a window of 2,592,000 s (30 days) is
    // 2,592,000,000 ms, more than a 32-bit int holds. The pause and the memory bound below are
    // widened for the same reason.
    rules.windowMs = qint64(l.failedLoginWindowS) * 1000;
    rules.pauseMs = qint64(l.failedLoginPauseS) * 1000;
    rules.loginLimit = l.failedLoginAccountLimit;
    rules.maxBytes = qint64(l.failedLoginMemoryKiB) * 1024;
    // Made here and not in the initialiser list because the rules must be filled in first, and
    // before m_commands, which takes a reference to it.
    m_logins = std::make_unique<LoginService>(m_store, m_failures, rules, m_settings.hashThreads, m_settings.hashCost, this);

    // Must exist before the loop below, which connects the scans to it. A finished scan hands its
    // file list to check(), and the outcome comes back through reported() as a log line.
    m_blockIndexer = new BlockIndexer(m_settings.blockIndexMinSize, this);
    connect(m_blockIndexer, &BlockIndexer::reported, this, [this](const QString& build, const IndexReport& r) {
        if (r.outcome == IndexOutcome::Written)
            m_log.write(QStringLiteral("build %1: block index of %2 %3").arg(build, r.file.shown, r.detail));
        else
            m_log.write(QStringLiteral("build %1: no block index of %2: %3").arg(build, r.file.shown, r.detail));
    });
    for (const BuildSettings& b : std::as_const(m_settings.builds)) {
        // A placeholder build gets no index, so fileIndex() returns null for it.
        if (b.placeholder)
            continue;
        auto* index = new BuildFileIndex(fileListSource(b), m_scanPool, this);
        // The lambdas below keep their own copy of the name, as they run long after this turn of
        // the loop is over.
        const QString name = b.record.Name;
        connect(index, &BuildFileIndex::scanned, m_blockIndexer,
                [this, name](const QList<PublishedFile>& files) { m_blockIndexer->check(name, files); });
        connect(index, &BuildFileIndex::skipped, this, [this, name](const QStringList& entries) {
            for (const QString& e : entries)
                m_log.write(QStringLiteral("build %1: not listed: %2").arg(name, ServerLog::peerText(e, 300)));
        });
        // Every request of a peer may rescan, and so fail again: a peer can cause these lines.
        connect(index, &BuildFileIndex::failed, this, [this, name](const QString& reason) {
            m_log.writeLimited(QStringLiteral("file list faults"),
                               QStringLiteral("build %1: no file list: %2").arg(name, reason));
        });
        m_indexes[name] = index;
    }
    // Comes after the parts it is given by reference. Its member is also declared after theirs, so
    // it is destroyed before them.
    m_commands = std::make_unique<AccountCommands>(m_settings, m_connections, m_live, *m_logins, m_database,
                                                   m_indexes, m_log);

    connect(&m_socket, &TCSocket::OnListenStart, this, &AccountServer::onListening);
    connect(&m_socket, &TCSocket::OnStarted, this, &AccountServer::onStarted);
    connect(&m_socket, &TCSocket::OnIncoming, this,
            [this](TSocketHandle handle, const QString& address, bool addressToCome) {
                m_connections.arrived(handle, address, addressToCome);
            });
    connect(&m_socket, &TCSocket::OnHandshakeStart, this,
            [this](TSocketHandle handle) { m_connections.handshakeStarted(handle); });
    connect(&m_socket, &TCSocket::OnAccept, this, [this](TSocketHandle handle) { m_connections.accepted(handle); });
    connect(&m_socket, &TCSocket::OnRead, this,
            [this](TSocketHandle handle, const QByteArray& value, const QByteArray& value2) {
                m_commands->read(handle, value, value2);
            });
    connect(&m_socket, &TCSocket::OnClose, this, &AccountServer::onClose);
    connect(&m_socket, &TCSocket::OnChangeLog, this, &AccountServer::onTrace);

    // Fine enough for the shortest time-out a test sets, cheap enough for a few hundred peers.
    m_idleTimer.setInterval(250);
    connect(&m_idleTimer, &QTimer::timeout, this, &AccountServer::sweep);
    m_onlineTimer.setInterval(m_settings.onlineIntervalS * 1000);
    connect(&m_onlineTimer, &QTimer::timeout, this, &AccountServer::tellOnline);
}

// stop() runs first, while the socket's signals still reach this object. They are then cut because
// m_connections and m_live are destroyed before m_socket, and a signal from the dying socket would
// otherwise run a handler on members that are gone.
AccountServer::~AccountServer() {
    stop();
    disconnect(&m_socket, nullptr, this, nullptr);
    // The indexes are children, deleted by the QObject base after the members, so scans still
    // running must end before any of this is taken down.
    m_scanPool.waitForDone();
}

// Returning without failed() does not yet mean success: the outcome of setActive() is reported by
// onListening() or onStarted().
void AccountServer::start() {
    if (auto opened = m_store.open(m_settings.database); !opened) {
        emit failed(opened.error());
        return;
    }
    if (const platform::Status metrics = serveMetrics(); !metrics) {
        emit failed(metrics.error());
        return;
    }
    m_socket.setIP(m_settings.listenAddress);
    m_socket.setPort(m_settings.listenPort);
    // onTrace() fills this while the socket tries to listen; clearing it keeps the reason of an
    // earlier attempt out of a new failure's message.
    m_listenFailure.clear();
    m_socket.setActive(true);
}

// A negative port turns the metrics off, which counts as success and leaves m_metrics null. Port 0
// is not negative and goes on to listen.
platform::Status AccountServer::serveMetrics() {
    if (m_settings.metricsPort < 0)
        return {};
    m_metrics = new Metrics(this);
    m_connections.setMetrics(m_metrics);
    m_commands->setMetrics(m_metrics);
    m_metrics->gauge(QStringLiteral("tidewrack_connections_open"), QStringLiteral("Connections open now."),
                     [this] { return double(m_connections.size()); });
    // Turns a test on a connection into a gauge that counts afresh each time it is read. The inner
    // lambda copies the function pointer because it outlives this function; the tests passed in
    // must therefore capture nothing.
    const auto countConnections = [this](bool (*matches)(const Connection&)) {
        return [this, matches] { return double(m_connections.count(matches)); };
    };
    // The tests of this gauge and the next three are written so that neighbours do not overlap: a
    // connection that is arriving but not silent counts as in its handshake, and not as one that
    // has yet to log in. Change one test and its neighbour has to follow.
    m_metrics->gauge(QStringLiteral("tidewrack_connections_awaiting_hello"),
                     QStringLiteral("Connections to the TLS port whose ClientHello has not arrived whole."),
                     countConnections([](const Connection& c) { return c.silent; }));
    m_metrics->gauge(QStringLiteral("tidewrack_connections_in_handshake"),
                     QStringLiteral("Connections in their TLS handshake or waiting for their PROXY header."),
                     countConnections([](const Connection& c) { return c.arriving && !c.silent; }));
    m_metrics->gauge(QStringLiteral("tidewrack_connections_not_logged_in"),
                     QStringLiteral("Connections accepted that have not logged in."),
                     countConnections([](const Connection& c) { return !c.arriving && !c.loggedIn(); }));
    m_metrics->gauge(QStringLiteral("tidewrack_connections_logged_in"), QStringLiteral("Connections logged in."),
                     countConnections([](const Connection& c) { return c.loggedIn(); }));
    m_metrics->gauge(QStringLiteral("tidewrack_password_checks_queued"),
                     QStringLiteral("Password checks waiting for a thread or running."),
                     [this] { return double(m_logins->pending()); });
    m_metrics->gauge(QStringLiteral("tidewrack_sessions_live"),
                     QStringLiteral("Live sessions in the database, of every instance."),
                     [this] { return double(m_live.live()); });
    m_metrics->gauge(QStringLiteral("tidewrack_database_up"),
                     QStringLiteral("1 while the database answers, 0 while it is lost."),
                     [this] { return m_store.available() ? 1.0 : 0.0; });
    // These totals are kept elsewhere and copied in just before a scrape. The pauses of the
    // account socket and those m_metrics counts make one figure: 3 and 1 show as 4.
    m_metrics->beforeScrape = [this] {
        m_metrics->set(QStringLiteral("tidewrack_database_errors_total"), m_store.errorCount());
        m_metrics->set(QStringLiteral("tidewrack_accept_pauses_total"),
                       m_socket.AcceptPauses() + m_metrics->acceptPauses());
    };
    // Listening comes last, so that the first scrape already finds the figures registered.
    if (const platform::Status listening = m_metrics->listen(m_settings.metricsAddress, m_settings.metricsPort);
        !listening) {
        return platform::fail(QStringLiteral("cannot serve the metrics on %1:%2: %3")
                                  .arg(m_settings.metricsAddress)
                                  .arg(m_settings.metricsPort)
                                  .arg(listening.error()));
    }
    m_log.write(QStringLiteral("metrics on http://%1:%2/metrics").arg(m_settings.metricsAddress).arg(m_metrics->port()));
    return {};
}

void AccountServer::onListening() {
    m_running = true;
    // The name has to be settled before removeInstance(), which picks the sessions to remove by
    // it. If that removal fails it is only logged, and the server goes on listening.
    if (m_settings.instance.isEmpty())
        m_settings.instance = defaultInstanceName(m_settings.configDir);
    // Sessions a previous run of this instance could not end (it was killed) are not live.
    if (auto s = m_sessionStore.removeInstance(m_settings.instance); !s)
        m_log.write(s.error());
    for (auto& [name, index] : m_indexes)
        index->prime();
    m_idleTimer.start();
    m_onlineTimer.start();
    m_log.write(QStringLiteral("listening on %1:%2%3 as %4")
                    .arg(address())
                    .arg(port())
                    .arg(m_socket.Tls().on ? QStringLiteral(" with TLS") : QString())
                    .arg(m_settings.instance));
    emit listening(address(), port());
}

// Reports only failure; success is announced by onListening(). The reason is the one onTrace()
// took from the socket's trace, so that line has to arrive before this runs.
void AccountServer::onStarted() {
    if (!m_socket.Active()) {
        emit failed(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(m_settings.listenAddress)
                        .arg(m_settings.listenPort)
                        .arg(m_listenFailure.isEmpty() ? QStringLiteral("unknown reason") : m_listenFailure));
    }
}

// Does nothing unless the server is listening, so the destructor may call it again after an
// explicit stop.
void AccountServer::stop() {
    if (!m_running)
        return;
    m_running = false;
    m_logins->stop();
    m_idleTimer.stop();
    m_onlineTimer.stop();
    // Needs the connections still in place, so it comes before the socket is made inactive.
    m_live.stop(m_connections, m_store.shared());
    m_socket.setActive(false);
    m_log.write(QStringLiteral("stopped"));
}

QString AccountServer::address() const {
    return m_socket.IP();
}

int AccountServer::port() const {
    return m_socket.Port();
}

// Null for an unknown name. The index stays owned by this object; callers must not delete it.
BuildFileIndex* AccountServer::fileIndex(const QString& buildName) const {
    const auto it = m_indexes.find(buildName);
    return it == m_indexes.end() ? nullptr : it->second;
}

const LoginThrottle& AccountServer::throttle() const {
    return m_logins->throttle();
}

void AccountServer::onTrace(const QString& line) {
    // The prefix is 15 characters and a space follows it, so "Listen failed : address in use"
    // leaves "address in use". The line is still logged below.
    if (line.startsWith(QLatin1String("Listen failed :")))
        m_listenFailure = line.mid(16);
    // Limited already where it is written: one line per pause would say nothing more.
    if (line.startsWith(QLatin1String("Accept failed :")))
        m_log.write(QStringLiteral("transport: ") + line);
    else if (worthLogging(line))
        m_log.writeLimited(QStringLiteral("transport lines"), QStringLiteral("transport: ") + line);
}

// m_live hears of a close only when m_connections gives back a connection for the handle.
void AccountServer::onClose(TSocketHandle handle) {
    if (const auto closed = m_connections.closed(handle))
        m_live.closed(*closed);
}

// One timer serves two paces: idle connections are checked on each tick, the rest once 5000 ms
// have passed. With the last expiry at 10000, a tick at 14900 skips that part and one at 15150
// runs it and becomes the new mark.
void AccountServer::sweep() {
    const qint64 now = clock::nowMs();
    if (now - m_lastExpiryMs >= kThrottleExpiryMs) {
        m_lastExpiryMs = now;
        m_logins->throttle().expire(now);
        // The counts in memory are expired even while the database is lost; the stored ones wait
        // until it is available. A failed removal is ignored, since a later round tries again.
        if (m_store.available())
            (void)m_failures.removeOld(m_logins->throttle().rules().windowMs, now);
        // Outside the availability test, so that it also runs while the database is lost.
        m_database.check();
    }
    m_connections.dropIdle(now);
}

void AccountServer::tellOnline() {
    // Goes before the count, so that expired sessions are removed before online() supplies the
    // figures sent out.
    m_live.removeExpired();
    m_connections.sendToListed(replies::serverOnline(m_settings.builds, m_live.online()));
}

}  // namespace server
