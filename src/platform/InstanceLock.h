#pragma once

#include "platform/Result.h"

#include <QString>

#include <cstdint>

namespace platform {

// One launcher per data folder: two would write the same settings file and synchronise the same
// game folders at once. The lock is "<folder>/launcher.lock", held for the life of the object: an
// flock on Linux, the file opened without sharing on Windows. The system drops it when the process
// ends, however it ends, so a killed launcher never leaves a stale lock behind. Neither the game
// nor a self-update's new launcher inherits it (the new one takes the lock afresh).
class InstanceLock final {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock; fails with the player's message when another launcher holds it, or with the
    // system's reason when the lock file cannot be made (then the caller may go on without it).
    enum class Outcome { Taken, HeldElsewhere, Unavailable };
    Outcome acquire(const QString& folder, QString* message);

private:
    intptr_t m_handle = -1;  // a descriptor, or a Windows handle
};

}  // namespace platform
