#include "net/private/TransferJob.h"

#include "net/private/TransferTexts.h"
#include "platform/System.h"

#include <QUrl>

// What a transfer does with its answer as it comes: its head, its body into the part and the digest,
// and what it came to at its end.
namespace net {

namespace {

// Files up to this size note their part's version only when the part is left behind.
constexpr qint64 kLateNoteBelow = 1 << 20;
// Files above this size are digested beside the worker.
constexpr qint64 kHashAsideAbove = 8 << 20;

const char* const kUserAgent = "TidewrackLauncher/5.0.2.8";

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

std::string originOf(const QString& address) {
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return QStringLiteral("%1://%2:%3").arg(scheme, url.host().toLower()).arg(port).toStdString();
}

}  // namespace

TransferJob::TransferJob(Id id, TransferRequest request, JobOwner& owner, platform::Hasher& hasher)
    : m_id(id),
      m_request(std::move(request)),
      m_owner(owner),
      m_origin(originOf(m_request.address)),
      m_part(m_request.ranges.empty() ? m_request.target : QString()),
      m_digest(hasher),
      m_stall(m_request.stallMs) {}

std::optional<TransferOutcome> TransferJob::prepare() {
    m_stall.restart(StallRule::Clock::now());
    const TransferRequest& r = m_request;
    if (spans()) {
        m_spanFile = std::make_unique<QFile>(r.target);
        // The file being patched exists already, at its whole size: never truncated here.
        if (!m_spanFile->exists() || !m_spanFile->open(QIODevice::ReadWrite)) {
            TransferOutcome o;
            o.kind = TransferOutcome::Kind::CreateFailed;
            o.reason = texts::cannotCreate(m_spanFile->errorString());
            return o;
        }
        m_rangeBody.emplace(r.ranges, r.rangesOf);
    } else if (m_part.inUse()) {
        // The target goes before its replacement is fetched, as it always has.
        if (!platform::removeFileIfAny(r.target)) {
            TransferOutcome o;
            o.kind = TransferOutcome::Kind::DeleteRefused;
            o.reason = texts::deleteRefused(r.target);
            return o;
        }
        if (const QString error = m_part.open(r.address, r.resume); !error.isEmpty()) {
            TransferOutcome o;
            o.kind = TransferOutcome::Kind::CreateFailed;
            o.reason = texts::cannotCreate(error);
            return o;
        }
    }
    // file:, data: and the like would copy local data instead of fetching anything.
    const QUrl url(r.address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        TransferOutcome o;
        o.reason = texts::curlFailure(CURLE_UNSUPPORTED_PROTOCOL);
        return failed(o, false);
    }
    return std::nullopt;
}

void TransferJob::attach(CURL* e) {
    m_easy = e;
    const QByteArray url = m_request.address.toUtf8();
    curl_easy_setopt(e, CURLOPT_URL, url.constData());  // libcurl copies the strings it is given
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never from HTTPS down to plain HTTP on a redirect.
    const bool secure = m_request.address.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, long(m_request.maxRedirects));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    // Wait for a connection that can carry one more stream rather than open another.
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    // The system's certificate store, unless the environment names another the way OpenSSL reads it.
    if (const QByteArray file = qgetenv("SSL_CERT_FILE"); !file.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAINFO, file.constData());
    if (const QByteArray dir = qgetenv("SSL_CERT_DIR"); !dir.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAPATH, dir.constData());
    // The file's own bytes, never a compressed form of them: the declared length then counts them.
    m_headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
    if (spans()) {
        QByteArray ranges;
        for (const ByteSpan& span : m_request.ranges) {
            if (!ranges.isEmpty())
                ranges += ',';
            ranges += QByteArray::number(span.begin) + '-' + QByteArray::number(span.end - 1);
        }
        curl_easy_setopt(e, CURLOPT_RANGE, ranges.constData());
    } else if (m_part.resuming()) {
        const QByteArray range = QByteArray::number(m_part.had()) + '-';
        curl_easy_setopt(e, CURLOPT_RANGE, range.constData());
        const QByteArray ifRange = QByteArray("If-Range: ") + m_part.note().ifRange();
        m_headers = curl_slist_append(m_headers, ifRange.constData());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TransferJob::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TransferJob::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
}

CURL* TransferJob::detach() {
    CURL* e = std::exchange(m_easy, nullptr);
    if (e)
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
    return e;
}

size_t TransferJob::onHeader(char* data, size_t size, size_t count, void* user) {
    TransferJob& job = *static_cast<TransferJob*>(user);
    const size_t n = size * count;
    job.m_stall.heard(StallRule::Clock::now());
    job.m_head.take(QByteArrayView(data, qsizetype(n)));
    return n;
}

size_t TransferJob::onWrite(char* data, size_t size, size_t count, void* user) {
    return static_cast<TransferJob*>(user)->write(data, size * count);
}

// The head of the final answer is in: decide what its body is.
void TransferJob::readHead() {
    m_headDone = true;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &m_status);
    if (m_status < 200 || m_status >= 300)
        return;  // an error page is not the file; the end says what it was
    const TransferRequest& r = m_request;
    if (spans()) {
        if (m_status != 206) {
            m_failure = texts::rangesRefused();
            return;
        }
        char* type = nullptr;
        curl_easy_getinfo(m_easy, CURLINFO_CONTENT_TYPE, &type);
        if (const QString error = m_rangeBody->begin(type ? QByteArrayView(type) : QByteArrayView(), m_head.contentRange());
            !error.isEmpty()) {
            m_failure = texts::badRanges(error);
            return;
        }
        m_total = r.rangesOf;
        m_owner.headIn(*this);
        return;
    }
    if (m_status == 206 && m_part.resuming()) {
        if (!m_head.continues(m_part.had(), m_part.note().size)) {
            m_failure = texts::wrongRange();
            m_failureTransient = true;
            m_removePart = true;
            return;
        }
        // The whole file's digest: the part's bytes first.
        if (m_part.digestInto(m_digest.inlineDigest(), m_part.had()) != m_part.had() || !m_part.seek(m_part.had())) {
            m_failure = texts::writeFailed(m_part.fileName(), m_part.errorText());
            m_removePart = true;
            return;
        }
        m_resumed = true;
        m_total = m_part.note().size;
    } else {
        // The server's version changed (or it ignores ranges): the whole file comes again.
        if (m_part.resuming() && !m_part.restart()) {
            m_failure = texts::writeFailed(m_part.fileName(), m_part.errorText());
            m_removePart = true;
            return;
        }
        m_total = qMax<qint64>(0, m_head.contentLength());
    }
    if (r.maxBytes >= 0 && m_total > r.maxBytes) {
        m_failure = texts::tooLarge(r.maxBytes);
        m_removePart = true;
        return;
    }
    if (m_part.inUse()) {
        parts::PartNote note;
        note.address = r.address;
        note.size = m_total;
        note.etag = m_head.etag();
        note.lastModified = m_head.lastModified();
        // A small file's note is written only if its part is left behind (a failure, a stop): its
        // own write and removal would cost more than the file. A large one's goes down now, so even
        // a killed launcher leaves a part that can be continued.
        m_part.noteVersion(note, note.size > kLateNoteBelow);
    }
    m_digest.setAside(m_part.inUse() && m_total > kHashAsideAbove);
    m_owner.headIn(*this);
}

size_t TransferJob::write(const char* data, size_t n) {
    m_stall.received(qint64(n), StallRule::Clock::now());
    if (!m_headDone)
        readHead();
    if (!m_failure.isEmpty())
        return CURL_WRITEFUNC_ERROR;
    if (m_status < 200 || m_status >= 300)
        return n;
    if (spans()) {
        const QString error = m_rangeBody->take(data, qint64(n), [this](qint64 offset, const char* bytes, qint64 size) {
            return writeSpan(offset, bytes, size);
        });
        if (!error.isEmpty()) {
            if (m_failure.isEmpty())
                m_failure = texts::badRanges(error);
            return CURL_WRITEFUNC_ERROR;
        }
        m_written += qint64(n);
        inHand(m_rangeBody->received());
        return n;
    }
    const TransferRequest& r = m_request;
    if (r.maxBytes >= 0 && m_part.had() + m_written + qint64(n) > r.maxBytes) {
        m_failure = texts::tooLarge(r.maxBytes);
        m_removePart = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (m_part.inUse()) {
        if (!m_part.write(data, qint64(n))) {
            m_failure = texts::writeFailed(m_part.fileName(), m_part.errorText());
            m_removePart = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } else {
        m_body.append(data, qsizetype(n));
    }
    m_digest.add(data, qsizetype(n));
    m_written += qint64(n);
    inHand(m_part.had() + m_written);
    return n;
}

void TransferJob::inHand(qint64 bytes) {
    m_progressBytes.store(bytes, std::memory_order_relaxed);
    if (!m_progressPosted.exchange(true)) {
        // The job outlives the call: the engine's thread reads the newest count when it runs it.
        if (std::shared_ptr<TransferJob> held = weak_from_this().lock())
            m_owner.bytesIn(std::move(held));
    }
}

bool TransferJob::writeSpan(qint64 offset, const char* data, qint64 size) {
    if (!m_spanFile->seek(offset) || m_spanFile->write(data, size) != size) {
        m_failure = texts::writeFailed(m_spanFile->fileName(), m_spanFile->errorString());
        return false;
    }
    return true;
}

qint64 TransferJob::takeProgress() {
    m_progressPosted.store(false);
    return m_progressBytes.load(std::memory_order_relaxed);
}

TransferOutcome TransferJob::failed(TransferOutcome o, bool keepPart) {
    m_part.leave(keepPart);
    return o;
}

TransferOutcome TransferJob::conclude(CURLcode code) {
    if (!m_headDone && code == CURLE_OK)
        readHead();
    long status = m_status;
    if (!m_headDone)
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    char* type = nullptr;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_TYPE, &type);

    TransferOutcome o;
    o.status = int(status);
    o.contentType = type ? QString::fromLatin1(type) : QString();
    const bool resumable = m_part.inUse() && m_part.note().usable() && !m_removePart;
    if (!m_failure.isEmpty()) {
        o.reason = m_failure;
        o.transient = m_failureTransient;
        o.rangesRefused = spans() && m_headDone && m_status >= 200 && m_status < 300 && m_status != 206;
        return failed(o, resumable && m_failureTransient);
    }
    if (m_stalled) {
        o.reason = m_stall.trickling() ? texts::trickled(StallRule::kUsefulBytes, m_stall.limitMs())
                                       : texts::stalled(m_stall.limitMs());
        o.transient = true;
        return failed(o, resumable);
    }
    if (status == 416 && m_part.resuming()) {
        // Nothing left to send: the part is whole if it is as long as the version it belongs to.
        if (m_part.had() != m_part.note().size) {
            o.reason = texts::rangeRefused();
            o.transient = true;
            return failed(o, false);
        }
        m_part.digestInto(m_digest.inlineDigest(), -1);
        m_resumed = true;
        m_total = m_part.note().size;
        m_written = 0;
        status = 206;
    } else if (code != CURLE_OK) {
        if (code == CURLE_PARTIAL_FILE && m_head.contentLength() >= 0)
            o.reason = texts::shortBody(m_written, m_head.contentLength());
        else
            o.reason = texts::curlFailure(int(code));
        o.transient = transientCode(code);
        return failed(o, resumable && o.transient);
    }
    if (status >= 300 || (status > 0 && status < 200)) {
        o.reason = texts::httpStatus(int(status), QString::fromLatin1(m_head.reasonPhrase()));
        o.transient = status >= 500;
        // An error page says nothing of the part: it stays for a later attempt.
        return failed(o, resumable && o.transient);
    }
    if (spans())
        return concludeSpans(o);
    o.kind = TransferOutcome::Kind::Done;
    o.size = m_part.had() + m_written;
    o.resumed = m_resumed;
    o.noteKept = m_request.keepPart && m_part.noteOnDisk();
    o.md5 = m_digest.finish();
    if (!m_part.inUse()) {
        o.body = std::move(m_body);
        return o;
    }
    if (const auto [file, reason] = m_part.commit(m_request.keepPart); !file.isEmpty()) {
        o.kind = TransferOutcome::Kind::Failed;
        o.reason = texts::writeFailed(file, reason);
        return failed(o, false);
    }
    return o;
}

TransferOutcome TransferJob::concludeSpans(TransferOutcome o) {
    if (const QString error = m_rangeBody->finish(); !error.isEmpty()) {
        o.reason = texts::badRanges(error);
        o.transient = true;  // a body cut short is worth another attempt
        return o;
    }
    if (!m_spanFile->flush()) {
        o.reason = texts::writeFailed(m_spanFile->fileName(), m_spanFile->errorString());
        return o;
    }
    m_spanFile->close();
    o.kind = TransferOutcome::Kind::Done;
    o.size = m_rangeBody->received();
    return o;
}

}  // namespace net
