#pragma once

#include <QDateTime>

// The server's one clock: wall time, since sessions and pauses are compared across instances.
namespace server::clock {

inline qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

inline qint64 nowS() {
    return QDateTime::currentSecsSinceEpoch();
}

}  // namespace server::clock
