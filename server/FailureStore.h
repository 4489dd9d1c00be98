#pragma once

#include "platform/Result.h"
#include "server/AccountStore.h"

#include <QByteArray>
#include <QList>

namespace server {

// What the database counts against one throttle key (LoginThrottle's digests), in milliseconds.
struct FailureRow {
    QByteArray key;
    qint64 windowStart = 0;
    int failures = 0;
    qint64 pausedUntil = 0;
};

// The failed-login counts every instance on a shared database reads before it checks a password,
// so that a guesser spread over the instances by a balancer meets one pause.
class FailureStore final {
public:
    explicit FailureStore(AccountStore& database);

    platform::Result<QList<FailureRow>> counts(const QList<QByteArray>& keys);
    // One more failure of `key`; at `limit` within the window, a pause starts and the count restarts.
    platform::Status add(const QByteArray& key, int limit, qint64 windowMs, qint64 pauseMs, qint64 nowMs);
    // Rows whose window and pause are both over.
    platform::Status removeOld(qint64 windowMs, qint64 nowMs);

private:
    AccountStore& m_database;
};

}  // namespace server
