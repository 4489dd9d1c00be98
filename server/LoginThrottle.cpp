/*
 * Keeps the recent failures, the pause and the running checks of addresses and logins in one table
 * keyed by digest. reserve() tests both keys and then adds a running check to each; release()
 * takes it off again and passes a wrong guess to fail(), which may start a pause. Both must get
 * the same login and address, or a place stays taken. The caller supplies the time in
 * milliseconds, and the table has no lock, so calls must not overlap.
 */
#include "server/LoginThrottle.h"

#include <QCryptographicHash>

#include <algorithm>
#include <vector>

namespace server {

namespace {

// The protocol's longest login; a longer text names no account, and keys must not grow with it.
constexpr int kLoginKeyLength = 32;

// The kind byte goes into the digest first, so a login and an address with the same text get
// different keys in the shared table.
QByteArray digestKey(char kind, const QString& text) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArrayView(&kind, 1));
    h.addData(text.toUtf8());
    return h.result().left(16);
}

}  // namespace

QByteArray LoginThrottle::keyOfLogin(const QString& login) {
    // Lower case makes "Bob" and "bob" share one count, so changing the case gains no extra
    // guesses.
    return digestKey('l', login.left(kLoginKeyLength).toLower());
}

QByteArray LoginThrottle::keyOfAddress(const QString& address) {
    return digestKey('a', address.left(64));
}

void LoginThrottle::absorb(const QByteArray& key, qint64 windowStart, int failures, qint64 pausedUntil, qint64 nowMs) {
    const bool live = pausedUntil > nowMs || (failures > 0 && nowMs - windowStart <= m_rules.windowMs);
    // A count that no longer matters does not create an entry, so reading old rows cannot fill the
    // table.
    if (!live && !m_entries.contains(key))
        return;
    Entry& e = entry(key, nowMs);
    e.pausedUntil = std::max(e.pausedUntil, pausedUntil);
    if (nowMs - windowStart <= m_rules.windowMs) {
        const int mine = nowMs - e.windowStart > m_rules.windowMs ? 0 : e.failures;
        // The larger count wins and the two are not added, because failures counted here were also
        // handed out through counted. With 3 here and 5 absorbed the entry holds 5; with 5 here
        // and 3 absorbed it stays at 5.
        if (failures >= mine) {
            e.failures = failures;
            e.windowStart = windowStart;
        }
    }
}

// The default 16 MiB at 128 bytes an entry allows 131072 entries; a tiny maxBytes still leaves 16.
LoginThrottle::LoginThrottle(Rules rules)
    : m_rules(rules), m_maxEntries(std::max<qint64>(16, rules.maxBytes / kEntryBytes)) {}

qint64 LoginThrottle::waitFor(const QByteArray& key, int limit, qint64 nowMs) const {
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend())
        return 0;
    if (it->pausedUntil > nowMs)
        return it->pausedUntil - nowMs;
    const int failures = nowMs - it->windowStart > m_rules.windowMs ? 0 : it->failures;
    // Running checks count as if they will fail. With a limit of 5, 3 failures and 2 running
    // checks make the next attempt wait, while 3 and 1 let it through.
    return failures + it->inFlight >= limit ? 1 : 0;
}

// Looks at pauses only, not at running checks, and creates no entry.
qint64 LoginThrottle::pausedFor(const QString& login, const QString& address, qint64 nowMs) const {
    const auto paused = [&](const QByteArray& key) {
        const auto it = m_entries.constFind(key);
        return it == m_entries.cend() || it->pausedUntil <= nowMs ? 0 : it->pausedUntil - nowMs;
    };
    const qint64 byAddress = paused(keyOfAddress(address));
    return login.isEmpty() ? byAddress : std::max(byAddress, paused(keyOfLogin(login)));
}

qint64 LoginThrottle::reserve(const QString& login, const QString& address, qint64 nowMs) {
    const QByteArray a = keyOfAddress(address);
    const QByteArray l = login.isEmpty() ? QByteArray() : keyOfLogin(login);
    qint64 wait = waitFor(a, m_rules.limit, nowMs);
    if (!l.isEmpty())
        wait = std::max(wait, waitFor(l, m_rules.loginLimit, nowMs));
    // Both keys are tested before either is raised, so a refusal leaves nothing to undo.
    if (wait > 0)
        return wait;
    ++entry(a, nowMs).inFlight;
    if (!l.isEmpty())
        ++entry(l, nowMs).inFlight;
    return 0;
}

void LoginThrottle::release(const QString& login, const QString& address, bool wrong, qint64 nowMs) {
    const auto done = [&](const QByteArray& key, int limit) {
        const auto it = m_entries.find(key);
        // makeRoom() may have dropped the entry while its check ran, and a recreated one starts at
        // 0, so the count must not go below that.
        if (it != m_entries.end() && it->inFlight > 0)
            --it->inFlight;
        if (wrong)
            fail(key, limit, nowMs);
    };
    done(keyOfAddress(address), m_rules.limit);
    if (!login.isEmpty())
        done(keyOfLogin(login), m_rules.loginLimit);
}

void LoginThrottle::failed(const QString& login, const QString& address, qint64 nowMs) {
    fail(keyOfAddress(address), m_rules.limit, nowMs);
    if (!login.isEmpty())
        fail(keyOfLogin(login), m_rules.loginLimit, nowMs);
}

// The reference is good only until the table next changes, so it must not be kept across another
// entry() call.
LoginThrottle::Entry& LoginThrottle::entry(const QByteArray& key, qint64 nowMs) {
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        // Room is made before the insert, so the new entry cannot be the one dropped.
        if (m_entries.size() >= m_maxEntries)
            makeRoom(nowMs);
        it = m_entries.insert(key, Entry{nowMs, 0, nowMs, 0, 0});
    }
    it->lastSeen = nowMs;
    return *it;
}

void LoginThrottle::fail(const QByteArray& key, int limit, qint64 nowMs) {
    if (counted)
        counted(key, limit);
    Entry& e = entry(key, nowMs);
    if (nowMs - e.windowStart > m_rules.windowMs) {
        e.windowStart = nowMs;
        e.failures = 0;
    }
    // With a limit of 5 and a pause of 60000, a fifth failure at 100000 pauses the key until
    // 160000.
    if (++e.failures >= limit) {
        e.pausedUntil = nowMs + m_rules.pauseMs;
        // The pause starts a new window: the next failures count towards the next pause.
        e.failures = 0;
        e.windowStart = nowMs;
    }
}

bool LoginThrottle::expired(const Entry& e, qint64 nowMs) const {
    // An entry with a running check stays even when its window has passed, since release() still
    // has to find it.
    return e.inFlight == 0 && e.pausedUntil <= nowMs && nowMs - e.windowStart > m_rules.windowMs;
}

void LoginThrottle::expire(qint64 nowMs) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (expired(*it, nowMs))
            it = m_entries.erase(it);
        else
            ++it;
    }
}

// At the ceiling: what no longer counts goes; if that is not an eighth of the table, the entries
// seen longest ago go too, so that the next inserts do not each pay for a full pass.
void LoginThrottle::makeRoom(qint64 nowMs) {
    expire(nowMs);
    // With 131072 entries allowed, the target is 114688, which leaves 16384 inserts before the
    // next pass.
    const qint64 target = m_maxEntries - std::max<qint64>(1, m_maxEntries / 8);
    if (m_entries.size() <= target)
        return;
    std::vector<qint64> seen;
    seen.reserve(size_t(m_entries.size()));
    for (const Entry& e : std::as_const(m_entries))
        seen.push_back(e.lastSeen);
    const size_t drop = size_t(m_entries.size() - target);
    // Partial sorting is enough: it puts the drop-th oldest time at index drop - 1, and drop is at
    // least 1 after the return above.
    std::nth_element(seen.begin(), seen.begin() + qsizetype(drop) - 1, seen.end());
    const qint64 cutoff = seen[drop - 1];
    // Several entries can share the cutoff time, so the size test stops the loop at the target.
    for (auto it = m_entries.begin(); it != m_entries.end() && m_entries.size() > target;) {
        if (it->lastSeen <= cutoff)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

}  // namespace server
