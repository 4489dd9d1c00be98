#pragma once

#include "platform/FileMD5.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// At most this many bytes wait to be digested, so memory stays bounded when the bytes come faster
// than MD5 takes them.
constexpr qsizetype kHashQueueBytes = 16 << 20;

// MD5 on a thread of its own beside a caller that moves the bytes, so that the copy or the
// transfer is not held to MD5's speed: the caller hands over what it read or wrote in pieces, and
// waits for the last piece only once the whole file is through. The transfer engine digests large
// bodies so; a block patch digests the file it assembles so.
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
    quint64 add(std::shared_ptr<Md5> md5, QByteArray bytes) {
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
        std::shared_ptr<Md5> md5;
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

}  // namespace platform
