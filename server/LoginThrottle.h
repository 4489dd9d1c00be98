#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

// Counts wrong guesses per address and per account, and the checks of each that are running, so
// that no more than the limit of either is ever checked within a window, however many arrive at
// once: a check is reserved before the slow hash and its place freed only when it ends. Past the
// limit, every attempt of that address (or at that account) is refused for a pause, unchecked.
//
// A stranger cannot lock a player out: the pause of an address covers only attempts from it; an
// account is paused only by real wrong passwords from all addresses together, at a cap far above
// one address's (against guessing spread over many addresses).
//
// Memory stays bounded whatever peers send: a key is a fixed-size digest (of an address, or of a
// login cut to the protocol's longest), the table has a ceiling in bytes past which the entries
// seen longest ago go, and entries that no longer count expire.
namespace server {

class LoginThrottle final {
public:
    struct Rules {
        int limit = 5;        // wrong guesses from one address within the window
        int loginLimit = 50;  // wrong passwords of one account, from all addresses, within the window
        qint64 windowMs = 300000;
        qint64 pauseMs = 60000;
        qint64 maxBytes = 16 << 20;
    };
    // What one entry costs, key and table overhead included: the unit of the ceiling.
    static constexpr qint64 kEntryBytes = 128;

    explicit LoginThrottle(Rules rules);

    // Milliseconds an attempt must still wait; 0 when it may go on. An empty login: the address only.
    qint64 pausedFor(const QString& login, const QString& address, qint64 nowMs) const;

    // Takes a place for one check of `login` (an existing account; empty for an unknown one) from
    // `address`. 0: taken, and release() must follow. Otherwise the milliseconds to wait (at least
    // 1 when only the checks in flight fill the limit).
    qint64 reserve(const QString& login, const QString& address, qint64 nowMs);
    // The reserved check ended; `wrong` counts it as a wrong guess.
    void release(const QString& login, const QString& address, bool wrong, qint64 nowMs);
    // A wrong guess that needed no check (a malformed attempt, a re-login with another password).
    // An empty login counts against the address only.
    void failed(const QString& login, const QString& address, qint64 nowMs);

    // Instances that share a database share the counts of wrong guesses: every failure counted here
    // is also handed to `counted`, and what the database holds comes back through absorb() before
    // a check, so that a guesser spread over the instances meets one pause. The checks in flight
    // stay per instance, so that a killed one leaves no reservation behind.
    std::function<void(const QByteArray& key, int limit)> counted;
    // The database's count of `key`: the entry takes whichever of it and its own is further on.
    void absorb(const QByteArray& key, qint64 windowStart, int failures, qint64 pausedUntil, qint64 nowMs);
    static QByteArray keyOfLogin(const QString& login);
    static QByteArray keyOfAddress(const QString& address);
    const Rules& rules() const { return m_rules; }

    // Forgets the entries that no longer count.
    void expire(qint64 nowMs);

    int entries() const { return int(m_entries.size()); }
    qint64 bytes() const { return qint64(m_entries.size()) * kEntryBytes; }

private:
    struct Entry {
        qint64 windowStart = 0;
        qint64 pausedUntil = 0;
        qint64 lastSeen = 0;
        int failures = 0;
        int inFlight = 0;
    };
    qint64 waitFor(const QByteArray& key, int limit, qint64 nowMs) const;
    Entry& entry(const QByteArray& key, qint64 nowMs);
    void fail(const QByteArray& key, int limit, qint64 nowMs);
    bool expired(const Entry& e, qint64 nowMs) const;
    void makeRoom(qint64 nowMs);

    Rules m_rules;
    qint64 m_maxEntries;
    QHash<QByteArray, Entry> m_entries;
};

}  // namespace server
