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

    // Takes the lock. Its outcome is what the caller switches on (another launcher holds the
    // folder: stop or wait; no lock can be made there: go on without one), so it comes as an enum
    // with the message beside it rather than as a Status.
    enum class Outcome { Taken, HeldElsewhere, Unavailable };
    struct Attempt {
        Outcome outcome = Outcome::Taken;
        QString message;  // held elsewhere: the player's message; unavailable: the system's reason
    };
    Attempt acquire(const QString& folder);

private:
    intptr_t m_handle = -1;  // a descriptor, or a Windows handle
};

}  // namespace platform
