/*
 * Scans a build's folder on a pool thread and hands the resulting list to the callers waiting for
 * it. request() starts a scan or queues behind the running one, and finished() starts the next
 * scan if anyone queued, then emits signals and runs the answers. m_running keeps scans from
 * overlapping, which lets them share one digest cache.
 */
#include "server/BuildFileIndex.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace server {

BuildFileIndex::BuildFileIndex(FileListSource source, QThreadPool& pool, QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_pool(pool), m_cache(std::make_shared<DigestCache>()) {}

BuildFileIndex::~BuildFileIndex() = default;

void BuildFileIndex::request(Answer answer) {
    if (m_running) {
        m_next.append(std::move(answer));
        return;
    }
    m_current.append(std::move(answer));
    startScan();
}

void BuildFileIndex::prime() {
    // A scan already running fills the same cache, so a second one is not needed.
    if (!m_running)
        startScan();
}

int BuildFileIndex::digestsComputed() const {
    return m_computed;
}

void BuildFileIndex::startScan() {
    m_running = true;
    auto* watcher = new QFutureWatcher<platform::Result<FileListScan>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        finished(watcher->result());
    });
    // The worker holds its own reference: the cache outlives this object if the server stops mid-scan.
    const std::shared_ptr<DigestCache> cache = m_cache;
    const FileListSource source = m_source;
    watcher->setFuture(QtConcurrent::run(&m_pool, [source, cache] { return scanFileList(source, *cache); }));
}

void BuildFileIndex::finished(platform::Result<FileListScan> scan) {
    m_running = false;
    // Read before the next scan can start, while no worker is using the cache.
    m_computed = m_cache->computed();
    // Taken out first because m_current is refilled below. If B and C arrive during A's scan, A
    // moves to answers, B and C share the next scan, and A is then answered from this one.
    const QList<Answer> answers = std::exchange(m_current, {});
    if (!m_next.isEmpty()) {
        m_current = std::exchange(m_next, {});
        startScan();
    }
    if (scan) {
        emit scanned(scan->files);
        // An unchanged list is not reported again. An empty one is remembered without a signal, so
        // entries that come back later are reported anew.
        if (scan->skipped != m_lastSkipped) {
            m_lastSkipped = scan->skipped;
            if (!m_lastSkipped.isEmpty())
                emit skipped(m_lastSkipped);
        }
    } else {
        emit failed(scan.error());
    }
    const platform::Result<QStringList> result = scan ? platform::Result<QStringList>(scan->records)
                                                      : platform::Result<QStringList>(platform::fail(scan.error()));
    for (const Answer& answer : answers)
        answer(result);
}

}  // namespace server
