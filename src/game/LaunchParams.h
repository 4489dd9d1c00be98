#pragma once

#include "config/MinecraftServer.h"
#include "game/GameOptions.h"

#include <QString>
#include <QStringList>

// The game's Java command line: the one parameter string the runtime receives, in the form the
// game and its operators know (it begins with a space), and the paths around it. On this platform
// the class path uses '/' and ':' where the original used '\' and ';'.
namespace game {

// The settings keys of every launch switch, in the order of the command line.
QStringList allSwitches();

// What the settings give the game's start, handed over by the settings' owner (again whenever the
// settings page saves new values).
struct LaunchSettings {
    QString AppData;     // the launcher's data folder, no trailing '/'
    QString AssetsPath;  // the shared assets folder, no trailing '/'
    bool is64Bit = false;
    // The runtime chosen on the settings page: whether it is 64-bit decides the memory lists.
    QString javaRuntime;
    // Positions in the memory lists.
    int MaxMemory = 1;
    int PermSize = 1;
    // The launch switches that are on, by their settings key.
    QStringList switchesOn = allSwitches();
    QString GameAccessToken;
    QString GameUUID;
};

// Everything the string is built from, read at the moment of the start.
struct LaunchInputs {
    QString AppData;     // the launcher's data folder, no trailing '/'
    QString AssetsPath;  // the shared assets folder, no trailing '/'
    QStringList MaxMem;  // the settings page's memory lists and the stored positions in them
    int MaxMemory = 1;
    QStringList PermMem;
    int PermSize = 1;
    // The launch switches that are on, by their settings key (config/SettingsTable.h): all of them
    // unless told otherwise, as on a first start.
    QStringList switchesOn = allSwitches();
    bool useSystemProxies = false;
    QString AppKeys;
    QString NickName;
    QString GameAccessToken;
    QString GameUUID;
};

// The inputs as the settings, the page's unsaved values and the player's name give them.
LaunchInputs launchInputs(const LaunchSettings& settings, const GameOptions& options, const QString& nickName);

// What a start runs: the program, the parameter string, the arguments it becomes and the folder
// it runs in.
struct LaunchCommand {
    QString program;
    QString params;
    QStringList arguments;
    QString workFolder;
};

// The build folder R: the data folder, the build's folder name and a trailing '/'.
QString buildFolder(const QString& appData, const TMinecraftServer& build);
// The game folder G: R followed by ".minecraft/".
QString gameFolder(const QString& appData, const TMinecraftServer& build);
// The build's Java runtime: "java64" on a 64-bit system, else "java", then the build's runtime
// folder and "bin/java" ("bin/javaw.exe" on Windows).
QString javaProgram(const QString& appData, bool is64Bit, const TMinecraftServer& build);

// The parameter string, piece by piece as the game knows it; changes nothing and reports nothing.
QString BuildLaunchParams(const TMinecraftServer& server, const LaunchInputs& in);

// The string becomes the child's arguments by a rule that values cannot escape from only when a
// value put between double quotes holds no double quote and a value put bare holds neither a
// blank nor a double quote. Returns the first field that breaks this (its name, for the player),
// or an empty text when the string means what it says. The free-text options are the player's
// own and are not checked.
QString launchFieldProblem(const TMinecraftServer& server, const LaunchInputs& in);

}  // namespace game
