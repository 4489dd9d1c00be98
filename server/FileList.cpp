/*
 * Walks a build's folder and turns it into the records of the launcher's file list, along with the
 * files offered for download and the names left out. The walk goes through the folder tree first,
 * then the runtime archives, then the assets, and the first failure ends it without a result.
 * Digests come through DigestCache, which rereads a file only when its size or times changed; the
 * walk notes each key it used, and after a complete walk the cache forgets the rest. Without a
 * cache the same walk yields the files with empty digests.
 */
#include "server/FileList.h"

#include "server/Digest.h"

#include "blocks/BlockIndex.h"

#include <QDir>
#include <QRegularExpression>

namespace server {

namespace {

const QString kSub = QStringLiteral("<:>");

// An invalid time counts as 0, so stamps stay comparable where the file system has no such time.
qint64 msecs(const QDateTime& t) {
    return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

// A pattern with a '/' matches the path below the game folder, one without matches the name at any
// depth. '*' and '?' stay inside one folder name.
class Patterns {
public:
    explicit Patterns(const QStringList& patterns) {
        for (const QString& p : patterns) {
            const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(p));
            if (p.contains(QLatin1Char('/')))
                m_paths.append(re);
            else
                m_names.append(re);
        }
    }
    bool matches(const QString& relative, const QString& name) const {
        for (const QRegularExpression& re : m_names) {
            if (re.match(name).hasMatch())
                return true;
        }
        for (const QRegularExpression& re : m_paths) {
            if (re.match(relative).hasMatch())
                return true;
        }
        return false;
    }

private:
    QList<QRegularExpression> m_names;
    QList<QRegularExpression> m_paths;
};

// Why a name cannot be one of the list's names, or empty. The launcher reads the list in 7-bit
// text, cuts it at the separators, joins Path and Name with backslashes and takes "=" and "%" as
// markers; a name that breaks any of this would mean another file to it.
QString unlistable(const QString& name) {
    if (!isWireText(name))
        return QStringLiteral("not printable 7-bit text, or holds a separator");
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("holds a backslash");
    if (name.contains(QLatin1Char('=')) || name.contains(QLatin1Char('%')))
        return QStringLiteral("holds a marker character (= or %)");
    return {};
}

// The state of one walk, filled by folder(), runtime() and assets(). It is built as an aggregate
// in walkBuild(), so the order of the members matters there.
struct Walk {
    const FileListSource& source;
    DigestCache* cache;  // none: no digests are read, the records carry none
    Patterns keep;
    Patterns keepAndFetch;
    Patterns keepFolders;
    FileListScan scan;
    // Cache keys this walk used, spelled exactly as DigestCache spells them: the absolute path, or
    // path!entry for an archive. A key spelled otherwise would lose its digest in keepOnly().
    QSet<QString> seen;

    platform::Result<QString> fileDigest(const QFileInfo& info) {
        return cache ? cache->fileDigest(info) : platform::Result<QString>(QString());
    }

    static PublishedFile published(const QFileInfo& info, const QString& shown, const QString& md5) {
        return PublishedFile{info.absoluteFilePath(), shown, info.size(), msecs(info.lastModified()), md5};
    }

    // `wirePath` is the folder as the list writes it ("\mods\forge", empty for the game folder),
    // `relative` the same with '/' for the patterns ("mods/forge/").
    platform::Status folder(const QString& absolute, const QString& wirePath, const QString& relative) {
        QDir dir(absolute);
        if (!dir.exists())
            return platform::fail(QStringLiteral("cannot read the folder ") + absolute);
        // Sorted by name with folders last, so the records do not depend on the order the file
        // system returns. Hidden and System bring in dot files and broken links, which would
        // otherwise go unmentioned.
        const QFileInfoList entries = dir.entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsLast);
        for (const QFileInfo& info : entries) {
            const QString name = info.fileName();
            const QString shown = relative + name;
            // Tested before isDir() and isFile(), which follow links: a link to a parent folder
            // would make the recursion endless.
            if (info.isSymLink()) {
                scan.skipped.append(shown + QStringLiteral(": a symbolic link"));
                continue;
            }
            if (!info.isDir() && blocks::isIndexFileName(name))
                continue;
            if (const QString why = unlistable(name); !why.isEmpty()) {
                scan.skipped.append(shown + QStringLiteral(": ") + why);
                continue;
            }
            if (info.isDir()) {
                // A kept folder gets its one marked record and is not entered, so nothing below it
                // is listed or hashed. "saves" in the game folder gives "dir<:><:><:>saves=<:>0".
                if (keepFolders.matches(shown, name)) {
                    scan.records.append(fileListRecord(QStringLiteral("dir"), {}, wirePath, name + u'=', 0));
                    continue;
                }
                scan.records.append(fileListRecord(QStringLiteral("dir"), {}, wirePath, name, 0));
                // For "mods" in the game folder the next call gets "\mods" for the list and
                // "mods/" for the patterns.
                if (auto s = folder(info.absoluteFilePath(), wirePath + u'\\' + name, shown + u'/'); !s)
                    return s;
                continue;
            }
            if (!info.isFile()) {
                scan.skipped.append(shown + QStringLiteral(": not a plain file"));
                continue;
            }
            seen.insert(info.absoluteFilePath());
            const auto digest = fileDigest(info);
            if (!digest)
                return platform::fail(QStringLiteral("cannot read ") + info.absoluteFilePath() + QStringLiteral(": ") +
                                      digest.error());
            // A file matching both lists gets "=", as keep is tested first. Marked files still
            // have a record with digest and size, but only unmarked ones join scan.files.
            QString listed = name;
            if (keep.matches(shown, name))
                listed += u'=';
            else if (keepAndFetch.matches(shown, name))
                listed += u'%';
            else
                scan.files.append(published(info, shown, *digest));
            scan.records.append(fileListRecord(QStringLiteral("file"), *digest, wirePath, listed, info.size()));
        }
        return {};
    }

    platform::Status runtime(const QString& state, const std::optional<ArchiveSettings>& archive) {
        if (!archive)
            return {};
        const QFileInfo info(archive->file);
        // The launcher unpacks the archive into its runtime folder and then looks for
        // <JREVersion>/lib/<name>: the archive holds the runtime under a top folder of that name.
        const QString entry = source.jreVersion + QStringLiteral("/lib/") + archive->name;
        // The same key that entryDigest() builds.
        seen.insert(info.absoluteFilePath() + u'!' + entry);
        const auto digest = cache ? cache->entryDigest(info, entry) : platform::Result<QString>(QString());
        if (!digest)
            return platform::fail(QStringLiteral("cannot read ") + entry + QStringLiteral(" in ") + archive->file +
                                  QStringLiteral(": ") + digest.error());
        // The digest is that of the entry inside the archive, while the size is that of the whole
        // archive; the URL takes the place of the path.
        scan.records.append(fileListRecord(state, *digest, archive->url, archive->name, info.size()));
        return {};
    }

    platform::Status assets() {
        if (!source.assets)
            return {};
        const QFileInfo info(source.assets->file);
        seen.insert(info.absoluteFilePath());
        const auto digest = fileDigest(info);
        if (!digest)
            return platform::fail(QStringLiteral("cannot read ") + source.assets->file + QStringLiteral(": ") +
                                  digest.error());
        // Unlike a runtime archive, the assets file also joins the published files.
        scan.files.append(published(info, source.assets->file, *digest));
        scan.records.append(
            fileListRecord(QStringLiteral("assets"), *digest, source.assets->url, source.assets->name, info.size()));
        return {};
    }
};

}  // namespace

FileListSource fileListSource(const BuildSettings& build) {
    FileListSource s;
    s.folder = build.folder;
    s.jreVersion = build.record.JREVersion;
    s.keep = build.keep;
    s.keepAndFetch = build.keepAndFetch;
    s.keepFolders = build.keepFolders;
    s.runtime32 = build.runtime32;
    s.runtime64 = build.runtime64;
    s.assets = build.assets;
    return s;
}

QString fileListRecord(const QString& state,
                       const QString& md5,
                       const QString& path,
                       const QString& name,
                       qint64 size) {
    // The size comes last and is never empty, so all five sub-fields survive the launcher's split.
    return state + kSub + md5 + kSub + path + kSub + name + kSub + QString::number(size);
}

// Returns the stored digest while size, modification time and metadata change time all match. The
// last one catches a file rewritten with its old modification time put back.
platform::Result<QString> DigestCache::cached(const QString& key, const QFileInfo& file, const auto& compute) {
    const QFileInfo& fresh = file;
    if (!fresh.exists())
        return platform::fail(QStringLiteral("no such file"));
    // The stamps are taken before the content is read: a file changed during the read then differs
    // from them on the next scan and is hashed again.
    const qint64 size = fresh.size();
    const qint64 modified = msecs(fresh.lastModified());
    const qint64 changed = msecs(fresh.metadataChangeTime());
    const auto it = m_entries.constFind(key);
    if (it != m_entries.cend() && it->size == size && it->modified == modified && it->changed == changed)
        return it->md5;
    platform::Result<QString> digest = compute();
    ++m_computed;
    if (!digest) {
        // A failure is not remembered, so the next scan tries again.
        m_entries.remove(key);
        return digest;
    }
    m_entries.insert(key, Entry{size, modified, changed, *digest});
    return digest;
}

platform::Result<QString> DigestCache::fileDigest(const QFileInfo& file) {
    const QString path = file.absoluteFilePath();
    return cached(path, file, [&] { return fileMd5(path); });
}

platform::Result<QString> DigestCache::entryDigest(const QFileInfo& archive, const QString& entry) {
    const QString path = archive.absoluteFilePath();
    // The stamps are the archive's, so any change to it makes its entries be read again.
    return cached(path + u'!' + entry, archive, [&] { return zipEntryMd5(path, entry); });
}

// Drops digests of files that are gone or no longer listed, so the cache does not grow with each
// change of the build.
void DigestCache::keepOnly(const QSet<QString>& seen) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (seen.contains(it.key()))
            ++it;
        else
            it = m_entries.erase(it);
    }
}

namespace {

platform::Result<FileListScan> walkBuild(const FileListSource& source, DigestCache* cache) {
    Walk walk{source, cache, Patterns(source.keep), Patterns(source.keepAndFetch), Patterns(source.keepFolders),
              {},     {}};
    if (auto s = walk.folder(source.folder, QString(), QString()); !s)
        return platform::fail(s.error());
    if (auto s = walk.runtime(QStringLiteral("jre64"), source.runtime64); !s)
        return platform::fail(s.error());
    if (auto s = walk.runtime(QStringLiteral("jre32"), source.runtime32); !s)
        return platform::fail(s.error());
    if (auto s = walk.assets(); !s)
        return platform::fail(s.error());
    // Reached only after a complete walk: a partial set of keys would throw away digests that are
    // still good.
    if (cache)
        cache->keepOnly(walk.seen);
    return std::move(walk.scan);
}

}  // namespace

platform::Result<FileListScan> scanFileList(const FileListSource& source, DigestCache& cache) {
    return walkBuild(source, &cache);
}

// Reads folders and file metadata but no content, so the md5 of each file returned is empty.
platform::Result<QList<PublishedFile>> publishedFiles(const FileListSource& source) {
    auto scan = walkBuild(source, nullptr);
    if (!scan)
        return platform::fail(scan.error());
    return std::move(scan.value().files);
}

}  // namespace server
