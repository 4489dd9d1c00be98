/*
 * Deletes a folder tree only after checking that it lies inside a given base folder. Both
 * containment tests bring their paths to canonical form through one helper and compare them at a
 * separator; they differ in whether the last part of the path is resolved as well. Deletion uses
 * the test that leaves the last part alone, deals with links and absent entries itself, and hands
 * only real folders to the recursion.
 */
#include "platform/FolderTree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace filesync {

namespace {

// The canonical form of a path whose last parts may not exist yet: the deepest existing ancestor is
// resolved, the rest appended.
QString resolved(const QString& path) {
    QString head = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QStringList tail;
    for (;;) {
        const QFileInfo info(head);
        if (info.exists()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty())
                return {};
            return tail.isEmpty() ? canonical : QDir::cleanPath(canonical + u'/' + tail.join(u'/'));
        }
        const qsizetype cut = head.lastIndexOf(u'/');
        if (cut < 0 || head == u"/")
            return {};
        // With only /data present, /data/a/b puts b and then a in front of the tail, and the
        // result is the canonical /data followed by /a/b.
        tail.prepend(head.mid(cut + 1));
        head = cut == 0 ? QStringLiteral("/") : head.left(cut);
    }
}

bool deleteTree(const QString& path) {
    bool ok = true;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // isDir() follows links, so the second test is what keeps the recursion out of a linked
        // folder.
        if (info.isDir() && !info.isSymLink()) {
            if (!deleteTree(info.filePath()))
                return false;
        } else if (!QFile::remove(info.filePath())) {
            ok = false;
        }
    }
    QDir().rmdir(path);
    // The outcome is judged by what is left on disk, not by what rmdir returns.
    return ok && !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();
}

}  // namespace

bool liesInside(const QString& path, const QString& within) {
    // The entry itself is not resolved: a link named by `path` lies where its name is.
    const QString clean = QDir::cleanPath(path);
    const qsizetype cut = clean.lastIndexOf(u'/');
    // A bare name and an entry directly under the root, such as /data, are refused whatever the
    // base is.
    if (cut <= 0)
        return false;
    const QString parent = resolved(clean.left(cut));
    const QString base = resolved(within);
    if (parent.isEmpty() || base.isEmpty())
        return false;
    const QString entry = clean.mid(cut + 1);
    if (entry.isEmpty() || entry == u"." || entry == u"..")
        return false;
    // A root base already ends in a slash; a second one would match nothing.
    return parent == base || parent.startsWith(base.endsWith(u'/') ? base : base + u'/');
}

bool resolvesInside(const QString& path, const QString& within) {
    const QString target = resolved(path);
    const QString base = resolved(within);
    if (target.isEmpty() || base.isEmpty())
        return false;
    return target == base || target.startsWith(base.endsWith(u'/') ? base : base + u'/');
}

bool DeleteFolderTree(const QString& path, const QString& within) {
    if (!liesInside(path, within))
        return false;
    const QFileInfo info(path);
    // Tested before existence, because a dangling link reports as not existing and would pass for
    // already deleted.
    if (info.isSymLink())
        return QFile::remove(path);  // the link goes, what it points at stays
    if (!info.exists())
        return true;
    if (!info.isDir())
        return false;
    return deleteTree(path);
}

}  // namespace filesync
