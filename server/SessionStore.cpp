/*
 * Runs the statements on the sessions table: each method prepares one, binds its values in the
 * order of the question marks, executes it and hands a failure back as an error. Rows are found by
 * the digest that key() makes of a session identifier, so callers pass that digest and not the
 * identifier itself. No row is cached here, so each call works on what the database holds at that
 * moment. The reading methods count a session as live while its expires_at is greater than the
 * time the caller passes.
 */
#include "server/SessionStore.h"

#include "server/StoreQuery.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace server {

using store::now;
using store::Query;

SessionStore::SessionStore(AccountStore& database, QByteArray digestKey)
    : m_database(database), m_digestKey(std::move(digestKey)) {}

// An HMAC-SHA-256 written as 64 hex digits. The same identifier and key give the same text, which
// is what lets a row be found by equality; under another key the rows already stored would no
// longer be found.
QString SessionStore::key(const QString& sessionId) const {
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(sessionId.toLatin1(), m_digestKey, QCryptographicHash::Sha256).toHex());
}

platform::Status SessionStore::insert(const SessionRow& row) {
    Query insert(m_database,
                 "INSERT INTO sessions (session_key, login, account_id, build, instance, address, hardware_id,"
                 " created_at, last_seen_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The order follows the column list. createdAt goes in twice because a new session was last
    // seen when it was made; server_id is not in the list and is left to setServer().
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

platform::Result<bool> SessionStore::touch(const QString& key, const QString& instance, qint64 expiresAt) {
    Query update(m_database, "UPDATE sessions SET expires_at = ?, last_seen_at = ?, instance = ? WHERE session_key = ?");
    // The time bound to last_seen_at is what latest() sorts by, so a touched session moves ahead
    // of the login's others.
    update.bind(expiresAt).bind(now()).bind(instance).bind(key);
    if (auto s = update.exec(); !s)
        return platform::fail(s.error());
    // No row with this key is a successful false, kept apart from a statement that failed.
    return update.q().numRowsAffected() > 0;
}

platform::Status SessionStore::setBuild(const QString& key, const QString& build) {
    Query update(m_database, "UPDATE sessions SET build = ? WHERE session_key = ?");
    update.bind(build).bind(key);
    // An update that finds no row is no error, so success does not prove that the session exists;
    // the same holds for setServer() and remove().
    return update.exec();
}

platform::Status SessionStore::setServer(const QString& key, const QString& serverId) {
    Query update(m_database, "UPDATE sessions SET server_id = ? WHERE session_key = ?");
    update.bind(serverId).bind(key);
    return update.exec();
}

platform::Status SessionStore::remove(const QString& key) {
    Query del(m_database, "DELETE FROM sessions WHERE session_key = ?");
    del.bind(key);
    return del.exec();
}

platform::Status SessionStore::removeInstance(const QString& instance) {
    Query del(m_database, "DELETE FROM sessions WHERE instance = ?");
    del.bind(instance);
    return del.exec();
}

platform::Status SessionStore::removeExpired(qint64 at) {
    // The exact opposite of the readers' "expires_at > ?": at 100, a row expiring at 100 is no
    // longer live and goes, one expiring at 101 stays.
    Query del(m_database, "DELETE FROM sessions WHERE expires_at <= ?");
    del.bind(at);
    return del.exec();
}

platform::Result<std::optional<SessionRow>> SessionStore::latest(const QString& login, qint64 at) {
    Query query(m_database,
                "SELECT session_key, account_id, build, instance, created_at, expires_at FROM sessions"
                " WHERE login = ? AND expires_at > ? ORDER BY last_seen_at DESC");
    query.bind(login).bind(at);
    if (auto s = query.exec(); !s)
        return platform::fail(s.error());
    QSqlQuery& q = query.q();
    // A login without a live session gives an empty optional, not an error. Only the first row is
    // read, the one seen last.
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

platform::Result<bool> SessionStore::matches(const QString& login,
                                                    const QString& key,
                                                    const QString& accountId,
                                                    qint64 at) {
    // The account identifier is compared with the accounts table, not with the copy in the
    // session's row, and a disabled account does not match even while its session is live.
    Query query(m_database,
                "SELECT COUNT(*) FROM sessions s JOIN accounts a ON a.login = s.login"
                " WHERE s.session_key = ? AND s.login = ? AND a.account_id = ? AND s.expires_at > ?"
                " AND a.disabled = 0");
    query.bind(key).bind(login).bind(accountId).bind(at);
    if (auto s = query.exec(); !s)
        return platform::fail(s.error());
    return query.q().next() && query.q().value(0).toInt() > 0;
}

platform::Result<QMap<QString, QStringList>> SessionStore::online(qint64 at) {
    Query query(m_database, "SELECT build, login FROM sessions WHERE expires_at > ? ORDER BY build, login");
    query.bind(at);
    if (auto s = query.exec(); !s)
        return platform::fail(s.error());
    // The rows come sorted by build and login, so each list is in login order. A login with two
    // live sessions on one build is listed twice, and a build without any has no entry.
    QMap<QString, QStringList> out;
    QSqlQuery& q = query.q();
    while (q.next())
        out[q.value(0).toString()].append(q.value(1).toString());
    return out;
}

platform::Result<int> SessionStore::live(qint64 at) {
    // Counts sessions, not players: a login with two live ones adds two.
    Query query(m_database, "SELECT COUNT(*) FROM sessions WHERE expires_at > ?");
    query.bind(at);
    if (auto s = query.exec(); !s)
        return platform::fail(s.error());
    return query.q().next() ? query.q().value(0).toInt() : 0;
}

}  // namespace server
