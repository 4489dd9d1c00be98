#include "server/AccountCommands.h"

#include "platform/AnsiCodec.h"
#include "server/BuildFileIndex.h"
#include "server/Clock.h"
#include "server/Connections.h"
#include "server/DatabaseWatch.h"
#include "server/DisplayText.h"
#include "server/LiveSessions.h"
#include "server/Metrics.h"
#include "server/Replies.h"
#include "server/ServerLog.h"
#include "wire/Commands.h"

#include <QElapsedTimer>

#include <array>

namespace server {

AccountCommands::AccountCommands(const ServerSettings& settings,
                                 Connections& connections,
                                 LiveSessions& sessions,
                                 LoginService& logins,
                                 DatabaseWatch& database,
                                 const std::map<QString, BuildFileIndex*>& indexes,
                                 ServerLog& log)
    : m_settings(settings),
      m_connections(connections),
      m_sessions(sessions),
      m_logins(logins),
      m_database(database),
      m_indexes(indexes),
      m_log(log) {}

std::span<const Command> AccountCommands::table() {
    using enum RateClass;
    static constexpr std::array<Command, 8> kCommands{{
        {"version", &AccountCommands::version, false, Instant, "version"},
        {"serverlist", &AccountCommands::serverList, false, Instant, "build list"},
        {"auth", &AccountCommands::auth, false, PasswordCheck, "login"},
        // On a connection without a session it is a login's check; on the one that logged in, not.
        {"relogin", &AccountCommands::relogin, false, PasswordCheck, "re-login"},
        {"ping", &AccountCommands::ping, false, Instant, "ping"},
        // Never before a login: an empty list would tell the launcher to empty the player's folder.
        {"filelist", &AccountCommands::fileList, true, FileScan, "file list"},
        {"checkserver", &AccountCommands::relay, false, Instant, "checkserver"},
        {"joinserver", &AccountCommands::relay, false, Instant, "joinserver"},
    }};
    return kCommands;
}

const Command* AccountCommands::find(const QString& name) {
    for (const Command& command : table()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

void AccountCommands::read(TSocketHandle handle, const QByteArray& value, const QByteArray& value2) {
    Connection* c = m_connections.find(handle);
    if (!c)
        return;
    // The launcher enciphers "version" with one key pair and every other command with the other;
    // the first text is the command only when it is "version".
    const QString first = platform::fromAnsi(value);
    const bool isVersion = first == QLatin1String("version") || first.startsWith(QLatin1String("version<::>"));
    const QString text = isVersion ? first : platform::fromAnsi(value2);
    if (c->loggedIn())
        c->lastActivityMs = clock::nowMs();
    if (c->busy) {
        if (int(c->waiting.size()) >= m_settings.limits.maxQueuedCommands) {
            m_connections.drop(*c, QStringLiteral("too many commands waiting"));
            return;
        }
        c->waiting.push_back(text);
        return;
    }
    dispatch(*c, text);
}

void AccountCommands::resume(TSocketHandle handle) {
    for (;;) {
        Connection* c = m_connections.find(handle);
        if (!c || c->busy || c->waiting.empty())
            return;
        const QString text = std::move(c->waiting.front());
        c->waiting.pop_front();
        dispatch(*c, text);
    }
}

void AccountCommands::dispatch(Connection& c, const QString& text) {
    const QStringList fields = commands::SplitFields(commands::kFieldSep, text);
    const QString name = fields.value(0);
    const Command* command = find(name);
    if (!command) {
        // The launcher sends nothing else: this is not a launcher, or not speaking our format.
        m_connections.drop(c, QStringLiteral("unknown command \"%1\"").arg(ServerLog::peerText(name, 32)));
        return;
    }
    QElapsedTimer took;
    took.start();
    const TSocketHandle handle = c.handle;
    if (command->needsLogin && !c.loggedIn()) {
        const QString kind = QLatin1String(command->logName) + QStringLiteral(" refusals");
        m_log.writeLimited(kind, QStringLiteral("%1 of %2 refused to connection #%3 from %4: not logged in")
                                     .arg(QLatin1String(command->logName), ServerLog::peerText(fields.value(1)),
                                          QString::number(handle), c.address));
    } else {
        (this->*command->handler)(c, fields);
    }
    // A check that is still running observes its command when it ends.
    if (m_metrics && command->rate != RateClass::FileScan) {
        const Connection* after = m_connections.find(handle);
        if (command->rate == RateClass::Instant || !(after && after->busy))
            observe(name, took.nsecsElapsed());
    }
    m_database.check();
}

void AccountCommands::send(Connection& c, const QString& text, int algtype) {
    m_connections.send(c, text, algtype);
}

void AccountCommands::observe(const QString& command, qint64 tookNs) {
    if (m_metrics)
        m_metrics->observe(command, double(tookNs) / 1e9);
}

void AccountCommands::version(Connection& c, const QStringList&) {
    send(c, replies::version(m_settings), 1);
}

void AccountCommands::serverList(Connection& c, const QStringList&) {
    c.listed = true;
    send(c, replies::serverList(m_settings.builds, m_sessions.online()));
}

// "auth" and "relogin" carry the login and the password in the same fields; the peer's further
// commands wait behind the check.
LoginService::Attempt AccountCommands::beginCheck(Connection& c, const QStringList& fields) {
    LoginService::Attempt attempt;
    attempt.login = fields.value(1);
    attempt.password = platform::toAnsi(fields.value(2));
    attempt.address = c.address;
    c.busy = true;
    c.lastActivityMs = clock::nowMs();
    return attempt;
}

void AccountCommands::auth(Connection& c, const QStringList& fields) {
    const LoginService::Attempt attempt = beginCheck(c, fields);
    const QString hardwareId = fields.value(3);
    const QString shownLogin = ServerLog::peerText(attempt.login, 32);
    const TSocketHandle handle = c.handle;
    QElapsedTimer took;
    took.start();
    m_logins.check(attempt, [this, handle, attempt, hardwareId, shownLogin, took](const LoginService::Outcome& outcome) {
        observe(QStringLiteral("auth"), took.nsecsElapsed());
        if (m_metrics) {
            m_metrics->count(outcome.ok       ? QStringLiteral("tidewrack_logins_succeeded_total")
                             : outcome.paused ? QStringLiteral("tidewrack_logins_paused_total")
                                              : QStringLiteral("tidewrack_logins_refused_total"));
        }
        m_database.check();
        Connection* q = m_connections.find(handle);
        if (!q)
            return;  // gone while the password was checked
        q->busy = false;
        q->lastActivityMs = clock::nowMs();
        if (!outcome.ok) {
            m_log.writeLimited(QStringLiteral("refused logins"), QStringLiteral("login of %1 from %2 refused: %3")
                                                                     .arg(shownLogin, q->address, outcome.why));
            send(*q, replies::authRefused(outcome.refusal));
            resume(handle);
            return;
        }
        const auto sessionId = m_sessions.begin(*q, outcome.account, attempt.password, hardwareId);
        if (!sessionId) {
            m_log.writeLimited(QStringLiteral("database errors"), QStringLiteral("login of %1 from %2 failed: %3")
                                                                      .arg(shownLogin, q->address, sessionId.error()));
            send(*q, replies::authRefused(texts::serverFault()));
            resume(handle);
            return;
        }
        m_log.writeLimited(QStringLiteral("logins"), QStringLiteral("%1 logged in from %2 on connection #%3")
                                                         .arg(q->session->login, q->address)
                                                         .arg(handle));
        // The launcher needs a nickname list that is not empty; the login is the in-game name.
        const QStringList nicknames =
            outcome.account.nicknames.isEmpty() ? QStringList{outcome.account.login} : outcome.account.nicknames;
        send(*q, replies::authSuccess(*sessionId, q->session->accountId, m_settings.reloginIntervalMs, nicknames));
        resume(handle);
    });
}

// The launcher repeats its login at an interval and after every "pong", with the password it
// holds. On the connection that logged in, the same password keeps the session alive without the
// slow hash: it is recognised by a keyed digest kept from the login. Anything else ends the session.
void AccountCommands::relogin(Connection& c, const QStringList& fields) {
    if (!c.loggedIn()) {
        adopt(c, fields);
        return;
    }
    const auto answer = [&](const QString& word) { send(c, commands::join(QStringLiteral("relogin"), {word})); };
    if (fields.value(1) != c.session->login) {
        answer(QStringLiteral("no session"));
        return;
    }
    const auto why = m_sessions.refusal(c, platform::toAnsi(fields.value(2)));
    if (!why) {
        m_log.writeLimited(QStringLiteral("database errors"), why.error());
        answer(QStringLiteral("failed"));
        return;
    }
    if (!why->isEmpty()) {
        if (*why == QLatin1String("another password"))
            m_logins.recordFailure(c.session->login, c.address);
        m_sessions.end(c, QStringLiteral("re-login refused: ") + *why);
        answer(QStringLiteral("refused"));
        return;
    }
    if (!m_sessions.renew(c)) {
        answer(QStringLiteral("failed"));
        return;
    }
    if (m_metrics)
        m_metrics->count(QStringLiteral("tidewrack_relogins_total"));
    answer(QStringLiteral("ok"));
}

// A launcher whose connection landed on this instance (its own went down, or a balancer moved it)
// re-logs in on a connection without a session. The password is checked like a login's, through
// the same pause, and the player's live session, wherever it was made, continues here: the game's
// handshakes keep matching the identifier the launcher already holds.
void AccountCommands::adopt(Connection& c, const QStringList& fields) {
    const LoginService::Attempt attempt = beginCheck(c, fields);
    const QString shownLogin = ServerLog::peerText(attempt.login, 32);
    const TSocketHandle handle = c.handle;
    QElapsedTimer took;
    took.start();
    m_logins.check(attempt, [this, handle, attempt, shownLogin, took](const LoginService::Outcome& outcome) {
        observe(QStringLiteral("relogin"), took.nsecsElapsed());
        m_database.check();
        Connection* q = m_connections.find(handle);
        if (!q)
            return;
        q->busy = false;
        q->lastActivityMs = clock::nowMs();
        const auto answer = [&](const QString& word) {
            send(*q, commands::join(QStringLiteral("relogin"), {word}));
            resume(handle);
        };
        if (!outcome.ok) {
            if (m_metrics && outcome.paused)
                m_metrics->count(QStringLiteral("tidewrack_logins_paused_total"));
            m_log.writeLimited(QStringLiteral("refused logins"), QStringLiteral("re-login of %1 from %2 refused: %3")
                                                                     .arg(shownLogin, q->address, outcome.why));
            answer(outcome.refusal == texts::serverFault() ? QStringLiteral("failed") : QStringLiteral("refused"));
            return;
        }
        const LiveSessions::TakeOver taken = m_sessions.takeOver(*q, outcome.account, attempt.password);
        if (taken.answer == QLatin1String("ok")) {
            if (m_metrics)
                m_metrics->count(QStringLiteral("tidewrack_relogins_total"));
            m_log.writeLimited(QStringLiteral("logins"), QStringLiteral("%1 took its session over from %2 on connection #%3")
                                                             .arg(q->session->login, taken.from)
                                                             .arg(handle));
        }
        answer(taken.answer);
    });
}

void AccountCommands::ping(Connection& c, const QStringList& fields) {
    if (c.loggedIn() && fields.value(1) == c.session->login)
        m_sessions.keepAlive(c);
    send(c, QStringLiteral("pong"));
}

void AccountCommands::fileList(Connection& c, const QStringList& fields) {
    const QString build = fields.value(1);
    const auto found = m_indexes.find(build);
    if (found == m_indexes.end()) {
        m_log.writeLimited(QStringLiteral("file list refusals"), QStringLiteral("file list refused to %1: no build named %2")
                                                                     .arg(c.session->login, ServerLog::peerText(build)));
        return;
    }
    c.busy = true;
    const TSocketHandle handle = c.handle;
    const QString key = c.session->key;
    found->second->request([this, handle, key, build](const platform::Result<QStringList>& records) {
        Connection* q = m_connections.find(handle);
        if (!q)
            return;
        q->busy = false;
        if (!records) {
            // Already logged by the index; the launcher waits rather than delete the player's files.
            resume(handle);
            return;
        }
        if (q->loggedIn() && q->session->key == key) {
            m_sessions.setBuild(key, build);
            send(*q, commands::join(QStringLiteral("filelist"), *records));
        }
        resume(handle);
    });
}

// "checkserver" and "joinserver" carry what the game printed with the player's session: they match
// when a live session has this login, identifier and account identifier, on any instance.
void AccountCommands::relay(Connection& c, const QStringList& fields) {
    const QString name = fields.value(0);
    const QString login = fields.value(1);
    const QString serverId = fields.value(4);
    const QString key = m_sessions.matching(login, fields.value(2), fields.value(3));
    const bool matches = !key.isEmpty();
    if (matches && name == QLatin1String("joinserver") && isWireText(serverId))
        m_sessions.setServer(key, serverId.left(128));
    m_log.writeLimited(QStringLiteral("session checks"),
                       QStringLiteral("%1 for %2 from %3: %4")
                           .arg(name, ServerLog::peerText(login, 32), c.address,
                                matches ? QStringLiteral("live session") : QStringLiteral("no such session")));
    send(c, replies::relay(name, matches));
}

}  // namespace server
