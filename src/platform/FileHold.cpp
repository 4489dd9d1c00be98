#include "platform/FileHold.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileHold::~FileHold() {
    release();
}

FileHold::FileHold(FileHold&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

FileHold& FileHold::operator=(FileHold&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

Result<FileHold> FileHold::hold(const QString& path) {
    const auto reason = [&path](const QString& why) { return fail(QStringLiteral("%1: %2").arg(path, why)); };
    // Not inherited by the game: a lock that a child kept alive would outlast the release step.
    // Non-blocking, so that a FIFO planted in a game folder cannot stall the opening.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return reason(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return reason(QStringLiteral("not a regular file"));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return reason(error == EWOULDBLOCK ? QStringLiteral("held by another process")
                                           : QString::fromLocal8Bit(std::strerror(error)));
    }
    FileHold h;
    h.m_fd = fd;
    h.m_path = path;
    return h;
}

void FileHold::release() {
    if (m_fd < 0)
        return;
    // Closing the only descriptor gives the lock back; the explicit unlock says so.
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace platform
