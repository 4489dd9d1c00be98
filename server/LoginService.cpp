#include "server/LoginService.h"

#include "server/DisplayText.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace server {

namespace {

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

LoginService::Outcome refused(QString text, QString why) {
    LoginService::Outcome o;
    o.refusal = std::move(text);
    o.why = std::move(why);
    return o;
}

}  // namespace

LoginService::LoginService(AccountStore& store,
                           FailureStore& failures,
                           LoginThrottle::Rules rules,
                           int threads,
                           passwords::Cost cost,
                           QObject* parent)
    : QObject(parent), m_store(store), m_failures(failures), m_throttle(rules) {
    // Alone on its database, an instance keeps the counts in memory only (a restart forgets them,
    // as it always did); instances that share one share the counts through it.
    m_throttle.counted = [this, rules](const QByteArray& key, int limit) {
        // A count the database missed only costs the other instances their share; this one keeps it.
        if (m_store.shared())
            (void)m_failures.add(key, limit, rules.windowMs, rules.pauseMs, nowMs());
    };
    m_pool.setMaxThreadCount(threads);
    // Each check holds the hash's memory while it runs; the pool's size bounds that, and attempts
    // beyond it wait their turn.
    const auto standIn = passwords::hash(passwords::randomHex(16).toLatin1(), cost);
    m_standIn = standIn ? *standIn : QString();
}

LoginService::~LoginService() {
    m_pool.waitForDone();
}

LoginService::Outcome LoginService::paused(qint64 waitMs) {
    const qint64 seconds = (waitMs + 999) / 1000;
    Outcome o = refused(texts::loginPaused(int(seconds)),
                        QStringLiteral("paused after repeated failed logins (%1 s left)").arg(seconds));
    o.paused = true;
    return o;
}

void LoginService::check(const Attempt& attempt, Done done) {
    const auto later = [this, done](Outcome outcome) {
        QTimer::singleShot(0, this, [done, outcome] { done(outcome); });
    };
    if (m_stopped) {
        later(refused(texts::serverFault(), QStringLiteral("the server is stopping")));
        return;
    }
    // What the other instances counted against this address and login comes first. Alone on its
    // database an instance has nothing to read, and the digests are not made.
    if (m_store.shared()) {
        QList<QByteArray> keys{LoginThrottle::keyOfAddress(attempt.address)};
        if (isValidLogin(attempt.login))
            keys.append(LoginThrottle::keyOfLogin(attempt.login));
        const auto shared = m_failures.counts(keys);
        if (!shared) {
            later(refused(texts::serverFault(), shared.error()));
            return;
        }
        for (const FailureRow& row : *shared)
            m_throttle.absorb(row.key, row.windowStart, row.failures, row.pausedUntil, nowMs());
    }
    // A paused address is refused before anything else: its attempts cost nothing and are not kept.
    if (const qint64 wait = m_throttle.pausedFor({}, attempt.address, nowMs()); wait > 0) {
        later(paused(wait));
        return;
    }
    // Names and passwords that no account can have are refused at once; they count against the
    // address, so that it cannot probe without limit, and never against a login.
    if (!isValidLogin(attempt.login) || !passwords::isAcceptable(QString::fromLatin1(attempt.password))) {
        m_throttle.failed({}, attempt.address, nowMs());
        later(refused(texts::wrongLogin(), QStringLiteral("malformed login or password")));
        return;
    }
    auto found = m_store.account(attempt.login);
    if (!found) {
        later(refused(texts::serverFault(), found.error()));
        return;
    }
    const std::optional<Account> account = *found;
    // Only an existing account has guesses counted against it.
    const QString counted = account ? account->login : QString();
    if (const qint64 wait = m_throttle.reserve(counted, attempt.address, nowMs()); wait > 0) {
        later(paused(wait));
        return;
    }
    const QString hash = account ? account->passwordHash : m_standIn;
    const QByteArray password = attempt.password;
    auto* watcher = new QFutureWatcher<bool>(this);
    ++m_pending;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, attempt, account, counted, done] {
        watcher->deleteLater();
        --m_pending;
        const bool verified = watcher->result();
        m_throttle.release(counted, attempt.address, !account || !verified, nowMs());
        finish(account, verified, done);
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, [hash, password] { return passwords::verify(hash, password); }));
}

void LoginService::finish(const std::optional<Account>& account, bool verified, const Done& done) {
    if (!account || !verified) {
        done(
            refused(texts::wrongLogin(), account ? QStringLiteral("wrong password") : QStringLiteral("unknown login")));
        return;
    }
    if (account->disabled) {
        done(refused(texts::accountDisabled(), QStringLiteral("account disabled")));
        return;
    }
    Outcome o;
    o.ok = true;
    o.account = *account;
    done(o);
}

void LoginService::stop() {
    m_stopped = true;
    m_pool.clear();
}

void LoginService::recordFailure(const QString& login, const QString& address) {
    m_throttle.failed(login, address, nowMs());
}

}  // namespace server
