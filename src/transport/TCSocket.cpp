/*
 * Runs the life of a TCP component: settings, starting and stopping, sending, closing and tracing.
 * Setting Active only queues runStart, which goes on to the client or server procedure; open
 * connections then sit in m_connections, with their keys in the session list under the same
 * handle. SendAnsiSelf needs both entries, and FCloseSocket takes both away before it announces
 * the close. Handlers run in the middle of these steps and may stop, restart or delete the
 * component, so code that continues after an event checks a QPointer or the start generation
 * first.
 */
#include "transport/TCSocket.h"

#include "transport/private/HostLookup.h"
#include "transport/Listener.h"
#include "transport/SocketSession.h"
#include "transport/private/TCSocketPrivate.h"

#include <QHostInfo>
#include <QMetaMethod>
#include <QNetworkInterface>
#include <QTimer>

using namespace transport;
using tcsocket::num;

namespace {

// A closed socket gets this long to send what is still queued before it is dropped.
constexpr int kCloseFlushMs = 2000;

// The match is exact and case-sensitive: "ANY" and an empty text count, "any" does not and would
// go on as a host name.
bool isAnyAddressName(const QString& ip) {
    static const QStringList names{QStringLiteral("INADDR_ANY"), QStringLiteral("ANY_ADDR"), QStringLiteral("ADDR_ANY"),
                                   QStringLiteral("ADDR ANY"),   QStringLiteral("ANY ADDR"), QStringLiteral("ANY")};
    return ip.isEmpty() || names.contains(ip);
}

// Gives the first IPv4 address that is not loopback, else the first loopback one, else an empty
// text. It only feeds the start trace; nothing binds to it.
QString firstLocalIPv4() {
    QString loopback;
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        if (!a.isLoopback())
            return a.toString();
        if (loopback.isEmpty())
            loopback = a.toString();
    }
    return loopback;
}

}  // namespace

// With a shared list, OnChange reports the count of the whole list, so it also fires for sessions
// that other components add or delete.
TCSocket::TCSocket(QObject* parent, TSocketSessionList* sessions)
    : QObject(parent), m_sessions(sessions ? sessions : &TSocketSessionList::global()) {
    m_lookup = new THostLookup(this);
    connect(m_lookup, &THostLookup::finished, this, &TCSocket::beginPasses);
    m_attemptTimer = new QTimer(this);
    m_attemptTimer->setSingleShot(true);
    // The serial is read when the timer fires, not when it was armed. That is sound because
    // releaseAttempt and attemptConnected stop the timer before the attempt is given up or
    // adopted.
    connect(m_attemptTimer, &QTimer::timeout, this, [this] { attemptFailed(m_attemptSerial); });
    connect(m_sessions, &TSocketSessionList::countChanged, this, [this](int count) { emit OnChange(count); });
    connect(m_sessions, &TSocketSessionList::handlerFailed, this,
            [this](const QString& what) { traceHandlerFailure("OnChange", what); });
}

// The session list is disconnected first because each DeleteSocket below would otherwise come back
// as OnChange on a half-destroyed object.
TCSocket::~TCSocket() {
    // Nothing is announced from here: the owner is going away and its handlers with it.
    disconnect(m_sessions, nullptr, this, nullptr);
    m_lookup->abort();
    releaseAttempt();
    for (auto& [handle, c] : m_connections) {
        if (c->socket) {
            c->socket->disconnect(this);
            // Possibly inside this socket's own signal (a handler deleting us): let Qt finish it.
            c->socket->setParent(nullptr);
            c->socket->abort();
            c->socket->deleteLater();
        }
        m_sessions->DeleteSocket(handle);
    }
    if (m_listener)
        m_listener->close();
    if (m_servSock)
        m_sessions->DeleteSocket(m_servSock);
}

QString TCSocket::IP() const {
    return m_ip;
}
void TCSocket::setIP(const QString& ip) {
    m_ip = ip;
}
int TCSocket::Port() const {
    return m_port;
}
void TCSocket::setPort(int port) {
    m_port = port;
}
int TCSocket::Option() const {
    return m_option;
}
void TCSocket::setOption(int option) {
    m_option = option;
}
bool TCSocket::Crypt() const {
    return m_crypt;
}
void TCSocket::setCrypt(bool on) {
    m_crypt = on;
}
bool TCSocket::Compress() const {
    return m_compress;
}
void TCSocket::setCompress(bool on) {
    m_compress = on;
}
int TCSocket::SockType() const {
    return m_sockType;
}
void TCSocket::setSockType(int type) {
    m_sockType = type;
}
bool TCSocket::Active() const {
    return m_active;
}
// The pointer is kept and written on every trace line, so the text must outlive the component or
// be unset with nullptr first.
void TCSocket::setLogStream(QString* stream) {
    m_logStream = stream;
}
QString TCSocket::DnsServer() const {
    return m_dnsServer;
}
void TCSocket::setDnsServer(const QString& server) {
    m_dnsServer = server;
}
TSocketHandle TCSocket::ServSock() const {
    return m_servSock;
}
TCSocketLimits TCSocket::Limits() const {
    return m_limits;
}
void TCSocket::setLimits(const TCSocketLimits& limits) {
    m_limits = limits;
}
TSocketSessionList* TCSocket::Sessions() const {
    return m_sessions;
}

// A snapshot: callers can close sockets while walking it, although FCloseSocket erases from the
// map.
QList<TSocketHandle> TCSocket::Connections() const {
    QList<TSocketHandle> handles;
    for (const auto& [handle, c] : m_connections)
        handles.append(handle);
    return handles;
}

qint64 TCSocket::PendingBytes(TSocketHandle socket) const {
    const Connection* c = connection(socket);
    return c && c->socket ? c->socket->bytesToWrite() : 0;
}

void TCSocket::setActive(bool active) {
    if (active) {
        if (m_active)
            return;
        m_active = true;
        // The start runs from the event loop, never inside the caller's write of Active.
        const quint64 generation = ++m_startGeneration;
        // The captured number makes stale starts harmless. Setting Active true, false, true from
        // generation 0 queues starts 1 and 3; the first finds the generation at 3 and returns, so
        // one start runs.
        QMetaObject::invokeMethod(
            this, [this, generation] { runStart(generation); }, Qt::QueuedConnection);
        return;
    }
    // Taken first, so that a handler of the OnClose below may start the component again.
    m_active = false;
    // Invalidates a start still queued or under way; without it, its next check would pass and it
    // would go on connecting or listening.
    ++m_startGeneration;
    m_lookup->abort();
    releaseAttempt();
    const QPointer<TCSocket> self(this);
    for (const TSocketHandle handle : Connections()) {
        if (handle != m_servSock)
            FCloseSocket(handle);  // an accepted connection must not outlive its server
        if (!self)
            return;
    }
    if (m_servSock)
        FCloseSocket(m_servSock);
}

void TCSocket::runStart(quint64 generation) {
    if (generation != m_startGeneration || !m_active)
        return;
    const QPointer<TCSocket> self(this);
    // self is tested first because the generation is read through this, which a handler may have
    // deleted.
    const auto current = [&] { return self && generation == m_startGeneration; };
    guarded("OnStart", [&] { emit OnStart(this); });
    if (!current())
        return;
    Log(QStringLiteral("Init Socket"));
    Log(QStringLiteral(" hostname : ") + QHostInfo::localHostName());
    Log(QStringLiteral(" hostaddr : ") + firstLocalIPv4());
    if (!current())
        return;
    if (m_sockType != 0 && m_sockType != 1) {
        // Only stream sockets carry this protocol. Ends as a socket that cannot be created, but
        // inactive, so that a later start can run.
        Log(QStringLiteral("Unsupported socket type : ") + num(m_sockType));
        m_active = false;
        return;
    }
    if (isAnyAddressName(m_ip))
        m_ip = QStringLiteral("0.0.0.0");
    // Bit 0 alone decides: Option 3 connects, Option 2 listens.
    if (m_option & 1)
        startClient();
    else
        startServer(generation);
}

void TCSocket::traceConnected(int localPort) {
    Log(QStringLiteral("Connected to IP : ") + m_ip);
    Log(QStringLiteral("        on port : ") + num(m_port));
    Log(QStringLiteral("     local port : ") + num(localPort));
}

// m_active and m_servSock are cleared before OnStarted, so its handler can set Active again;
// setActive ignores true while the flag is still set. OnStarted therefore marks the end of a
// start, not its success.
void TCSocket::startFailed() {
    m_active = false;
    if (m_servSock) {
        m_sessions->DeleteSocket(m_servSock);
        m_servSock = 0;
    }
    guarded("OnStarted", [&] { emit OnStarted(this); });
}

bool TCSocket::SendAnsiSelf(const QByteArray& value,
                            TSocketHandle socket,
                            int algtype,
                            bool nocrypt,
                            bool noCompress,
                            bool isAnsi,
                            bool isSelf) {
    // The arguments nocrypt and noCompress can only switch off what the component has on; they
    // cannot enable a cipher or compression that Crypt or Compress leaves off.
    const TSocketHandle handle = socket ? socket : m_servSock;
    const TSocketSession session = m_sessions->ItemOfSocket(handle);
    if (session.Socket == 0)
        return false;  // no session, no keys to encode with
    const QByteArray bytes = EncodeMessage(value, OutKeyFor(session, algtype), m_crypt && !nocrypt,
                                           m_compress && !noCompress, isAnsi, isSelf);
    if (isTracing())
        Log(QStringLiteral("Send HEX = ") + TraceDump(bytes));
    // Looked up only after the trace, because a handler of OnChangeLog may have closed this
    // socket.
    Connection* c = connection(handle);
    if (!c || !c->socket)
        return false;  // a listening socket carries no data
    // Only queues the bytes, so true does not mean the peer received them; PendingBytes shows what
    // is left.
    c->socket->write(bytes);
    return true;
}

bool TCSocket::SendAnsi(const QByteArray& value,
                        TSocketHandle socket,
                        int algtype,
                        bool nocrypt,
                        bool noCompress,
                        bool /*isAnsi*/) {
    return SendAnsiSelf(value, socket, algtype, nocrypt, noCompress, false, false);
}

TCSocketTls TCSocket::Tls() const {
    return m_tls;
}

void TCSocket::setTls(const TCSocketTls& tls) {
    m_tls = tls;
}

TCSocketProxyProtocol TCSocket::ProxyProtocol() const {
    return m_proxy;
}

void TCSocket::setProxyProtocol(const TCSocketProxyProtocol& proxy) {
    m_proxy = proxy;
}

void TCSocket::FCloseSocket(TSocketHandle socket) {
    const auto it = m_connections.find(socket);
    const bool isListener = socket != 0 && socket == m_servSock && m_listener;
    // A socket this component no longer holds was closed and announced already: once is enough.
    if (it == m_connections.end() && !isListener)
        return;
    // A client has just this one connection, so losing it ends its activity; a server stays active
    // when an accepted connection closes.
    if (m_option & 1)
        m_active = false;

    bool startedPending = false;
    if (it != m_connections.end()) {
        // Out of the map before any handler runs, so a nested close of the same handle returns
        // early and OnClose is emitted once.
        std::unique_ptr<Connection> c = std::move(it->second);
        m_connections.erase(it);
        // The queue dies with c at the end of this block, so a waiting Started must be noticed
        // here.
        for (const Event& e : c->queue)
            startedPending = startedPending || e.kind == Event::Started;
        if (QTcpSocket* s = c->socket) {
            s->disconnect(this);
            // Like a shutdown of the sending side: what was written still goes out, then it closes.
            connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
            s->disconnectFromHost();
            // With nothing left to send, the socket can be closed already, and no flush timer is
            // needed.
            if (s->state() == QAbstractSocket::UnconnectedState) {
                s->deleteLater();
            } else {
                // The socket is the timer's context: if it disconnects and is deleted sooner, the
                // callback does not run.
                QTimer::singleShot(kCloseFlushMs, s, [s] {
                    s->abort();
                    s->deleteLater();
                });
            }
        }
    }
    if (isListener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    if (socket == m_servSock)
        m_servSock = 0;
    // Goes before OnClose, so a handler that tries to send on this handle finds no session and
    // gets false.
    m_sessions->DeleteSocket(socket);

    const QPointer<TCSocket> self(this);
    guarded("OnClose", [&] { emit OnClose(socket); });
    // The start ended with this connection; its OnStarted was still waiting behind OnConnect.
    if (self && startedPending)
        guarded("OnStarted", [&] { emit OnStarted(this); });
}

void TCSocket::Log(const QString& value) {
    if (m_logStream)
        m_logStream->append(value + QStringLiteral("\r\n"));
    guarded("OnChangeLog", [&] { emit OnChangeLog(value); });
}

// Failures of other events go through Log, which may make the OnChangeLog handler throw as well;
// that second failure arrives here under its own name and ends below, so the recursion stops after
// one level.
void TCSocket::traceHandlerFailure(const char* event, const QString& what) {
    const QString line = QStringLiteral("Handler failed : ") + QLatin1String(event) + QStringLiteral(" : ") + what;
    if (qstrcmp(event, "OnChangeLog") != 0) {
        Log(line);
        return;
    }
    // The trace handler itself failed: tracing this through it would fail again.
    if (m_logStream)
        m_logStream->append(line + QStringLiteral("\r\n"));
    qWarning("TCSocket: %s", qUtf8Printable(line));
}

// Lets SendAnsiSelf skip building the hex dump of a message when neither a log text nor an
// OnChangeLog handler would receive it.
bool TCSocket::isTracing() const {
    static const QMetaMethod changeLog = QMetaMethod::fromSignal(&TCSocket::OnChangeLog);
    return m_logStream != nullptr || isSignalConnected(changeLog);
}
