// The commands a launcher sends once connected: the build list, the login and its re-logins (a
// session taken over from another instance among them), pings, file lists and the game's session
// handshakes.
#include "server/AccountServer.h"

#include "platform/AnsiCodec.h"
#include "wire/Commands.h"
#include "server/BuildFileIndex.h"
#include "server/DisplayText.h"
#include "server/LoginService.h"
#include "server/Metrics.h"
#include "server/Replies.h"
#include "server/ServerLog.h"

#include <QElapsedTimer>

namespace server {

void AccountServer::holdSession(Peer& p, const QString& key, const Account& account, const QByteArray& password) {
    p.login = account.login;
    p.sessionKey = key;
    p.accountId = account.accountId;
    p.passwordHash = account.passwordHash;
    p.passwordTag = passwords::tag(m_tagKey, password);
}

void AccountServer::serverList(Peer& p) {
    p.listed = true;
    send(p, replies::serverList(m_settings.builds, online()));
}

qint64 AccountServer::sessionExpiry() const {
    return nowS() + m_settings.sessionLifetimeS;
}

void AccountServer::endSession(Peer& p, const QString& why) {
    if (!p.loggedIn())
        return;
    if (auto s = m_store.deleteSession(p.sessionKey); !s)
        noteLimited(QStringLiteral("database errors"), s.error());
    noteLimited(QStringLiteral("logouts"),
                QStringLiteral("%1 logged out on connection #%2: %3").arg(p.login).arg(p.handle).arg(why));
    p.sessionKey.clear();
    p.passwordTag.clear();
}

// "auth" and "relogin" carry the login and the password in the same fields; the peer's further
// commands wait behind the check.
LoginService::Attempt AccountServer::beginCheck(Peer& p, const QStringList& fields) {
    LoginService::Attempt attempt;
    attempt.login = fields.value(1);
    attempt.password = platform::toAnsi(fields.value(2));
    attempt.address = p.address;
    p.busy = true;
    p.lastActivityMs = nowMs();
    return attempt;
}

void AccountServer::auth(Peer& p, const QStringList& fields) {
    const LoginService::Attempt attempt = beginCheck(p, fields);
    const QString hardwareId = fields.value(3);
    const QString shownLogin = ServerLog::peerText(attempt.login, 32);
    const TSocketHandle handle = p.handle;
    QElapsedTimer took;
    took.start();
    m_logins->check(attempt, [this, handle, attempt, hardwareId, shownLogin,
                              took](const LoginService::Outcome& outcome) {
        observe(QStringLiteral("auth"), took.nsecsElapsed());
        if (m_metrics) {
            m_metrics->count(outcome.ok       ? QStringLiteral("tidewrack_logins_succeeded_total")
                             : outcome.paused ? QStringLiteral("tidewrack_logins_paused_total")
                                              : QStringLiteral("tidewrack_logins_refused_total"));
        }
        watchDatabase();
        Peer* q = peer(handle);
        if (!q)
            return;  // gone while the password was checked
        q->busy = false;
        q->lastActivityMs = nowMs();
        if (!outcome.ok) {
            noteLimited(QStringLiteral("refused logins"),
                        QStringLiteral("login of %1 from %2 refused: %3").arg(shownLogin, q->address, outcome.why));
            send(*q, replies::authRefused(outcome.refusal));
            resume(handle);
            return;
        }
        endSession(*q, QStringLiteral("logged in again"));
        const QString sessionId = passwords::randomHex(16);
        SessionRow row;
        row.key = m_store.sessionKey(sessionId);
        row.login = outcome.account.login;
        row.accountId = outcome.account.accountId;
        row.instance = m_settings.instance;
        row.address = q->address;
        row.hardwareId = isWireText(hardwareId) ? hardwareId.left(64) : QString();
        row.createdAt = nowS();
        row.expiresAt = sessionExpiry();
        if (auto s = m_store.insertSession(row); !s) {
            noteLimited(QStringLiteral("database errors"),
                        QStringLiteral("login of %1 from %2 failed: %3").arg(shownLogin, q->address, s.error()));
            send(*q, replies::authRefused(texts::serverFault()));
            resume(handle);
            return;
        }
        holdSession(*q, row.key, outcome.account, attempt.password);
        noteLimited(QStringLiteral("logins"),
                    QStringLiteral("%1 logged in from %2 on connection #%3").arg(q->login, q->address).arg(handle));
        // The launcher needs a nickname list that is not empty; the login is the in-game name.
        const QStringList nicknames =
            outcome.account.nicknames.isEmpty() ? QStringList{outcome.account.login} : outcome.account.nicknames;
        send(*q, replies::authSuccess(sessionId, q->accountId, m_settings.reloginIntervalMs, nicknames));
        resume(handle);
    });
}

// The launcher repeats its login at an interval and after every "pong", with the password it
// holds. On the connection that logged in, the same password keeps the session alive without the
// slow hash: it is recognised by a keyed digest kept from the login. Anything else ends the session.
void AccountServer::relogin(Peer& p, const QStringList& fields) {
    const QString login = fields.value(1);
    if (!p.loggedIn()) {
        adopt(p, fields);
        return;
    }
    if (login != p.login) {
        send(p, commands::join(QStringLiteral("relogin"), {QStringLiteral("no session")}));
        return;
    }
    const QByteArray password = platform::toAnsi(fields.value(2));
    QString why;
    const auto account = m_store.account(p.login);
    if (!account) {
        noteLimited(QStringLiteral("database errors"), account.error());
        send(p, commands::join(QStringLiteral("relogin"), {QStringLiteral("failed")}));
        return;
    }
    if (!*account)
        why = QStringLiteral("account removed");
    else if ((*account)->disabled)
        why = QStringLiteral("account disabled");
    else if ((*account)->passwordHash != p.passwordHash)
        why = QStringLiteral("password changed");
    else if (!passwords::sameTag(passwords::tag(m_tagKey, password), p.passwordTag))
        why = QStringLiteral("another password");
    if (!why.isEmpty()) {
        if (why == QLatin1String("another password"))
            m_logins->recordFailure(p.login, p.address);
        endSession(p, QStringLiteral("re-login refused: ") + why);
        send(p, commands::join(QStringLiteral("relogin"), {QStringLiteral("refused")}));
        return;
    }
    const auto touched = m_store.touchSession(p.sessionKey, m_settings.instance, sessionExpiry());
    if (touched && !*touched) {
        // Expired or removed meanwhile (another instance's clean-up): the launcher still holds this
        // identifier, so the session comes back under it.
        SessionRow row;
        row.key = p.sessionKey;
        row.login = p.login;
        row.accountId = p.accountId;
        row.instance = m_settings.instance;
        row.address = p.address;
        row.createdAt = nowS();
        row.expiresAt = sessionExpiry();
        if (auto s = m_store.insertSession(row); !s)
            noteLimited(QStringLiteral("database errors"), s.error());
    } else if (!touched) {
        noteLimited(QStringLiteral("database errors"), touched.error());
        send(p, commands::join(QStringLiteral("relogin"), {QStringLiteral("failed")}));
        return;
    }
    if (m_metrics)
        m_metrics->count(QStringLiteral("tidewrack_relogins_total"));
    send(p, commands::join(QStringLiteral("relogin"), {QStringLiteral("ok")}));
}

// A launcher whose connection landed on this instance (its own went down, or a balancer moved it)
// re-logs in on a connection without a session. The password is checked like a login's, through
// the same pause, and the player's live session, wherever it was made, continues here: the game's
// handshakes keep matching the identifier the launcher already holds.
void AccountServer::adopt(Peer& p, const QStringList& fields) {
    const LoginService::Attempt attempt = beginCheck(p, fields);
    const QString shownLogin = ServerLog::peerText(attempt.login, 32);
    const TSocketHandle handle = p.handle;
    QElapsedTimer took;
    took.start();
    m_logins->check(attempt, [this, handle, attempt, shownLogin, took](const LoginService::Outcome& outcome) {
        observe(QStringLiteral("relogin"), took.nsecsElapsed());
        watchDatabase();
        Peer* q = peer(handle);
        if (!q)
            return;
        q->busy = false;
        q->lastActivityMs = nowMs();
        const auto answer = [&](const char* word) {
            send(*q, commands::join(QStringLiteral("relogin"), {QLatin1String(word)}));
            resume(handle);
        };
        if (!outcome.ok) {
            if (m_metrics && outcome.paused)
                m_metrics->count(QStringLiteral("tidewrack_logins_paused_total"));
            noteLimited(QStringLiteral("refused logins"),
                        QStringLiteral("re-login of %1 from %2 refused: %3").arg(shownLogin, q->address, outcome.why));
            answer(outcome.refusal == texts::serverFault() ? "failed" : "refused");
            return;
        }
        const auto found = m_store.latestSession(outcome.account.login, nowS());
        if (!found) {
            noteLimited(QStringLiteral("database errors"), found.error());
            answer("failed");
            return;
        }
        if (!*found) {
            answer("no session");
            return;
        }
        const SessionRow& row = **found;
        if (auto touched = m_store.touchSession(row.key, m_settings.instance, sessionExpiry()); !touched || !*touched) {
            answer(touched ? "no session" : "failed");
            return;
        }
        holdSession(*q, row.key, outcome.account, attempt.password);
        if (m_metrics)
            m_metrics->count(QStringLiteral("tidewrack_relogins_total"));
        noteLimited(QStringLiteral("logins"), QStringLiteral("%1 took its session over from %2 on connection #%3")
                                                  .arg(q->login, row.instance)
                                                  .arg(handle));
        answer("ok");
    });
}

void AccountServer::ping(Peer& p, const QStringList& fields) {
    if (p.loggedIn() && fields.value(1) == p.login) {
        if (auto touched = m_store.touchSession(p.sessionKey, m_settings.instance, sessionExpiry()); !touched)
            noteLimited(QStringLiteral("database errors"), touched.error());
    }
    send(p, QStringLiteral("pong"));
}

void AccountServer::fileList(Peer& p, const QStringList& fields) {
    const QString build = fields.value(1);
    const QString shown = ServerLog::peerText(build);
    if (!p.loggedIn()) {
        // No reply: an empty list would tell the launcher to empty the player's game folder.
        noteLimited(QStringLiteral("file list refusals"),
                    QStringLiteral("file list of %1 refused to connection #%2 from %3: not logged in")
                        .arg(shown)
                        .arg(p.handle)
                        .arg(p.address));
        return;
    }
    BuildFileIndex* index = fileIndex(build);
    if (!index) {
        noteLimited(QStringLiteral("file list refusals"),
                    QStringLiteral("file list refused to %1: no build named %2").arg(p.login, shown));
        return;
    }
    p.busy = true;
    const TSocketHandle handle = p.handle;
    const QString key = p.sessionKey;
    index->request([this, handle, key, build](const platform::Result<QStringList>& records) {
        Peer* q = peer(handle);
        if (!q)
            return;
        q->busy = false;
        if (!records) {
            // Already logged by the index; the launcher waits rather than delete the player's files.
            resume(handle);
            return;
        }
        if (q->loggedIn() && q->sessionKey == key) {
            if (auto s = m_store.setSessionBuild(key, build); !s)
                noteLimited(QStringLiteral("database errors"), s.error());
            send(*q, commands::join(QStringLiteral("filelist"), *records));
        }
        resume(handle);
    });
}

// "checkserver" and "joinserver" carry what the game printed with the player's session: they match
// when a live session has this login, identifier and account identifier, on any instance.
void AccountServer::relay(Peer& p, const QString& name, const QStringList& fields) {
    const QString login = fields.value(1);
    const QString sessionId = fields.value(2);
    const QString accountId = fields.value(3);
    const QString serverId = fields.value(4);
    bool matches = false;
    QString key;
    if (isValidLogin(login) && !sessionId.isEmpty() && !accountId.isEmpty()) {
        // One digest serves the check and, for "joinserver", the update.
        key = m_store.sessionKey(sessionId);
        const auto found = m_store.sessionMatches(login, key, accountId, nowS());
        if (!found)
            noteLimited(QStringLiteral("database errors"), found.error());
        matches = found && *found;
    }
    if (matches && name == QLatin1String("joinserver") && isWireText(serverId)) {
        if (auto s = m_store.setSessionServer(key, serverId.left(128)); !s)
            noteLimited(QStringLiteral("database errors"), s.error());
    }
    noteLimited(QStringLiteral("session checks"),
                QStringLiteral("%1 for %2 from %3: %4")
                    .arg(name, ServerLog::peerText(login, 32), p.address,
                         matches ? QStringLiteral("live session") : QStringLiteral("no such session")));
    send(p, replies::relay(name, matches));
}

}  // namespace server
