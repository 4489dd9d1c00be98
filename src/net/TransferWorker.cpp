#include "net/private/TransferWorker.h"

#include <QMetaObject>

namespace net {

namespace {

// How long the worker sleeps at most while transfers run, so a stall is seen in time.
constexpr int kTickMs = 100;

std::once_flag g_curlInit;

}  // namespace

// libcurl's and OpenSSL's set-up (reading OpenSSL's configuration, loading its providers) takes
// milliseconds; on the worker's own thread it does not hold up the caller, which at start is the
// window being built. Commands posted meanwhile wait in the queue the loop reads first.
TransferWorker::TransferWorker(TransferEngine& engine) : m_engine(engine) {
    m_thread = std::thread([this] {
        std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        CURLM* made = curl_multi_init();
        curl_multi_setopt(made, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
        curl_multi_setopt(made, CURLMOPT_MAXCONNECTS, 32L);
        {
            const std::lock_guard lock(m_mutex);
            m_multi = made;
        }
        run();
    });
}

TransferWorker::~TransferWorker() {
    post([](Commands& c) { c.stopping = true; });
    m_thread.join();
    for (CURL* h : m_idleHandles)
        curl_easy_cleanup(h);
    curl_multi_cleanup(m_multi);
}

void TransferWorker::run() {
    for (;;) {
        Commands commands;
        {
            const std::lock_guard lock(m_mutex);
            commands = std::exchange(m_posted, {});
            m_wakeQueued = false;
        }
        if (!take(commands)) {
            drain();
            return;
        }
        advance();
        int still = 0;
        curl_multi_perform(m_multi, &still);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            TransferJob* raw = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
            const CURLcode code = msg->data.result;
            auto found = raw ? m_active.find(raw->id()) : m_active.end();
            if (found == m_active.end())
                continue;
            std::shared_ptr<TransferJob> job = found->second;
            m_active.erase(found);
            learnMultiplexing(*job, code);
            curl_multi_remove_handle(m_multi, job->easy());
            finish(job, code);
        }
        const StallRule::Clock::time_point now = StallRule::Clock::now();
        std::vector<std::shared_ptr<TransferJob>> stalled;
        for (auto& [id, job] : m_active)
            if (job->stalled(now))
                stalled.push_back(job);
        for (const std::shared_ptr<TransferJob>& job : stalled) {
            m_active.erase(job->id());
            curl_multi_remove_handle(m_multi, job->easy());
            job->markStalled();
            finish(job, CURLE_OPERATION_TIMEDOUT);
        }
        // What ended this round freed places: the next files of their lines begin at once rather
        // than after a sleep or a word from the engine's thread.
        const bool begun = advance();
        flush();
        if (!begun)
            curl_multi_poll(m_multi, nullptr, 0, m_active.empty() ? 1000 : kTickMs, nullptr);
    }
}

bool TransferWorker::take(Commands& c) {
    for (const auto& [line, width] : c.opened)
        m_lines[line].width = qMax(1, width);
    for (const Stop& s : c.cancels)
        stop(s, c.starts);
    for (const std::shared_ptr<TransferJob>& job : c.starts)
        admit(job);
    for (const Id id : c.proceeds) {
        const auto it = m_parked.find(id);
        if (it == m_parked.end())
            continue;
        const std::shared_ptr<TransferJob> job = it->second;
        m_parked.erase(it);
        begin(job);
    }
    for (const quint64 line : c.closed)
        m_lines.erase(line);
    return !c.stopping;
}

void TransferWorker::stop(const Stop& s, std::deque<std::shared_ptr<TransferJob>>& starts) {
    // A cancel may come before the worker has seen the start, or while it waits in its line.
    const auto drop = [&s](std::deque<std::shared_ptr<TransferJob>>& from) {
        for (auto it = from.begin(); it != from.end(); ++it) {
            if ((*it)->id() != s.id)
                continue;
            if (s.discard && !(*it)->request().target.isEmpty())
                discardPart((*it)->request().target);
            from.erase(it);
            return true;
        }
        return false;
    };
    if (drop(starts))
        return;
    for (auto& [id, line] : m_lines)
        if (drop(line.waiting))
            return;
    if (const auto it = m_parked.find(s.id); it != m_parked.end()) {
        freePlace(placeOf(*it->second));
        m_parked.erase(it);
        return;
    }
    if (const auto it = m_kept.find(s.id); it != m_kept.end()) {
        freePlace(it->second);
        m_kept.erase(it);
    }
    const auto found = m_active.find(s.id);
    if (found == m_active.end()) {
        // Finished here while the cancel was on its way: its part may have been made after the
        // caller removed what it could see, so it goes now.
        if (s.discard && !s.target.isEmpty())
            discardPart(s.target);
        return;
    }
    const std::shared_ptr<TransferJob> job = found->second;
    m_active.erase(found);
    curl_multi_remove_handle(m_multi, job->easy());
    release(*job);
    if (job->placed()) {
        freePlace(placeOf(*job));
        job->setPlaced(false);
    }
    job->leavePart(!s.discard);
}

void TransferWorker::admit(const std::shared_ptr<TransferJob>& job) {
    const TransferRequest& r = job->request();
    const auto line = r.line ? m_lines.find(r.line) : m_lines.end();
    if (r.placeOf) {
        // Another attempt at a file goes in the place its last attempt kept.
        if (const auto it = m_kept.find(r.placeOf); it != m_kept.end()) {
            job->setPlaced(true, it->second.stream);
            m_kept.erase(it);
            begin(job);
            return;
        }
        if (line != m_lines.end()) {
            line->second.waiting.push_front(job);
            return;
        }
    }
    if (line == m_lines.end()) {
        begin(job);  // no line, or one already closed
        return;
    }
    line->second.waiting.push_back(job);
}

bool TransferWorker::advance() {
    bool begun = false;
    for (auto& [id, line] : m_lines) {
        while (!line.waiting.empty()) {
            // In list order: a file that must wait for a connection holds back those behind it.
            const bool stream = m_multiplexing.contains(line.waiting.front()->origin());
            if (stream ? line.streams >= qMax(line.width, kStreamsPerLine) : line.taken >= line.width)
                break;
            const std::shared_ptr<TransferJob> job = std::move(line.waiting.front());
            line.waiting.pop_front();
            ++(stream ? line.streams : line.taken);
            job->setPlaced(true, stream);
            if (job->request().held) {
                m_parked.emplace(job->id(), job);
                Event e;
                e.kind = Event::Kind::Turn;
                e.id = job->id();
                m_outbox.push_back(std::move(e));
                continue;
            }
            begin(job);
            begun = true;
        }
    }
    return begun;
}

void TransferWorker::freePlace(const Place& place) {
    const auto it = m_lines.find(place.line);
    if (it == m_lines.end())
        return;
    int& count = place.stream ? it->second.streams : it->second.taken;
    if (count > 0)
        --count;
}

void TransferWorker::learnMultiplexing(const TransferJob& job, CURLcode code) {
    long version = 0;
    if (code == CURLE_OK && curl_easy_getinfo(job.easy(), CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
        (version == CURL_HTTP_VERSION_2_0 || version == CURL_HTTP_VERSION_3))
        m_multiplexing.insert(job.origin());
}

// The launcher ends: what can be continued stays for the next run.
void TransferWorker::drain() {
    for (auto& [id, job] : m_active) {
        curl_multi_remove_handle(m_multi, job->easy());
        release(*job);
        job->leavePart(true);
    }
    m_active.clear();
}

void TransferWorker::begin(const std::shared_ptr<TransferJob>& job) {
    if (std::optional<TransferOutcome> refused = job->prepare()) {
        report(*job, std::move(*refused));
        return;
    }
    CURL* easy = nullptr;
    if (!m_idleHandles.empty()) {
        easy = m_idleHandles.front();
        m_idleHandles.pop_front();
        curl_easy_reset(easy);
    } else {
        easy = curl_easy_init();
    }
    job->attach(easy);
    m_active.emplace(job->id(), job);
    curl_multi_add_handle(m_multi, easy);
}

void TransferWorker::release(TransferJob& job) {
    if (CURL* easy = job.detach()) {
        if (m_idleHandles.size() < 16)
            m_idleHandles.push_back(easy);
        else
            curl_easy_cleanup(easy);
    }
}

void TransferWorker::finish(const std::shared_ptr<TransferJob>& job, CURLcode code) {
    TransferOutcome outcome = job->conclude(code);
    release(*job);
    report(*job, std::move(outcome));
}

void TransferWorker::headIn(const TransferJob& job) {
    Event e;
    e.kind = Event::Kind::Started;
    e.id = job.id();
    e.total = job.total();
    e.had = job.had();
    m_outbox.push_back(std::move(e));
}

void TransferWorker::bytesIn(std::shared_ptr<TransferJob> job) {
    Event e;
    e.kind = Event::Kind::Progress;
    e.id = job->id();
    e.job = std::move(job);
    m_outbox.push_back(std::move(e));
}

void TransferWorker::report(TransferJob& job, TransferOutcome outcome) {
    if (job.placed()) {
        // Only a file that is whole and can be what its list says gives its place to the next in
        // line; any other end keeps it, so nothing overtakes the file while it is tried again.
        const Place place = placeOf(job);
        job.setPlaced(false);
        const bool whole = outcome.kind == TransferOutcome::Kind::Done &&
                           !outcome.continuedOntoAnother(job.request().expectedMd5);
        if (whole) {
            freePlace(place);
        } else {
            m_kept.emplace(job.id(), place);
            outcome.placeKept = true;
        }
    }
    Event e;
    e.kind = Event::Kind::Finished;
    e.id = job.id();
    e.outcome = std::move(outcome);
    m_outbox.push_back(std::move(e));
}

void TransferWorker::start(std::shared_ptr<TransferJob> job) {
    post([&job](Commands& c) { c.starts.push_back(std::move(job)); });
}

void TransferWorker::cancel(Id id, bool discard, QString target) {
    post([&](Commands& c) { c.cancels.push_back(Stop{id, discard, std::move(target)}); });
}

void TransferWorker::openLine(quint64 line, int width) {
    post([line, width](Commands& c) { c.opened.emplace_back(line, width); });
}

void TransferWorker::closeLine(quint64 line) {
    post([line](Commands& c) { c.closed.push_back(line); });
}

void TransferWorker::proceed(Id id) {
    post([id](Commands& c) { c.proceeds.push_back(id); });
}

void TransferWorker::flush() {
    if (m_outbox.empty())
        return;
    TransferEngine* engine = &m_engine;
    QMetaObject::invokeMethod(engine, [engine, batch = std::exchange(m_outbox, {})]() mutable { engine->deliver(std::move(batch)); },
                              Qt::QueuedConnection);
}

}  // namespace net
