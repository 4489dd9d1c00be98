#include "sync/FileList.h"

#include "config/PathRules.h"
#include "platform/System.h"
#include "wire/Commands.h"

#include <QDir>

#include <limits>
#include <optional>

namespace filesync {

namespace {

// Why a folder path of the list could lead out of the game folder; nullptr when it cannot.
const char* pathProblem(const QString& path) {
    if (path.contains(QChar(0)))
        return "NUL в пути";
    // The game folder is prefixed to every path, but a path must not look absolute to any code that
    // joins it differently: no leading '/', no network path, no drive.
    if (path.startsWith(u'/') || path.startsWith(QLatin1String("\\\\")))
        return "абсолютный путь";
    const QStringList parts = QString(path).replace(u'/', u'\\').split(u'\\');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (part == QLatin1String(".."))
            return "переход в родительскую папку";
        if (part.size() >= 2 && part.at(1) == u':' && part.at(0).isLetter() && (i <= 1))
            return "путь с именем диска";
        if (!part.isEmpty() && !platform::localNameProblem(part).isEmpty())
            return "имя, недопустимое в Windows";
    }
    return nullptr;
}

QString describe(int record, const QString& field, const QString& why) {
    QString shown = field.left(200);
    if (shown.size() < field.size())
        shown += QStringLiteral("…");
    return QStringLiteral("Список файлов сборки отклонён.<br />Запись %1: %2<br />%3")
        .arg(record)
        .arg(shown.toHtmlEscaped(), why);
}

bool isQueuedKind(const QString& state) {
    return state == kFile || state == kJre32 || state == kJre64 || state == kAssets;
}

}  // namespace

std::optional<qint64> parseSize(const QString& text) {
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

platform::Result<ATFileCheck> parseFileList(const QStringList& records,
                                            const std::function<void(int n, int i)>& onRecord) {
    ATFileCheck list;
    const int n = int(records.size());
    qint64 total = 0;
    for (int i = 1; i <= n; ++i) {
        if (onRecord)
            onRecord(n, i);
        const QString& field = records.at(i - 1);
        if (field.isEmpty())
            continue;
        const QStringList f = commands::SplitFields(commands::kSubFieldSep, field);
        if (f.size() < 5)
            return platform::fail(describe(i, field, QStringLiteral("в записи меньше пяти полей")));
        TFileCheck e{f.at(3), f.at(2), f.at(1), f.at(0), f.at(4)};
        if (!config::isPlainPathComponent(e.Name))
            return platform::fail(describe(i, field, QStringLiteral("недопустимое имя файла")));
        // A runtime's or the assets' Path is an address. Every other kind's, a kind this launcher
        // does not know included, is a folder of the game folder: held to it here, so that no
        // reader of the entries needs to know which kinds were checked.
        if (e.State != kJre32 && e.State != kJre64 && e.State != kAssets) {
            if (const char* problem = pathProblem(e.Path))
                return platform::fail(describe(i, field, QString::fromUtf8(problem)));
        }
        // Sizes are read only for what may be fetched; a folder's is not used.
        if (isQueuedKind(e.State)) {
            const std::optional<qint64> size = parseSize(e.size);
            if (!size)
                return platform::fail(describe(i, field, QStringLiteral("размер не является целым числом")));
            if (*size > std::numeric_limits<qint64>::max() - total)
                return platform::fail(describe(i, field, QStringLiteral("сумма размеров слишком велика")));
            total += *size;
        }
        list.append(e);
    }
    return list;
}

QString localPath(const QString& wirePath) {
    return QString(wirePath).replace(u'\\', u'/');
}

QString gameFilePath(const QString& root, const QString& relPath, const QString& name) {
    // Doubled separators (a root ending in '/', a path without its leading backslash or with an
    // empty folder name) fold into one, as the original's file system accepted them.
    return QDir::cleanPath(root + u'/' + localPath(relPath) + u'/' + name);
}

}  // namespace filesync
