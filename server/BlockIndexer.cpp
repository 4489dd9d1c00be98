/*
 * Brings block indexes up to date in the background, one build's batch at a time. check() queues
 * the files whose version is not in m_seen, and startNext() hands a batch to the pool's single
 * thread. When the batch finishes, its reports are recorded and startNext() runs again, until
 * nothing waits and settled() is emitted.
 */
#include "server/BlockIndexer.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace server {

BlockIndexer::BlockIndexer(qint64 minSize, QObject* parent) : QObject(parent), m_minSize(minSize) {
    // One file at a time: indexing reads a whole file, and the scans that answer players read too.
    m_pool.setMaxThreadCount(1);
}

BlockIndexer::~BlockIndexer() {
    // Set before the wait, so the batch stops early; the worker holds a pointer to m_cancel and
    // must end before that member does.
    m_cancel.store(true);
    m_pool.waitForDone();
}

void BlockIndexer::check(const QString& build, const QList<PublishedFile>& files) {
    QList<PublishedFile> unseen;
    for (const PublishedFile& f : filesToIndex(files, m_minSize)) {
        if (m_seen.value(f.path) != seenOf(f))
            unseen.append(f);
    }
    if (unseen.isEmpty())
        return;
    // Replaces the build's batch still waiting, if there is one. Files of the running batch enter
    // m_seen only when it finishes, so they can be queued twice.
    m_waiting.insert(build, unseen);
    if (!m_running)
        startNext();
}

void BlockIndexer::startNext() {
    if (m_waiting.isEmpty()) {
        m_running = false;
        emit settled();
        return;
    }
    m_running = true;
    const QString build = m_waiting.constBegin().key();
    const QList<PublishedFile> files = m_waiting.take(build);
    auto* watcher = new QFutureWatcher<QList<IndexReport>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, build] {
        watcher->deleteLater();
        for (const IndexReport& r : watcher->result()) {
            m_seen.insert(r.file.path, seenOf(r.file));
            if (r.outcome != IndexOutcome::Current)
                emit reported(build, r);
        }
        startNext();
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, [files, cancel = &m_cancel] {
        QList<IndexReport> reports;
        for (const PublishedFile& f : files) {
            if (cancel->load())
                break;
            reports.append(updateIndex(f, cancel));
        }
        return reports;
    }));
}

}  // namespace server
