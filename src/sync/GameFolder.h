#pragma once

#include "sync/FileList.h"

#include <QHash>
#include <QSet>
#include <QStringList>

class DigestCache;

// The comparison of a build's game folder with its file list: which local files and folders the
// list accounts for and which are stale. Every comparison is exact, letter case included, and the
// first list entry (in list order) that satisfies one of the tests decides.
namespace filesync {

// The list, indexed so that a local entry is decided without searching the whole list. The decision
// is the one a search in list order would take.
class FileListIndex final {
public:
    explicit FileListIndex(const ATFileCheck& list);

    const ATFileCheck& list() const { return m_list; }

    // A local folder: 1 kept with all its content ("dir" entry named N followed by "="), 0 kept and
    // looked into ("dir" entry named N), -1 stale. Only names are compared, whatever the depth.
    int matchDir(const QString& name) const;

    // A local file `name` in the folder `relPath` (wire form). `decision` is 0 (kept) or -1 (stale).
    // When the deciding entry is the exact one, the decision rests on the file's digest: `entry` is
    // that entry and `digestDecides` is true (the file is kept only when its digest equals the
    // entry's `MD5`). The digest is needed in no other case.
    struct FileMatch {
        int decision = -1;
        int entry = -1;
        bool digestDecides = false;
    };
    FileMatch matchFile(const QString& relPath, const QString& name, bool acceptDisabled) const;

    // Whether a "file" entry names exactly this file (a file the synchronisation may fetch).
    bool listsFile(const QString& relPath, const QString& name) const {
        return firstFile(relPath + u'\\' + name) >= 0;
    }

private:
    int firstFile(const QString& key) const { return m_files.value(key, -1); }

    ATFileCheck m_list;
    QHash<QString, int> m_files;  // Path + "\" + Name of "file" entries -> first entry
    QHash<QString, int> m_dirs;   // Name of "dir" entries -> first entry
};

// The decision for one local entry (`kind` "dir" or anything else for a file): -1 stale, 0 kept (a
// folder: looked into), 1 a folder kept whole. With `computeDigest` the file's digest must equal an
// exact entry's; it is computed only when such an entry decides.
int MatchLocalEntry(const QString& root,
                    const QString& relPath,
                    const QString& name,
                    const QString& kind,
                    const ATFileCheck& list,
                    bool computeDigest,
                    bool acceptDisabled);

struct ScanOptions {
    bool checkAndHold = true;      // compare digests, and report the kept files for holding
    bool acceptDisabled = false;   // a local E counts as listed when the list holds E".dis"
    DigestCache* cache = nullptr;  // digests known from earlier walks; nullptr: hash every file
    bool verifyAll = false;        // hash even what the cache knows (and refresh it)
    int threads = 0;               // hashing threads; 0: one per core
};

struct ScanResult {
    ATFileCheck stale;  // in walk order: `Name`, `Path` (wire form), empty `MD5`, `State` "file"/"dir"
    QStringList kept;   // with checkAndHold: the local paths of kept files, in walk order
    // With checkAndHold: the local paths of stale files the list names with another digest (older
    // versions of listed files).
    QSet<QString> olderVersions;
};

// The name an older version of a listed file is set aside under (its name and this) instead of
// being deleted, so that the fetch of the listed version can take the blocks they share; the walk
// leaves it alone while the listed file is missing, like a part.
inline QString olderVersionSuffix() {
    return QStringLiteral(".older");
}

// Walks root + relPath (relPath empty on the first call) in the order the file system lists it,
// hidden entries included, and decides every entry; nothing is deleted or held here. With
// checkAndHold, the part of an interrupted fetch ("<name>.part" and its "<name>.part.meta") is left
// alone while the list names the file and the file itself is missing, so the fetch can continue
// it; any other part is stale like any unlisted file. Digests are
// computed on every core, and only for files whose decision rests on one; the result is in walk
// order all the same. A symbolic link counts as a file and is never followed into.
ScanResult ScanGameFolder(const QString& root,
                          const ATFileCheck& list,
                          const QString& relPath,
                          const ScanOptions& options);

// The digest of one file, through the cache unless `verifyAll`; the cache learns it.
QString cachedFileMD5(const QString& path, DigestCache* cache, bool verifyAll);

}  // namespace filesync

using filesync::MatchLocalEntry;
using filesync::ScanGameFolder;
