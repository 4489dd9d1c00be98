#pragma once

#include <QString>

#include <optional>

// What the file system says about a file's identity and last change, without reading it. Two equal
// stamps taken at different times mean the file was neither written nor replaced in between: a
// write moves the change time, which no program can set back, and a replacement changes the inode.
namespace platform {

struct FileStamp {
    qint64 size = 0;
    qint64 modifiedNs = 0;  // modification time, nanoseconds since the epoch
    qint64 changedNs = 0;   // status change time (ctime), likewise
    quint64 inode = 0;
    quint64 device = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (links followed); nothing when no file is there.
std::optional<FileStamp> fileStamp(const QString& path);

// The wall clock in the stamps' unit.
qint64 nowNs();

}  // namespace platform
