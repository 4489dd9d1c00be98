/*
 * Turns open, append and close calls into jobs that a worker thread takes from a queue in turn.
 * The open file, its running digest and its first write error are locals of run(), so they need no
 * lock. The threads share the job queue and the spare buffers, each under its own mutex, and two
 * atomic numbers. An attempt is one open, its appends and a close, all with the same id; written
 * buffers return through the spares to buffer().
 */
#include "sync/FileSink.h"

#include "platform/FileMD5.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

FileSink::FileSink(QObject* parent) : QObject(parent) {
    // Started in the body, when the mutexes, queue and counters that run() uses are already
    // constructed; m_thread is declared before them.
    m_thread = std::thread([this] { run(); });
}

FileSink::~FileSink() {
    // Stop queues behind earlier jobs, so those are still carried out before join() returns.
    post(Job{Kind::Stop, 0, {}, {}, false});
    m_thread.join();
}

void FileSink::open(quint64 id, const QString& target) {
    post(Job{Kind::Open, id, target, {}, false});
}

void FileSink::append(quint64 id, QByteArray bytes) {
    // Counted before the job is posted, or the writer could subtract first and take the count
    // below zero.
    m_pending += bytes.size();
    post(Job{Kind::Append, id, {}, std::move(bytes), false});
}

QByteArray FileSink::buffer(qsizetype size) {
    {
        const std::lock_guard lock(m_spareMutex);
        while (!m_spare.empty()) {
            QByteArray b = std::move(m_spare.front());
            m_spare.pop_front();
            // Spares too small for this request are freed as the loop passes them.
            if (b.capacity() >= size) {
                b.resize(0);
                return b;
            }
        }
    }
    QByteArray b;
    b.reserve(size);
    return b;
}

void FileSink::close(quint64 id, bool keep) {
    post(Job{Kind::Close, id, {}, {}, keep});
}

void FileSink::notifyWhenBelow(qint64 bytes) {
    // The mark is set before the count is read, while the writer lowers the count before reading
    // the mark, so one side notices. The exchange lets just one of them emit.
    m_lowWater = bytes;
    // It may have drained already.
    if (m_pending.load() <= bytes && m_lowWater.exchange(-1) >= 0)
        Q_EMIT drained();
}

void FileSink::post(Job job) {
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void FileSink::run() {
    std::unique_ptr<QFile> file;
    std::unique_ptr<platform::Md5> digest;
    quint64 fileId = 0;
    QString writeError;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_jobs.empty(); });
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        switch (job.kind) {
            case Kind::Stop:
                if (file) {
                    file->close();
                    file->remove();
                }
                return;
            case Kind::Open: {
                if (file) {  // an attempt left open: it is incomplete
                    file->close();
                    file->remove();
                    file.reset();
                }
                fileId = job.id;
                writeError.clear();
                const QFileInfo existing(job.path);
                // exists() follows links and is false for a dangling one, hence the second test.
                // After a refusal no file is open, so this attempt's appends are dropped.
                if ((existing.exists() || existing.isSymLink()) && !QFile::remove(job.path)) {
                    Q_EMIT opened(job.id, Opened::DeleteRefused, QString());
                    break;
                }
                auto f = std::make_unique<QFile>(job.path);
                if (!f->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
                    Q_EMIT opened(job.id, Opened::CreateFailed, f->errorString());
                    break;
                }
                file = std::move(f);
                digest = std::make_unique<platform::Md5>();
                Q_EMIT opened(job.id, Opened::Ok, QString());
                break;
            }
            case Kind::Append: {
                if (file && job.id == fileId && writeError.isEmpty()) {
                    if (file->write(job.bytes) != job.bytes.size()) {
                        writeError = QStringLiteral("%1: %2").arg(file->fileName(), file->errorString());
                        Q_EMIT writeFailed(job.id, writeError);
                    } else {
                        digest->add(job.bytes);
                    }
                }
                // Dropped chunks are subtracted too, or the count would never drain. The size is
                // read before the bytes are moved away.
                const qint64 left = m_pending -= job.bytes.size();
                {
                    // Kept for the next chunk; a handful covers what may wait for the disk.
                    const std::lock_guard lock(m_spareMutex);
                    if (m_spare.size() < 96)
                        m_spare.push_back(std::move(job.bytes));
                }
                const qint64 low = m_lowWater.load();
                // With a mark of 100 and 80 bytes left, the exchange returns 100 and resets the
                // mark to -1, so the next append stays silent.
                if (low >= 0 && left <= low && m_lowWater.exchange(-1) >= 0)
                    Q_EMIT drained();
                break;
            }
            case Kind::Close: {
                if (!file || job.id != fileId) {
                    Q_EMIT closed(job.id, QStringLiteral("no open file"), QString());
                    break;
                }
                bool ok = writeError.isEmpty() && job.keep && file->flush();
                QString error = writeError;
                file->close();
                // Closing can itself fail, so the error is checked again before the file counts as
                // complete.
                if (ok && file->error() != QFileDevice::NoError) {
                    ok = false;
                    error = QStringLiteral("%1: %2").arg(file->fileName(), file->errorString());
                }
                if (!ok)
                    file->remove();
                file.reset();
                const QString md5 = ok ? digest->hex() : QString();
                digest.reset();
                // Closing with keep false after successful writes reports "abandoned"; an earlier
                // write error keeps its own text.
                Q_EMIT closed(job.id, ok ? QString() : (error.isEmpty() ? QStringLiteral("abandoned") : error), md5);
                break;
            }
        }
    }
}
