#pragma once

#include "platform/Result.h"

#include <QString>

#include <cstdint>

namespace platform {

// A file kept open for as long as the hold lives so that no other process changes it. On Windows
// it is opened letting others only read it: nobody can write, rename or delete it, and the game
// still reads its archives. On Linux the stand-in is an exclusive advisory lock (flock): another
// process that asks for a lock on the same file is refused until the hold is released, and one
// that never asks can still read and write the file. Only regular files are held. Move-only.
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

    bool isHeld() const { return m_handle != -1; }
    const QString& path() const { return m_path; }
    // Gives the lock back and closes the file; a released hold stays released.
    void release();

private:
    intptr_t m_handle = -1;  // a descriptor, or a Windows handle
    QString m_path;
};

}  // namespace platform
