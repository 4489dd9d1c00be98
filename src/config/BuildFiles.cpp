#include "config/BuildFiles.h"

#include "config/IniFile.h"
#include "config/PathRules.h"
#include "config/UnreadableFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kBuildFileWhat = QStringLiteral("Файл настроек сборки");

// Names from disk or the server may hold anything; an error text must stay one readable line.
QString printable(QString name) {
    for (QChar& c : name) {
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    return name;
}

}  // namespace

BuildFiles::BuildFiles(QString GamePath) : m_gamePath(std::move(GamePath)) {}

QString BuildFiles::serverConfigPath(const QString& internalName) const {
    return m_gamePath + internalName + u'/' + internalName + QStringLiteral(".ini");
}

QString BuildFiles::serverBannerPath(const QString& internalName) const {
    return m_gamePath + internalName + u'/' + internalName + QStringLiteral(".jpg");
}

platform::Status BuildFiles::SaveServerConfig(const TMinecraftServer& server) const {
    const QString& section = server.internalName;
    if (!config::isPlainPathComponent(section))
        return platform::fail(QStringLiteral("Настройки сборки «%1» не сохранены: «%2» — не простое имя папки")
                                  .arg(printable(server.Name), printable(section)));
    if (const platform::Status folder = config::makeFolder(m_gamePath + section); !folder)
        return folder;

    // A file that holds no settings is moved aside before our lines go into it (the load below
    // reports it to the player when it meets it first).
    if (const config::SetAside aside = config::setAsideUnreadable(serverConfigPath(section), kBuildFileWhat);
        !aside.writable)
        return platform::fail(aside.notice);
    IniFile ini(serverConfigPath(section));
    // Writing over a file we could not read would drop whatever else it holds.
    if (const platform::Status loaded = ini.load(); !loaded)
        return platform::fail(loaded.error() + QStringLiteral("; настройки сборки не сохранены"));
    ini.writeInteger(section, QStringLiteral("clVersion"), server.clVersion);
    ini.writeBool(section, QStringLiteral("isvanila"), server.isvanila);
    ini.writeBool(section, QStringLiteral("isAsset"), server.isAsset);
    ini.writeString(section, QStringLiteral("assetsIndex"), server.assetsIndex);
    ini.writeString(section, QStringLiteral("internalName"), server.internalName);
    ini.writeString(section, QStringLiteral("PermSize"), server.PermSize);
    ini.writeString(section, QStringLiteral("MaxMem"), server.MaxMem);
    ini.writeBool(section, QStringLiteral("need64bit"), server.need64bit);
    ini.writeString(section, QStringLiteral("Name"), server.Name);
    ini.writeString(section, QStringLiteral("JREVersion"), server.JREVersion);
    ini.writeString(section, QStringLiteral("description"), server.description);
    ini.writeString(section, QStringLiteral("SelectedMods"), server.SelectedMods);
    ini.writeString(section, QStringLiteral("MainClass"), server.MainClass);
    ini.writeString(section, QStringLiteral("TweakClass"), server.TweakClass);
    ini.writeString(section, QStringLiteral("VersionType"), server.VersionType);
    ini.writeBool(section, QStringLiteral("isCustomTweak"), server.isCustomTweak);
    return ini.save();
}

platform::Result<TMinecraftServer> BuildFiles::LoadServerConfig(const QString& ServerName) const {
    TMinecraftServer server;
    server.Name = ServerName;
    // A name that is not one folder name must not become a path, not even for reading.
    IniFile ini(config::isPlainPathComponent(ServerName) ? serverConfigPath(ServerName) : QString());
    // Defaults read from a file that holds no settings would pass for the build's own: the file is
    // moved aside and the build counts as not stored, which the caller reports.
    if (!ini.path().isEmpty()) {
        if (const config::SetAside aside = config::setAsideUnreadable(ini.path(), kBuildFileWhat);
            !aside.notice.isEmpty())
            return platform::fail(aside.notice);
    }
    if (!ini.path().isEmpty()) {
        if (const platform::Status loaded = ini.load(); !loaded)
            return platform::fail(loaded.error());
    }

    const QString& section = ServerName;
    server.clVersion = ini.readInteger(section, QStringLiteral("clVersion"), 152);
    server.isvanila = ini.readBool(section, QStringLiteral("isvanila"), false);
    server.isAsset = ini.readBool(section, QStringLiteral("isAsset"), false);
    server.assetsIndex = ini.readString(section, QStringLiteral("assetsIndex"), QStringLiteral("1.7.2"));
    server.internalName = ini.readString(section, QStringLiteral("internalName"), ServerName);
    server.PermSize = ini.readString(section, QStringLiteral("PermSize"), QStringLiteral("256m"));
    server.MaxMem = ini.readString(section, QStringLiteral("MaxMem"), QStringLiteral("1g"));
    server.need64bit = ini.readBool(section, QStringLiteral("need64bit"), false);
    server.Name = ini.readString(section, QStringLiteral("Name"), ServerName);
    server.JREVersion = ini.readString(section, QStringLiteral("JREVersion"), QStringLiteral("jre7"));
    server.description = ini.readString(section, QStringLiteral("description"), QString());
    server.banerlink = serverBannerPath(server.internalName);
    server.SelectedMods = ini.readString(section, QStringLiteral("SelectedMods"), QString());
    server.MainClass =
        ini.readString(section, QStringLiteral("MainClass"), QStringLiteral("net.minecraft.client.main.Main"));
    server.TweakClass = ini.readString(section, QStringLiteral("TweakClass"), QString());
    server.VersionType = ini.readString(section, QStringLiteral("VersionType"), QString());
    server.isCustomTweak = ini.readBool(section, QStringLiteral("isCustomTweak"), false);
    return server;
}

BuildFiles::OnDisk BuildFiles::LoadConfigs() const {
    OnDisk found;
    QStringList& problems = found.problems;
    // The folder of all builds without its trailing '/', as the original names it.
    const QStringList names = FindDirs(m_gamePath.chopped(m_gamePath.endsWith(u'/') ? 1 : 0), true, QString());
    for (const QString& name : names) {
        const platform::Result<TMinecraftServer> loaded = LoadServerConfig(name);
        if (!loaded) {
            problems << QStringLiteral("Сборка в папке «%1» пропущена: %2").arg(printable(name), loaded.error());
            continue;
        }
        const TMinecraftServer& server = *loaded;
        // Both names become folders when the build is started: its game folder and its runtime.
        if (const char* field = config::unsafeFolderField(server)) {
            const bool internal = qstrcmp(field, "internalName") == 0;
            problems << QStringLiteral("Сборка в папке «%1» пропущена: %2 «%3» — не простое имя папки")
                            .arg(printable(name), QLatin1String(field),
                                 printable(internal ? server.internalName : server.JREVersion));
            continue;
        }
        found.LocalList << server;
    }
    return found;
}

QStringList BuildFiles::SaveConfigs(const QList<TMinecraftServer>& servers) const {
    QStringList problems;
    for (const TMinecraftServer& server : servers) {
        if (const platform::Status saved = SaveServerConfig(server); !saved)
            problems << saved.error();
    }
    return problems;
}

QStringList BuildFiles::FindDirs(const QString& dir, bool findfile, const QString& findfilename) {
    if (dir.isEmpty())
        return {};
    const QDir folder(dir);
    if (!folder.exists())
        return {};
    // Hidden entries (a leading '.') and special files are left out; sorted so the list is the same
    // on every file system.
    const QStringList entries = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    if (!findfile)
        return entries;
    QStringList found;
    for (const QString& name : entries) {
        const QString wanted = findfilename.isEmpty() ? name + QStringLiteral(".ini") : findfilename;
        if (QFileInfo(folder.filePath(name) + u'/' + wanted).isFile())
            found << name;
    }
    return found;
}
