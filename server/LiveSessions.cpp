/*
 * Ties the session a connection holds in memory to a row in the session store. A login inserts the
 * row first and then fills the connection's session through hold(); later calls find the row by
 * the key kept there, so refusal(), renew() and keepAlive() need a connection that has a session.
 * refusal() only judges a re-login and renew() only extends the session, so the first has to be
 * asked before the second. Where a store call fails, the error is mostly logged and the change in
 * memory still goes ahead.
 */
#include "server/LiveSessions.h"

#include "server/Clock.h"
#include "server/Connections.h"
#include "server/Passwords.h"
#include "server/ServerLog.h"
#include "server/SessionStore.h"

namespace server {

// The tag key is made anew for each object, so a password tag can be compared only with tags made
// by the same object.
LiveSessions::LiveSessions(AccountStore& accounts,
                           SessionStore& store,
                           const ServerSettings& settings,
                           ServerLog& log)
    : m_accounts(accounts), m_store(store), m_settings(settings), m_log(log), m_tagKey(passwords::newTagKey()) {}

// The expiry slides with use: with a lifetime of 600 s, a session touched at 1000 ends at 1600
// unless it is touched again.
qint64 LiveSessions::expiry() const {
    return clock::nowS() + m_settings.sessionLifetimeS;
}

void LiveSessions::databaseFault(const QString& why) {
    m_log.writeLimited(QStringLiteral("database errors"), why);
}

// The connection now speaks for this session; the password's keyed tag answers its re-logins.
void LiveSessions::hold(Connection& c, const QString& key, const Account& account, const QByteArray& password) {
    // The account's hash is kept as it stood at this moment, so that refusal() can notice a
    // password changed in the store since.
    c.session = Session{account.login, key, account.accountId, account.passwordHash, passwords::tag(m_tagKey, password)};
}

platform::Result<QString> LiveSessions::begin(Connection& c,
                                              const Account& account,
                                              const QByteArray& password,
                                              const QString& hardwareId) {
    // The old session goes first, so the connection does not own two rows; if the insert below
    // fails, it is left with no session at all.
    end(c, QStringLiteral("logged in again"));
    const QString sessionId = passwords::randomHex(16);
    SessionRow row;
    row.key = m_store.key(sessionId);
    row.login = account.login;
    row.accountId = account.accountId;
    row.instance = m_settings.instance;
    row.address = c.address;
    // Text that fails isWireText() is stored as empty and longer text is cut to 64 characters;
    // neither stops the login.
    row.hardwareId = isWireText(hardwareId) ? hardwareId.left(64) : QString();
    row.createdAt = clock::nowS();
    row.expiresAt = expiry();
    if (auto s = m_store.insert(row); !s)
        return platform::fail(s.error());
    // Done only once the row is in, so that the connection does not hold a key the store refused.
    hold(c, row.key, account, password);
    return sessionId;
}

void LiveSessions::end(Connection& c, const QString& why) {
    if (!c.loggedIn())
        return;
    // A failed removal does not keep the player logged in here: the session is dropped all the
    // same and the row is left to its expiry.
    if (auto s = m_store.remove(c.session->key); !s)
        databaseFault(s.error());
    m_log.writeLimited(QStringLiteral("logouts"), QStringLiteral("%1 logged out on connection #%2: %3")
                                                      .arg(c.session->login)
                                                      .arg(c.handle)
                                                      .arg(why));
    // Comes last, because the removal and the log line above read the key and the login from the
    // session.
    c.session.reset();
}

// The connection is const here, so its session stays set: a second call would remove and log it
// again.
void LiveSessions::closed(const Connection& c) {
    if (!c.loggedIn())
        return;
    if (auto s = m_store.remove(c.session->key); !s)
        databaseFault(s.error());
    m_log.writeLimited(QStringLiteral("logouts"),
                       QStringLiteral("%1 logged out: connection #%2 closed").arg(c.session->login).arg(c.handle));
}

void LiveSessions::stop(Connections& connections, bool shared) {
    connections.forEach([&](Connection& c) {
        // On a shared database the rows stay, which is what lets takeOver() find them from another
        // instance.
        if (c.loggedIn() && !shared) {
            if (auto s = m_store.remove(c.session->key); !s)
                m_log.write(s.error());
        }
        // Its close follows: no logout line for a session the server ends itself.
        c.session.reset();
    });
}

// The account is read afresh at each call, so a removal, a disabling or a new password takes
// effect at the next re-login.
platform::Result<QString> LiveSessions::refusal(const Connection& c, const QByteArray& password) {
    const auto account = m_accounts.account(c.session->login);
    if (!account)
        return platform::fail(account.error());
    if (!*account)
        return QStringLiteral("account removed");
    if ((*account)->disabled)
        return QStringLiteral("account disabled");
    if ((*account)->passwordHash != c.session->passwordHash)
        return QStringLiteral("password changed");
    // Comparing tags spares the slow hash. It is enough because the test above showed that the
    // account still has the hash it had when this session was taken up.
    if (!passwords::sameTag(passwords::tag(m_tagKey, password), c.session->passwordTag))
        return QStringLiteral("another password");
    return QString();
}

bool LiveSessions::renew(const Connection& c) {
    const Session& s = *c.session;
    const auto touched = m_store.touch(s.key, m_settings.instance, expiry());
    // touch() has three outcomes: an error, false when there was no row to extend, and true.
    if (!touched) {
        databaseFault(touched.error());
        return false;
    }
    if (!*touched) {
        // Expired or removed meanwhile (another instance's clean-up): the launcher still holds this
        // identifier, so the session comes back under it.
        SessionRow row;
        row.key = s.key;
        row.login = s.login;
        row.accountId = s.accountId;
        row.instance = m_settings.instance;
        row.address = c.address;
        // The creation time starts over and the hardware identifier stays unset, since hold() was
        // given neither.
        row.createdAt = clock::nowS();
        row.expiresAt = expiry();
        if (auto inserted = m_store.insert(row); !inserted)
            databaseFault(inserted.error());
    }
    return true;
}

// Unlike renew(), this does not bring back a row that is gone: only an error is looked at, not a
// false result.
void LiveSessions::keepAlive(const Connection& c) {
    if (auto touched = m_store.touch(c.session->key, m_settings.instance, expiry()); !touched)
        databaseFault(touched.error());
}

// The password is not checked here, only turned into a tag, so the caller must have verified it
// against the account.
LiveSessions::TakeOver LiveSessions::takeOver(Connection& c, const Account& account, const QByteArray& password) {
    const auto found = m_store.latest(account.login, clock::nowS());
    if (!found) {
        databaseFault(found.error());
        return {QStringLiteral("failed"), {}};
    }
    if (!*found)
        return {QStringLiteral("no session"), {}};
    const SessionRow& row = **found;
    // The row can disappear between the lookup and this call; a touch that finds nothing therefore
    // answers "no session" and not "failed".
    if (auto touched = m_store.touch(row.key, m_settings.instance, expiry()); !touched || !*touched)
        return {touched ? QStringLiteral("no session") : QStringLiteral("failed"), {}};
    hold(c, row.key, account, password);
    // The row was read before the touch, so its instance still names the previous holder.
    return {QStringLiteral("ok"), row.instance};
}

QString LiveSessions::matching(const QString& login, const QString& sessionId, const QString& accountId) {
    if (!isValidLogin(login) || sessionId.isEmpty() || accountId.isEmpty())
        return QString();
    // One digest serves the check and, for "joinserver", the update.
    const QString key = m_store.key(sessionId);
    const auto found = m_store.matches(login, key, accountId, clock::nowS());
    if (!found)
        databaseFault(found.error());
    // A store fault also gives the empty key, so a session that could not be looked up counts as
    // not matching.
    return found && *found ? key : QString();
}

void LiveSessions::setBuild(const QString& key, const QString& build) {
    if (auto s = m_store.setBuild(key, build); !s)
        databaseFault(s.error());
}

void LiveSessions::setServer(const QString& key, const QString& serverId) {
    if (auto s = m_store.setServer(key, serverId); !s)
        databaseFault(s.error());
}

QMap<QString, QStringList> LiveSessions::online() {
    auto found = m_store.online(clock::nowS());
    if (!found) {
        databaseFault(found.error());
        // After a fault the caller sees the same empty map as when nobody is online.
        return {};
    }
    return *found;
}

void LiveSessions::removeExpired() {
    if (auto s = m_store.removeExpired(clock::nowS()); !s)
        m_log.write(s.error());
}

int LiveSessions::live() {
    const auto n = m_store.live(clock::nowS());
    // 0 stands both for no live session and for a count that could not be read.
    return n ? *n : 0;
}

}  // namespace server
