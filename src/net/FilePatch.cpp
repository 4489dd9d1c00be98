/*
 * Runs the patch as a chain of stages on the caller's event loop: start() picks an older copy and
 * fetches the index, indexArrived() checks it and has a worker thread plan, planned() queues the
 * missing spans, nextRequest() and spansArrived() work through that queue, and a second worker
 * assembles the file so that assembled() can compare digests. The workers hold the shared Work and
 * cancel flag but not the object itself, so both outlast it if need be. Outside cancel() and
 * destruction, the patch finishes through end(), which sets m_done and emits finished.
 */
#include "net/FilePatch.h"

#include "blocks/BlockIndex.h"
#include "blocks/BlockPatch.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QString hex(const QByteArray& raw) {
    return QString::fromLatin1(raw.toHex().toUpper());
}

}  // namespace

// What the planning and assembling thread works on; the caller's thread reads it once that is done.
struct FilePatch::Work {
    QString olderCopy;
    QString part;
    blocks::BlockIndex index;
    blocks::Plan plan;
    // Non-empty when the thread's work failed; overAfterWork() turns it into the reason given to
    // the caller.
    QString error;
    QString md5;
    // Set once the file at the part's path is this patch's own, which decides whether giving up
    // may delete it.
    bool partMade = false;
};

FilePatch::FilePatch(net::TransferEngine& engine,
                     QString address,
                     QString target,
                     QStringList olderCopies,
                     qint64 size,
                     QString md5,
                     net::TransferPolicy policy,
                     QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_address(std::move(address)),
      m_target(std::move(target)),
      m_olderCopies(std::move(olderCopies)),
      m_size(size),
      m_md5(std::move(md5)),
      m_policy(std::move(policy)) {}

// A worker still running sees the flag through its own shared pointer. Its continuation is bound
// to this object as context, so it does not run after destruction.
FilePatch::~FilePatch() {
    m_cancel->store(true);
    if (m_running)
        m_engine.cancel(m_id, false);
}

void FilePatch::start() {
    m_work = std::make_shared<Work>();
    m_work->part = net::partPath(m_target);
    for (const QString& copy : m_olderCopies) {
        if (QFileInfo(copy).isFile()) {
            m_work->olderCopy = copy;
            break;
        }
    }
    if (m_work->olderCopy.isEmpty()) {
        // Deferred to the event loop, so that finished is not emitted while the caller is still
        // inside start().
        QTimer::singleShot(0, this, [this] { giveUp(QStringLiteral("no older copy")); });
        return;
    }
    net::TransferRequest request;
    request.address = m_address + QLatin1String(blocks::kIndexSuffix);
    request.maxBytes = blocks::maxIndexSizeFor(m_size);
    request.stallMs = m_policy.stallMs;
    net::TransferEngine::Listener listener;
    listener.finished = [this](const net::TransferOutcome& outcome) { indexArrived(outcome); };
    m_running = true;
    m_id = m_engine.start(request, this, std::move(listener));
}

void FilePatch::cancel() {
    if (m_done)
        return;
    // Set first: a continuation or retry timer that comes in later finds the patch over and
    // returns without a signal.
    m_done = true;
    m_cancel->store(true);
    if (m_running)
        m_engine.cancel(m_id, false);
    m_running = false;
    if (m_work && m_work->partMade)
        net::discardPart(m_target);
}

void FilePatch::indexArrived(const net::TransferOutcome& outcome) {
    m_running = false;
    if (m_done)
        return;
    if (outcome.kind != net::TransferOutcome::Kind::Done) {
        giveUp(QStringLiteral("no block index: ") + outcome.reason);
        return;
    }
    // Counted before the index is checked, so the outcome reports these bytes even when the index
    // proves useless.
    m_fetched += outcome.body.size();
    platform::Result<blocks::BlockIndex> index = blocks::parseIndex(outcome.body);
    if (!index) {
        giveUp(QStringLiteral("a damaged block index: ") + index.error());
        return;
    }
    // The index must speak of the very file the list names, or its blocks are of no use.
    if (index->fileSize != m_size || hex(index->md5).compare(m_md5, Qt::CaseInsensitive) != 0) {
        giveUp(QStringLiteral("the block index is of another version of the file"));
        return;
    }
    m_work->index = std::move(index).value();
    const std::shared_ptr<Work> work = m_work;
    const std::shared_ptr<std::atomic<bool>> cancel = m_cancel;
    const qint64 size = m_size;
    const QString target = m_target;
    // Captures copies and shared pointers, not this, because the object may be destroyed while the
    // thread works.
    QtConcurrent::run([work, cancel, size, target] {
        platform::Result<blocks::Plan> plan = blocks::planPatch(work->index, work->olderCopy, cancel.get());
        if (!plan) {
            work->error = plan.error();
            return;
        }
        work->plan = std::move(plan).value();
        // Decided before the part is touched: with nothing to reuse, a part left by an interrupted
        // fetch survives for that fetch to resume.
        if (work->plan.reusedBytes == 0) {
            work->error = QStringLiteral("nothing of the older copy is in the new file");
            return;
        }
        // The part is the new file's shape from the start: fetched spans and reused pieces land at
        // their own offsets.
        net::discardPart(target);
        QFile part(work->part);
        // Set before the open, so a part that was created but could not be resized is deleted by
        // giveUp() too.
        work->partMade = true;
        if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate) || !part.resize(size))
            work->error = QStringLiteral("the part cannot be made: ") + part.errorString();
    }).then(this, [this] { planned(); });
}

// Whether the patch is over once the thread's work is back: cancelled meanwhile, or that work failed.
bool FilePatch::overAfterWork() {
    // giveUp() sets m_done through end(), so the one return value covers both a cancel and a
    // failure.
    if (!m_done && !m_work->error.isEmpty())
        giveUp(m_work->error);
    return m_done;
}

void FilePatch::planned() {
    if (overAfterWork())
        return;
    const blocks::Plan& plan = m_work->plan;
    m_have = plan.reusedBytes;
    Q_EMIT started(m_size);
    Q_EMIT progress(m_have);
    std::vector<net::ByteSpan> batch;
    for (const blocks::Range& range : plan.missing) {
        batch.push_back({range.begin, range.end});
        // 100 missing ranges, for instance, become requests of 48, 48 and 4 spans.
        if (int(batch.size()) == kSpansPerRequest) {
            m_requests.push_back(std::move(batch));
            // A moved-from vector has no specified content; clearing it makes it empty for the
            // next batch.
            batch.clear();
        }
    }
    if (!batch.empty())
        m_requests.push_back(std::move(batch));
    // With nothing missing the queue is empty and this goes straight to assembling.
    nextRequest();
}

// Sends the request at the head of the queue, or starts assembling when the queue is empty. The
// retry timer calls it too, possibly after a cancel, hence the check of m_done.
void FilePatch::nextRequest() {
    if (m_done)
        return;
    if (m_requests.empty()) {
        const std::shared_ptr<Work> work = m_work;
        const std::shared_ptr<std::atomic<bool>> cancel = m_cancel;
        QtConcurrent::run([work, cancel] {
            platform::Result<QByteArray> md5 = blocks::assemble(work->plan, work->olderCopy, work->part, cancel.get());
            if (md5)
                work->md5 = hex(*md5);
            else
                work->error = md5.error();
        }).then(this, [this] { assembled(); });
        return;
    }
    net::TransferRequest request;
    request.address = m_address;
    request.target = m_work->part;
    // A copy: the batch stays at the head of the queue until it has arrived, so a retry asks for
    // the same spans.
    request.ranges = m_requests.front();
    request.rangesOf = m_size;
    request.stallMs = m_policy.stallMs;
    net::TransferEngine::Listener listener;
    // m_have grows only when a request completes, so the bytes of a failed attempt drop out of the
    // position again.
    listener.progress = [this](qint64 received) { Q_EMIT progress(m_have + received); };
    listener.finished = [this](const net::TransferOutcome& outcome) { spansArrived(outcome); };
    m_running = true;
    m_id = m_engine.start(request, this, std::move(listener));
}

void FilePatch::spansArrived(const net::TransferOutcome& outcome) {
    m_running = false;
    if (m_done)
        return;
    std::vector<net::ByteSpan>& asked = m_requests.front();
    if (outcome.kind == net::TransferOutcome::Kind::Done) {
        for (const net::ByteSpan& span : asked)
            m_have += span.size();
        m_fetched += outcome.size;
        // This ends the life of what asked refers to, so the spans are added up before it.
        m_requests.erase(m_requests.begin());
        // Retries are counted per request: each new one has all the pauses of the policy ahead of
        // it.
        m_attempt = 0;
        nextRequest();
        return;
    }
    // Splitting helps only a request of several spans, and is done once; a refused single span
    // goes on to the checks below.
    if (outcome.rangesRefused && asked.size() > 1 && !m_oneSpanEach) {
        // The server sends one range at a time (nginx's max_ranges 1 answers several with the
        // whole file): one request per span from here on.
        m_oneSpanEach = true;
        std::vector<std::vector<net::ByteSpan>> single;
        // The whole queue is split, not just its head: batches of 48 and 4 spans become 52
        // requests in the same order.
        for (const std::vector<net::ByteSpan>& request : m_requests)
            for (const net::ByteSpan& span : request)
                single.push_back({span});
        m_requests = std::move(single);
        nextRequest();
        return;
    }
    if (outcome.transient && m_attempt < m_policy.retryPausesMs.size()) {
        // Each pause in the policy allows one retry, so three pauses mean up to four attempts at a
        // request.
        QTimer::singleShot(m_policy.retryPausesMs.at(m_attempt++), this, &FilePatch::nextRequest);
        return;
    }
    giveUp(QStringLiteral("ranges: ") + outcome.reason);
}

void FilePatch::assembled() {
    if (overAfterWork())
        return;
    if (m_work->md5.compare(m_md5, Qt::CaseInsensitive) != 0) {
        // An index that lies, or an older copy changed under the planning: the whole file settles it.
        giveUp(QStringLiteral("the patched file's digest is %1, not the listed %2").arg(m_work->md5, m_md5));
        return;
    }
    // The finished file stays at the part's path; nothing here renames it onto the target.
    Outcome outcome;
    outcome.patched = true;
    outcome.md5 = m_work->md5;
    outcome.reused = m_work->plan.reusedBytes;
    outcome.fetched = m_fetched;
    end(std::move(outcome));
}

void FilePatch::giveUp(const QString& why) {
    if (m_done)
        return;
    // Only a part this patch made goes: one an interrupted fetch left is that fetch's to continue.
    if (m_work && m_work->partMade)
        net::discardPart(m_target);
    Outcome outcome;
    outcome.fetched = m_fetched;
    outcome.why = why;
    end(std::move(outcome));
}

void FilePatch::end(Outcome outcome) {
    // Set before the signal, so a slot that calls cancel() in answer finds the patch over and does
    // not delete the finished part.
    m_done = true;
    Q_EMIT finished(outcome);
}
