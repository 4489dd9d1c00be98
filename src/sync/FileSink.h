#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Writes downloaded bytes into their target file on a thread of its own, so that a slow disk never
// holds up the UI thread, which receives the bytes from the network. Requests are carried out in the
// order they are made; their outcomes come back as signals, delivered on the thread that owns the
// sink. One file is written at a time; `id` tells the outcomes of one transfer attempt from those of
// an earlier one.
class FileSink final : public QObject {
    Q_OBJECT
public:
    explicit FileSink(QObject* parent = nullptr);
    ~FileSink() override;

    // Deletes an existing target and creates it anew, empty.
    void open(quint64 id, const QString& target);
    // Queues bytes for the open file; after a write error they are dropped.
    void append(quint64 id, QByteArray bytes);
    // An empty buffer with room for `size` bytes, from those the writer has finished with: the bytes
    // of a large file pass through the same few buffers instead of fresh memory for every chunk.
    QByteArray buffer(qsizetype size);
    // Closes the file; `keep` false (or an earlier error) removes it, so nothing half-written stays.
    void close(quint64 id, bool keep);

    // Bytes handed over but not yet written.
    qint64 pending() const { return m_pending.load(); }
    // Asks for `drained` once pending() has fallen to `bytes` or below.
    void notifyWhenBelow(qint64 bytes);

    // What became of an open request: the file is open, or the old one could not be deleted, or the
    // new one could not be created (with the system's reason).
    enum class Opened { Ok, DeleteRefused, CreateFailed };
    Q_ENUM(Opened)

Q_SIGNALS:
    void opened(quint64 id, FileSink::Opened outcome, const QString& error);
    void writeFailed(quint64 id, const QString& error);
    void drained();
    // An empty error means the file is complete and closed; `md5` is then the digest of what was
    // written (32 upper-case hexadecimal digits), computed as the bytes went by.
    void closed(quint64 id, const QString& error, const QString& md5);

private:
    enum class Kind { Open, Append, Close, Stop };
    struct Job {
        Kind kind;
        quint64 id = 0;
        QString path;
        QByteArray bytes;
        bool keep = false;
    };

    void post(Job job);
    void run();

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::atomic<qint64> m_pending{0};
    std::atomic<qint64> m_lowWater{-1};
    std::mutex m_spareMutex;
    std::deque<QByteArray> m_spare;
};
