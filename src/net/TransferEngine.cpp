#include "net/TransferEngine.h"

#include "net/TransferTexts.h"
#include "platform/FileMD5.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <curl/curl.h>

#ifdef Q_OS_UNIX
#include <unistd.h>

#include <cerrno>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace net {

namespace {

// Less than this in the stall limit's time is a connection that trickles: no use waiting on it.
constexpr qint64 kUsefulBytes = 1024;

// A write the disk can take only part of returns the part without an error (the system wrote what
// fitted), which would leave the player with "Unknown error"; writing the rest fails with the
// system's own reason (no space left, quota exceeded) in the file's error string.
bool writeWhole(QFile& file, const char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const qint64 wrote = file.write(data + done, size - done);
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// libcurl's receive buffer: larger pieces mean fewer calls per byte on a fast link.
constexpr long kBufferSize = 256 * 1024;
// How long the worker sleeps at most while transfers run, so a stall is seen in time.
constexpr int kTickMs = 100;
// Files up to this size note their part's version only when the part is left behind.
constexpr qint64 kLateNoteBelow = 1 << 20;
// Files above this size are digested beside the worker, in pieces of kHashPiece; at most
// kHashQueueBytes wait to be digested, so memory stays bounded when the link outruns MD5.
constexpr qint64 kHashAsideAbove = 8 << 20;
constexpr qsizetype kHashPiece = 1 << 20;
constexpr qsizetype kHashQueueBytes = 16 << 20;

std::once_flag g_curlInit;

const char* const kUserAgent = "TidewrackLauncher/5.0.2.8";

// What identifies the server's version of a part.
struct PartNote {
    QString address;
    qint64 size = -1;
    QByteArray etag;
    QByteArray lastModified;

    bool usable() const { return size > 0 && (!strongEtag().isEmpty() || !lastModified.isEmpty()); }
    // A weak ETag may not guard a range.
    QByteArray strongEtag() const { return etag.startsWith("W/") ? QByteArray() : etag; }
    QByteArray ifRange() const { return strongEtag().isEmpty() ? lastModified : strongEtag(); }
};

// `present`: whether a note lies there at all, usable or not.
PartNote readNote(const QString& target, bool& present) {
    PartNote note;
    QFile f(partNotePath(target));
    present = f.open(QIODevice::ReadOnly);
    if (!present || f.size() > 8192)
        return note;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "address")
            note.address = QString::fromUtf8(value);
        else if (key == "size")
            note.size = value.toLongLong();
        else if (key == "etag")
            note.etag = value;
        else if (key == "last-modified")
            note.lastModified = value;
    }
    return note;
}

bool writeNote(const QString& target, const PartNote& note) {
    QFile f(partNotePath(target));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = "address=" + note.address.toUtf8() + "\nsize=" + QByteArray::number(note.size) +
                            "\netag=" + note.etag + "\nlast-modified=" + note.lastModified + "\n";
    return f.write(text) == text.size();
}

// Removes a file about to be replaced; true when none is left under the name (none was there, or
// the removal worked). One system call where a file is rarely there.
bool removeTarget(const QString& path) {
#ifdef Q_OS_UNIX
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT || errno == ENOTDIR)
        return true;
#endif
    const QFileInfo existing(path);
    return !(existing.exists() || existing.isSymLink()) || QFile::remove(path);
}

bool hexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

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

// Digests the bodies of large files on a thread of its own, so a fast link is not held to the
// speed of MD5 on the worker: the worker copies what it writes into pieces for it, and waits for a
// file's last piece only once the file is whole.
class Hasher {
public:
    ~Hasher() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Queues a piece; waits while the queue is full. Returns the piece's number for wait().
    quint64 add(std::shared_ptr<platform::Md5> md5, QByteArray bytes) {
        std::unique_lock lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_room.wait(lock, [this] { return m_queuedBytes < kHashQueueBytes; });
        m_queuedBytes += bytes.size();
        m_queue.push_back(Piece{std::move(md5), std::move(bytes)});
        m_wake.notify_one();
        return ++m_added;
    }
    // Returns once the piece `number` and all before it are digested.
    void wait(quint64 number) {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [this, number] { return m_digested >= number; });
    }

private:
    struct Piece {
        std::shared_ptr<platform::Md5> md5;
        QByteArray bytes;
    };
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            Piece piece = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            piece.md5->add(piece.bytes);
            lock.lock();
            m_queuedBytes -= piece.bytes.size();
            ++m_digested;
            m_room.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::deque<Piece> m_queue;
    qsizetype m_queuedBytes = 0;
    quint64 m_added = 0;
    quint64 m_digested = 0;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace

QString partPath(const QString& target) {
    return target + QStringLiteral(".part");
}

QString partNotePath(const QString& target) {
    return target + QStringLiteral(".part.meta");
}

void discardPart(const QString& target) {
    QFile::remove(partPath(target));
    QFile::remove(partNotePath(target));
}

QString requestAddress(const QString& address) {
    QString out;
    out.reserve(address.size() + 16);
    const QByteArray utf8 = address.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const uchar c = uchar(utf8.at(i));
        if (c == ' ') {
            out += QStringLiteral("%20");
        } else if (c == '%') {
            const bool escape = i + 2 < utf8.size() && hexDigit(QChar(utf8.at(i + 1))) && hexDigit(QChar(utf8.at(i + 2)));
            out += escape ? QStringLiteral("%") : QStringLiteral("%25");
        } else if (c < 0x21 || c >= 0x7f) {
            out += u'%' + QString::number(c, 16).toUpper().rightJustified(2, u'0');
        } else {
            out += QChar(c);
        }
    }
    return out;
}

// One transfer as the worker holds it. Written only by the worker, except the two atomics, which
// the engine's thread reads for progress.
struct TransferEngine::Job {
    Id id = 0;
    std::weak_ptr<Job> self;
    void* worker = nullptr;
    TransferRequest request;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::unique_ptr<QFile> file;
    std::shared_ptr<platform::Md5> md5;
    bool hashAside = false;  // the body's digest is taken by the hasher
    QByteArray hashPiece;    // what the hasher has not been given yet
    quint64 lastPiece = 0;   // the number of the last piece given
    PartNote note;           // the part continued, when resuming
    bool resuming = false;   // a Range was asked for
    bool resumed = false;    // and granted
    qint64 had = 0;          // bytes of the part before this answer
    qint64 written = 0;      // bytes of this answer's body taken
    qint64 total = 0;        // the whole file's size, 0 when unknown
    bool headDone = false;
    bool noteOnDisk = false;  // the part's note lies beside it
    long status = 0;
    QByteArray reasonPhrase;
    QByteArray etag;
    QByteArray lastModified;
    QByteArray contentRange;
    qint64 contentLength = -1;
    QString failure;  // set by a callback that stopped the transfer
    bool failureTransient = false;
    bool removePart = false;  // the failure leaves nothing worth continuing
    bool stalled = false;
    Clock::time_point lastActivity;
    qint64 trickled = 0;  // body bytes since lastActivity, fewer than a useful amount
    QByteArray body;
    std::atomic<qint64> progressBytes{0};
    std::atomic<bool> progressPosted{false};
};

struct TransferEngine::Worker {
    TransferEngine* engine;
    CURLM* multi = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::deque<std::shared_ptr<Job>> incoming;
    struct Stop {
        Id id;
        bool discard;
        QString target;
    };
    std::deque<Stop> cancels;
    bool stopping = false;
    bool wakeQueued = false;  // a wakeup is on its way and the worker has not yet taken the queues
    std::unordered_map<Id, std::shared_ptr<Job>> active;
    std::deque<CURL*> idleHandles;
    std::vector<Event> outbox;  // told to the engine's thread at the end of the round
    Hasher hasher;  // ends after the worker's loop: the destructor joins that first

    explicit Worker(TransferEngine* e) : engine(e) {
        std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 32L);
        thread = std::thread([this] { run(); });
    }
    ~Worker() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
        for (CURL* h : idleHandles)
            curl_easy_cleanup(h);
        curl_multi_cleanup(multi);
    }

    // One wakeup serves every start and cancel queued before the worker takes them, so a burst
    // of starts costs the worker one round, not one each.
    void post(std::shared_ptr<Job> job) {
        bool wake = false;
        {
            const std::lock_guard lock(mutex);
            incoming.push_back(std::move(job));
            wake = !std::exchange(wakeQueued, true);
        }
        if (wake)
            curl_multi_wakeup(multi);
    }
    void cancel(Id id, bool discard, QString target) {
        bool wake = false;
        {
            const std::lock_guard lock(mutex);
            cancels.push_back(Stop{id, discard, std::move(target)});
            wake = !std::exchange(wakeQueued, true);
        }
        if (wake)
            curl_multi_wakeup(multi);
    }

    void run();
    void begin(const std::shared_ptr<Job>& job);
    void configure(Job& job);
    void release(Job& job);
    void finish(const std::shared_ptr<Job>& job, CURLcode code);
    void fail(Job& job, const TransferOutcome& outcome, bool keepPart);
    void head(Job& job);
    QString openPart(Job& job, bool append);
    void report(Job& job, TransferOutcome outcome);
    void notifyProgress(const std::shared_ptr<Job>& job);
    void flush();
    // Notes the part's version beside it if that is not done yet: it is about to be left behind.
    void keepNote(Job& job);

    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static size_t onWrite(char* data, size_t size, size_t count, void* user);
};

void TransferEngine::Worker::run() {
    for (;;) {
        std::deque<std::shared_ptr<Job>> starts;
        std::deque<Stop> stops;
        bool stop = false;
        {
            const std::lock_guard lock(mutex);
            starts.swap(incoming);
            stops.swap(cancels);
            stop = stopping;
            wakeQueued = false;
        }
        for (const auto& [id, discard, target] : stops) {
            // A cancel may come before the worker has seen the start.
            for (auto it = starts.begin(); it != starts.end(); ++it) {
                if ((*it)->id == id) {
                    if (discard && !(*it)->request.target.isEmpty())
                        discardPart((*it)->request.target);
                    starts.erase(it);
                    break;
                }
            }
            auto found = active.find(id);
            if (found == active.end()) {
                // Finished here while the cancel was on its way: its part may have been made after
                // the caller removed what it could see, so it goes now.
                if (discard && !target.isEmpty())
                    discardPart(target);
                continue;
            }
            std::shared_ptr<Job> job = found->second;
            active.erase(found);
            curl_multi_remove_handle(multi, job->easy);
            release(*job);
            const bool keep = !discard && job->note.usable();
            if (job->file)
                job->file->close();
            if (keep)
                keepNote(*job);
            else if (!job->request.target.isEmpty())
                discardPart(job->request.target);
        }
        for (const std::shared_ptr<Job>& job : starts)
            begin(job);
        if (stop) {
            // The launcher ends: what can be continued stays for the next run.
            for (auto& [id, job] : active) {
                curl_multi_remove_handle(multi, job->easy);
                release(*job);
                if (job->file)
                    job->file->close();
                if (job->note.usable())
                    keepNote(*job);
                else if (!job->request.target.isEmpty())
                    discardPart(job->request.target);
            }
            active.clear();
            return;
        }
        int still = 0;
        curl_multi_perform(multi, &still);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            Job* raw = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
            const CURLcode code = msg->data.result;
            auto found = raw ? active.find(raw->id) : active.end();
            if (found == active.end())
                continue;
            std::shared_ptr<Job> job = found->second;
            active.erase(found);
            curl_multi_remove_handle(multi, job->easy);
            finish(job, code);
        }
        const Clock::time_point now = Clock::now();
        std::vector<std::shared_ptr<Job>> stalled;
        for (auto& [id, job] : active)
            if (now - job->lastActivity > std::chrono::milliseconds(job->request.stallMs))
                stalled.push_back(job);
        for (const std::shared_ptr<Job>& job : stalled) {
            active.erase(job->id);
            curl_multi_remove_handle(multi, job->easy);
            job->stalled = true;
            finish(job, CURLE_OPERATION_TIMEDOUT);
        }
        flush();
        curl_multi_poll(multi, nullptr, 0, active.empty() ? 1000 : kTickMs, nullptr);
    }
}

// Opens the part: to continue it, or empty. Returns the system's reason when it cannot.
QString TransferEngine::Worker::openPart(Job& job, bool append) {
    auto f = std::make_unique<QFile>(partPath(job.request.target));
    const QIODevice::OpenMode mode = append ? (QIODevice::ReadWrite | QIODevice::Unbuffered)
                                            : (QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    if (!f->open(mode))
        return f->errorString();
    job.file = std::move(f);
    return {};
}

void TransferEngine::Worker::begin(const std::shared_ptr<Job>& job) {
    const TransferRequest& r = job->request;
    job->lastActivity = Clock::now();
    job->trickled = 0;
    job->md5 = std::make_shared<platform::Md5>();
    if (!r.target.isEmpty()) {
        // The target goes before its replacement is fetched, as it always has.
        if (!removeTarget(r.target)) {
            TransferOutcome o;
            o.kind = TransferOutcome::Kind::DeleteRefused;
            o.reason = texts::deleteRefused(r.target);
            report(*job, o);
            return;
        }
        bool notePresent = false;
        const PartNote note = readNote(r.target, notePresent);
        if (r.resume && note.usable() && note.address == r.address) {
            const QFileInfo part(partPath(r.target));
            const qint64 have = part.size();
            job->resuming = have > 0 && have <= note.size && part.isFile();
            job->had = job->resuming ? have : 0;
        }
        if (job->resuming) {
            job->note = note;
            job->noteOnDisk = true;
        } else if (notePresent) {
            QFile::remove(partNotePath(r.target));
        }
        if (const QString error = openPart(*job, job->resuming); !error.isEmpty()) {
            TransferOutcome o;
            o.kind = TransferOutcome::Kind::CreateFailed;
            o.reason = texts::cannotCreate(error);
            report(*job, o);
            return;
        }
    }
    // file:, data: and the like would copy local data instead of fetching anything.
    const QUrl url(r.address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        TransferOutcome o;
        o.reason = texts::curlFailure(CURLE_UNSUPPORTED_PROTOCOL);
        fail(*job, o, false);
        return;
    }
    configure(*job);
    active.emplace(job->id, job);
    curl_multi_add_handle(multi, job->easy);
}

void TransferEngine::Worker::configure(Job& job) {
    if (!idleHandles.empty()) {
        job.easy = idleHandles.front();
        idleHandles.pop_front();
        curl_easy_reset(job.easy);
    } else {
        job.easy = curl_easy_init();
    }
    CURL* e = job.easy;
    const QByteArray url = job.request.address.toUtf8();
    curl_easy_setopt(e, CURLOPT_URL, url.constData());  // libcurl copies the strings it is given
    curl_easy_setopt(e, CURLOPT_PRIVATE, &job);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never from HTTPS down to plain HTTP on a redirect.
    const bool secure = job.request.address.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, long(job.request.maxRedirects));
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
    job.headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
    if (job.resuming) {
        const QByteArray range = QByteArray::number(job.had) + '-';
        curl_easy_setopt(e, CURLOPT_RANGE, range.constData());
        const QByteArray ifRange = QByteArray("If-Range: ") + job.note.ifRange();
        job.headers = curl_slist_append(job.headers, ifRange.constData());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, job.headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Worker::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &job);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Worker::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &job);
}

void TransferEngine::Worker::release(Job& job) {
    if (job.easy) {
        curl_easy_setopt(job.easy, CURLOPT_HTTPHEADER, nullptr);
        if (idleHandles.size() < 16)
            idleHandles.push_back(job.easy);
        else
            curl_easy_cleanup(job.easy);
        job.easy = nullptr;
    }
    curl_slist_free_all(job.headers);
    job.headers = nullptr;
}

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
        PartNote note;
        note.address = r.address;
        note.size = job.total;
        note.etag = job.etag;
        note.lastModified = job.lastModified;
        job.note = note;
        // A small file's note is written only if its part is left behind (a failure, a stop): its
        // own write and removal would cost more than the file. A large one's goes down now, so even
        // a killed launcher leaves a part that can be continued.
        if (note.usable() && (note.size > kLateNoteBelow || job.noteOnDisk)) {
            job.noteOnDisk = writeNote(r.target, note);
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
        if (!writeWhole(*job.file, data, qint64(n))) {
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
        job.noteOnDisk = writeNote(job.request.target, job.note);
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

// --- the engine's thread ------------------------------------------------------------------------

TransferEngine::TransferEngine(QObject* parent) : QObject(parent) {}

// libcurl's and OpenSSL's set-up and the worker thread wait for the first transfer, so a launcher's
// start-up pays for none of them before its window shows.
TransferEngine::Worker& TransferEngine::worker() {
    if (!m_worker)
        m_worker = std::make_unique<Worker>(this);
    return *m_worker;
}

TransferEngine::~TransferEngine() {
    m_worker.reset();
}

TransferEngine::Id TransferEngine::start(const TransferRequest& request, QObject* context, Listener listener) {
    auto job = std::make_shared<Job>();
    job->id = ++m_nextId;
    job->self = job;
    job->worker = &worker();
    job->request = request;
    m_listeners.insert(job->id, Entry{context, std::move(listener), request.target});
    m_worker->post(job);
    return job->id;
}

void TransferEngine::cancel(Id id, bool discard) {
    const auto it = m_listeners.find(id);
    if (it == m_listeners.end() && !discard)
        return;
    QString target;
    if (it != m_listeners.end()) {
        target = it->target;
        m_listeners.erase(it);
    }
    worker().cancel(id, discard, std::move(target));
}

void TransferEngine::deliver(std::vector<Event> batch) {
    for (Event& e : batch)
        m_inbox.push_back(std::move(e));
    // One event at a time from the front: a listener that runs an event loop of its own, or hands
    // over the next batch inside it, still tells everything in the order it happened.
    const QPointer<TransferEngine> alive(this);
    while (alive && !m_inbox.empty()) {
        const Event e = std::move(m_inbox.front());
        m_inbox.pop_front();
        switch (e.kind) {
            case Event::Kind::Started:
                deliverStarted(e.id, e.total, e.had);
                break;
            case Event::Kind::Progress:
                deliverProgress(e.job);
                break;
            case Event::Kind::Finished:
                deliverFinished(e.id, e.outcome);
                break;
        }
    }
}

void TransferEngine::deliverStarted(Id id, qint64 total, qint64 had) {
    const auto it = m_listeners.constFind(id);
    if (it == m_listeners.cend() || !it->context || !it->listener.started)
        return;
    const auto started = it->listener.started;
    started(total, had);
}

void TransferEngine::deliverProgress(const std::shared_ptr<Job>& job) {
    job->progressPosted.store(false);
    const qint64 bytes = job->progressBytes.load(std::memory_order_relaxed);
    const auto it = m_listeners.constFind(job->id);
    if (it == m_listeners.cend() || !it->context || !it->listener.progress)
        return;
    const auto progress = it->listener.progress;
    progress(bytes);
}

void TransferEngine::deliverFinished(Id id, const TransferOutcome& outcome) {
    const auto it = m_listeners.find(id);
    if (it == m_listeners.end())
        return;
    const Entry entry = *it;
    m_listeners.erase(it);
    if (entry.context && entry.listener.finished)
        entry.listener.finished(outcome);
}

}  // namespace net
