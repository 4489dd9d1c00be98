#pragma once

#include "platform/Result.h"
#include "server/FileList.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThreadPool;

namespace server {

// The file list of one build, scanned off the event loop. Every request is answered by a scan that
// began after it was made, so a file changed before a request shows in its answer; requests that
// arrive while a scan runs share the next one. Digests live in the index between scans.
class BuildFileIndex final : public QObject {
    Q_OBJECT
public:
    // The reply's fields after its name, or why there is no list.
    using Answer = std::function<void(const platform::Result<QStringList>&)>;

    BuildFileIndex(FileListSource source, QThreadPool& pool, QObject* parent = nullptr);
    ~BuildFileIndex() override;

    // `answer` runs on this object's thread, later, never from inside the call.
    void request(Answer answer);
    // Reads every digest once at start, so the first player does not wait for it.
    void prime();
    // Digests read from disk so far.
    int digestsComputed() const;

Q_SIGNALS:
    // After every scan that made a list: the files it lists that the launcher fetches.
    void scanned(const QList<PublishedFile>& files);
    // Entries that cannot travel in a list, reported when they differ from the last scan's.
    void skipped(const QStringList& entries);
    void failed(const QString& reason);

private:
    void startScan();
    void finished(platform::Result<FileListScan> scan);

    const FileListSource m_source;
    QThreadPool& m_pool;
    // Shared with the worker: a scan owns it while it runs, and only one runs at a time.
    std::shared_ptr<DigestCache> m_cache;
    bool m_running = false;
    QList<Answer> m_current;  // answered by the scan that runs
    QList<Answer> m_next;     // arrived while it ran: answered by the next one
    QStringList m_lastSkipped;
    int m_computed = 0;
};

}  // namespace server
