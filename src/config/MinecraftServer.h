#pragma once

#include <QList>
#include <QString>

// One client build of the network ("server" in the protocol), a plain record copied by value.
struct TMinecraftServer {
    QString Name;
    QString ServerHost;
    int ServerPort = 0;
    int PortRCON = 0;
    int Interval = 0;
    QString ClientLink;
    QString banerlink;
    QString banerhash;
    QString banerPath;
    QString description;
    QString ClientPath;
    QString JavaPath;
    QString JRE32Link;
    QString JRE64Link;
    QString JRE32Path;
    QString JRE64Path;
    QString JREVersion;
    bool need64bit = false;
    QString PermSize;
    QString MaxMem;
    QString ServerPath;
    QString internalName;
    bool isvanila = false;
    bool isAsset = false;
    QString assetsIndex;
    int clVersion = 0;
    QString OnlineCount;
    QString UsersList;
    QString UserType;
    QString SelectedMods;
    QString MainClass;
    QString TweakClass;
    QString VersionType;
    bool isCustomTweak = false;

    bool operator==(const TMinecraftServer&) const = default;
};

// Declared beside the build record and held by the settings object; nothing fills or reads it.
struct TServerList {
    QString Name;
    QString IP;
    QString Port;
    QString PathName;
    bool is64only = false;
};

using TMinecraftServers = QList<TMinecraftServer>;
