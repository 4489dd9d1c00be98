#pragma once

#include "config/MinecraftServer.h"
#include "platform/Result.h"

#include <QList>
#include <QString>
#include <QStringList>

// The per-build settings files: one file per build in the build's own folder under the folder of
// all builds, and the builds on disk that offline mode lists, read back from them. A value: every
// part that reads or writes these files is handed one.
class BuildFiles final {
public:
    // `GamePath`: the folder of all builds, ending with '/'.
    explicit BuildFiles(QString GamePath = {});

    // SaveServerConfig refuses a record whose internalName is not one plain folder name, and
    // creates the build's folder when it is missing. LoadServerConfig gives the coded defaults for
    // a missing file or key, and fails when the file exists but cannot be read (its defaults would
    // describe a build that is not there).
    platform::Status SaveServerConfig(const TMinecraftServer& server) const;
    platform::Result<TMinecraftServer> LoadServerConfig(const QString& ServerName) const;

    // The builds on disk, and why builds were left out: an unreadable file, or an internalName or
    // JREVersion that is not one plain folder name. The reasons are the caller's to report.
    struct OnDisk {
        QList<TMinecraftServer> LocalList;
        QStringList problems;
    };
    OnDisk LoadConfigs() const;
    // Saves every record; returns what could not be saved.
    [[nodiscard]] QStringList SaveConfigs(const QList<TMinecraftServer>& servers) const;
    static QStringList FindDirs(const QString& dir, bool findfile, const QString& findfilename);

    // The folder of all builds; the per-build file of a build folder name, and its banner path.
    const QString& GamePath() const { return m_gamePath; }
    QString serverConfigPath(const QString& internalName) const;
    QString serverBannerPath(const QString& internalName) const;

private:
    QString m_gamePath;
};
