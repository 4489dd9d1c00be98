#pragma once

// The engine's worker: the transfers as it holds them and the loop that drives them. Only the
// engine's own sources see this.

#include "net/private/Hasher.h"
#include "net/private/PartFiles.h"
#include "net/TransferEngine.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace net {

using Clock = std::chrono::steady_clock;

// libcurl's receive buffer: larger pieces mean fewer calls per byte on a fast link.
constexpr long kBufferSize = 256 * 1024;

// One transfer as the worker holds it. Written only by the worker, except the two atomics, which
// the engine's thread reads for progress.
struct TransferEngine::Job {
    Id id = 0;
    std::weak_ptr<Job> self;
    void* worker = nullptr;
    TransferRequest request;
    bool placed = false;  // holds a place in its line
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::unique_ptr<QFile> file;
    std::shared_ptr<platform::Md5> md5;
    bool hashAside = false;  // the body's digest is taken by the hasher
    QByteArray hashPiece;    // what the hasher has not been given yet
    quint64 lastPiece = 0;   // the number of the last piece given
    parts::PartNote note;    // the part continued, when resuming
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

    // What the engine's thread hands over, taken by the worker at the start of a round.
    struct Stop {
        Id id;
        bool discard;
        QString target;
    };
    struct Commands {
        std::vector<std::pair<quint64, int>> opened;  // line, width
        std::deque<Stop> cancels;
        std::deque<std::shared_ptr<Job>> starts;
        std::vector<Id> proceeds;
        std::vector<quint64> closed;
        bool stopping = false;
    };
    std::mutex mutex;
    Commands posted;
    bool wakeQueued = false;  // a wakeup is on its way and the worker has not yet taken the commands

    // A line's transfers that wait for a place, and how many places are taken.
    struct Line {
        int width = 1;
        int taken = 0;
        std::deque<std::shared_ptr<Job>> waiting;
    };
    std::unordered_map<quint64, Line> lines;
    std::unordered_map<Id, std::shared_ptr<Job>> parked;  // held, their turn has come
    std::unordered_map<Id, quint64> kept;                 // places kept by transfers that failed
    std::unordered_map<Id, std::shared_ptr<Job>> active;
    std::deque<CURL*> idleHandles;
    std::vector<Event> outbox;  // told to the engine's thread at the end of the round
    Hasher hasher;  // ends after the worker's loop: the destructor joins that first

    explicit Worker(TransferEngine* e);
    ~Worker();

    // Hands commands over under the lock; one wakeup serves every command queued before the worker
    // takes them, so a burst of starts costs the worker one round, not one each.
    template <typename Add>
    void post(Add add) {
        bool wake = false;
        {
            const std::lock_guard lock(mutex);
            add(posted);
            wake = !std::exchange(wakeQueued, true);
        }
        if (wake)
            curl_multi_wakeup(multi);
    }

    void run();
    // Carries out what the engine's thread handed over; false once the worker is to stop.
    bool take(Commands& commands);
    void stop(const Stop& stop, std::deque<std::shared_ptr<Job>>& starts);
    void admit(const std::shared_ptr<Job>& job);
    // Gives free places to waiting transfers; true when any began.
    bool advance();
    void freePlace(quint64 line);
    void drain();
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

}  // namespace net
