#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

// HTTP and HTTPS transfers for everything the launcher fetches (build files, runtimes, the
// self-update, the news), on libcurl's multi interface. One engine per process: its connections
// are kept alive and reused from one file to the next, and an HTTPS server that offers HTTP/2
// carries several transfers on one connection.
//
// All transfers run on one worker thread of the engine's own, which also writes each body straight
// into its file (the bytes cross no thread on their way to disk) and digests it as it goes. What
// becomes of a transfer reaches the engine's thread as queued calls, in the order it happened:
// started, progress (coalesced: at most one waits at a time), finished; what one round of the
// worker's loop produced travels in one call.
//
// A line keeps the order of a list of files while several of them travel at once: the worker starts
// its transfers in the order they were put in, at most its width at a time, and starts the next
// one itself as soon as one is done, without waiting for the engine's thread. A transfer that
// failed keeps its place (nothing behind it overtakes it) until another attempt takes it over or
// it is cancelled; a held one, once its turn has come, waits for its owner to let it go.
//
// A file is written under `<target>.part`; beside it `<target>.part.meta` notes the server's
// version of it (whole size, ETag, Last-Modified, address). A later attempt continues such a part
// with a Range request guarded by If-Range, so a part of another version is never spliced.
namespace net {

// How hard one transfer tries. A transient failure (connection refused or reset, a time-out, an
// HTTP 5xx answer, a body cut short) is tried again after a growing pause; a transfer that receives
// nothing, or only a trickle (under 1 KiB), for `stallMs` counts as failed.
struct TransferPolicy {
    QList<int> retryPausesMs = {1000, 3000, 9000};  // one pause per further attempt
    int stallMs = 60000;
};

// A span of a file, [begin, end).
struct ByteSpan {
    qint64 begin = 0;
    qint64 end = 0;
    qint64 size() const { return end - begin; }
    bool operator==(const ByteSpan&) const = default;
};

struct TransferRequest {
    QString address;   // as requested: already encoded (requestAddress)
    QString target;    // the file; empty: the body is kept in memory (bounded by maxBytes)
    bool keepPart = false;  // the whole file stays under `<target>.part` until the caller commits it
    bool resume = true;     // an earlier part of the same version may be continued
    qint64 maxBytes = -1;   // a larger body fails the transfer; -1: no bound
    int stallMs = 60000;
    int maxRedirects = 10;
    // The digest the whole file must have (empty: none). A continued part that ends on another one
    // is not a finished place in a line: the whole file is fetched once more in that place.
    QString expectedMd5;
    // The line the transfer waits in (TransferEngine::openLine); 0: it starts at once.
    quint64 line = 0;
    // In a line: once its turn has come, it waits for TransferEngine::proceed.
    bool held = false;
    // In a line: the transfer whose kept place this one takes (another attempt at the same file).
    quint64 placeOf = 0;
    // Only these spans of a file of `rangesOf` bytes, each written at its own offset into `target`
    // itself, which must exist: it is neither emptied nor renamed, and no part or note is made (the
    // missing bytes of a file being patched). An answer that is not partial (the server ignores
    // ranges, or will not send several at once) fails with `rangesRefused`.
    std::vector<ByteSpan> ranges;
    qint64 rangesOf = 0;
};

struct TransferOutcome {
    enum class Kind { Done, Failed, DeleteRefused, CreateFailed };
    Kind kind = Kind::Failed;
    QString reason;          // why it failed, in the player's language
    bool transient = false;  // worth another attempt
    int status = 0;          // the final HTTP status, 0 when none came
    QString md5;             // Done, file: the digest of the whole file, 32 upper-case hex digits
    qint64 size = 0;         // Done: the whole body's size
    bool resumed = false;    // Done: an earlier part was continued
    bool noteKept = false;   // Done, part kept: its note lies beside it
    QByteArray body;         // Done, memory: the body
    QString contentType;
    bool placeKept = false;  // in a line: the transfer still holds its place (TransferEngine::cancel frees it)
    bool rangesRefused = false;  // ranges: the server answered with the whole file

    // Whether the transfer continued a part and ended on another digest than `expectedMd5` (empty:
    // any will do). The part may have come from a file since replaced under the same validator: the
    // whole file once more settles it.
    bool continuedOntoAnother(const QString& expectedMd5) const;
};

// The names of a target's part and of its note.
QString partPath(const QString& target);
QString partNotePath(const QString& target);
// Removes a target's part and its note.
void discardPart(const QString& target);

// The address as it travels: every blank as "%20", a '%' that starts no escape as "%25", and any
// character outside printable ASCII as the percent escapes of its UTF-8 bytes.
QString requestAddress(const QString& address);

class TransferJob;
class TransferWorker;

class TransferEngine final : public QObject {
    Q_OBJECT
public:
    using Id = quint64;
    // What the owner of a transfer is told, on the engine's thread. `started` comes once the
    // answer's head is in: the whole size (0 when unknown) and the bytes already had from a part.
    struct Listener {
        std::function<void()> turn;  // a held transfer's turn in its line has come
        std::function<void(qint64 total, qint64 had)> started;
        std::function<void(qint64 received)> progress;  // bytes of the file in hand, part included
        std::function<void(const TransferOutcome&)> finished;
    };

    explicit TransferEngine(QObject* parent = nullptr);
    ~TransferEngine() override;  // stops every transfer; resumable parts stay

    // Starts a transfer. `context` owns the listener: once it is gone nothing more is told.
    Id start(const TransferRequest& request, QObject* context, Listener listener);
    // Stops a transfer and says nothing more of it. `discard` also removes its part; otherwise a
    // part that can be continued stays.
    void cancel(Id id, bool discard);

    // Opens a line whose transfers go at most `width` at a time; closing it drops what still waits.
    quint64 openLine(int width);
    void closeLine(quint64 line);
    // A held transfer whose turn has come starts.
    void proceed(Id id);

    // Transfers started (or waiting in a line) and not yet finished or cancelled.
    int running() const { return int(m_listeners.size()); }

private:
    // The worker hands over what it did (deliver, Event).
    friend class TransferWorker;
    struct Entry {
        QPointer<QObject> context;
        Listener listener;
        QString target;  // a cancel that discards removes its part on the worker too
    };
    // What the worker tells, in the order it happened.
    struct Event {
        enum class Kind { Turn, Started, Progress, Finished };
        Kind kind = Kind::Finished;
        Id id = 0;
        qint64 total = 0;
        qint64 had = 0;
        std::shared_ptr<TransferJob> job;  // progress: the newest count is read when it is told
        TransferOutcome outcome;
    };
    // The worker hands over what one round of its loop produced at once: one wakeup of this thread
    // per round rather than per event.
    void deliver(std::vector<Event> batch);
    void deliverTurn(Id id);
    void deliverStarted(Id id, qint64 total, qint64 had);
    void deliverProgress(const std::shared_ptr<TransferJob>& job);
    void deliverFinished(Id id, const TransferOutcome& outcome);

    TransferWorker& worker();

    std::unique_ptr<TransferWorker> m_worker;
    QHash<Id, Entry> m_listeners;
    std::deque<Event> m_inbox;  // handed over, not yet told
    Id m_nextId = 0;
    quint64 m_nextLine = 0;
};

}  // namespace net
