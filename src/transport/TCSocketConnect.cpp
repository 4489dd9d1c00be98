// The connect procedure: the host lookup, the passes over its addresses with one attempt at a
// time, and the provisional keys of the connection that succeeds (the seed replaces them later).
#include "transport/private/HostLookup.h"
#include "transport/SocketSession.h"
#include "transport/private/TCSocketPrivate.h"

#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTimer>

using namespace transport;
using tcsocket::num;

namespace {

// What the player reads when the server's certificate is not the one expected: the error page
// adds that the launcher will try again.
const QString kCertificateRefused = QStringLiteral("Сертификат сервера не прошёл проверку: соединение не защищено");
const QString kTlsFailed = QStringLiteral("Защищённое соединение с сервером не установлено");

QByteArray normalisedPin(const QString& pin) {
    QByteArray out;
    for (const QChar c : pin) {
        if (c.isLetterOrNumber())
            out.append(char(c.toLower().toLatin1()));
    }
    return out;
}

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
    m_tlsPeerName = m_ip;
    m_tlsFailure.clear();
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
        // A refused certificate is not a server that is down: the player is told which it was.
        const QString text = m_tlsFailure.isEmpty() ? QStringLiteral("Error Connection") : m_tlsFailure;
        Log(text);
        if (!self || generation != m_startGeneration)
            return;
        guarded("OnErrorConnect", [&] { emit OnErrorConnect(text); });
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
    QSslSocket* secured = m_tls.on ? new QSslSocket(this) : nullptr;
    QTcpSocket* socket = secured ? secured : new QTcpSocket(this);
    // The account server is reached directly, never through a proxy the environment configures.
    socket->setProxy(QNetworkProxy::NoProxy);
    m_attempt = socket;
    const quint64 serial = ++m_attemptSerial;
    // Queued: a connect that fails at once must not recurse into the next attempt from inside Qt.
    connect(
        socket, &QAbstractSocket::errorOccurred, this,
        [this, serial, secured] {
            // Reached, but no handshake: a server without TLS, or one that broke it off.
            if (secured && m_tlsFailure.isEmpty() && serial == m_attemptSerial && m_attemptReached)
                m_tlsFailure = kTlsFailed;
            attemptFailed(serial);
        },
        Qt::QueuedConnection);
    m_attemptTimer->start(m_limits.connectTimeoutMs);
    if (!secured) {
        connect(socket, &QTcpSocket::connected, this, [this, serial] { attemptConnected(serial); });
        socket->connectToHost(address, quint16(m_port));
        return;
    }
    m_attemptReached = false;
    connect(secured, &QAbstractSocket::connected, this,
            [this, serial] { m_attemptReached = serial == m_attemptSerial; });
    connect(secured, &QSslSocket::encrypted, this, [this, serial] { attemptSecured(serial); });
    connect(secured, &QSslSocket::sslErrors, this, [this, secured, serial](const QList<QSslError>& errors) {
        if (serial != m_attemptSerial)
            return;
        // A pinned certificate is trusted for itself: who signed it and what it names do not matter.
        if (!m_tls.pin.isEmpty() && pinMatches(secured->peerCertificate().toDer())) {
            secured->ignoreSslErrors();
            return;
        }
        QStringList why;
        for (const QSslError& e : errors)
            why.append(e.errorString());
        m_tlsFailure = kCertificateRefused;
        Log(QStringLiteral("Certificate refused : ") + why.join(QStringLiteral("; ")));
    });
    // The certificate must name the host the settings name, not the address the lookup gave.
    secured->connectToHostEncrypted(address.toString(), quint16(m_port), m_tlsPeerName);
}

bool TCSocket::pinMatches(const QByteArray& certificateDer) const {
    const QByteArray digest = QCryptographicHash::hash(certificateDer, QCryptographicHash::Sha256).toHex();
    return !certificateDer.isEmpty() && digest == normalisedPin(m_tls.pin);
}

// A secured attempt is connected once the handshake is done and, with a pin, the certificate is the
// pinned one even where the system's store vouches for another.
void TCSocket::attemptSecured(quint64 serial) {
    auto* secured = qobject_cast<QSslSocket*>(m_attempt.data());
    if (serial != m_attemptSerial || !secured)
        return;
    if (!m_tls.pin.isEmpty() && !pinMatches(secured->peerCertificate().toDer())) {
        m_tlsFailure = kCertificateRefused;
        Log(QStringLiteral("Certificate refused : not the pinned certificate"));
        releaseAttempt();
        ++m_failedAttempts;
        tryNext();
        return;
    }
    attemptConnected(serial);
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
