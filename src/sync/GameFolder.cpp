#include "sync/GameFolder.h"

#include "platform/FileMD5.h"
#include "platform/FileStamp.h"
#include "sync/DigestCache.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <optional>
#include <vector>

namespace filesync {

namespace {

const QChar kWireSep = u'\\';

int earliest(std::initializer_list<int> indexes) {
    int best = -1;
    for (const int i : indexes)
        if (i >= 0 && (best < 0 || i < best))
            best = i;
    return best;
}

// One file whose decision waits for its digest.
struct DigestJob {
    QString path;
    QString expected;
    std::optional<platform::FileStamp> stamp;
    qint64 stampedAtNs = 0;
    QString digest;
    bool known = false;   // the cache had it
    bool stable = false;  // unchanged while it was read: the digest may be remembered
};

// What the walk met, in order; a file waiting for its digest points at its job.
struct Visit {
    TFileCheck stale;
    bool isStale = false;
    int job = -1;
    QString keptPath;
};

// A part an interrupted fetch left of a listed file that is still missing, or the older version of
// it set aside for the fetch to patch.
bool isPendingPart(const FileListIndex& index, const QString& root, const QString& relPath, const QString& name) {
    static const QString kPart = QStringLiteral(".part");
    static const QString kNote = QStringLiteral(".part.meta");
    static const QString kOlder = olderVersionSuffix();
    QString base;
    if (name.endsWith(kPart))
        base = name.chopped(kPart.size());
    else if (name.endsWith(kNote))
        base = name.chopped(kNote.size());
    else if (name.endsWith(kOlder))
        base = name.chopped(kOlder.size());
    else
        return false;
    if (base.isEmpty() || base.contains(u'=') || !index.listsFile(relPath, base))
        return false;
    const QFileInfo target(gameFilePath(root, relPath, base));
    return !target.exists() && !target.isSymLink();
}

void walk(const QString& root,
          const FileListIndex& index,
          const QString& relPath,
          const ScanOptions& options,
          QList<Visit>& visits,
          QList<DigestJob>& jobs) {
    QDirIterator it(QDir::cleanPath(root + u'/' + localPath(relPath)),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = info.fileName();
        if (info.isDir() && !info.isSymLink()) {
            const int d = index.matchDir(name);
            if (d < 0)
                visits.append({TFileCheck{name, relPath, {}, kDir, {}}, true, -1, {}});
            else if (d == 0)
                walk(root, index, relPath + kWireSep + name, options, visits, jobs);
            continue;
        }
        const FileListIndex::FileMatch m = index.matchFile(relPath, name, options.acceptDisabled);
        const QString path = gameFilePath(root, relPath, name);
        if (m.decision < 0 && options.checkAndHold && isPendingPart(index, root, relPath, name))
            continue;
        if (m.decision < 0) {
            visits.append({TFileCheck{name, relPath, {}, kFile, {}}, true, -1, {}});
        } else if (m.digestDecides && options.checkAndHold) {
            Visit v{TFileCheck{name, relPath, {}, kFile, {}}, false, int(jobs.size()), path};
            jobs.append(DigestJob{path, index.list().at(m.entry).MD5, {}, 0, {}, false, false});
            visits.append(v);
        } else {
            visits.append({{}, false, -1, path});
        }
    }
}

void lookUp(QList<DigestJob>& jobs, const ScanOptions& options) {
    for (DigestJob& j : jobs) {
        j.stampedAtNs = platform::nowNs();
        j.stamp = platform::fileStamp(j.path);
        if (!j.stamp) {
            // Not a regular file (a pipe, a device, a link to nothing): no digest, so it is stale.
            j.known = true;
            continue;
        }
        if (options.cache && !options.verifyAll) {
            if (const std::optional<QString> d = options.cache->lookup(j.path, *j.stamp)) {
                j.digest = *d;
                j.known = true;
            }
        }
    }
}

void hashAll(QList<DigestJob>& jobs, int threads) {
    std::vector<int> order;
    for (int i = 0; i < jobs.size(); ++i)
        if (!jobs.at(i).known)
            order.push_back(i);
    if (order.empty())
        return;
    // Largest first, so that no core is left with one big file at the end.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return jobs.at(a).stamp->size > jobs.at(b).stamp->size; });
    const int n = std::max(1, std::min<int>(threads > 0 ? threads : QThread::idealThreadCount(), int(order.size())));
    // A pool of its own, so that the count asked for is the count used and the application's
    // pool stays free for the work that waits on this.
    QThreadPool pool;
    pool.setMaxThreadCount(n);
    QtConcurrent::blockingMap(&pool, order, [&jobs](int index) {
        DigestJob& j = jobs[index];
        j.digest = platform::FileMD5(j.path).valueOr(QString());
        const std::optional<platform::FileStamp> after = platform::fileStamp(j.path);
        j.stable = !j.digest.isEmpty() && after && *after == *j.stamp;
    });
}

}  // namespace

FileListIndex::FileListIndex(const ATFileCheck& list) : m_list(list) {
    for (int i = 0; i < m_list.size(); ++i) {
        const TFileCheck& e = m_list.at(i);
        if (e.State == kFile)
            m_files.insert(e.Path + kWireSep + e.Name, m_files.value(e.Path + kWireSep + e.Name, i));
        else if (e.State == kDir)
            m_dirs.insert(e.Name, m_dirs.value(e.Name, i));
    }
}

int FileListIndex::matchDir(const QString& name) const {
    // A local name the list could never spell (it would need a separator) is not the list's.
    if (name.contains(kWireSep))
        return -1;
    const int whole = m_dirs.value(name + u'=', -1);
    const int inside = m_dirs.value(name, -1);
    const int first = earliest({whole, inside});
    if (first < 0)
        return -1;
    return first == whole ? 1 : 0;
}

FileListIndex::FileMatch FileListIndex::matchFile(const QString& relPath,
                                                  const QString& name,
                                                  bool acceptDisabled) const {
    if (name.contains(kWireSep))
        return {};
    const QString s = relPath + kWireSep + name;
    const int kept = firstFile(s + u'=');
    const int keptPercent = firstFile(s + u'%');
    const int disabled = acceptDisabled ? firstFile(s + QStringLiteral(".dis")) : -1;
    const int exact = firstFile(s);
    const int first = earliest({kept, keptPercent, disabled, exact});
    if (first < 0)
        return {};
    if (first == exact)
        return {0, exact, true};
    return {0, first, false};
}

int MatchLocalEntry(const QString& root,
                    const QString& relPath,
                    const QString& name,
                    const QString& kind,
                    const ATFileCheck& list,
                    bool computeDigest,
                    bool acceptDisabled) {
    const FileListIndex index(list);
    if (kind == kDir)
        return index.matchDir(name);
    const FileListIndex::FileMatch m = index.matchFile(relPath, name, acceptDisabled);
    if (m.decision < 0 || !m.digestDecides || !computeDigest)
        return m.decision;
    return platform::FileMD5(gameFilePath(root, relPath, name)).valueOr(QString()) == list.at(m.entry).MD5 ? 0 : -1;
}

ScanResult ScanGameFolder(const QString& root,
                          const ATFileCheck& list,
                          const QString& relPath,
                          const ScanOptions& options) {
    const FileListIndex index(list);
    QList<Visit> visits;
    QList<DigestJob> jobs;
    walk(root, index, relPath, options, visits, jobs);
    lookUp(jobs, options);
    hashAll(jobs, options.threads);

    if (options.cache) {
        QSet<QString> seen;
        for (const DigestJob& j : jobs) {
            seen.insert(j.path);
            if (j.stable)
                options.cache->store(j.path, *j.stamp, j.digest, j.stampedAtNs);
        }
        options.cache->retainUnder(QDir::cleanPath(root + u'/' + localPath(relPath)), seen);
    }

    ScanResult result;
    for (const Visit& v : visits) {
        bool stale = v.isStale;
        if (v.job >= 0) {
            const DigestJob& j = jobs.at(v.job);
            stale = j.digest.isEmpty() || j.digest != j.expected;
        }
        if (stale) {
            result.stale.append(v.stale);
            // Listed, but another version: what it shares with the listed one need not be fetched.
            if (v.job >= 0 && options.checkAndHold)
                result.olderVersions.insert(v.keptPath);
        }
        else if (options.checkAndHold)
            result.kept.append(v.keptPath);
    }
    return result;
}

QString cachedFileMD5(const QString& path, DigestCache* cache, bool verifyAll) {
    const qint64 at = platform::nowNs();
    const std::optional<platform::FileStamp> stamp = platform::fileStamp(path);
    if (!stamp)
        return {};
    if (cache && !verifyAll)
        if (const std::optional<QString> known = cache->lookup(path, *stamp))
            return *known;
    // A file that cannot be read has no digest and is fetched again; the fetch reports what fails.
    const QString digest = platform::FileMD5(path).valueOr(QString());
    const std::optional<platform::FileStamp> after = platform::fileStamp(path);
    if (cache && !digest.isEmpty() && after && *after == *stamp)
        cache->store(path, *stamp, digest, at);
    return digest;
}

}  // namespace filesync
