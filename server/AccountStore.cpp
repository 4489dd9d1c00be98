#include "server/AccountStore.h"

#include "server/Passwords.h"
#include "server/StoreQuery.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace server {

namespace {

// The schema's steps, in order; step N brings a database to version N. Only types and clauses
// that SQLite and PostgreSQL both read; times are seconds since 1970 (UTC), the failed-login
// counts' milliseconds. A step is never changed once released: a new one follows it.
const QList<QList<const char*>> kSteps = {
    {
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
    },
    {
        // Sessions by the digest of their identifier, with what any instance needs to answer for
        // them; the old rows held identifiers in the clear and end here (players log in again).
        "DROP TABLE sessions",
        "CREATE TABLE sessions ("
        " session_key CHAR(64) NOT NULL PRIMARY KEY,"
        " login VARCHAR(32) NOT NULL REFERENCES accounts(login) ON DELETE CASCADE,"
        " account_id CHAR(32) NOT NULL,"
        " build VARCHAR(128) NOT NULL DEFAULT '',"
        " server_id VARCHAR(128) NOT NULL DEFAULT '',"
        " instance VARCHAR(128) NOT NULL,"
        " address VARCHAR(64) NOT NULL,"
        " hardware_id VARCHAR(64) NOT NULL DEFAULT '',"
        " created_at BIGINT NOT NULL,"
        " last_seen_at BIGINT NOT NULL,"
        " expires_at BIGINT NOT NULL)",
        "CREATE INDEX sessions_expiry ON sessions (expires_at)",
        "CREATE INDEX sessions_login ON sessions (login)",
        "CREATE INDEX sessions_instance ON sessions (instance)",
        "CREATE TABLE login_failures ("
        " throttle_key CHAR(32) NOT NULL PRIMARY KEY,"
        " window_start BIGINT NOT NULL,"
        " failures INTEGER NOT NULL,"
        " paused_until BIGINT NOT NULL)",
        "CREATE INDEX login_failures_window ON login_failures (window_start)",
    },
};

// Any number, the same for every instance: the session-level lock that orders their migrations.
constexpr qint64 kMigrationLock = 0x7469646577726b31;

QString newConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("tidewrack-accounts-%1").arg(++counter);
}

}  // namespace

using store::now;
using store::Query;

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
    m_shared = settings.driver != QLatin1String("QSQLITE");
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
    if (m_shared) {
        // A database server that does not answer must not hold a request for long.
        db.setConnectOptions(QStringLiteral("connect_timeout=3"));
    } else {
        // Another process (an operator adding an account) may hold the file for a moment.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    m_available = false;
    if (auto s = reconnect(); !s)
        return s;
    return migrate();
}

platform::Status AccountStore::reconnect() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isValid())
        return platform::fail(QStringLiteral("database: not opened"));
    db.close();
    if (!db.open())
        return platform::fail(QStringLiteral("database: ") + db.lastError().text());
    QSqlQuery setup(db);
    if (m_shared) {
        // The same bound on every statement: a locked row or a stalled server ends in an error.
        if (!setup.exec(QStringLiteral("SET statement_timeout = 5000"))) {
            const QString why = setup.lastError().text();
            db.close();
            return platform::fail(QStringLiteral("database: ") + why);
        }
    } else {
        setup.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        setup.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    }
    m_available = true;
    return {};
}

void AccountStore::statementFailed() {
    ++m_errors;
    if (!m_available || m_probing)
        return;
    // A statement can fail on its own (a duplicate key); the connection is lost only when the
    // simplest one fails too.
    m_probing = true;
    QSqlQuery probe(QSqlDatabase::database(m_connection, false));
    const bool alive = probe.exec(QStringLiteral("SELECT 1")) && probe.next();
    m_probing = false;
    if (!alive)
        m_available = false;
}

// Whichever instance comes first brings the schema forward; the others wait for its lock and then
// find nothing left to do. SQLite: a write transaction taken before the version is read is that
// lock. PostgreSQL: an advisory lock, since two transactions could both read the old version.
platform::Status AccountStore::migrate() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery lock(db);
    const auto failed = [&](const QSqlQuery& q, const QString& what) {
        return platform::fail(QStringLiteral("database: %1: %2").arg(what, q.lastError().text()));
    };
    const auto unlock = [&] {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT pg_advisory_unlock(?)"));
        q.addBindValue(kMigrationLock);
        q.exec();
    };
    if (m_shared) {
        lock.prepare(QStringLiteral("SELECT pg_advisory_lock(?)"));
        lock.addBindValue(kMigrationLock);
        if (!lock.exec())
            return failed(lock, QStringLiteral("locking for the schema"));
        lock.finish();
        if (!db.transaction()) {
            unlock();
            return platform::fail(QStringLiteral("database: ") + db.lastError().text());
        }
    } else if (!lock.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return failed(lock, QStringLiteral("locking for the schema"));
    }
    int version = 0;
    QSqlQuery read(db);
    if (read.exec(QStringLiteral("SELECT version FROM tidewrack_schema")) && read.next()) {
        version = read.value(0).toInt();
    } else {
        // Before its first step a database has no version table; PostgreSQL needs the failed
        // statement undone before the transaction goes on.
        if (m_shared) {
            db.rollback();
            db.transaction();
        }
    }
    read.finish();
    platform::Status result;
    if (version > kSchemaVersion)
        result = platform::fail(QStringLiteral("database: its schema (version %1) is newer than this server's (%2)")
                                    .arg(version)
                                    .arg(kSchemaVersion));
    else
        result = applySteps(version);
    QSqlQuery end(db);
    const bool ended = result ? (m_shared ? db.commit() : end.exec(QStringLiteral("COMMIT")))
                              : (m_shared ? db.rollback() : end.exec(QStringLiteral("ROLLBACK")));
    if (result && !ended)
        result = platform::fail(QStringLiteral("database: ") + db.lastError().text() + end.lastError().text());
    if (m_shared)
        unlock();
    return result;
}

platform::Status AccountStore::applySteps(int from) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    for (int step = from + 1; step <= kSchemaVersion; ++step) {
        for (const char* sql : kSteps.at(step - 1)) {
            QSqlQuery q(db);
            if (!q.exec(QLatin1String(sql)))
                return platform::fail(
                    QStringLiteral("database: schema step %1: %2").arg(step).arg(q.lastError().text()));
        }
    }
    if (from == kSchemaVersion)
        return {};
    QSqlQuery q(db);
    const bool ok = from == 0 ? q.exec(QStringLiteral("CREATE TABLE tidewrack_schema (version INTEGER NOT NULL)")) &&
                                    q.exec(QStringLiteral("INSERT INTO tidewrack_schema (version) VALUES (%1)")
                                               .arg(kSchemaVersion))
                              : q.exec(QStringLiteral("UPDATE tidewrack_schema SET version = %1").arg(kSchemaVersion));
    if (!ok)
        return platform::fail(QStringLiteral("database: writing the schema version: ") + q.lastError().text());
    return {};
}

platform::Result<std::optional<Account>> AccountStore::account(const QString& login) {
    Query query(*this, "SELECT login, account_id, password_hash, nicknames, disabled FROM accounts WHERE login = ?");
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
    Query exists(*this, "SELECT login FROM accounts WHERE login_key = ?");
    exists.bind(login.toLower());
    if (auto s = exists.exec(); !s)
        return s;
    if (exists.q().next())
        return platform::fail(QStringLiteral("an account named ") + exists.q().value(0).toString() +
                              QStringLiteral(" exists already"));
    Query insert(*this,
                 "INSERT INTO accounts (login, login_key, account_id, password_hash, created_at)"
                 " VALUES (?, ?, ?, ?, ?)");
    insert.bind(login).bind(login.toLower()).bind(passwords::randomHex(16)).bind(passwordHash).bind(now());
    return insert.exec();
}

platform::Status AccountStore::setPassword(const QString& login, const QString& passwordHash) {
    Query update(*this, "UPDATE accounts SET password_hash = ? WHERE login = ?");
    update.bind(passwordHash).bind(login);
    if (auto s = update.exec(); !s)
        return s;
    if (update.q().numRowsAffected() != 1)
        return platform::fail(QStringLiteral("no account named ") + login);
    return {};
}

}  // namespace server
