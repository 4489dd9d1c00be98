/*
 * Takes an exclusive hold, without waiting, on a lock file in the data folder and keeps it until
 * the object is destroyed. The folder is created first, then the file is opened or created, and
 * the handle is stored only once the lock is won. A refusal caused by another holder is told apart
 * from other failures.
 */
#include "platform/InstanceLock.h"

#include "platform/Platform.h"
#include "platform/System.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#ifdef Q_OS_WIN
#include "platform/WindowsApi.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace platform {

InstanceLock::~InstanceLock() {
    if (m_handle == -1)
        return;
#ifdef Q_OS_WIN
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
#else
    ::close(int(m_handle));
#endif
}

InstanceLock::Attempt InstanceLock::acquire(const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("launcher.lock"));
    if (const Status made = makePath(folder); !made)
        return {Outcome::Unavailable, QStringLiteral("Файл блокировки %1 не создан: %2").arg(path, made.error())};
    const auto heldElsewhere = [&] {
        return Attempt{Outcome::HeldElsewhere,
                       QStringLiteral("Лаунчер уже запущен с папкой данных %1. Закройте его и попробуйте снова.")
                           .arg(QDir::toNativeSeparators(folder))};
    };
#ifdef Q_OS_WIN
    // The share mode of 0 is the lock itself: while this handle is open, another open fails with a
    // sharing violation.
    const HANDLE h = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ | GENERIC_WRITE,
                                 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_SHARING_VIOLATION)
            return heldElsewhere();
        return {Outcome::Unavailable, QStringLiteral("Файл блокировки %1 не открыт: %2").arg(path, lastErrorText())};
    }
    m_handle = reinterpret_cast<intptr_t>(h);
#else
    // An flock belongs to the open file, so a child that inherited the descriptor could keep the
    // folder locked after the launcher ended; O_CLOEXEC closes it on exec.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return {Outcome::Unavailable, QStringLiteral("Файл блокировки %1 не открыт: %2").arg(path, systemErrorText(errno))};
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved because close may overwrite errno, which decides the outcome below.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return heldElsewhere();
        return {Outcome::Unavailable, QStringLiteral("Файл блокировки %1 не заблокирован: %2").arg(path, systemErrorText(error))};
    }
    m_handle = fd;
#endif
    // A default Attempt means Taken, with no message.
    return {};
}

}  // namespace platform
