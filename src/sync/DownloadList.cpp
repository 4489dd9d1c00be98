/*
 * Turns a parsed file list into the entries to fetch with their total size, and builds the
 * addresses they come from. Each entry is judged by its State: game files only by existence,
 * runtimes and assets by the digest of a file in the data folder. States outside these are passed
 * over.
 */
#include "sync/DownloadList.h"

#include <QFileInfo>

namespace filesync {

namespace {

bool fileExists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

}  // namespace

DownloadPlan BuildDownloadList(const QString& root,
                               const ATFileCheck& list,
                               const QString& jreVersion,
                               const RuntimePlaces& places) {
    DownloadPlan plan;
    bool runtimeQueued = false;
    const auto queue = [&](TFileCheck e, bool keepDigest) {
        if (!keepDigest)
            e.MD5.clear();
        // A size that does not parse adds 0 to the total, but the entry is still queued.
        plan.DownloadSize += parseSize(e.size).value_or(0);
        plan.entries.append(std::move(e));
    };
    const auto differs = [&](const QString& path, const QString& md5) {
        // The digest is asked for only when the file exists, which spares hashing a missing one.
        return !fileExists(path) || places.digest(path) != md5;
    };
    for (const TFileCheck& e : list) {
        if (e.State == kFile) {
            if (!e.Name.contains(u'=') && !fileExists(gameFilePath(root, e.Path, e.Name)))
                queue(e, true);
        } else if ((e.State == kJre32 && !places.is64Bit) || (e.State == kJre64 && places.is64Bit)) {
            const QString folder = e.State == kJre32 ? QStringLiteral("/java/") : QStringLiteral("/java64/");
            const QString check = places.appData + folder + jreVersion + QStringLiteral("/lib/") + e.Name;
            // The flag is tested first, so once a runtime is queued no further check file is
            // hashed.
            if (!runtimeQueued && differs(check, e.MD5)) {
                queue(e, false);
                runtimeQueued = true;
            }
        } else if (e.State == kAssets && places.is64Bit) {
            if (differs(places.appData + u'/' + e.Name, e.MD5))
                queue(e, false);
        }
    }
    return plan;
}

QString slashAddress(QString address) {
    // Pairs have to go first: two backslashes give one '/', three give "//", while the reverse
    // order would turn each backslash into its own slash.
    address.replace(QStringLiteral("\\\\"), QStringLiteral("/"));
    address.replace(u'\\', u'/');
    return address;
}

QString fileAddress(const QString& clientLink, const TFileCheck& entry) {
    // The list names the file literally; a server decodes the path, so a '%' of the name must
    // travel as "%25" ("a%41.txt" would otherwise be fetched as "aA.txt").
    const auto literal = [](QString text) { return text.replace(u'%', QStringLiteral("%25")); };
    return slashAddress(clientLink + u'\\' + literal(entry.Path) + u'\\' + literal(entry.Name));
}

}  // namespace filesync
