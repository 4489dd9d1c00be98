#pragma once

#include "net/TransferEngine.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

// A large file made from an older copy the launcher holds and the bytes it lacks: the server's
// block index of the file (`<address>.blocks`) says which blocks the new file has; those found
// anywhere in the old copy are taken from it, only the others are fetched, as ranges of the file,
// several in one request where the server sends them so. The new file is assembled in the
// target's part and digested as it is; the list's digest decides.
//
// Whatever goes wrong (no index, an index of another version, a server that will not send ranges,
// a digest that is not the list's) ends it with the reason, and the caller fetches the whole file
// as it would have without it: a network that publishes no index works as before, one round trip
// later. Planning and assembling run off the caller's thread; a cancel stops them.
class FilePatch final : public QObject {
    Q_OBJECT
public:
    // A file this large or larger is worth asking an index for.
    static constexpr qint64 kMinSize = 1 << 20;
    // Spans asked for in one request: the Range header stays well under a server's line limit.
    static constexpr int kSpansPerRequest = 48;

    FilePatch(net::TransferEngine& engine,
              QString address,  // the file's, as requested
              QString target,
              QStringList olderCopies,  // in the order to try: the first that exists is used
              qint64 size,
              QString md5,
              net::TransferPolicy policy,
              QObject* parent = nullptr);
    ~FilePatch() override;

    void start();
    // Stops without another word; the part goes.
    void cancel();

    struct Outcome {
        bool patched = false;   // the part holds the whole new file with the listed digest
        QString md5;            // patched: 32 upper-case hexadecimal digits
        qint64 reused = 0;      // bytes taken from the older copy
        qint64 fetched = 0;     // bytes fetched, the index included
        QString why;            // not patched: the reason, for the log
    };

Q_SIGNALS:
    // The file's size, once it is known the patch goes ahead.
    void started(qint64 total);
    // Bytes of the new file in hand: those found in the older copy, then those fetched.
    void progress(qint64 position);
    void finished(const FilePatch::Outcome& outcome);

private:
    struct Work;
    void indexArrived(const net::TransferOutcome& outcome);
    void planned();
    void nextRequest();
    void spansArrived(const net::TransferOutcome& outcome);
    void assembled();
    bool overAfterWork();
    void end(Outcome outcome);
    void giveUp(const QString& why);

    net::TransferEngine& m_engine;
    const QString m_address;
    const QString m_target;
    const QStringList m_olderCopies;
    const qint64 m_size;
    const QString m_md5;
    const net::TransferPolicy m_policy;
    std::shared_ptr<Work> m_work;  // shared with the thread that plans and assembles
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::vector<net::ByteSpan>> m_requests;  // still to ask for, in order
    net::TransferEngine::Id m_id = 0;
    bool m_running = false;
    bool m_done = false;
    bool m_oneSpanEach = false;
    int m_attempt = 0;
    qint64 m_have = 0;  // bytes of the new file in hand before the request that runs
    qint64 m_fetched = 0;
};
