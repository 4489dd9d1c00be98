/*
 * Asks the file system for a file's size, times and identity without reading its contents, and
 * brings the answers of both platforms to one form. On Windows the file times and the clock pass
 * through the same conversion, so a stamp and the current time can be compared. A folder or a
 * failed query gives no stamp at all, not a partly filled one.
 */
#include "platform/FileStamp.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include "platform/WindowsApi.h"
#else
#include <sys/stat.h>

#include <ctime>
#endif

namespace platform {

#ifdef Q_OS_WIN
namespace {

// FILETIME counts 100 ns from 1601; the stamps count nanoseconds from 1970.
constexpr qint64 kEpochShift = 116444736000000000LL;

// 116444736010000000 ticks lie 10000000 past the shift and give 1000000000 ns, one second into
// 1970. The shift is subtracted first because a present-day tick count times 100 would overflow 64
// bits.
qint64 fromFileTime(qint64 ticks) {
    return (ticks - kEpochShift) * 100;
}

}  // namespace
#endif

std::optional<FileStamp> fileStamp(const QString& path) {
#ifdef Q_OS_WIN
    // Attributes only, sharing everything: a game holding its archive must not hide its stamp.
    const HANDLE h = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    const bool ok = GetFileInformationByHandle(h, &info) &&
                    GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(h);
    // The backup-semantics flag lets CreateFileW open folders too, so they are turned away here by
    // attribute.
    if (!ok || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    FileStamp s;
    s.size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    s.modifiedNs = fromFileTime(basic.LastWriteTime.QuadPart);
    // The change time moves with every write and rename, as ctime does.
    s.changedNs = fromFileTime(basic.ChangeTime.QuadPart);
    s.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.device = info.dwVolumeSerialNumber;
    return s;
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    FileStamp s;
    s.size = qint64(st.st_size);
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.inode = quint64(st.st_ino);
    s.device = quint64(st.st_dev);
    return s;
#endif
}

qint64 nowNs() {
#ifdef Q_OS_WIN
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return fromFileTime((qint64(now.dwHighDateTime) << 32) | now.dwLowDateTime);
#else
    // The realtime clock counts from 1970, as the times from stat do.
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
#endif
}

}  // namespace platform
