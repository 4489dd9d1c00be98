#include "transport/TCSocket.h"

#include "transport/HostLookup.h"
#include "transport/SocketSession.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QMetaMethod>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>

using namespace transport;

namespace {

// What Qt may read ahead of us from the system: enough for a few reads. While a handler holds the
// delivery of a connection, reading stops at this and TCP's flow control holds the peer back.
constexpr qint64 kSocketBufferBytes = 4 * kReadChunkSize;

// A closed socket gets this long to send what is still queued before it is dropped.
constexpr int kCloseFlushMs = 2000;

bool isAnyAddressName(const QString& ip) {
    static const QStringList names{QStringLiteral("INADDR_ANY"), QStringLiteral("ANY_ADDR"), QStringLiteral("ADDR_ANY"),
                                   QStringLiteral("ADDR ANY"),   QStringLiteral("ANY ADDR"), QStringLiteral("ANY")};
    return ip.isEmpty() || names.contains(ip);
}

bool onlyDigitsAndDots(const QString& text) {
    for (const QChar c : text) {
        if (!c.isDigit() && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

// Four decimal numbers of 0-255 joined by dots; the system parsers also take shorthand and octal.
bool parseDottedIPv4(const QString& text, QHostAddress& address) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 value = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        bool ok = false;
        const uint n = part.toUInt(&ok, 10);
        if (!ok || n > 255 || !part.at(0).isDigit())
            return false;
        value = (value << 8) | n;
    }
    address.setAddress(value);
    return true;
}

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

// Handlers may throw; what they throw must not unwind into the event loop.
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

QString num(qint64 n) {
    return QString::number(n);
}

}  // namespace

struct TCSocket::Event {
    enum Kind { Connect, Started, Accept, KeyAccept, Read, Fatal };
    Kind kind;
    QByteArray value;
    QByteArray value2;
    QString trace;
};

// One open stream: its socket, the seed it still waits for, and the events read but not yet
// delivered. Events of a connection go out strictly in this queue's order.
struct TCSocket::Connection {
    TSocketHandle handle = 0;
    QPointer<QTcpSocket> socket;
    QString peerAddress;
    int peerPort = 0;
    int localPort = 0;
    TSeedState seed;
    std::deque<Event> queue;
    bool delivering = false;  // a handler of this connection is running (perhaps in a nested loop)
    bool peerClosed = false;
    bool peerError = false;
    bool closing = false;  // a bound was broken: read nothing more, close after what is queued
};

TCSocket::TCSocket(QObject* parent, TSocketSessionList* sessions)
    : QObject(parent), m_sessions(sessions ? sessions : &TSocketSessionList::global()) {
    m_lookup = new THostLookup(this);
    connect(m_lookup, &THostLookup::finished, this, &TCSocket::beginPasses);
    m_attemptTimer = new QTimer(this);
    m_attemptTimer->setSingleShot(true);
    connect(m_attemptTimer, &QTimer::timeout, this, [this] { attemptFailed(m_attemptSerial); });
    connect(m_sessions, &TSocketSessionList::countChanged, this, [this](int count) { emit OnChange(count); });
}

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
    if (m_server)
        m_server->close();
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

QList<TSocketHandle> TCSocket::Connections() const {
    QList<TSocketHandle> handles;
    for (const auto& [handle, c] : m_connections)
        handles.append(handle);
    return handles;
}

void TCSocket::setActive(bool active) {
    if (active) {
        if (m_active)
            return;
        m_active = true;
        // The start runs from the event loop, never inside the caller's write of Active.
        const quint64 generation = ++m_startGeneration;
        QMetaObject::invokeMethod(
            this, [this, generation] { runStart(generation); }, Qt::QueuedConnection);
        return;
    }
    // Taken first, so that a handler of the OnClose below may start the component again.
    m_active = false;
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
    const auto current = [&] { return self && generation == m_startGeneration; };
    guarded([&] { emit OnStart(this); });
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
    if (m_option & 1)
        startClient();
    else
        startServer(generation);
}

void TCSocket::startClient() {
    m_failedAttempts = 0;
    if (onlyDigitsAndDots(m_ip))
        beginPasses({m_ip});
    else
        m_lookup->start(m_ip, m_dnsServer, m_limits.lookupTimeoutMs);
}

void TCSocket::beginPasses(const QStringList& entries) {
    m_entries = entries;
    m_entryIndex = 0;
    m_attemptsThisPass = 0;
    tryNext();
}

void TCSocket::tryNext() {
    while (m_entryIndex < m_entries.size()) {
        const QString entry = m_entries.at(m_entryIndex++);
        if (entry.isEmpty())
            continue;
        ++m_attemptsThisPass;
        QHostAddress address;
        // Only an address is remembered: a failed lookup's "Error" kept as IP would make every
        // later start look up "Error" instead of the server's name.
        if (!parseDottedIPv4(entry, address) || m_port <= 0 || m_port > 65535) {
            ++m_failedAttempts;
            continue;
        }
        m_ip = entry;
        if (address == QHostAddress(QHostAddress::AnyIPv4)) {
            // The unspecified address names no server (Linux would quietly take it as this host).
            ++m_failedAttempts;
            continue;
        }
        connectAttempt(address);
        return;
    }
    endPass();
}

void TCSocket::endPass() {
    if (m_attemptsThisPass == 0)
        ++m_failedAttempts;
    const quint64 generation = m_startGeneration;
    const QPointer<TCSocket> self(this);
    Log(QStringLiteral("Server not found ") + num(m_entries.size()));
    if (!self || generation != m_startGeneration)
        return;
    if (m_failedAttempts >= kConnectAttemptLimit) {
        Log(QStringLiteral("Error Connection"));
        if (!self || generation != m_startGeneration)
            return;
        guarded([&] { emit OnErrorConnect(QStringLiteral("Error Connection")); });
        if (!self || generation != m_startGeneration)
            return;
        startFailed();
        return;
    }
    m_entryIndex = 0;
    m_attemptsThisPass = 0;
    tryNext();
}

void TCSocket::connectAttempt(const QHostAddress& address) {
    auto* socket = new QTcpSocket(this);
    // The account server is reached directly, never through a proxy the environment configures.
    socket->setProxy(QNetworkProxy::NoProxy);
    m_attempt = socket;
    const quint64 serial = ++m_attemptSerial;
    connect(socket, &QTcpSocket::connected, this, [this, serial] { attemptConnected(serial); });
    // Queued: a connect that fails at once must not recurse into the next attempt from inside Qt.
    connect(
        socket, &QAbstractSocket::errorOccurred, this, [this, serial] { attemptFailed(serial); }, Qt::QueuedConnection);
    m_attemptTimer->start(m_limits.connectTimeoutMs);
    socket->connectToHost(address, quint16(m_port));
}

void TCSocket::releaseAttempt() {
    m_attemptTimer->stop();
    ++m_attemptSerial;
    if (QTcpSocket* socket = m_attempt) {
        m_attempt = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void TCSocket::attemptFailed(quint64 serial) {
    if (serial != m_attemptSerial || !m_attempt)
        return;
    releaseAttempt();
    ++m_failedAttempts;
    tryNext();
}

void TCSocket::attemptConnected(quint64 serial) {
    if (serial != m_attemptSerial || !m_attempt)
        return;
    m_attemptTimer->stop();
    QTcpSocket* socket = m_attempt;
    m_attempt = nullptr;
    socket->disconnect(this);

    const TSocketHandle handle = NewSocketHandle();
    auto c = std::make_unique<Connection>();
    c->handle = handle;
    c->socket = socket;
    c->peerAddress = socket->peerAddress().toString();
    c->peerPort = socket->peerPort();
    c->localPort = socket->localPort();
    // The listening side sends its seed only when its cipher is on; ours must be on as well.
    c->seed.expected = m_crypt;
    const int peerPort = c->peerPort;
    const int localPort = c->localPort;
    const QString peerAddress = c->peerAddress;
    c->queue.push_back({Event::Connect, {}, {}, {}});
    c->queue.push_back({Event::Started, {}, {}, {}});
    m_connections[handle] = std::move(c);
    m_servSock = handle;
    watch(handle, socket);

    const TKeySet keys = DeriveKeys(peerPort, localPort, 0);
    m_sessions->Add(handle, BuildOutKeyText(0, peerPort, localPort), keys.CryptIn, keys.CryptOut, keys.CryptInC,
                    keys.CryptOutC, 1, m_option, m_sockType, false, false, peerAddress);
    traceConnected(localPort);
    pump(handle);
}

void TCSocket::traceConnected(int localPort) {
    Log(QStringLiteral("Connected to IP : ") + m_ip);
    Log(QStringLiteral("        on port : ") + num(m_port));
    Log(QStringLiteral("     local port : ") + num(localPort));
}

void TCSocket::startFailed() {
    m_active = false;
    if (m_servSock) {
        m_sessions->DeleteSocket(m_servSock);
        m_servSock = 0;
    }
    guarded([&] { emit OnStarted(this); });
}

void TCSocket::startServer(quint64 generation) {
    const QPointer<TCSocket> self(this);
    Log(QStringLiteral("Bind IP : ") + m_ip);
    Log(QStringLiteral("Listen Port : ") + num(m_port));
    if (!self || generation != m_startGeneration)
        return;
    QHostAddress address;
    const bool parsed = parseDottedIPv4(m_ip, address);
    auto* server = new QTcpServer(this);
    server->setProxy(QNetworkProxy::NoProxy);
    if (!parsed || m_port < 0 || m_port > 65535 || !server->listen(address, quint16(m_port))) {
        // A server that cannot listen says so: it would otherwise wait for connections forever.
        Log(QStringLiteral("Listen failed : ") + (parsed ? server->errorString() : QStringLiteral("bad address")));
        delete server;
        if (self && generation == m_startGeneration)
            startFailed();
        return;
    }
    if (m_port == 0)
        m_port = server->serverPort();  // a free port was asked for: tell which
    m_server = server;
    m_servSock = NewSocketHandle();
    m_sessions->Add(m_servSock, BuildOutKeyText(0, 0, server->serverPort()), {}, {}, {}, {}, 1, m_option, m_sockType,
                    false, false, QString());
    connect(server, &QTcpServer::newConnection, this, &TCSocket::acceptPending);
    // No accept may come between the start's own events, even if their handlers spin the loop.
    server->pauseAccepting();
    guarded([&] { emit OnListenStart(); });
    if (!self || generation != m_startGeneration)
        return;
    guarded([&] { emit OnStarted(this); });
    if (self && m_server == server)
        server->resumeAccepting();
}

void TCSocket::acceptPending() {
    const QPointer<TCSocket> self(this);
    while (self && m_server && m_server->hasPendingConnections())
        acceptOne(m_server->nextPendingConnection());
}

void TCSocket::acceptOne(QTcpSocket* socket) {
    socket->setParent(this);
    const TSocketHandle handle = NewSocketHandle();
    const int peerPort = socket->peerPort();
    const int localPort = socket->localPort();
    const QString peerAddress = socket->peerAddress().toString();
    const int selector = SeedSelector(peerPort);

    auto c = std::make_unique<Connection>();
    c->handle = handle;
    c->socket = socket;
    c->peerAddress = peerAddress;
    c->peerPort = peerPort;
    c->localPort = localPort;
    c->queue.push_back({Event::Accept, {}, {}, {}});
    m_connections[handle] = std::move(c);
    watch(handle, socket);

    const TKeySet keys = DeriveKeys(peerPort, localPort, selector);
    m_sessions->Add(handle, BuildOutKeyText(0, peerPort, localPort), keys.CryptIn, keys.CryptOut, keys.CryptInC,
                    keys.CryptOutC, selector, -1, -1, false, false, peerAddress);
    Log(QStringLiteral("Accept socket port : ") + num(handle));
    Log(QStringLiteral("    Remote Address : ") + peerAddress);
    Log(QStringLiteral("              port : ") + num(peerPort));
    Log(QStringLiteral("              port : ") + num(localPort));
    if (m_crypt)
        SendAnsi(BuildSeedPacket(peerPort, selector), handle, 1, true, true, true);
    pump(handle);
}

void TCSocket::watch(TSocketHandle handle, QTcpSocket* socket) {
    socket->setReadBufferSize(kSocketBufferBytes);
    connect(socket, &QIODevice::readyRead, this, [this, handle] { pump(handle); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, handle] {
        if (Connection* c = connection(handle)) {
            c->peerClosed = true;
            pump(handle);
        }
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, handle](QAbstractSocket::SocketError error) {
        Connection* c = connection(handle);
        if (!c)
            return;
        // Qt reports a peer's orderly close and its reset alike as RemoteHostClosedError; any
        // other error on an open connection is the closing "with an error".
        if (error != QAbstractSocket::RemoteHostClosedError)
            c->peerError = true;
        if (c->socket && c->socket->state() == QAbstractSocket::UnconnectedState) {
            c->peerClosed = true;
            pump(handle);
        }
    });
}

TCSocket::Connection* TCSocket::connection(TSocketHandle handle) const {
    const auto it = m_connections.find(handle);
    return it == m_connections.end() ? nullptr : it->second.get();
}

// Delivers the connection's events one at a time, reading the next chunk only once everything
// before it has been delivered. A handler that spins the event loop finds `delivering` set: new
// bytes then wait in the socket and its events queue behind the current one, so order holds.
void TCSocket::pump(TSocketHandle handle) {
    Connection* c = connection(handle);
    if (!c || c->delivering)
        return;
    c->delivering = true;
    const QPointer<TCSocket> self(this);
    for (;;) {
        c = connection(handle);
        if (!c)
            return;  // closed by a handler: nothing more for this session
        if (!c->queue.empty()) {
            Event event = std::move(c->queue.front());
            c->queue.pop_front();
            dispatch(handle, event);
            if (!self)
                return;
            continue;
        }
        if (!c->closing && c->socket && c->socket->bytesAvailable() > 0) {
            readChunk(handle);
            if (!self)
                return;
            continue;
        }
        c->delivering = false;
        if (c->peerClosed && !c->closing)
            closeByPeer(handle);
        return;
    }
}

void TCSocket::readChunk(TSocketHandle handle) {
    Connection* c = connection(handle);
    const QByteArray chunk = c->socket->read(kReadChunkSize);
    if (chunk.isEmpty()) {
        // Bytes announced but none readable: the socket is failing; what it held is lost.
        c->closing = true;
        c->queue.push_back({Event::Fatal, {}, {}, QStringLiteral("Read failed : ") + c->socket->errorString()});
        return;
    }
    // Traces are written after the connection is no longer touched: their handlers may close it.
    QStringList traces;
    const bool tracing = isTracing();
    if (tracing) {
        traces << QStringLiteral("Recieve from address : ") + c->peerAddress
               << QStringLiteral("   receive socket = ") + num(handle)
               << QStringLiteral("   Msg = ") + TraceDump(chunk) + QStringLiteral(" (") + TraceChars(chunk) +
                      QStringLiteral(")")
               << QStringLiteral("   Length = ") + num(chunk.size());
    }
    TChunk taken;
    const bool hasSession = m_sessions->UpdateSocket(handle, [&](TSocketSession& session) {
        taken = TakeChunk(session, c->seed, chunk, c->peerPort, m_limits.frames);
    });
    if (hasSession) {
        if (taken.seed) {
            if (tracing) {
                traces << QStringLiteral("Connected to IP : ") + m_ip
                       << QStringLiteral("        on port : ") + num(m_port)
                       << QStringLiteral("     local port : ") + num(c->localPort);
            }
            c->queue.push_back({Event::KeyAccept, {}, {}, {}});
        }
        if (taken.frames.unframed) {
            if (tracing)
                traces << QStringLiteral("lstr HEX = ") + TraceDump(taken.rest);
            c->queue.push_back({Event::Read, taken.rest, taken.rest, {}});
        }
        for (const QByteArray& payload : std::as_const(taken.frames.payloads)) {
            TResult<TDecoded> decoded = DecodeMessage(payload, taken.cryptIn, taken.cryptInC, m_crypt, m_compress,
                                                      m_limits.frames.maxInflatedSize);
            if (decoded) {
                c->queue.push_back({Event::Read, decoded->value, decoded->value2, {}});
            } else if (decoded.error() == TCodecError::DamagedStream) {
                // Only this frame is lost; the frames behind it are whole and still delivered.
                traces << QStringLiteral("Frame lost : ") + CodecErrorText(decoded.error());
            } else {
                c->closing = true;
                c->queue.push_back({Event::Fatal,
                                    {},
                                    {},
                                    QStringLiteral("Connection closed : ") + CodecErrorText(decoded.error()) +
                                        QStringLiteral(" ") + num(m_limits.frames.maxInflatedSize)});
                break;
            }
        }
        if (!c->closing && taken.frames.error != TCodecError::None) {
            c->closing = true;
            c->queue.push_back({Event::Fatal,
                                {},
                                {},
                                QStringLiteral("Connection closed : ") + CodecErrorText(taken.frames.error) +
                                    QStringLiteral(" ") + num(taken.frames.detail)});
        }
    }
    // Without a session the receive ends without delivering: its socket is being closed.
    for (const QString& line : std::as_const(traces))
        Log(line);
}

void TCSocket::dispatch(TSocketHandle handle, Event& event) {
    guarded([&] {
        switch (event.kind) {
            case Event::Connect:
                emit OnConnect(handle);
                break;
            case Event::Started:
                emit OnStarted(this);
                break;
            case Event::Accept:
                emit OnAccept(handle);
                break;
            case Event::KeyAccept:
                emit OnKeyAccept(handle);
                break;
            case Event::Read:
                emit OnRead(handle, event.value, event.value2);
                break;
            case Event::Fatal:
                Log(event.trace);
                FCloseSocket(handle);
                break;
        }
    });
}

void TCSocket::closeByPeer(TSocketHandle handle) {
    const Connection* c = connection(handle);
    if (!c)
        return;
    const bool withError = c->peerError;
    const QString address = c->peerAddress;
    if (withError) {
        Log(QStringLiteral("Close socket port : ") + num(handle));
        Log(QStringLiteral("   Address : ") + address);
    } else {
        Log(QStringLiteral(" Close socket port : ") + num(handle));
        Log(QStringLiteral("           Address : ") + address);
    }
    FCloseSocket(handle);
}

bool TCSocket::SendAnsiSelf(const QByteArray& value,
                            TSocketHandle socket,
                            int algtype,
                            bool nocrypt,
                            bool noCompress,
                            bool isAnsi,
                            bool isSelf) {
    const TSocketHandle handle = socket ? socket : m_servSock;
    const TSocketSession session = m_sessions->ItemOfSocket(handle);
    if (session.Socket == 0)
        return false;  // no session, no keys to encode with
    const QByteArray bytes = EncodeMessage(value, OutKeyFor(session, algtype), m_crypt && !nocrypt,
                                           m_compress && !noCompress, isAnsi, isSelf);
    if (isTracing())
        Log(QStringLiteral("Send HEX = ") + TraceDump(bytes));
    Connection* c = connection(handle);
    if (!c || !c->socket)
        return false;  // a listening socket carries no data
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

void TCSocket::FCloseSocket(TSocketHandle socket) {
    const auto it = m_connections.find(socket);
    const bool isListener = socket != 0 && socket == m_servSock && m_server;
    // A socket this component no longer holds was closed and announced already: once is enough.
    if (it == m_connections.end() && !isListener)
        return;
    if (m_option & 1)
        m_active = false;

    bool startedPending = false;
    if (it != m_connections.end()) {
        std::unique_ptr<Connection> c = std::move(it->second);
        m_connections.erase(it);
        for (const Event& e : c->queue)
            startedPending = startedPending || e.kind == Event::Started;
        if (QTcpSocket* s = c->socket) {
            s->disconnect(this);
            // Like a shutdown of the sending side: what was written still goes out, then it closes.
            connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
            s->disconnectFromHost();
            if (s->state() == QAbstractSocket::UnconnectedState) {
                s->deleteLater();
            } else {
                QTimer::singleShot(kCloseFlushMs, s, [s] {
                    s->abort();
                    s->deleteLater();
                });
            }
        }
    }
    if (isListener) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    if (socket == m_servSock)
        m_servSock = 0;
    m_sessions->DeleteSocket(socket);

    const QPointer<TCSocket> self(this);
    guarded([&] { emit OnClose(socket); });
    // The start ended with this connection; its OnStarted was still waiting behind OnConnect.
    if (self && startedPending)
        guarded([&] { emit OnStarted(this); });
}

void TCSocket::Log(const QString& value) {
    if (m_logStream)
        m_logStream->append(value + QStringLiteral("\r\n"));
    guarded([&] { emit OnChangeLog(value); });
}

bool TCSocket::isTracing() const {
    static const QMetaMethod changeLog = QMetaMethod::fromSignal(&TCSocket::OnChangeLog);
    return m_logStream != nullptr || isSignalConnected(changeLog);
}
