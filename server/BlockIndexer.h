#pragma once

#include "server/BlockIndexes.h"
#include "server/FileList.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>

namespace server {

// Keeps the block indexes of the builds' large files current while the server runs: every scan of a
// build's folder (the first at start, then each "filelist" request's) hands it the files it found,
// and those whose index is missing or stale are indexed one at a time on a thread of the indexer's
// own, so neither the event loop nor the scans that answer players wait for it. A file is looked at
// again only once the scan finds it changed (size, time or digest), also after a failure: a folder
// the server may not write is tried once per version of each file, not at every request.
class BlockIndexer final : public QObject {
    Q_OBJECT
public:
    explicit BlockIndexer(qint64 minSize, QObject* parent = nullptr);
    ~BlockIndexer() override;  // stops between files and waits for the thread

    void check(const QString& build, const QList<PublishedFile>& files);
    bool busy() const { return m_running; }

Q_SIGNALS:
    // An index written, or one that could not be: never for an index found current.
    void reported(const QString& build, const IndexReport& report);
    // Every file handed over so far has been seen to.
    void settled();

private:
    struct Seen {
        qint64 size = -1;
        qint64 modified = 0;
        QString md5;
        bool operator==(const Seen&) const = default;
    };
    static Seen seenOf(const PublishedFile& file) { return {file.size, file.modified, file.md5}; }
    void startNext();

    const qint64 m_minSize;
    QThreadPool m_pool;
    std::atomic<bool> m_cancel{false};               // read by the indexing thread, which the destructor waits for
    QHash<QString, Seen> m_seen;                     // by path: the version last seen to
    QHash<QString, QList<PublishedFile>> m_waiting;  // by build: the newest scan's files not seen to
    bool m_running = false;
};

}  // namespace server
