// AccountStore's live sessions and the failed-login counts the instances share.
#include "server/AccountStore.h"

#include "server/StoreQuery.h"

namespace server {

using store::now;
using store::Query;

platform::Status AccountStore::insertSession(const SessionRow& row) {
    Query insert(*this,
                 "INSERT INTO sessions (session_key, login, account_id, build, instance, address, hardware_id,"
                 " created_at, last_seen_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(row.key)
        .bind(row.login)
        .bind(row.accountId)
        .bind(row.build)
        .bind(row.instance)
        .bind(row.address)
        .bind(row.hardwareId)
        .bind(row.createdAt)
        .bind(row.createdAt)
        .bind(row.expiresAt);
    return insert.exec();
}

platform::Result<bool> AccountStore::touchSession(const QString& key, const QString& instance, qint64 expiresAt) {
    Query update(*this, "UPDATE sessions SET expires_at = ?, last_seen_at = ?, instance = ? WHERE session_key = ?");
    update.bind(expiresAt).bind(now()).bind(instance).bind(key);
    if (auto s = update.exec(); !s)
        return platform::fail(s.error());
    return update.q().numRowsAffected() > 0;
}

platform::Status AccountStore::setSessionBuild(const QString& key, const QString& build) {
    Query update(*this, "UPDATE sessions SET build = ? WHERE session_key = ?");
    update.bind(build).bind(key);
    return update.exec();
}

platform::Status AccountStore::setSessionServer(const QString& key, const QString& serverId) {
    Query update(*this, "UPDATE sessions SET server_id = ? WHERE session_key = ?");
    update.bind(serverId).bind(key);
    return update.exec();
}

platform::Status AccountStore::deleteSession(const QString& key) {
    Query del(*this, "DELETE FROM sessions WHERE session_key = ?");
    del.bind(key);
    return del.exec();
}

platform::Status AccountStore::deleteInstanceSessions(const QString& instance) {
    Query del(*this, "DELETE FROM sessions WHERE instance = ?");
    del.bind(instance);
    return del.exec();
}

platform::Status AccountStore::deleteExpired(qint64 at) {
    Query del(*this, "DELETE FROM sessions WHERE expires_at <= ?");
    del.bind(at);
    return del.exec();
}

platform::Result<std::optional<SessionRow>> AccountStore::latestSession(const QString& login, qint64 at) {
    Query query(*this,
                "SELECT session_key, account_id, build, instance, created_at, expires_at FROM sessions"
                " WHERE login = ? AND expires_at > ? ORDER BY last_seen_at DESC");
    query.bind(login).bind(at);
    if (auto s = query.exec(); !s)
        return platform::fail(s.error());
    QSqlQuery& q = query.q();
    if (!q.next())
        return std::optional<SessionRow>();
    SessionRow row;
    row.key = q.value(0).toString();
    row.login = login;
    row.accountId = q.value(1).toString();
    row.build = q.value(2).toString();
    row.instance = q.value(3).toString();
    row.createdAt = q.value(4).toLongLong();
    row.expiresAt = q.value(5).toLongLong();
    return std::optional<SessionRow>(row);
}

platform::Result<bool> AccountStore::sessionMatches(const QString& login,
                                                    const QString& key,
                                                    const QString& accountId,
                                                    qint64 at) {
    Query query(*this,
                "SELECT COUNT(*) FROM sessions s JOIN accounts a ON a.login = s.login"
                " WHERE s.session_key = ? AND s.login = ? AND a.account_id = ? AND s.expires_at > ?"
                " AND a.disabled = 0");
    query.bind(key).bind(login).bind(accountId).bind(at);
    if (auto s = query.exec(); !s)
        return platform::fail(s.error());
    return query.q().next() && query.q().value(0).toInt() > 0;
}

platform::Result<QMap<QString, QStringList>> AccountStore::online(qint64 at) {
    Query query(*this, "SELECT build, login FROM sessions WHERE expires_at > ? ORDER BY build, login");
    query.bind(at);
    if (auto s = query.exec(); !s)
        return platform::fail(s.error());
    QMap<QString, QStringList> out;
    QSqlQuery& q = query.q();
    while (q.next())
        out[q.value(0).toString()].append(q.value(1).toString());
    return out;
}

platform::Result<int> AccountStore::liveSessions(qint64 at) {
    Query query(*this, "SELECT COUNT(*) FROM sessions WHERE expires_at > ?");
    query.bind(at);
    if (auto s = query.exec(); !s)
        return platform::fail(s.error());
    return query.q().next() ? query.q().value(0).toInt() : 0;
}

platform::Result<QList<FailureRow>> AccountStore::failures(const QList<QByteArray>& keys) {
    QList<FailureRow> out;
    for (const QByteArray& key : keys) {
        Query query(*this, "SELECT window_start, failures, paused_until FROM login_failures WHERE throttle_key = ?");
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
platform::Status AccountStore::addFailure(const QByteArray& key,
                                          int limit,
                                          qint64 windowMs,
                                          qint64 pauseMs,
                                          qint64 nowMs) {
    const QString hex = QString::fromLatin1(key.toHex());
    for (int attempt = 0; attempt < 2; ++attempt) {
        Query count(*this,
                    "UPDATE login_failures SET"
                    " failures = CASE WHEN ? - window_start > ? THEN 1 ELSE failures + 1 END,"
                    " window_start = CASE WHEN ? - window_start > ? THEN ? ELSE window_start END"
                    " WHERE throttle_key = ?");
        count.bind(nowMs).bind(windowMs).bind(nowMs).bind(windowMs).bind(nowMs).bind(hex);
        if (auto s = count.exec(); !s)
            return s;
        if (count.q().numRowsAffected() > 0)
            break;
        Query insert(*this,
                     "INSERT INTO login_failures (throttle_key, window_start, failures, paused_until)"
                     " VALUES (?, ?, 1, 0)");
        insert.bind(hex).bind(nowMs);
        if (insert.exec())
            break;
        if (!available() || attempt == 1)
            return platform::fail(QStringLiteral("database: counting a failed login"));
    }
    // The pause starts a new window: the next failures count towards the next pause.
    Query pause(*this,
                "UPDATE login_failures SET paused_until = ?, failures = 0, window_start = ?"
                " WHERE throttle_key = ? AND failures >= ?");
    pause.bind(nowMs + pauseMs).bind(nowMs).bind(hex).bind(limit);
    return pause.exec();
}

platform::Status AccountStore::deleteOldFailures(qint64 windowMs, qint64 nowMs) {
    Query del(*this, "DELETE FROM login_failures WHERE paused_until <= ? AND window_start < ?");
    del.bind(nowMs).bind(nowMs - windowMs);
    return del.exec();
}

}  // namespace server
