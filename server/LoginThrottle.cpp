#include "server/LoginThrottle.h"

#include <algorithm>
#include <vector>

namespace server {

namespace {

QString loginKey(const QString& login) {
    return QStringLiteral("l:") + login.toLower();
}

QString addressKey(const QString& address) {
    return QStringLiteral("a:") + address;
}

}  // namespace

LoginThrottle::LoginThrottle(Rules rules, int maxEntries) : m_rules(rules), m_maxEntries(maxEntries) {}

qint64 LoginThrottle::pausedFor(const QString& login, const QString& address, qint64 nowMs) const {
    return std::max(pausedFor(loginKey(login), nowMs), pausedFor(addressKey(address), nowMs));
}

qint64 LoginThrottle::pausedFor(const QString& key, qint64 nowMs) const {
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend() || it->pausedUntil <= nowMs)
        return 0;
    return it->pausedUntil - nowMs;
}

void LoginThrottle::failed(const QString& login, const QString& address, qint64 nowMs) {
    fail(loginKey(login), nowMs);
    fail(addressKey(address), nowMs);
    if (m_entries.size() > m_maxEntries)
        prune(nowMs);
}

void LoginThrottle::succeeded(const QString& login) {
    m_entries.remove(loginKey(login));
}

void LoginThrottle::fail(const QString& key, qint64 nowMs) {
    Entry& e = m_entries[key];
    if (nowMs - e.windowStart > m_rules.windowMs) {
        e.windowStart = nowMs;
        e.failures = 0;
    }
    e.lastSeen = nowMs;
    if (++e.failures >= m_rules.limit) {
        e.pausedUntil = nowMs + m_rules.pauseMs;
        // The pause starts a new window: the next failures count towards the next pause.
        e.failures = 0;
        e.windowStart = nowMs;
    }
}

// Drops what no longer counts; if that is not enough, the entries seen longest ago.
void LoginThrottle::prune(qint64 nowMs) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const bool windowOver = nowMs - it->windowStart > m_rules.windowMs;
        if (windowOver && it->pausedUntil <= nowMs)
            it = m_entries.erase(it);
        else
            ++it;
    }
    if (m_entries.size() <= m_maxEntries)
        return;
    std::vector<qint64> seen;
    seen.reserve(size_t(m_entries.size()));
    for (const Entry& e : std::as_const(m_entries))
        seen.push_back(e.lastSeen);
    const size_t drop = size_t(m_entries.size()) - size_t(m_maxEntries) / 2;
    std::nth_element(seen.begin(), seen.begin() + qsizetype(drop) - 1, seen.end());
    const qint64 cutoff = seen[drop - 1];
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->lastSeen <= cutoff)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

}  // namespace server
