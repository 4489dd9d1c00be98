#include "protocol/AccountConnection.h"

#include "platform/AnsiCodec.h"
#include "wire/Commands.h"

AccountConnection::AccountConnection(ControllerTimings timings, QObject* parent)
    : QObject(parent), m_timings(timings), m_client(new TCSocket(this)) {
    // The component as the window holds it: a client with cipher and compression on.
    m_client->setPort(20506);
    m_client->setOption(1);
    m_client->setCrypt(true);
    m_client->setCompress(true);
    m_client->setSockType(0);
    connect(m_client, &TCSocket::OnRead, this, &AccountConnection::onRead);
    connect(m_client, &TCSocket::OnErrorConnect, this, &AccountConnection::onErrorConnect);
    connect(m_client, &TCSocket::OnClose, this, &AccountConnection::onClose);
    connect(m_client, &TCSocket::OnChangeLog, this, &AccountConnection::transportLog);

    m_connectTimer.setInterval(m_timings.connectFirst);
    connect(&m_connectTimer, &QTimer::timeout, this, &AccountConnection::onConnectTimer);
    connect(&m_reloginTimer, &QTimer::timeout, this, &AccountConnection::reloginDue);
    m_pingTimer.setInterval(m_timings.ping);
    connect(&m_pingTimer, &QTimer::timeout, this, &AccountConnection::pingDue);
}

void AccountConnection::start(const QString& host, int port, const QString& dnsServer, const TCSocketTls& tls) {
    m_client->setIP(host);
    m_client->setPort(port);
    m_client->setDnsServer(dnsServer);
    m_client->setTls(tls);
    connect(m_client, &TCSocket::OnKeyAccept, this, &AccountConnection::onKeyAccept, Qt::UniqueConnection);
    armConnectTimer(m_timings.connectFirst);
}

void AccountConnection::armConnectTimer(int interval) {
    m_connectTimer.setInterval(interval);
    m_connectTimer.start();
}

void AccountConnection::send(const QString& text, int algtype) {
    if (m_socket == 0)
        return;
    m_client->SendAnsiSelf(platform::toAnsi(text), m_socket, algtype, false, false, true, true);
}

void AccountConnection::keepAlive(std::optional<int> reloginInterval) {
    m_reloginTimer.stop();
    if (!reloginInterval)
        return;
    // An interval of 0 (or less) leaves the session without relogin: a QTimer of 0 ms would fire
    // on every pass of the event loop.
    if (*reloginInterval > 0)
        m_reloginTimer.start(*reloginInterval);
    m_pingTimer.start(m_timings.ping);
}

void AccountConnection::stopKeepAlive() {
    m_reloginTimer.stop();
    m_pingTimer.stop();
}

void AccountConnection::onKeyAccept(TSocketHandle socket) {
    m_socket = socket;
    m_keyed = true;
    Q_EMIT connected();
}

void AccountConnection::onRead(TSocketHandle, const QByteArray& first, const QByteArray& second) {
    // Each packet arrives deciphered with both key pairs; only the "version" reply uses the first.
    const QString text = first.contains("version") ? platform::fromAnsi(first) : platform::fromAnsi(second);
    const QStringList f = commands::SplitFields(commands::kFieldSep, text);
    if (f.isEmpty())
        return;
    const QString& name = f.first();
    if (name == QLatin1String("version")) {
        Q_EMIT versionReceived(f);
    } else if (name == QLatin1String("auth")) {
        Q_EMIT authReceived(f);
    } else if (name == QLatin1String("serverlist")) {
        Q_EMIT serverListReceived(f);
    } else if (name == QLatin1String("filelist")) {
        Q_EMIT fileListReceived(f.mid(1));
    } else if (name == QLatin1String("joinserver") || name == QLatin1String("checkserver") ||
               name == QLatin1String("jserver") || name == QLatin1String("cserver")) {
        if (f.size() > 1)
            Q_EMIT consoleLineReceived(f.at(1));
    } else if (name == QLatin1String("pong")) {
        Q_EMIT reloginDue();
    } else if (name == QLatin1String("serveronline")) {
        Q_EMIT serverOnlineReceived(f);
    }
}

void AccountConnection::onClose(TSocketHandle socket) {
    // A socket closed with an error may be reported twice; the second report changes nothing.
    if (socket != 0 && socket == m_lastClosed)
        return;
    m_lastClosed = socket;
    if (!m_keyed) {
        // Closed before the seed: nothing of the account server answered (a balancer whose
        // instances are all down does exactly this). That is a connection that failed, not a
        // server that restarted, and counts as such for whoever limits the attempts.
        onErrorConnect(QStringLiteral("Error Connection"));
        return;
    }
    m_keyed = false;
    armConnectTimer(m_timings.connectAfterClose);
    m_pingTimer.stop();
    m_socket = 0;
    Q_EMIT connectionClosed();
}

void AccountConnection::onErrorConnect(const QString& text) {
    m_keyed = false;
    armConnectTimer(m_timings.connectAfterError);
    m_socket = 0;
    Q_EMIT connectionFailed(text);
}

void AccountConnection::onConnectTimer() {
    m_connectTimer.stop();
    Q_EMIT connecting();
    m_client->setActive(true);
    Q_EMIT activated();
}
