// The connect procedure: the host lookup, the passes over its addresses with one attempt at a
// time, and the provisional keys of the connection that succeeds (the seed replaces them later).
#include "transport/HostLookup.h"
#include "transport/SocketSession.h"
#include "transport/TCSocketPrivate.h"

#include <QNetworkProxy>
#include <QTimer>

using namespace transport;
using tcsocket::num;

namespace {

bool onlyDigitsAndDots(const QString& text) {
    for (const QChar c : text) {
        if (!c.isDigit() && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

}  // namespace

bool tcsocket::parseDottedIPv4(const QString& text, QHostAddress& address) {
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
        if (!tcsocket::parseDottedIPv4(entry, address) || m_port <= 0 || m_port > 65535) {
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
        guarded("OnErrorConnect", [&] { emit OnErrorConnect(QStringLiteral("Error Connection")); });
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
