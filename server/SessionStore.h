#pragma once

#include "platform/Result.h"
#include "server/AccountStore.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace server {

// The live sessions in the database every instance shares: any instance answers for a session
// another made, and the database holds each identifier only as a digest keyed with a secret kept
// beside the settings, so that a copy of it lets nobody act as a player.
class SessionStore final {
public:
    // `digestKey` is the sessions' key (DatabaseSettings::sessionKey), the same on every instance.
    SessionStore(AccountStore& database, QByteArray digestKey);

    // The keyed digest under which a session identifier is kept.
    QString key(const QString& sessionId) const;

    platform::Status insert(const SessionRow& row);
    // Moves the expiry of a live session, and takes it over for `instance`; false when it is gone.
    platform::Result<bool> touch(const QString& key, const QString& instance, qint64 expiresAt);
    platform::Status setBuild(const QString& key, const QString& build);
    platform::Status setServer(const QString& key, const QString& serverId);
    platform::Status remove(const QString& key);
    // The sessions an instance left behind (it was killed without ending them).
    platform::Status removeInstance(const QString& instance);
    platform::Status removeExpired(qint64 now);
    // The live session of a login seen last, on any instance.
    platform::Result<std::optional<SessionRow>> latest(const QString& login, qint64 now);

    // Whether a live session has this identifier (as its key()), login and account identifier.
    platform::Result<bool> matches(const QString& login, const QString& key, const QString& accountId, qint64 now);
    // The logins of live sessions by the build they last asked files for.
    platform::Result<QMap<QString, QStringList>> online(qint64 now);
    platform::Result<int> live(qint64 now);

private:
    AccountStore& m_database;
    QByteArray m_digestKey;
};

}  // namespace server
