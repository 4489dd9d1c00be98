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
                           LoginThrottle::Rules rules,
                           int threads,
                           passwords::Cost cost,
                           QObject* parent)
    : QObject(parent), m_store(store), m_throttle(rules) {
    m_pool.setMaxThreadCount(threads);
    // Each check holds the hash's memory while it runs; the pool's size bounds that, and attempts
    // beyond it wait their turn.
    const auto standIn = passwords::hash(passwords::randomHex(16).toLatin1(), cost);
    m_standIn = standIn ? *standIn : QString();
}

LoginService::~LoginService() {
    m_pool.waitForDone();
}

void LoginService::check(const Attempt& attempt, Done done) {
    const auto later = [this, done](Outcome outcome) {
        QTimer::singleShot(0, this, [done, outcome] { done(outcome); });
    };
    // Names and passwords that no account can have are refused at once; they still count, so an
    // address cannot probe without limit.
    if (!isValidLogin(attempt.login) || !passwords::isAcceptable(QString::fromLatin1(attempt.password))) {
        m_throttle.failed(attempt.login, attempt.address, nowMs());
        later(refused(texts::wrongLogin(), QStringLiteral("malformed login or password")));
        return;
    }
    if (const qint64 wait = m_throttle.pausedFor(attempt.login, attempt.address, nowMs()); wait > 0) {
        later(refused(texts::loginPaused(int((wait + 999) / 1000)),
                      QStringLiteral("paused after repeated failed logins (%1 s left)").arg((wait + 999) / 1000)));
        return;
    }
    auto found = m_store.account(attempt.login);
    if (!found) {
        later(refused(texts::serverFault(), found.error()));
        return;
    }
    const std::optional<Account> account = *found;
    const QString hash = account ? account->passwordHash : m_standIn;
    const QByteArray password = attempt.password;
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, attempt, account, done] {
        watcher->deleteLater();
        finish(attempt, account, watcher->result(), done);
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, [hash, password] { return passwords::verify(hash, password); }));
}

void LoginService::finish(const Attempt& attempt,
                          const std::optional<Account>& account,
                          bool verified,
                          const Done& done) {
    if (!account || !verified) {
        m_throttle.failed(attempt.login, attempt.address, nowMs());
        done(
            refused(texts::wrongLogin(), account ? QStringLiteral("wrong password") : QStringLiteral("unknown login")));
        return;
    }
    if (account->disabled) {
        done(refused(texts::accountDisabled(), QStringLiteral("account disabled")));
        return;
    }
    m_throttle.succeeded(attempt.login);
    Outcome o;
    o.ok = true;
    o.account = *account;
    done(o);
}

void LoginService::recordFailure(const QString& login, const QString& address) {
    m_throttle.failed(login, address, nowMs());
}

}  // namespace server
