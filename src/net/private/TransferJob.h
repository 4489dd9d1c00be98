#pragma once

#include "net/TransferEngine.h"
#include "net/private/BodyDigest.h"
#include "net/private/PartFile.h"
#include "net/private/RangeBody.h"
#include "net/private/ResponseHead.h"
#include "net/private/StallRule.h"

#include <curl/curl.h>

#include <QFile>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace net {

class TransferJob;

// The worker as a transfer sees it while libcurl calls the transfer back on the worker's thread.
class JobOwner {
public:
    // The final answer's head is in and the transfer knows what its body is.
    virtual void headIn(const TransferJob& job) = 0;
    // Bytes came and no report of them waits yet: one is to be told.
    virtual void bytesIn(std::shared_ptr<TransferJob> job) = 0;

protected:
    ~JobOwner() = default;
};

// One transfer: the request, the answer's head, its body into the part and the digest, and what it
// came to. Built on the engine's thread, then used only by the worker, except the progress count,
// which the engine's thread reads.
class TransferJob final : public std::enable_shared_from_this<TransferJob> {
public:
    using Id = TransferEngine::Id;

    TransferJob(Id id, TransferRequest request, JobOwner& owner, platform::Hasher& hasher);

    Id id() const { return m_id; }
    const TransferRequest& request() const { return m_request; }
    qint64 total() const { return m_total; }
    qint64 had() const { return m_part.had(); }

    // Scheme, host and port of the address: the server whose connections the transfer uses.
    const std::string& origin() const { return m_origin; }

    // Holds a place in its line: one of its connections, or one of its streams to a server that
    // multiplexes.
    bool placed() const { return m_placed; }
    bool onStream() const { return m_onStream; }
    void setPlaced(bool placed, bool onStream = false) {
        m_placed = placed;
        m_onStream = placed && onStream;
    }

    // Removes the old target and opens the part; an outcome when that fails.
    std::optional<TransferOutcome> prepare();
    // Sets `easy` up to fetch the request into this transfer.
    void attach(CURL* easy);
    CURL* easy() const { return m_easy; }
    // Takes the handle back for another transfer.
    CURL* detach();

    bool stalled(StallRule::Clock::time_point now) const { return m_stall.stalled(now); }
    void markStalled() { m_stalled = true; }
    // The answer is over (`code`, libcurl's result): the file is put in place or left, and the
    // outcome says what became of it. Call with the handle still attached.
    TransferOutcome conclude(CURLcode code);
    // The transfer ends before its answer did: a part worth continuing stays (`keep`), or it goes.
    void leavePart(bool keep) { m_part.leave(keep && m_part.note().usable()); }
    bool noteUsable() const { return m_part.note().usable(); }

    // The engine's thread takes the newest count and lets the next report be posted.
    qint64 takeProgress();

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static size_t onWrite(char* data, size_t size, size_t count, void* user);
    void readHead();
    size_t write(const char* data, size_t n);
    // Bytes of the file in hand: the engine's thread is told, one report waiting at a time.
    void inHand(qint64 bytes);
    TransferOutcome failed(TransferOutcome o, bool keepPart);
    TransferOutcome concludeSpans(TransferOutcome o);

    const Id m_id;
    const TransferRequest m_request;
    JobOwner& m_owner;
    const std::string m_origin;
    bool m_placed = false;
    bool m_onStream = false;
    CURL* m_easy = nullptr;
    curl_slist* m_headers = nullptr;
    PartFile m_part;
    BodyDigest m_digest;
    ResponseHead m_head;
    StallRule m_stall;
    bool m_headDone = false;
    long m_status = 0;
    bool m_resumed = false;  // a Range was granted
    qint64 m_written = 0;    // bytes of this answer's body taken
    qint64 m_total = 0;      // the whole file's size, 0 when unknown
    QString m_failure;       // set by a callback that stopped the transfer
    bool m_failureTransient = false;
    bool m_removePart = false;  // the failure leaves nothing worth continuing
    bool m_stalled = false;
    QByteArray m_body;  // a transfer without a target
    // A transfer of some spans of a file: written into the target in place.
    bool spans() const { return !m_request.ranges.empty(); }
    bool writeSpan(qint64 offset, const char* data, qint64 size);
    std::unique_ptr<QFile> m_spanFile;
    std::optional<RangeBody> m_rangeBody;
    std::atomic<qint64> m_progressBytes{0};
    std::atomic<bool> m_progressPosted{false};
};

}  // namespace net
