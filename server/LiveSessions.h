#pragma once

#include "platform/Result.h"
#include "server/AccountStore.h"
#include "server/Connection.h"
#include "server/ServerSettings.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace server {

class Connections;
class ServerLog;
class SessionStore;

// The sessions this instance's connections speak for: made at a login, kept alive by pings and
// re-logins, taken over from another instance, ended with their connection. A connection holds
// what a re-login on it is checked against; the database holds what every instance answers for.
// Database faults met on the way are logged here, under the peer-caused lines' limit.
class LiveSessions final {
public:
    LiveSessions(AccountStore& accounts, SessionStore& store, const ServerSettings& settings, ServerLog& log);

    // A new session for a connection whose login was just checked, in place of any it held: its
    // identifier, which only the launcher keeps.
    platform::Result<QString> begin(Connection& c,
                                    const Account& account,
                                    const QByteArray& password,
                                    const QString& hardwareId);
    void end(Connection& c, const QString& why);
    // The connection is gone: so is its session.
    void closed(const Connection& c);
    // The server stops: alone, nobody else can carry the sessions on; on a shared database the
    // players' launchers come back through another instance, which takes them over.
    void stop(Connections& connections, bool shared);

    // Why a re-login on the connection holding the session does not renew it: empty when it does.
    // Fails when the account cannot be read.
    platform::Result<QString> refusal(const Connection& c, const QByteArray& password);
    // The session lives on; one that expired meanwhile comes back under the identifier the
    // launcher still holds. False when the database could not be asked.
    bool renew(const Connection& c);
    void keepAlive(const Connection& c);

    // A re-login on a connection without a session: the player's live session, wherever it was
    // made, continues on this one.
    struct TakeOver {
        QString answer;  // "ok", "no session" or "failed"
        QString from;    // the instance that held it
    };
    TakeOver takeOver(Connection& c, const Account& account, const QByteArray& password);

    // The key of a live session with this login, identifier and account identifier, on any
    // instance; empty when there is none.
    QString matching(const QString& login, const QString& sessionId, const QString& accountId);
    void setBuild(const QString& key, const QString& build);
    void setServer(const QString& key, const QString& serverId);

    // The logins of live sessions by the build they last asked files for, of every instance.
    QMap<QString, QStringList> online();
    void removeExpired();
    // Of every instance.
    int live();

private:
    qint64 expiry() const;
    void hold(Connection& c, const QString& key, const Account& account, const QByteArray& password);
    void databaseFault(const QString& why);

    AccountStore& m_accounts;
    SessionStore& m_store;
    const ServerSettings& m_settings;
    ServerLog& m_log;
    QByteArray m_tagKey;
};

}  // namespace server
