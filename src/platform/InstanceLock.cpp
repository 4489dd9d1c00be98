#include "platform/InstanceLock.h"

#include "platform/Platform.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

InstanceLock::~InstanceLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

InstanceLock::Outcome InstanceLock::acquire(const QString& folder, QString* message) {
    const QString path = QDir(folder).filePath(QStringLiteral("launcher.lock"));
    if (const Status made = makePath(folder); !made) {
        *message = QStringLiteral("Файл блокировки %1 не создан: %2").arg(path, made.error());
        return Outcome::Unavailable;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *message = QStringLiteral("Файл блокировки %1 не открыт: %2").arg(path, systemErrorText(errno));
        return Outcome::Unavailable;
    }
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            *message = QStringLiteral("Лаунчер уже запущен с папкой данных %1. Закройте его и попробуйте снова.")
                           .arg(QDir::toNativeSeparators(folder));
            return Outcome::HeldElsewhere;
        }
        *message = QStringLiteral("Файл блокировки %1 не заблокирован: %2").arg(path, systemErrorText(error));
        return Outcome::Unavailable;
    }
    m_fd = fd;
    return Outcome::Taken;
}

}  // namespace platform
