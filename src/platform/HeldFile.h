#pragma once

#include "platform/Result.h"

#include <QString>

// A file the launcher keeps open so that other programs leave it alone while a game runs. On Linux
// the hold is an advisory lock (flock): programs that ask for the lock are refused, programs that
// do not ask are not stopped. Releasing is closing, which the destructor does.
namespace platform {

enum class HoldMode {
    OthersMayRead,  // others may read (and take a shared lock), none may take the file for writing
    NoSharing,      // no other lock at all
};

class HeldFile final {
public:
    // Opens and locks the file; fails with the reason when it is missing or already held against us.
    static Result<HeldFile> hold(const QString& path, HoldMode mode);

    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    const QString& path() const { return m_path; }

private:
    HeldFile(QString path, int handle) : m_path(std::move(path)), m_handle(handle) {}
    void release();

    QString m_path;
    int m_handle = -1;
};

}  // namespace platform
