#include "game/ModSelection.h"

#include "config/PathRules.h"
#include "platform/Platform.h"
#include "wire/Commands.h"

#include "platform/System.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace game {

QStringList modFolders(const QString& gameFolder) {
    return {gameFolder + QStringLiteral("mods/"), gameFolder + QStringLiteral("coremods/")};
}

QStringList listOptionalMods(const QString& gameFolder) {
    QStringList mods;
    for (const QString& folder : modFolders(gameFolder)) {
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QFileInfo& fi : entries)
            if (!fi.isDir() && fi.fileName().contains(QLatin1String(".dis")))
                mods.append(fi.fileName());
    }
    return mods;
}

QList<bool> preChecked(const QStringList& mods, const QString& SelectedMods) {
    QList<bool> checked(mods.size(), false);
    for (const QString& name : commands::SplitFields(commands::kFieldSep, SelectedMods)) {
        for (qsizetype i = 0; i < mods.size(); ++i) {
            if (mods.at(i).compare(name, Qt::CaseInsensitive) == 0) {
                checked[i] = true;
                break;
            }
        }
    }
    return checked;
}

platform::Status CopyFileContents(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return platform::fail(QStringLiteral("%1: %2").arg(source, platform::systemErrorText(in.errorString())));
    // Written beside the target and renamed over it: the rename replaces a link itself, where
    // writing into the target's name would go wherever the link points.
    const QString written = target + QStringLiteral(".tw-copy");
    QFile out(written);
    const auto failed = [&](const QString& path, const QString& why) {
        out.close();
        QFile::remove(written);
        return platform::fail(QStringLiteral("%1: %2").arg(path, platform::systemErrorText(why)));
    };
    // A leftover (or a link planted under the name) goes first; the new file is made afresh,
    // never opened through whatever stands there.
    QFile::remove(written);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return failed(target, out.errorString());
    char block[65536];
    for (;;) {
        const qint64 n = in.read(block, sizeof block);
        if (n < 0)
            return failed(source, in.errorString());
        if (n == 0)
            break;
        if (out.write(block, n) != n)
            return failed(target, out.errorString());
    }
    if (!out.flush())
        return failed(target, out.errorString());
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // Closed first: Windows renames no file that is still open.
    out.close();
    if (const platform::Status moved = platform::replaceFile(written, target); !moved) {
        QFile::remove(written);
        return platform::fail(QStringLiteral("%1: %2").arg(target, moved.error()));
    }
    return {};
}

platform::Result<SwitchedMods> switchOnMods(const QString& gameFolder,
                                            const QStringList& checked,
                                            const std::function<void(const QString&)>& hold) {
    SwitchedMods result;
    for (const QString& name : checked) {
        result.selection += name + commands::kFieldSep;
        const QString E = name.left(name.size() - 4);
        // A listed name is one file name, but ".dis" alone or "..dis" would leave E naming the
        // mod folder itself or its parent; such an entry has nothing to switch on.
        if (!config::isPlainPathComponent(E))
            continue;
        for (const QString& folder : modFolders(gameFolder)) {
            const QString disabled = folder + E + QStringLiteral(".dis");
            if (!QFileInfo(disabled).isFile())
                continue;
            if (const platform::Status copied = CopyFileContents(disabled, folder + E); !copied)
                return platform::fail(copied.error());
            result.switchedOn.append(folder + E);
            hold(folder + E);
        }
    }
    result.selection.chop(qMin<qsizetype>(4, result.selection.size()));
    return result;
}

}  // namespace game
