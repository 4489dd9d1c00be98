#pragma once

#include "config/MinecraftServer.h"
#include "platform/Result.h"

#include <QString>

// Names that come from outside (a build's internalName, its JREVersion) become folder names under the
// launcher's data folder. Each must be one plain path component so that it can never point elsewhere.
namespace config {

// Not empty, not "." or "..", no '/' or '\\', no NUL or other control character.
bool isPlainPathComponent(const QString& name);

// The first of a build's fields that become folder names (internalName, then JREVersion) that is
// not a plain path component; nullptr when the build can be started.
const char* unsafeFolderField(const TMinecraftServer& build);

// Creates the folder with its missing parents, or says which folder and why not.
platform::Status makeFolder(const QString& path);

}  // namespace config
