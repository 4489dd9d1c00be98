#include "server/AccountStore.h"

#include "server/Passwords.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace server {

namespace {

// Written once, when the database has no tables yet. Only types and clauses that SQLite,
// PostgreSQL and MySQL all read; times are seconds since 1970 (UTC).
const char* const kSchema[] = {
    "CREATE TABLE accounts ("
    " login VARCHAR(32) NOT NULL PRIMARY KEY,"
    " login_key VARCHAR(32) NOT NULL UNIQUE,"  // the login in lower case: one account per spelling
    " account_id CHAR(32) NOT NULL UNIQUE,"
    " password_hash VARCHAR(255) NOT NULL,"
    " nicknames VARCHAR(1024) NOT NULL DEFAULT '',"  // one per line, UTF-8
    " disabled SMALLINT NOT NULL DEFAULT 0,"
    " created_at BIGINT NOT NULL)",
    "CREATE TABLE sessions ("
    " session_id CHAR(32) NOT NULL PRIMARY KEY,"
    " login VARCHAR(32) NOT NULL REFERENCES accounts(login) ON DELETE CASCADE,"
    " build VARCHAR(128) NOT NULL DEFAULT '',"
    " server_id VARCHAR(128) NOT NULL DEFAULT '',"
    " instance VARCHAR(128) NOT NULL,"
    " address VARCHAR(64) NOT NULL,"
    " hardware_id VARCHAR(64) NOT NULL DEFAULT '',"
    " created_at BIGINT NOT NULL,"
    " expires_at BIGINT NOT NULL)",
    "CREATE INDEX sessions_expiry ON sessions (expires_at)",
    "CREATE INDEX sessions_login ON sessions (login)",
    "CREATE INDEX sessions_instance ON sessions (instance)",
    "CREATE TABLE tidewrack_schema (version INTEGER NOT NULL)",
    "INSERT INTO tidewrack_schema (version) VALUES (1)",
};

QString newConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("tidewrack-accounts-%1").arg(++counter);
}

qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

// One prepared statement with its values bound in order.
class Query {
public:
    Query(const QString& connection, const char* sql) : m_query(QSqlDatabase::database(connection, false)) {
        m_prepared = m_query.prepare(QLatin1String(sql));
    }
    Query& bind(const QVariant& value) {
        // A null text would go in as NULL, which the NOT NULL columns refuse; empty is meant.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            m_query.addBindValue(QStringLiteral(""));
        else
            m_query.addBindValue(value);
        return *this;
    }
    platform::Status exec() {
        if (!m_prepared || !m_query.exec())
            return platform::fail(QStringLiteral("database: ") + m_query.lastError().text());
        return {};
    }
    QSqlQuery& q() { return m_query; }

private:
    QSqlQuery m_query;
    bool m_prepared = false;
};

}  // namespace

bool isValidLogin(const QString& login) {
    if (login.isEmpty() || login.size() > 32)
        return false;
    for (const QChar c : login) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                        u == '-' || u == '.';
        if (!ok)
            return false;
    }
    return true;
}

AccountStore::AccountStore() : m_connection(newConnectionName()) {}

AccountStore::~AccountStore() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::removeDatabase(m_connection);
}

platform::Status AccountStore::open(const DatabaseSettings& settings) {
    if (!QSqlDatabase::isDriverAvailable(settings.driver))
        return platform::fail(QStringLiteral("database: no Qt SQL driver ") + settings.driver);
    QSqlDatabase db = QSqlDatabase::addDatabase(settings.driver, m_connection);
    db.setDatabaseName(settings.name);
    if (!settings.host.isEmpty())
        db.setHostName(settings.host);
    if (settings.port > 0)
        db.setPort(settings.port);
    if (!settings.user.isEmpty())
        db.setUserName(settings.user);
    if (!settings.password.isEmpty())
        db.setPassword(settings.password);
    const bool sqlite = settings.driver == QLatin1String("QSQLITE");
    // Another process (an operator adding an account) may hold the file for a moment.
    if (sqlite)
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        return platform::fail(QStringLiteral("database: ") + db.lastError().text());
    if (sqlite) {
        QSqlQuery pragma(db);
        pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    }
    if (db.tables().contains(QStringLiteral("accounts")))
        return {};
    if (!db.transaction())
        return platform::fail(QStringLiteral("database: ") + db.lastError().text());
    for (const char* sql : kSchema) {
        QSqlQuery q(db);
        if (!q.exec(QLatin1String(sql))) {
            const QString why = q.lastError().text();
            db.rollback();
            return platform::fail(QStringLiteral("database: creating the tables: ") + why);
        }
    }
    if (!db.commit())
        return platform::fail(QStringLiteral("database: ") + db.lastError().text());
    return {};
}

platform::Result<std::optional<Account>> AccountStore::account(const QString& login) {
    Query query(m_connection,
                "SELECT login, account_id, password_hash, nicknames, disabled FROM accounts WHERE login = ?");
    query.bind(login);
    if (auto s = query.exec(); !s)
        return platform::fail(s.error());
    QSqlQuery& q = query.q();
    if (!q.next())
        return std::optional<Account>();
    Account a;
    a.login = q.value(0).toString();
    a.accountId = q.value(1).toString();
    a.passwordHash = q.value(2).toString();
    a.nicknames = q.value(3).toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    a.disabled = q.value(4).toInt() != 0;
    return std::optional<Account>(a);
}

platform::Status AccountStore::addAccount(const QString& login, const QString& passwordHash) {
    Query exists(m_connection, "SELECT login FROM accounts WHERE login_key = ?");
    exists.bind(login.toLower());
    if (auto s = exists.exec(); !s)
        return s;
    if (exists.q().next())
        return platform::fail(QStringLiteral("an account named ") + exists.q().value(0).toString() +
                              QStringLiteral(" exists already"));
    Query insert(m_connection,
                 "INSERT INTO accounts (login, login_key, account_id, password_hash, created_at)"
                 " VALUES (?, ?, ?, ?, ?)");
    insert.bind(login).bind(login.toLower()).bind(passwords::randomHex(16)).bind(passwordHash).bind(now());
    return insert.exec();
}

platform::Status AccountStore::setPassword(const QString& login, const QString& passwordHash) {
    Query update(m_connection, "UPDATE accounts SET password_hash = ? WHERE login = ?");
    update.bind(passwordHash).bind(login);
    if (auto s = update.exec(); !s)
        return s;
    if (update.q().numRowsAffected() != 1)
        return platform::fail(QStringLiteral("no account named ") + login);
    return {};
}

platform::Status AccountStore::insertSession(const SessionRow& row) {
    Query insert(m_connection,
                 "INSERT INTO sessions (session_id, login, build, instance, address, hardware_id, created_at,"
                 " expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(row.sessionId)
        .bind(row.login)
        .bind(row.build)
        .bind(row.instance)
        .bind(row.address)
        .bind(row.hardwareId)
        .bind(row.createdAt)
        .bind(row.expiresAt);
    return insert.exec();
}

platform::Result<bool> AccountStore::touchSession(const QString& sessionId, qint64 expiresAt) {
    Query update(m_connection, "UPDATE sessions SET expires_at = ? WHERE session_id = ?");
    update.bind(expiresAt).bind(sessionId);
    if (auto s = update.exec(); !s)
        return platform::fail(s.error());
    return update.q().numRowsAffected() > 0;
}

platform::Status AccountStore::setSessionBuild(const QString& sessionId, const QString& build) {
    Query update(m_connection, "UPDATE sessions SET build = ? WHERE session_id = ?");
    update.bind(build).bind(sessionId);
    return update.exec();
}

platform::Status AccountStore::setSessionServer(const QString& sessionId, const QString& serverId) {
    Query update(m_connection, "UPDATE sessions SET server_id = ? WHERE session_id = ?");
    update.bind(serverId).bind(sessionId);
    return update.exec();
}

platform::Status AccountStore::deleteSession(const QString& sessionId) {
    Query del(m_connection, "DELETE FROM sessions WHERE session_id = ?");
    del.bind(sessionId);
    return del.exec();
}

platform::Status AccountStore::deleteInstanceSessions(const QString& instance) {
    Query del(m_connection, "DELETE FROM sessions WHERE instance = ?");
    del.bind(instance);
    return del.exec();
}

platform::Status AccountStore::deleteExpired(qint64 at) {
    Query del(m_connection, "DELETE FROM sessions WHERE expires_at <= ?");
    del.bind(at);
    return del.exec();
}

platform::Result<bool> AccountStore::sessionMatches(const QString& login,
                                                    const QString& sessionId,
                                                    const QString& accountId,
                                                    qint64 at) {
    Query query(m_connection,
                "SELECT COUNT(*) FROM sessions s JOIN accounts a ON a.login = s.login"
                " WHERE s.session_id = ? AND s.login = ? AND a.account_id = ? AND s.expires_at > ?"
                " AND a.disabled = 0");
    query.bind(sessionId).bind(login).bind(accountId).bind(at);
    if (auto s = query.exec(); !s)
        return platform::fail(s.error());
    return query.q().next() && query.q().value(0).toInt() > 0;
}

platform::Result<QMap<QString, QStringList>> AccountStore::online(qint64 at) {
    Query query(m_connection, "SELECT build, login FROM sessions WHERE expires_at > ? ORDER BY build, login");
    query.bind(at);
    if (auto s = query.exec(); !s)
        return platform::fail(s.error());
    QMap<QString, QStringList> out;
    QSqlQuery& q = query.q();
    while (q.next())
        out[q.value(0).toString()].append(q.value(1).toString());
    return out;
}

}  // namespace server
