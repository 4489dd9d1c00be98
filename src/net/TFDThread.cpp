/*
 * Brings one file to its target and reports through signals. start() picks one of three ways: a
 * local copy, a patch from older copies, or a fetch by the engine; the first two fall back to the
 * fetch when they fail. Whichever way works ends in succeed(), while a failed fetch goes through
 * finishedAttempt() to a timed retry or to finishError(). m_done marks the end and silences
 * results that come in later; m_id, m_running and m_placeKept say what the engine still holds for
 * this object.
 */
#include "net/TFDThread.h"

#include "net/FilePatch.h"
#include "platform/System.h"

#include "platform/FileCopy.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <utility>

TFDThread::TFDThread(QString localfilepath,
                     QString serverfilepath,
                     net::TransferEngine& engine,
                     TransferPolicy policy,
                     QObject* parent)
    : QObject(parent),
      vLocalFilePath(std::move(localfilepath)),
      vServerFilePath(std::move(serverfilepath)),
      m_engine(engine),
      m_policy(std::move(policy)) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &TFDThread::attempt);
}

TFDThread::~TFDThread() {
    // An attempt that failed and waits out its pause is no longer running but may still hold its
    // place, which would keep the line behind it waiting.
    if (m_running || m_placeKept)
        m_engine.cancel(m_id, false);
}

void TFDThread::start() {
    if (m_started)
        return;
    m_started = true;
    if (!m_localSource.isEmpty() && m_keepPart && !m_expectedMD5.isEmpty())
        copyLocal();
    else if (patchWorthTrying())
        patch();
    else
        attempt();
}

bool TFDThread::patchWorthTrying() const {
    return m_keepPart && !m_expectedMD5.isEmpty() && !m_olderCopies.isEmpty() &&
           m_listedSize >= FilePatch::kMinSize && !QFile::exists(net::partNotePath(vLocalFilePath));
}

// Like a copy, the patch takes no place in the engine's line: its requests are few and small.
void TFDThread::patch() {
    m_patch = new FilePatch(m_engine, requestAddress(vServerFilePath), vLocalFilePath, m_olderCopies, m_listedSize,
                            m_expectedMD5, m_policy, this);
    // m_startSent keeps succeed() from telling OnStart twice. If the patch fails, attempt() clears
    // it and the fetch announces its size anew.
    connect(m_patch, &FilePatch::started, this, [this](qint64 total) {
        m_total = total;
        m_startSent = true;
        Q_EMIT OnStart(total);
    });
    connect(m_patch, &FilePatch::progress, this, [this](qint64 position) {
        m_position = position;
        Q_EMIT OnProgress(position);
    });
    connect(m_patch, &FilePatch::finished, this, [this](const FilePatch::Outcome& outcome) {
        // This runs inside the patch's own signal, so the object is deleted later; the pointer is
        // cleared at once so that cancel() no longer reaches it.
        m_patch->deleteLater();
        m_patch = nullptr;
        if (m_done)
            return;
        if (!outcome.patched) {
            m_patchNote = outcome.why;
            attempt();
            return;
        }
        m_patched = true;
        m_reused = outcome.reused;
        net::TransferOutcome whole;
        whole.kind = net::TransferOutcome::Kind::Done;
        whole.size = m_listedSize;
        whole.md5 = outcome.md5;
        succeed(whole);
    });
    m_patch->start();
}

// The copy takes no place in the engine's line: it costs the disk, not the server.
void TFDThread::copyLocal() {
    m_copying = true;
    const QString source = m_localSource;
    const QString part = net::partPath(vLocalFilePath);
    // The copying runs on a pool thread with its own copies of both paths and touches nothing of
    // this object. The continuation runs on this object's thread, so the members need no lock.
    QtConcurrent::run([source, part] { return platform::copyFileWithMD5(source, part); })
        .then(this, [this, part](const platform::Result<QString>& copied) {
            m_copying = false;
            if (m_done) {
                // Cancelled meanwhile: a discarding cancel could not remove what was still being written.
                if (m_discardAfterCopy)
                    net::discardPart(vLocalFilePath);
                return;
            }
            // Covers a failed copy as well as a wrong digest. The part goes before attempt(),
            // since it lies just where the fetch looks for one to continue.
            if (!copied || copied->compare(m_expectedMD5, Qt::CaseInsensitive) != 0) {
                net::discardPart(vLocalFilePath);
                attempt();
                return;
            }
            m_copied = true;
            net::TransferOutcome outcome;
            outcome.kind = net::TransferOutcome::Kind::Done;
            outcome.size = QFileInfo(part).size();
            outcome.md5 = *copied;
            succeed(outcome);
        });
}

void TFDThread::proceed() {
    if (m_running)
        m_engine.proceed(m_id);
}

void TFDThread::cancel(bool discard) {
    m_retry.stop();
    if (m_patch)
        m_patch->cancel();
    if (m_running || m_placeKept)
        m_engine.cancel(m_id, discard);
    m_running = false;
    m_placeKept = false;
    m_done = true;
    if (discard)
        net::discardPart(vLocalFilePath);
    // A running copy is not stopped here: its continuation reads this flag and removes the part
    // once the writing has ended.
    m_discardAfterCopy = discard && m_copying;
}

platform::Status TFDThread::commit() {
    if (!m_keepPart)
        return {};
    const QString part = net::partPath(vLocalFilePath);
    // One system call that replaces whatever file stands under the name, where Qt's rename looks
    // for it, removes it and renames in several: a build of many small files commits each.
    const bool renamed = platform::replaceFile(part, vLocalFilePath).ok();
    if (!renamed) {
        // QFile::rename does not overwrite, so the old target has to go first.
        QFile::remove(vLocalFilePath);
        if (!QFile::rename(part, vLocalFilePath)) {
            QFile::remove(part);
            return platform::fail(describe(QStringLiteral("файл не переименовать в %1").arg(vLocalFilePath)));
        }
    }
    if (m_noteKept)
        QFile::remove(net::partNotePath(vLocalFilePath));
    return {};
}

void TFDThread::attempt() {
    net::TransferRequest request;
    request.address = requestAddress(vServerFilePath);
    request.target = vLocalFilePath;
    request.keepPart = m_keepPart;
    request.resume = m_resumeAllowed;
    request.maxBytes = m_maxBytes;
    request.stallMs = m_policy.stallMs;
    request.expectedMd5 = m_expectedMD5;
    request.line = m_line;
    // m_id still names the previous attempt here, so this must come before the flag is cleared and
    // before start() returns a new id.
    request.placeOf = m_placeKept ? m_id : 0;
    request.held = m_held && m_id == 0;  // the first attempt only: later ones find the way cleared
    m_placeKept = false;
    m_startSent = false;
    net::TransferEngine::Listener listener;
    listener.turn = [this] { Q_EMIT OnTurn(); };
    listener.started = [this](qint64 total, qint64 had) {
        m_total = total;
        m_startSent = true;
        Q_EMIT OnStart(total);
        if (had > 0) {
            m_position = had;
            Q_EMIT OnProgress(had);
        }
    };
    listener.progress = [this](qint64 received) {
        m_position = received;
        Q_EMIT OnProgress(received);
    };
    listener.finished = [this](const net::TransferOutcome& outcome) { finishedAttempt(outcome); };
    m_running = true;
    m_id = m_engine.start(request, this, std::move(listener));
}

void TFDThread::finishedAttempt(const net::TransferOutcome& outcome) {
    m_running = false;
    m_placeKept = outcome.placeKept;
    if (m_done)
        return;
    using Kind = net::TransferOutcome::Kind;
    if (outcome.kind == Kind::DeleteRefused) {
        finishError(outcome.reason.toHtmlEscaped());
        return;
    }
    if (outcome.kind == Kind::CreateFailed) {
        finishError(describe(outcome.reason));
        return;
    }
    if (outcome.kind == Kind::Failed) {
        // m_attempt indexes the pauses: with 1000, 3000 and 9000 the first three transient
        // failures wait that long each, and a fourth finds m_attempt at 3 and is final.
        if (outcome.transient && m_attempt < m_policy.retryPausesMs.size()) {
            m_retry.start(m_policy.retryPausesMs.at(m_attempt++));
            return;
        }
        finishError(describe(outcome.reason));
        return;
    }
    // Happens once at most: m_refetchedWhole bars a second round, and resuming stays off for later
    // attempts. Without keepPart the wrong bytes already stand under the target's name, so that
    // file is removed too.
    if (!m_refetchedWhole && outcome.continuedOntoAnother(m_expectedMD5)) {
        m_refetchedWhole = true;
        m_resumeAllowed = false;
        net::discardPart(vLocalFilePath);
        if (!m_keepPart)
            QFile::remove(vLocalFilePath);
        attempt();
        return;
    }
    succeed(outcome);
}

// A whole file, fetched or copied: what was not yet told of its size is told before its end.
void TFDThread::succeed(const net::TransferOutcome& outcome) {
    // A local copy reports nothing on its way: for 500 bytes m_position is still 0 here, so
    // OnStart(500) and OnProgress(500) are both told now.
    if (!m_startSent) {
        m_startSent = true;
        Q_EMIT OnStart(outcome.size);
    }
    if (m_position != outcome.size) {
        m_position = outcome.size;
        Q_EMIT OnProgress(outcome.size);
    }
    // What a slot may ask for on OnEnd is set before the signal, including m_noteKept, which
    // commit() reads.
    m_done = true;
    m_succeeded = true;
    m_receivedMD5 = outcome.md5;
    m_resumed = outcome.resumed;
    m_noteKept = outcome.noteKept;
    if (m_total == 0)
        m_total = outcome.size;
    Q_EMIT OnEnd();
}

void TFDThread::finishError(const QString& msg) {
    if (m_done)
        return;
    m_done = true;
    // The place is given up only after the error is told: a queue that ends on it takes what waits
    // behind it out of the line first, so nothing more is fetched for a queue that has failed.
    const QPointer<TFDThread> alive(this);
    Q_EMIT OnError(msg);
    // A slot may have deleted this object, or called cancel(), which gives up the place itself and
    // clears the flag; the exchange then finds nothing left to cancel.
    if (alive && std::exchange(m_placeKept, false))
        m_engine.cancel(m_id, false);
}

QString TFDThread::describe(const QString& reason) const {
    // One arg() call fills all three places together, so a "%20" inside the address is not taken
    // for a place marker. The values are escaped here, so callers pass them raw.
    return QStringLiteral("Не удалось загрузить файл<br />%1<br />с адреса %2<br />%3")
        .arg(vLocalFilePath.toHtmlEscaped(), vServerFilePath.toHtmlEscaped(), reason.toHtmlEscaped());
}
