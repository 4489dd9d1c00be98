#pragma once

#include "platform/Result.h"

#include <QString>

// The small layer that stands in for the Windows facilities the launcher was first written against.
namespace platform {

// The executable's file name without its extension: every folder and file name follows it, so a
// renamed executable uses settings of its new name.
QString AppName();
QString AppName(const QString& executablePath);

// The folder that holds the launcher's data folder, ending with '/': `--home DIR` when given,
// otherwise $XDG_DATA_HOME/<AppName>/ (default ~/.local/share/<AppName>/).
QString AppPath(const QString& appName, const QString& homeOverride);

// AppPath + AppName, no trailing separator.
QString AppData(const QString& appPath, const QString& appName);

// Whether the operating system is 64-bit (the counterpart of IsWow64Process).
bool Is64Bit();

// Sets a variable in the launcher's own environment, so that children started later inherit it.
bool setEnvironmentVariable(const QString& name, const QString& value);

// Creates a folder with all missing parents; on failure the reason in the player's language.
Status makePath(const QString& path);

// A system error number (errno) in the player's language: the common ones from a table of our
// own, any other in the system's words.
QString systemErrorText(int code);
// The same for a reason the system (or Qt's file classes, which pass the system's on) gave in its
// own words: one of the table's in the player's language, any other as it stands.
QString systemErrorText(const QString& systemWords);

// The folder whose volume serial number goes into the machine identifier.
QString programFilesFolder();

}  // namespace platform
