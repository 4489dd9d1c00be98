#pragma once

// The engine's worker: the transfers as it holds them and the loop that drives them. Only the
// engine's own sources see this.

#include "net/TransferEngine.h"
#include "net/private/TransferJob.h"
#include "platform/Hasher.h"

#include <curl/curl.h>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace net {

// A line's transfers at once to a server known to answer over HTTP/2, when its width is smaller.
// They are streams of one connection, so going deeper costs the server no connections, and over a
// long round trip it is what keeps the connection busy: each small file costs a round trip, and
// eight at a time over one connection would be slower than eight HTTP/1.1 connections. nginx
// allows 128 streams per connection and libcurl opens up to 100; 32 leaves room under both.
constexpr int kStreamsPerLine = 32;

class TransferWorker final : public JobOwner {
public:
    using Id = TransferEngine::Id;

    explicit TransferWorker(TransferEngine& engine);
    ~TransferWorker();  // stops every transfer; resumable parts stay

    platform::Hasher& hasher() { return m_hasher; }

    // What the engine's thread hands over; the worker takes it at the start of its next round.
    void start(std::shared_ptr<TransferJob> job);
    void cancel(Id id, bool discard, QString target);
    void openLine(quint64 line, int width);
    void closeLine(quint64 line);
    void proceed(Id id);

private:
    using Event = TransferEngine::Event;
    struct Stop {
        Id id;
        bool discard;
        QString target;
    };
    struct Commands {
        std::vector<std::pair<quint64, int>> opened;  // line, width
        std::deque<Stop> cancels;
        std::deque<std::shared_ptr<TransferJob>> starts;
        std::vector<Id> proceeds;
        std::vector<quint64> closed;
        bool stopping = false;
    };
    // A line's transfers that wait for a place, and how many places are taken: connections, and
    // streams to the servers that multiplex.
    struct Line {
        int width = 1;
        int taken = 0;
        int streams = 0;
        std::deque<std::shared_ptr<TransferJob>> waiting;
    };
    struct Place {
        quint64 line = 0;
        bool stream = false;
    };
    static Place placeOf(const TransferJob& job) { return {job.request().line, job.onStream()}; }

    // Hands commands over under the lock; one wakeup serves every command queued before the worker
    // takes them, so a burst of starts costs the worker one round, not one each.
    template <typename Add>
    void post(Add add) {
        CURLM* wake = nullptr;  // none before the worker has set libcurl up: its loop reads the queue first
        {
            const std::lock_guard lock(m_mutex);
            add(m_posted);
            if (!std::exchange(m_wakeQueued, true))
                wake = m_multi;
        }
        if (wake)
            curl_multi_wakeup(wake);
    }

    void run();
    // Carries out what the engine's thread handed over; false once the worker is to stop.
    bool take(Commands& commands);
    void stop(const Stop& stop, std::deque<std::shared_ptr<TransferJob>>& starts);
    void admit(const std::shared_ptr<TransferJob>& job);
    // Gives free places to waiting transfers; true when any began.
    bool advance();
    void freePlace(const Place& place);
    // A server that answered over HTTP/2 takes the line's further transfers as streams.
    void learnMultiplexing(const TransferJob& job, CURLcode code);
    void drain();
    void begin(const std::shared_ptr<TransferJob>& job);
    void release(TransferJob& job);
    void finish(const std::shared_ptr<TransferJob>& job, CURLcode code);
    void report(TransferJob& job, TransferOutcome outcome);
    void flush();

    void headIn(const TransferJob& job) override;
    void bytesIn(std::shared_ptr<TransferJob> job) override;

    TransferEngine& m_engine;
    CURLM* m_multi = nullptr;  // set by the worker's thread, under the mutex
    std::thread m_thread;

    std::mutex m_mutex;
    Commands m_posted;
    bool m_wakeQueued = false;  // a wakeup is on its way and the worker has not yet taken the commands

    std::unordered_map<quint64, Line> m_lines;
    std::unordered_map<Id, std::shared_ptr<TransferJob>> m_parked;  // held, their turn has come
    std::unordered_map<Id, Place> m_kept;                           // places kept by transfers that failed
    std::unordered_set<std::string> m_multiplexing;                 // origins that have answered over HTTP/2
    std::unordered_map<Id, std::shared_ptr<TransferJob>> m_active;
    std::deque<CURL*> m_idleHandles;
    std::vector<Event> m_outbox;  // told to the engine's thread at the end of the round
    platform::Hasher m_hasher;    // ends after the worker's loop: the destructor joins that first
};

}  // namespace net
