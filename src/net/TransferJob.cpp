#include "net/private/TransferWorker.h"

#include "net/private/TransferTexts.h"

// What the worker does with an answer as it comes: its head, its body into the part and the digest,
// and what the transfer came to at its end.
namespace net {

namespace {

// Less than this in the stall limit's time is a connection that trickles: no use waiting on it.
constexpr qint64 kUsefulBytes = 1024;
// Files up to this size note their part's version only when the part is left behind.
constexpr qint64 kLateNoteBelow = 1 << 20;
// Files above this size are digested beside the worker, in pieces of kHashPiece.
constexpr qint64 kHashAsideAbove = 8 << 20;
constexpr qsizetype kHashPiece = 1 << 20;

bool transientCode(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_SSL_CONNECT_ERROR:
            return true;
        default:
            return false;
    }
}

}  // namespace

size_t TransferEngine::Worker::onHeader(char* data, size_t size, size_t count, void* user) {
    Job& job = *static_cast<Job*>(user);
    const size_t n = size * count;
    job.lastActivity = Clock::now();
    // Most lines of a head are of no interest: they are passed over without a copy.
    const QByteArrayView raw(data, qsizetype(n));
    if (raw.startsWith("HTTP/")) {
        // A new answer (after a redirect or an interim one): its head replaces the last.
        job.etag.clear();
        job.lastModified.clear();
        job.contentRange.clear();
        job.contentLength = -1;
        const QByteArray line = raw.trimmed().toByteArray();
        const QList<QByteArray> words = line.split(' ');
        job.reasonPhrase = words.size() > 2 ? line.mid(words.at(0).size() + words.at(1).size() + 2) : QByteArray();
        return n;
    }
    const qsizetype colon = raw.indexOf(':');
    if (colon <= 0)
        return n;
    const QByteArrayView name = raw.first(colon).trimmed();
    const auto is = [&name](const char* wanted) { return name.compare(wanted, Qt::CaseInsensitive) == 0; };
    QByteArray* field = nullptr;
    if (is("etag"))
        field = &job.etag;
    else if (is("last-modified"))
        field = &job.lastModified;
    else if (is("content-range"))
        field = &job.contentRange;
    else if (is("content-length"))
        job.contentLength = raw.sliced(colon + 1).trimmed().toByteArray().toLongLong();
    if (field)
        *field = raw.sliced(colon + 1).trimmed().toByteArray();
    return n;
}

// The head of the final answer is in: decide what its body is.
void TransferEngine::Worker::head(Job& job) {
    job.headDone = true;
    curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &job.status);
    if (job.status < 200 || job.status >= 300)
        return;  // an error page is not the file; the end says what it was
    const TransferRequest& r = job.request;
    if (job.status == 206 && job.resuming) {
        // "bytes FIRST-LAST/TOTAL": the part must continue exactly where ours ends.
        const QByteArray spec = job.contentRange.startsWith("bytes ") ? job.contentRange.mid(6) : QByteArray();
        const qint64 first = spec.left(spec.indexOf('-')).toLongLong();
        const qint64 whole = spec.mid(spec.indexOf('/') + 1).toLongLong();
        if (spec.isEmpty() || first != job.had || whole != job.note.size) {
            job.failure = texts::wrongRange();
            job.failureTransient = true;
            job.removePart = true;
            return;
        }
        // The whole file's digest: the part's bytes first.
        job.file->seek(0);
        QByteArray block(1 << 20, Qt::Uninitialized);
        qint64 read = 0;
        while (read < job.had) {
            const qint64 got = job.file->read(block.data(), qMin<qint64>(block.size(), job.had - read));
            if (got <= 0)
                break;
            job.md5->add(block.constData(), got);
            read += got;
        }
        if (read != job.had || !job.file->seek(job.had)) {
            job.failure = texts::writeFailed(job.file->fileName(), job.file->errorString());
            job.removePart = true;
            return;
        }
        job.resumed = true;
        job.total = job.note.size;
    } else {
        if (job.resuming) {
            // The server's version changed (or it ignores ranges): the whole file comes again.
            job.resuming = false;
            job.had = 0;
            if (job.file && !job.file->resize(0)) {
                job.failure = texts::writeFailed(job.file->fileName(), job.file->errorString());
                job.removePart = true;
                return;
            }
            job.file->seek(0);
        }
        job.total = qMax<qint64>(0, job.contentLength);
    }
    if (r.maxBytes >= 0 && job.total > r.maxBytes) {
        job.failure = texts::tooLarge(r.maxBytes);
        job.removePart = true;
        return;
    }
    if (!r.target.isEmpty()) {
        parts::PartNote note;
        note.address = r.address;
        note.size = job.total;
        note.etag = job.etag;
        note.lastModified = job.lastModified;
        job.note = note;
        // A small file's note is written only if its part is left behind (a failure, a stop): its
        // own write and removal would cost more than the file. A large one's goes down now, so even
        // a killed launcher leaves a part that can be continued.
        if (note.usable() && (note.size > kLateNoteBelow || job.noteOnDisk)) {
            job.noteOnDisk = parts::writeNote(r.target, note);
        } else if (job.noteOnDisk) {
            QFile::remove(partNotePath(r.target));
            job.noteOnDisk = false;
        }
    }
    job.hashAside = !r.target.isEmpty() && job.total > kHashAsideAbove;
    Event e;
    e.kind = Event::Kind::Started;
    e.id = job.id;
    e.total = job.total;
    e.had = job.had;
    outbox.push_back(std::move(e));
}

size_t TransferEngine::Worker::onWrite(char* data, size_t size, size_t count, void* user) {
    Job& job = *static_cast<Job*>(user);
    const size_t n = size * count;
    // A byte now and then keeps a connection open but fetches nothing: the stall limit counts from
    // the last time a useful amount had come.
    job.trickled += qint64(n);
    if (job.trickled >= kUsefulBytes) {
        job.lastActivity = Clock::now();
        job.trickled = 0;
    }
    if (!job.headDone)
        static_cast<Worker*>(job.worker)->head(job);
    if (!job.failure.isEmpty())
        return CURL_WRITEFUNC_ERROR;
    if (job.status < 200 || job.status >= 300)
        return n;
    const TransferRequest& r = job.request;
    if (r.maxBytes >= 0 && job.had + job.written + qint64(n) > r.maxBytes) {
        job.failure = texts::tooLarge(r.maxBytes);
        job.removePart = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (job.file) {
        if (!parts::writeWhole(*job.file, data, qint64(n))) {
            job.failure = texts::writeFailed(job.file->fileName(), job.file->errorString());
            job.removePart = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } else {
        job.body.append(data, qsizetype(n));
    }
    if (job.hashAside) {
        if (job.hashPiece.isEmpty())
            job.hashPiece.reserve(kHashPiece + kBufferSize);
        job.hashPiece.append(data, qsizetype(n));
        if (job.hashPiece.size() >= kHashPiece)
            job.lastPiece = static_cast<Worker*>(job.worker)->hasher.add(job.md5, std::exchange(job.hashPiece, {}));
    } else {
        job.md5->add(data, qsizetype(n));
    }
    job.written += qint64(n);
    job.progressBytes.store(job.had + job.written, std::memory_order_relaxed);
    if (!job.progressPosted.exchange(true)) {
        // The job outlives the call: the engine's thread reads the newest count when it runs it.
        if (std::shared_ptr<Job> held = job.self.lock())
            static_cast<Worker*>(job.worker)->notifyProgress(held);
    }
    return n;
}

void TransferEngine::Worker::notifyProgress(const std::shared_ptr<Job>& job) {
    Event e;
    e.kind = Event::Kind::Progress;
    e.id = job->id;
    e.job = job;
    outbox.push_back(std::move(e));
}

void TransferEngine::Worker::report(Job& job, TransferOutcome outcome) {
    if (job.placed) {
        // Only a file that is whole and can be what its list says gives its place to the next in
        // line; any other end keeps it, so nothing overtakes the file while it is tried again.
        job.placed = false;
        const QString& expected = job.request.expectedMd5;
        const bool whole = outcome.kind == TransferOutcome::Kind::Done &&
                           !(outcome.resumed && !expected.isEmpty() && outcome.md5.compare(expected, Qt::CaseInsensitive) != 0);
        if (whole) {
            freePlace(job.request.line);
        } else {
            kept.emplace(job.id, job.request.line);
            outcome.placeKept = true;
        }
    }
    Event e;
    e.kind = Event::Kind::Finished;
    e.id = job.id;
    e.outcome = std::move(outcome);
    outbox.push_back(std::move(e));
}

void TransferEngine::Worker::flush() {
    if (outbox.empty())
        return;
    TransferEngine* engine = this->engine;
    QMetaObject::invokeMethod(engine, [engine, batch = std::exchange(outbox, {})]() mutable { engine->deliver(std::move(batch)); },
                              Qt::QueuedConnection);
}

void TransferEngine::Worker::keepNote(Job& job) {
    if (!job.noteOnDisk && !job.request.target.isEmpty() && job.note.usable())
        job.noteOnDisk = parts::writeNote(job.request.target, job.note);
}

void TransferEngine::Worker::fail(Job& job, const TransferOutcome& outcome, bool keepPart) {
    if (job.file)
        job.file->close();
    if (!job.request.target.isEmpty()) {
        if (keepPart)
            keepNote(job);
        else
            discardPart(job.request.target);
    }
    report(job, outcome);
}

void TransferEngine::Worker::finish(const std::shared_ptr<Job>& held, CURLcode code) {
    Job& job = *held;
    if (!job.headDone && code == CURLE_OK)
        head(job);
    long status = job.status;
    if (!job.headDone)
        curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &status);
    char* type = nullptr;
    curl_easy_getinfo(job.easy, CURLINFO_CONTENT_TYPE, &type);
    const QString contentType = type ? QString::fromLatin1(type) : QString();
    release(job);

    TransferOutcome o;
    o.status = int(status);
    o.contentType = contentType;
    const bool resumable = !job.request.target.isEmpty() && job.note.usable() && !job.removePart;
    if (!job.failure.isEmpty()) {
        o.reason = job.failure;
        o.transient = job.failureTransient;
        fail(job, o, resumable && job.failureTransient);
        return;
    }
    if (job.stalled) {
        o.reason = job.trickled > 0 ? texts::trickled(kUsefulBytes, job.request.stallMs)
                                    : texts::stalled(job.request.stallMs);
        o.transient = true;
        fail(job, o, resumable);
        return;
    }
    if (status == 416 && job.resuming) {
        // Nothing left to send: the part is whole if it is as long as the version it belongs to.
        if (job.had == job.note.size && job.file) {
            job.file->seek(0);
            QByteArray block(1 << 20, Qt::Uninitialized);
            qint64 got = 0;
            while ((got = job.file->read(block.data(), block.size())) > 0)
                job.md5->add(block.constData(), got);
            job.resumed = true;
            job.total = job.note.size;
            job.written = 0;
            code = CURLE_OK;
            status = 206;
        } else {
            o.reason = texts::rangeRefused();
            o.transient = true;
            fail(job, o, false);
            return;
        }
    } else if (code != CURLE_OK) {
        if (code == CURLE_PARTIAL_FILE && job.contentLength >= 0)
            o.reason = texts::shortBody(job.written, job.contentLength);
        else
            o.reason = texts::curlFailure(int(code));
        o.transient = transientCode(code);
        fail(job, o, resumable && o.transient);
        return;
    }
    if (status >= 300 || (status > 0 && status < 200)) {
        o.reason = texts::httpStatus(int(status), QString::fromLatin1(job.reasonPhrase));
        o.transient = status >= 500;
        // An error page says nothing of the part: it stays for a later attempt.
        fail(job, o, resumable && o.transient);
        return;
    }
    const TransferRequest& r = job.request;
    o.kind = TransferOutcome::Kind::Done;
    o.size = job.had + job.written;
    o.resumed = job.resumed;
    o.noteKept = r.keepPart && job.noteOnDisk;
    if (job.hashAside) {
        if (!job.hashPiece.isEmpty())
            job.lastPiece = hasher.add(job.md5, std::exchange(job.hashPiece, {}));
        hasher.wait(job.lastPiece);
    }
    o.md5 = job.md5->hex();
    if (r.target.isEmpty()) {
        o.body = std::move(job.body);
        report(job, std::move(o));
        return;
    }
    if (!job.file->flush() || job.file->error() != QFileDevice::NoError) {
        o.kind = TransferOutcome::Kind::Failed;
        o.reason = texts::writeFailed(job.file->fileName(), job.file->errorString());
        fail(job, o, false);
        return;
    }
    job.file->close();
    if (!r.keepPart) {
        QFile::remove(r.target);
        if (!QFile::rename(partPath(r.target), r.target)) {
            o.kind = TransferOutcome::Kind::Failed;
            o.reason = texts::writeFailed(r.target, QStringLiteral("rename"));
            fail(job, o, false);
            return;
        }
        if (job.noteOnDisk)
            QFile::remove(partNotePath(r.target));
    }
    report(job, std::move(o));
}

}  // namespace net
