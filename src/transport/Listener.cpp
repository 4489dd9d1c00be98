#include "transport/Listener.h"

#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <QTcpServer>
#include <winsock2.h>
#else
#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Connections taken per wake-up: a flood gets its turn, then the rest of the loop gets its own.
constexpr int kAcceptsPerWake = 256;

#ifdef Q_OS_WIN
// Windows has no per-process descriptor limit to run into: Qt's server serves, handing over
// descriptors instead of sockets.
class DescriptorServer final : public QTcpServer {
public:
    explicit DescriptorServer(TListener* listener) : QTcpServer(listener), m_listener(listener) {}

protected:
    void incomingConnection(qintptr descriptor) override { emit m_listener->accepted(descriptor); }

private:
    TListener* m_listener;
};
#else
int openReserve() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// What accept() reports for a connection that went away, or a network fault of its own, before it
// was taken: the next one may be fine.
bool passes(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}
#endif

}  // namespace

TListener::TListener(QObject* parent) : QObject(parent) {
    m_reportTimer = new QTimer(this);
    m_reportTimer->setSingleShot(true);
    m_reportTimer->setInterval(kReportMs);
    connect(m_reportTimer, &QTimer::timeout, this, [this] {
        if (m_unreportedPauses > 0)
            report();
    });
}

TListener::~TListener() {
    close();
}

void TListener::report() {
    const qint64 pauses = m_unreportedPauses;
    const qint64 turnedAway = m_unreportedTurnedAway;
    m_unreportedPauses = 0;
    m_unreportedTurnedAway = 0;
    m_reportTimer->start();
    emit acceptPaused(pauses, turnedAway, m_why);
}

bool TListener::adopt(QTcpSocket* socket, qintptr descriptor) {
    if (socket->setSocketDescriptor(descriptor))
        return true;
#ifdef Q_OS_WIN
    ::closesocket(SOCKET(descriptor));
#else
    ::close(int(descriptor));
#endif
    return false;
}

#ifdef Q_OS_WIN

platform::Status TListener::listen(const QHostAddress& address, quint16 port, int backlog) {
    close();
    auto* server = new DescriptorServer(this);
    server->setListenBacklogSize(backlog);
    if (!server->listen(address, port)) {
        const QString why = server->errorString();
        delete server;
        return platform::fail(why);
    }
    m_server = server;
    m_port = server->serverPort();
    m_backlog = backlog;
    updateNotifier();
    return {};
}

void TListener::close() {
    delete m_server;
    m_server = nullptr;
}

bool TListener::isListening() const {
    return m_server != nullptr;
}

void TListener::updateNotifier() {
    if (!m_server)
        return;
    if (m_held)
        m_server->pauseAccepting();
    else
        m_server->resumeAccepting();
}

void TListener::acceptWaiting() {}
void TListener::starve(const QString&) {}

#else

platform::Status TListener::listen(const QHostAddress& address, quint16 port, int backlog) {
    close();
    bool isIPv4 = false;
    const quint32 ip = address.toIPv4Address(&isIPv4);
    if (!isIPv4)
        return platform::fail(QStringLiteral("not an IPv4 address"));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return platform::fail(QString::fromLocal8Bit(std::strerror(errno)));
    // A restarted server must not wait for the last run's connections to time out.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(ip);
    socklen_t length = sizeof sa;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
        // Taken before close(), which may set errno of its own.
        const QString why = errno == EADDRINUSE ? QStringLiteral("The bound address is already in use")
                                                : QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return platform::fail(why);
    }
    m_fd = fd;
    m_port = ntohs(sa.sin_port);
    m_backlog = backlog;
    m_reserve = openReserve();
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TListener::acceptWaiting);
    updateNotifier();
    return {};
}

void TListener::close() {
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_reserve >= 0)
        ::close(m_reserve);
    m_fd = -1;
    m_reserve = -1;
}

bool TListener::isListening() const {
    return m_fd >= 0;
}

void TListener::updateNotifier() {
    if (m_notifier)
        m_notifier->setEnabled(!m_held && !m_starved);
}

void TListener::acceptWaiting() {
    const QPointer<TListener> self(this);
    for (int i = 0; i < kAcceptsPerWake && self && m_fd >= 0 && !m_held; ++i) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            emit accepted(fd);
            continue;
        }
        if (passes(errno))
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // Out of descriptors (EMFILE, ENFILE) or memory: the same connection would fail again at
        // once, and the socket stays readable, so waiting is the only way that does not spin.
        starve(errno == EMFILE || errno == ENFILE ? QStringLiteral("out of file descriptors")
                                                  : QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
}

void TListener::starve(const QString& why) {
    m_why = why;
    m_starved = true;
    updateNotifier();
    ++m_pauses;
    ++m_unreportedPauses;
    if (m_reserve >= 0) {
        ::close(m_reserve);
        m_reserve = -1;
    }
    for (int i = 0; i < m_backlog; ++i) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (passes(errno))
                continue;
            break;
        }
        ::close(fd);
        ++m_unreportedTurnedAway;
    }
    // Taken by another part of the process meanwhile: then the next pause tries again.
    m_reserve = openReserve();
    if (!m_reportTimer->isActive())
        report();
    QTimer::singleShot(kPauseMs, this, [this] {
        m_starved = false;
        updateNotifier();
    });
}

#endif

void TListener::setHeld(bool held) {
    m_held = held;
    updateNotifier();
}
