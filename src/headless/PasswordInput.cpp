#include "headless/PasswordInput.h"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace headless {

namespace {

// One line of standard input without its line end; nothing when the input ended first.
std::optional<QString> readLine() {
    std::string line;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n')
        line.push_back(char(c));
    if (c == EOF && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
    // Overwrite the copy we are done with; the QString is the one that lives on.
    std::fill(line.begin(), line.end(), '\0');
    return text;
}

// Echo off on the terminal for as long as the object lives, whatever path leaves the function.
class EchoOff final {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (m_active)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

int handedOver = -1;  // the descriptor handOverPassword() made, until the exec

// An anonymous file in memory where the system has one, else a pipe (a password fits its buffer);
// either way closed on exec until the one exec that must inherit it.
int passwordDescriptor(const QByteArray& bytes) {
#ifdef Q_OS_LINUX
    const int fd = memfd_create("tidewrack-password", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += n;
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
#else
    int ends[2];
    if (::pipe(ends) != 0)
        return -1;
    const bool whole = ::write(ends[1], bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(ends[1]);
    if (!whole) {
        ::close(ends[0]);
        return -1;
    }
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    return ends[0];
#endif
}

}  // namespace

void handOverPassword(const QString& password) {
    if (password.isEmpty())
        return;
    QByteArray bytes = password.toUtf8();
    handedOver = passwordDescriptor(bytes);
    bytes.fill('\0');
    if (handedOver < 0)
        return;  // the new launcher asks for the password as at any start
    // From here until the exec no other child is started.
    ::fcntl(handedOver, F_SETFD, 0);
    qputenv(kPasswordFdVariable, QByteArray::number(handedOver));
}

void handOverFailed() {
    if (handedOver >= 0)
        ::close(handedOver);
    handedOver = -1;
    qunsetenv(kPasswordFdVariable);
}

std::optional<platform::Result<QString>> takeHandedOverPassword() {
    if (!qEnvironmentVariableIsSet(kPasswordFdVariable))
        return std::nullopt;
    bool number = false;
    const int fd = qEnvironmentVariable(kPasswordFdVariable).toInt(&number);
    qunsetenv(kPasswordFdVariable);
    const platform::Failure unreadable =
        platform::fail(QStringLiteral("Пароль, переданный обновлённому лаунчеру, не читается (%1).")
                           .arg(QLatin1String(kPasswordFdVariable)));
    // The standard streams are never the hand-over.
    if (!number || fd <= STDERR_FILENO || ::fcntl(fd, F_GETFD) < 0)
        return platform::Result<QString>(unreadable);
    QByteArray bytes;
    char buffer[256];
    ssize_t n;
    while (bytes.size() < 65536 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    std::fill(std::begin(buffer), std::end(buffer), '\0');
    ::close(fd);
    const QString password = QString::fromUtf8(bytes);
    bytes.fill('\0');
    if (password.isEmpty())
        return platform::Result<QString>(unreadable);
    return platform::Result<QString>(password);
}

platform::Result<QString> readPassword() {
    if (qEnvironmentVariableIsSet(kPasswordVariable)) {
        const QString password = qEnvironmentVariable(kPasswordVariable);
        qunsetenv(kPasswordVariable);
        if (password.isEmpty())
            return platform::fail(QStringLiteral("%1 is empty").arg(QLatin1String(kPasswordVariable)));
        return password;
    }
    std::optional<QString> line;
    if (isatty(STDIN_FILENO)) {
        std::fputs("Пароль: ", stderr);
        std::fflush(stderr);
        const EchoOff quiet;
        line = readLine();
    } else {
        line = readLine();
    }
    if (!line || line->isEmpty())
        return platform::fail(
            QStringLiteral("no password given (set %1 or type it)").arg(QLatin1String(kPasswordVariable)));
    return *line;
}

}  // namespace headless
