#include "server/FailureStore.h"

#include "server/StoreQuery.h"

namespace server {

using store::Query;

FailureStore::FailureStore(AccountStore& database) : m_database(database) {}

platform::Result<QList<FailureRow>> FailureStore::counts(const QList<QByteArray>& keys) {
    QList<FailureRow> out;
    for (const QByteArray& key : keys) {
        Query query(m_database, "SELECT window_start, failures, paused_until FROM login_failures WHERE throttle_key = ?");
        query.bind(QString::fromLatin1(key.toHex()));
        if (auto s = query.exec(); !s)
            return platform::fail(s.error());
        if (query.q().next())
            out.append({key, query.q().value(0).toLongLong(), query.q().value(1).toInt(),
                        query.q().value(2).toLongLong()});
    }
    return out;
}

// Two instances may count a failure of one key at once: each statement reads and writes the row in
// one step, so that neither count is lost, and a row two of them insert at once is counted again.
platform::Status FailureStore::add(const QByteArray& key, int limit, qint64 windowMs, qint64 pauseMs, qint64 nowMs) {
    const QString hex = QString::fromLatin1(key.toHex());
    for (int attempt = 0; attempt < 2; ++attempt) {
        Query count(m_database,
                    "UPDATE login_failures SET"
                    " failures = CASE WHEN ? - window_start > ? THEN 1 ELSE failures + 1 END,"
                    " window_start = CASE WHEN ? - window_start > ? THEN ? ELSE window_start END"
                    " WHERE throttle_key = ?");
        count.bind(nowMs).bind(windowMs).bind(nowMs).bind(windowMs).bind(nowMs).bind(hex);
        if (auto s = count.exec(); !s)
            return s;
        if (count.q().numRowsAffected() > 0)
            break;
        Query insert(m_database,
                     "INSERT INTO login_failures (throttle_key, window_start, failures, paused_until)"
                     " VALUES (?, ?, 1, 0)");
        insert.bind(hex).bind(nowMs);
        if (insert.exec())
            break;
        if (!m_database.available() || attempt == 1)
            return platform::fail(QStringLiteral("database: counting a failed login"));
    }
    // The pause starts a new window: the next failures count towards the next pause.
    Query pause(m_database,
                "UPDATE login_failures SET paused_until = ?, failures = 0, window_start = ?"
                " WHERE throttle_key = ? AND failures >= ?");
    pause.bind(nowMs + pauseMs).bind(nowMs).bind(hex).bind(limit);
    return pause.exec();
}

platform::Status FailureStore::removeOld(qint64 windowMs, qint64 nowMs) {
    Query del(m_database, "DELETE FROM login_failures WHERE paused_until <= ? AND window_start < ?");
    del.bind(nowMs).bind(nowMs - windowMs);
    return del.exec();
}

}  // namespace server
