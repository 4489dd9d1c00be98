#pragma once

#include "platform/Result.h"
#include "server/ServerSettings.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The "filelist" reply of one build, made from the build's folder on disk: every file with its
// digest and size, every folder, then the runtime and assets archives. Names the settings mark
// carry the launcher's markers ("=" kept and never fetched, "%" kept and fetched under the marked
// name, "dir=" a folder kept with its content).
namespace server {

// What one scan of a build needs; a copy goes to the worker thread.
struct FileListSource {
    QString folder;
    QString jreVersion;
    QStringList keep;
    QStringList keepAndFetch;
    QStringList keepFolders;
    std::optional<ArchiveSettings> runtime32;
    std::optional<ArchiveSettings> runtime64;
    std::optional<ArchiveSettings> assets;
};
FileListSource fileListSource(const BuildSettings& build);

// Digests already read, kept while the file's size and times stay the same, so a request costs a
// walk of the folder and only a changed file is read again. Used by one scan at a time.
class DigestCache final {
public:
    platform::Result<QString> fileDigest(const QFileInfo& file);
    platform::Result<QString> entryDigest(const QFileInfo& archive, const QString& entry);
    // Forgets the files not seen by the scan that just ended.
    void keepOnly(const QSet<QString>& seen);
    // How many digests were read from disk rather than taken from the cache, in all.
    int computed() const { return m_computed; }

private:
    struct Entry {
        qint64 size = -1;
        qint64 modified = 0;
        qint64 changed = 0;
        QString md5;
    };
    platform::Result<QString> cached(const QString& key, const QFileInfo& file, const auto& compute);

    QHash<QString, Entry> m_entries;
    int m_computed = 0;
};

// A listed file the launcher fetches under its own name from a file of this machine: a game file
// without a marker, or the assets archive. Its block index lies beside it (BlockIndexes.h).
struct PublishedFile {
    QString path;   // absolute
    QString shown;  // for the log: below the game folder, or the archive's path
    qint64 size = 0;
    qint64 modified = 0;  // milliseconds since the epoch
    QString md5;          // as listed; empty when the walk took no digests
};

struct FileListScan {
    QStringList records;  // the reply's fields after its name, in the order the launcher fetches them
    QStringList skipped;  // entries that cannot travel in a file list, each with the reason
    QList<PublishedFile> files;
};
// Fails when the folder, a file or an archive cannot be read: a list with entries missing would
// make the launcher delete the player's copies of them. The block indexes beside the files
// (*.blocks) are the HTTP server's to serve and never listed: the launcher would fetch them as game
// files.
platform::Result<FileListScan> scanFileList(const FileListSource& source, DigestCache& cache);
// The same walk without reading any digest: which files a build publishes.
platform::Result<QList<PublishedFile>> publishedFiles(const FileListSource& source);

// One record: State, MD5, Path, Name and size joined by "<:>".
QString fileListRecord(const QString& state, const QString& md5, const QString& path, const QString& name, qint64 size);

}  // namespace server
