#include "platform/FileHold.h"

#include "platform/System.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef Q_OS_WIN
#include "platform/WindowsApi.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

FileHold::~FileHold() {
    release();
}

FileHold::FileHold(FileHold&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_path(std::move(other.m_path)) {}

FileHold& FileHold::operator=(FileHold&& other) noexcept {
    if (this != &other) {
        release();
        m_handle = std::exchange(other.m_handle, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

Result<FileHold> FileHold::hold(const QString& path) {
    const auto reason = [&path](const QString& why) { return fail(QStringLiteral("%1: %2").arg(path, why)); };
#ifdef Q_OS_WIN
    // Opened for reading and writing, sharing reading only: the game may read the file, nobody may
    // write, rename or delete it, and a second hold is refused. A read-only file is held for
    // reading, which still keeps writers out. The handle is not inherited, so the game never
    // keeps a hold alive past the release step.
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return reason(error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
                          ? QStringLiteral("held by another process")
                          : lastErrorText());
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return reason(QStringLiteral("not a regular file"));
    }
    FileHold held;
    held.m_handle = reinterpret_cast<intptr_t>(h);
#else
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
    FileHold held;
    held.m_handle = fd;
#endif
    held.m_path = path;
    return held;
}

void FileHold::release() {
    if (m_handle == -1)
        return;
#ifdef Q_OS_WIN
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
#else
    // Closing the only descriptor gives the lock back; the explicit unlock says so.
    ::flock(int(m_handle), LOCK_UN);
    ::close(int(m_handle));
#endif
    m_handle = -1;
}

}  // namespace platform
