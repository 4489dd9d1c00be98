#pragma once

#include "platform/Result.h"
#include "server/ServerSettings.h"

#include <QString>
#include <QStringList>

#include <optional>

// The accounts database through Qt SQL: one SQLite file, or one PostgreSQL database that several
// instances of the server share. AccountStore holds the connection, the schema and the accounts;
// SessionStore the live sessions and FailureStore the failed-login counts, over the same
// connection. Every query binds its values, never builds them into the text, and uses only what
// both read. The schema moves forward by numbered steps, applied at start by whichever instance
// comes first, under a lock in the database.
namespace server {

struct Account {
    QString login;
    QString accountId;  // 32 hexadecimal digits; the launcher keeps it as the player's identifier
    QString passwordHash;
    QStringList nicknames;
    bool disabled = false;
};

// A session as the database holds it: its identifier only as a keyed digest (SessionStore::key()),
// so that a copy of the database lets nobody act as a player.
struct SessionRow {
    QString key;
    QString login;
    QString accountId;
    QString build;
    QString instance;
    QString address;
    QString hardwareId;
    qint64 createdAt = 0;
    qint64 expiresAt = 0;
};

// A login is 1 to 32 letters, digits, '_', '-' or '.': it travels in 7-bit text, appears in the
// player lists the launcher splits, and names the player in the game.
bool isValidLogin(const QString& login);

// The schema version this build writes and reads.
inline constexpr int kSchemaVersion = 2;

namespace store {
class Query;
}

class AccountStore final {
public:
    AccountStore();
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // Opens the database and brings its schema to kSchemaVersion.
    platform::Status open(const DatabaseSettings& settings);

    // False once the connection is lost: every call fails at once, without waiting for the
    // database, until reconnect() succeeds.
    bool available() const { return m_available; }
    platform::Status reconnect();
    // Failed statements since start (a lost connection counts once per statement).
    qint64 errorCount() const { return m_errors; }
    bool shared() const { return m_shared; }

    // No account of that login: a value without an account.
    platform::Result<std::optional<Account>> account(const QString& login);
    // Fails when a login that differs only in letter case exists.
    platform::Status addAccount(const QString& login, const QString& passwordHash);
    platform::Status setPassword(const QString& login, const QString& passwordHash);

    // A statement failed: finds out whether the connection is what failed. Internal to the store.
    void statementFailed();

private:
    friend class store::Query;  // runs its statements on m_connection, for the other stores too

    platform::Status migrate();
    platform::Status applySteps(int from);

    QString m_connection;
    bool m_available = false;
    bool m_shared = false;
    bool m_probing = false;
    qint64 m_errors = 0;
};

}  // namespace server
