#pragma once

#include "platform/Result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One entry of a build's file list as the account server sends it: a file or folder of the game
// folder, the build's Java runtime or the shared assets archive. The five texts are kept as they
// came: `Path` in the wire's form (a leading backslash and backslashes between folders, empty for
// the game folder itself; for runtime and assets entries the address of the archive).
struct TFileCheck {
    QString Name;
    QString Path;
    QString MD5;
    QString State;  // "file", "dir", "jre32", "jre64" or "assets"
    QString size;   // decimal text

    bool operator==(const TFileCheck&) const = default;
};

using ATFileCheck = QList<TFileCheck>;

namespace filesync {

inline const QString kFile = QStringLiteral("file");
inline const QString kDir = QStringLiteral("dir");
inline const QString kJre32 = QStringLiteral("jre32");
inline const QString kJre64 = QStringLiteral("jre64");
inline const QString kAssets = QStringLiteral("assets");

// The "filelist" reply's records (the fields after the command's name) as entries, in order; an
// empty field gives no entry. `onRecord(n, i)` is told of record i of n (from 1) before it is read.
//
// The list is outside input that decides what is deleted and where files are written, so a list
// with one bad record is refused as a whole, before anything is done with it, with a reason that
// names the record: fewer than five sub-fields; a size that is not a decimal integer, or sizes whose
// sum does not fit 64 bits; a `Path` or `Name` that could leave the game folder (a ".." component,
// an absolute, drive or network path, a NUL); a name that is not one plain component (empty, "." or
// "..", a separator of either kind, a control character). A runtime or assets entry's `Name` names a
// file directly in the data folder and is held to the same rule; its `Path` is an address.
platform::Result<ATFileCheck> parseFileList(const QStringList& records,
                                            const std::function<void(int n, int i)>& onRecord = {});

// The one place where the wire's backslash paths become local ones: every backslash turns into '/'.
// "\mods\forge" becomes "/mods/forge"; the empty path stays empty.
QString localPath(const QString& wirePath);

// The local path of `name` in the folder `relPath` (wire form) of the game folder `root`, with
// doubled separators folded.
QString gameFilePath(const QString& root, const QString& relPath, const QString& name);

// A size as the list writes it (a decimal integer that fits 64 bits), or nothing.
std::optional<qint64> parseSize(const QString& text);

}  // namespace filesync
