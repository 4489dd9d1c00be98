#pragma once

#include "platform/Result.h"

#include <QString>

namespace platform {

// A file kept open with an exclusive advisory lock (flock) for as long as the hold lives: another
// process that asks for a lock on the same file is refused until the hold is released. This is the
// platform's stand-in for the original's file opened with no (or read-only) sharing. It is
// advisory: a process that never asks for the lock can still read and write the file, and the
// game itself reads its archives that way. Only regular files are held. Move-only.
class FileHold final {
public:
    FileHold() = default;
    ~FileHold();
    FileHold(FileHold&& other) noexcept;
    FileHold& operator=(FileHold&& other) noexcept;
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

    // Opens the file and takes the lock without waiting. Fails naming the file and the reason:
    // missing, unreadable, not a regular file, or held by another process.
    static Result<FileHold> hold(const QString& path);

    bool isHeld() const { return m_fd >= 0; }
    const QString& path() const { return m_path; }
    // Gives the lock back and closes the file; a released hold stays released.
    void release();

private:
    int m_fd = -1;
    QString m_path;
};

}  // namespace platform
