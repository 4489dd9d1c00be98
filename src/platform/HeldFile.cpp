/*
 * Holds a file by keeping a descriptor open with an flock on it, so the lock lasts as long as the
 * descriptor does. One object owns the descriptor at a time: a move passes it on and leaves -1
 * behind. On systems other than Unix, holding fails with a message.
 */
#include "platform/HeldFile.h"

#include <QFile>

#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace platform {

Result<HeldFile> HeldFile::hold(const QString& path, HoldMode mode) {
#ifdef Q_OS_UNIX
    // Read-only: holding must never change the file, and a read-only file can be held too.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // LOCK_NB makes a conflicting lock fail at once instead of blocking the caller.
    const int op = (mode == HoldMode::NoSharing ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc;
    do {
        rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // The reason is read before close, which may overwrite errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return fail(reason);
    }
    return HeldFile(path, fd);
#else
    Q_UNUSED(mode);
    return fail(QStringLiteral("holding files is not supported on this system: ") + path);
#endif
}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_handle(std::exchange(other.m_handle, -1)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        // Without this the old descriptor would be overwritten while still open, and its lock
        // would stay.
        release();
        m_path = std::move(other.m_path);
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

HeldFile::~HeldFile() {
    release();
}

void HeldFile::release() {
#ifdef Q_OS_UNIX
    if (m_handle >= 0)
        ::close(m_handle);  // closing drops the lock
#endif
    m_handle = -1;
}

}  // namespace platform
