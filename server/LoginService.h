#pragma once

#include "server/AccountStore.h"
#include "server/FailureStore.h"
#include "server/LoginThrottle.h"
#include "server/Passwords.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>

// Decides a login: the pause after repeated failures, the account, the password checked against
// its slow hash on worker threads (the event loop never waits for a hash), the account's state.
// An unknown login is checked against a stand-in hash, so that it takes as long as a known one.
// A check takes its place in the throttle before it is queued, so guesses sent all at once count
// as they arrive, not as their hashes end.
namespace server {

class LoginService final : public QObject {
    Q_OBJECT
public:
    struct Attempt {
        QString login;
        QByteArray password;
        QString address;
    };
    struct Outcome {
        bool ok = false;
        Account account;  // on success
        QString refusal;  // on failure: the 7-bit text the player sees
        QString why;      // on failure: the reason for the operator's log
        bool paused = false;  // refused unchecked, after repeated failures
    };
    using Done = std::function<void(const Outcome&)>;

    LoginService(AccountStore& store,
                 FailureStore& failures,
                 LoginThrottle::Rules rules,
                 int threads,
                 passwords::Cost cost,
                 QObject* parent = nullptr);
    ~LoginService() override;

    // `done` runs on this object's thread, later, never from inside the call.
    void check(const Attempt& attempt, Done done);

    // A failure that did not go through check() (a re-login with another password).
    void recordFailure(const QString& login, const QString& address);

    // The server stops: checks still queued are dropped unread (nobody waits for their answer),
    // and only those already running are waited for.
    void stop();

    // Checks taken and not yet ended: queued for a thread or running.
    int pending() const { return m_pending; }

    LoginThrottle& throttle() { return m_throttle; }
    const LoginThrottle& throttle() const { return m_throttle; }

private:
    static void finish(const std::optional<Account>& account, bool verified, const Done& done);
    static Outcome paused(qint64 waitMs);

    AccountStore& m_store;
    FailureStore& m_failures;
    LoginThrottle m_throttle;
    QThreadPool m_pool;
    QString m_standIn;
    bool m_stopped = false;
    int m_pending = 0;
};

}  // namespace server
