/*
 * Retries a lost database connection on a single-shot timer: a failed attempt goes back through
 * check(), which starts the timer again with a longer pause while the store stays unavailable.
 */
#include "server/DatabaseWatch.h"

#include "server/AccountStore.h"
#include "server/ServerLog.h"

#include <algorithm>

namespace server {

DatabaseWatch::DatabaseWatch(AccountStore& store, ServerLog& log, QObject* parent)
    : QObject(parent), m_store(store), m_log(log) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DatabaseWatch::reconnect);
}

void DatabaseWatch::check() {
    if (m_store.available() || m_timer.isActive())
        return;
    // The lower bound lifts the initial 0 to 1, so the pauses run 1, 2, 4, 8, 16 and then 30, not
    // 32.
    m_pauseS = std::clamp(m_pauseS * 2, 1, 30);
    m_log.write(QStringLiteral("database unavailable: refusing logins, reconnecting in %1 s").arg(m_pauseS));
    m_timer.start(m_pauseS * 1000);
}

void DatabaseWatch::reconnect() {
    if (auto s = m_store.reconnect(); !s) {
        m_log.writeLimited(QStringLiteral("database errors"), QStringLiteral("reconnecting: ") + s.error());
        check();
        return;
    }
    m_pauseS = 0;
    m_log.write(QStringLiteral("database available again"));
}

}  // namespace server
