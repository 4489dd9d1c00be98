#pragma once

#include "platform/Result.h"
#include "server/ServerSettings.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Accounts and live sessions in SQL, through Qt SQL. Every query binds its values, never builds
// them into the text, and uses only what SQLite, PostgreSQL and MySQL share, so that instances of
// the server can share one database (docs/server.md says what that takes).
namespace server {

struct Account {
    QString login;
    QString accountId;  // 32 hexadecimal digits; the launcher keeps it as the player's identifier
    QString passwordHash;
    QStringList nicknames;
    bool disabled = false;
};

struct SessionRow {
    QString sessionId;
    QString login;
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

class AccountStore final {
public:
    AccountStore();
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // Opens the database and creates the tables that are missing.
    platform::Status open(const DatabaseSettings& settings);

    // No account of that login: a value without an account.
    platform::Result<std::optional<Account>> account(const QString& login);
    // Fails when a login that differs only in letter case exists.
    platform::Status addAccount(const QString& login, const QString& passwordHash);
    platform::Status setPassword(const QString& login, const QString& passwordHash);

    platform::Status insertSession(const SessionRow& row);
    // Moves the expiry of a live session; false when it is gone.
    platform::Result<bool> touchSession(const QString& sessionId, qint64 expiresAt);
    platform::Status setSessionBuild(const QString& sessionId, const QString& build);
    platform::Status setSessionServer(const QString& sessionId, const QString& serverId);
    platform::Status deleteSession(const QString& sessionId);
    // The sessions an instance left behind (it stopped without ending them) and expired ones.
    platform::Status deleteInstanceSessions(const QString& instance);
    platform::Status deleteExpired(qint64 now);

    // Whether a live session has this identifier, login and account identifier.
    platform::Result<bool> sessionMatches(const QString& login,
                                          const QString& sessionId,
                                          const QString& accountId,
                                          qint64 now);
    // The logins of live sessions by the build they last asked files for.
    platform::Result<QMap<QString, QStringList>> online(qint64 now);

private:
    QString m_connection;
};

}  // namespace server
