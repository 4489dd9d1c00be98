#include "net/private/TransferWorker.h"

#include "net/private/TransferTexts.h"
#include "platform/System.h"

#include <QFileInfo>
#include <QUrl>

namespace net {

namespace {

// How long the worker sleeps at most while transfers run, so a stall is seen in time.
constexpr int kTickMs = 100;

std::once_flag g_curlInit;

const char* const kUserAgent = "TidewrackLauncher/5.0.2.8";

}  // namespace

TransferEngine::Worker::Worker(TransferEngine* e) : engine(e) {
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 32L);
    thread = std::thread([this] { run(); });
}

TransferEngine::Worker::~Worker() {
    post([](Commands& c) { c.stopping = true; });
    thread.join();
    for (CURL* h : idleHandles)
        curl_easy_cleanup(h);
    curl_multi_cleanup(multi);
}

void TransferEngine::Worker::run() {
    for (;;) {
        Commands commands;
        {
            const std::lock_guard lock(mutex);
            commands = std::exchange(posted, {});
            wakeQueued = false;
        }
        if (!take(commands)) {
            drain();
            return;
        }
        advance();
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
        // What ended this round freed places: the next files of their lines begin at once rather
        // than after a sleep or a word from the engine's thread.
        const bool begun = advance();
        flush();
        if (!begun)
            curl_multi_poll(multi, nullptr, 0, active.empty() ? 1000 : kTickMs, nullptr);
    }
}

bool TransferEngine::Worker::take(Commands& c) {
    for (const auto& [line, width] : c.opened)
        lines[line].width = qMax(1, width);
    for (const Stop& s : c.cancels)
        stop(s, c.starts);
    for (const std::shared_ptr<Job>& job : c.starts)
        admit(job);
    for (const Id id : c.proceeds) {
        const auto it = parked.find(id);
        if (it == parked.end())
            continue;
        const std::shared_ptr<Job> job = it->second;
        parked.erase(it);
        begin(job);
    }
    for (const quint64 line : c.closed)
        lines.erase(line);
    return !c.stopping;
}

void TransferEngine::Worker::stop(const Stop& s, std::deque<std::shared_ptr<Job>>& starts) {
    // A cancel may come before the worker has seen the start, or while it waits in its line.
    const auto drop = [&s](std::deque<std::shared_ptr<Job>>& from) {
        for (auto it = from.begin(); it != from.end(); ++it) {
            if ((*it)->id != s.id)
                continue;
            if (s.discard && !(*it)->request.target.isEmpty())
                discardPart((*it)->request.target);
            from.erase(it);
            return true;
        }
        return false;
    };
    if (drop(starts))
        return;
    for (auto& [id, line] : lines)
        if (drop(line.waiting))
            return;
    if (const auto it = parked.find(s.id); it != parked.end()) {
        freePlace(it->second->request.line);
        parked.erase(it);
        return;
    }
    if (const auto it = kept.find(s.id); it != kept.end()) {
        freePlace(it->second);
        kept.erase(it);
    }
    const auto found = active.find(s.id);
    if (found == active.end()) {
        // Finished here while the cancel was on its way: its part may have been made after the
        // caller removed what it could see, so it goes now.
        if (s.discard && !s.target.isEmpty())
            discardPart(s.target);
        return;
    }
    const std::shared_ptr<Job> job = found->second;
    active.erase(found);
    curl_multi_remove_handle(multi, job->easy);
    release(*job);
    if (job->placed) {
        job->placed = false;
        freePlace(job->request.line);
    }
    const bool keep = !s.discard && job->note.usable();
    if (job->file)
        job->file->close();
    if (keep)
        keepNote(*job);
    else if (!job->request.target.isEmpty())
        discardPart(job->request.target);
}

void TransferEngine::Worker::admit(const std::shared_ptr<Job>& job) {
    const TransferRequest& r = job->request;
    const auto line = r.line ? lines.find(r.line) : lines.end();
    if (r.placeOf) {
        // Another attempt at a file goes in the place its last attempt kept.
        if (const auto it = kept.find(r.placeOf); it != kept.end()) {
            kept.erase(it);
            job->placed = true;
            begin(job);
            return;
        }
        if (line != lines.end()) {
            line->second.waiting.push_front(job);
            return;
        }
    }
    if (line == lines.end()) {
        begin(job);  // no line, or one already closed
        return;
    }
    line->second.waiting.push_back(job);
}

bool TransferEngine::Worker::advance() {
    bool begun = false;
    for (auto& [id, line] : lines) {
        while (line.taken < line.width && !line.waiting.empty()) {
            const std::shared_ptr<Job> job = std::move(line.waiting.front());
            line.waiting.pop_front();
            ++line.taken;
            job->placed = true;
            if (job->request.held) {
                parked.emplace(job->id, job);
                Event e;
                e.kind = Event::Kind::Turn;
                e.id = job->id;
                outbox.push_back(std::move(e));
                continue;
            }
            begin(job);
            begun = true;
        }
    }
    return begun;
}

void TransferEngine::Worker::freePlace(quint64 line) {
    const auto it = lines.find(line);
    if (it != lines.end() && it->second.taken > 0)
        --it->second.taken;
}

// The launcher ends: what can be continued stays for the next run.
void TransferEngine::Worker::drain() {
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
        if (!platform::removeFileIfAny(r.target)) {
            TransferOutcome o;
            o.kind = TransferOutcome::Kind::DeleteRefused;
            o.reason = texts::deleteRefused(r.target);
            report(*job, o);
            return;
        }
        bool notePresent = false;
        const parts::PartNote note = parts::readNote(r.target, notePresent);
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

}  // namespace net
