#include "game/GameFolder.h"

#include <QDir>
#include <QFileInfo>

namespace game {

namespace {

// -1: not accounted for; 0: listed (a folder is looked into); 1: kept whole.
int matchEntry(const QString& relPath, const QString& name, bool isDir, const ATFileCheck& list) {
    const QString s = relPath + u'\\' + name;
    for (const TFileCheck& e : list) {
        if (isDir) {
            if (e.State != QLatin1String("dir"))
                continue;
            if (e.Name == name + u'=')
                return 1;
            if (e.Name == name)
                return 0;
            continue;
        }
        if (e.State != QLatin1String("file"))
            continue;
        const QString listed = e.Path + u'\\' + e.Name;
        if (listed == s + u'=' || listed == s + u'%' || listed == s + QLatin1String(".dis") || listed == s)
            return 0;
    }
    return -1;
}

void walk(const QString& root, const QString& relPath, const ATFileCheck& list, ATFileCheck& out) {
    QString local = relPath;
    local.replace(u'\\', u'/');
    const QDir dir(root + local);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo& fi : entries) {
        const QString name = fi.fileName();
        const bool isDir = fi.isDir();
        const int d = matchEntry(relPath, name, isDir, list);
        if (d < 0) {
            out.append({name, relPath, QString(), isDir ? QStringLiteral("dir") : QStringLiteral("file"), QString()});
        } else if (d == 0 && isDir && !fi.isSymLink()) {
            walk(root, relPath + u'\\' + name, list, out);
        }
    }
}

}  // namespace

ATFileCheck unlistedEntries(const QString& root, const ATFileCheck& list) {
    ATFileCheck out;
    QString base = root;
    while (base.endsWith(u'/'))
        base.chop(1);
    walk(base, QString(), list, out);
    return out;
}

}  // namespace game
