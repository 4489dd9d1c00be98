#pragma once

#include <QHash>
#include <QString>

// Counts failed logins per login and per address; after too many within a window, every attempt of
// that login or from that address is refused for a pause, without its password being checked.
// Memory stays bounded: entries expire, and past a ceiling the oldest are dropped.
namespace server {

class LoginThrottle final {
public:
    struct Rules {
        int limit = 5;
        qint64 windowMs = 300000;
        qint64 pauseMs = 60000;
    };
    explicit LoginThrottle(Rules rules, int maxEntries = 100000);

    // Milliseconds the attempt must still wait; 0 when it may be checked.
    qint64 pausedFor(const QString& login, const QString& address, qint64 nowMs) const;
    void failed(const QString& login, const QString& address, qint64 nowMs);
    // A success clears the login's count, not the address's: one good account must not wipe out
    // an address's guesses at other ones.
    void succeeded(const QString& login);

    int entries() const { return int(m_entries.size()); }

private:
    struct Entry {
        qint64 windowStart = 0;
        int failures = 0;
        qint64 pausedUntil = 0;
        qint64 lastSeen = 0;
    };
    qint64 pausedFor(const QString& key, qint64 nowMs) const;
    void fail(const QString& key, qint64 nowMs);
    void prune(qint64 nowMs);

    Rules m_rules;
    int m_maxEntries;
    QHash<QString, Entry> m_entries;
};

}  // namespace server
