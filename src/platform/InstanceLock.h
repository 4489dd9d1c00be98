#pragma once

#include "platform/Result.h"

#include <QString>

namespace platform {

// One launcher per data folder: two would write the same settings file and synchronise the same
// game folders at once. The lock is an flock on "<folder>/launcher.lock", held for the life of the
// object; the system drops it when the process ends, however it ends, so a killed launcher never
// leaves a stale lock behind. The descriptor is closed on exec, so neither the game nor a
// self-update's new image inherits it (the new image takes the lock afresh).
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
    int m_fd = -1;
};

}  // namespace platform
