#pragma once

#include "config/MinecraftServer.h"

#include <optional>

class ErrorReporter;

// The checks before a build's session starts: the folder and runtime names a record brings must be
// safe to use, and the build's game folder must exist. The folder, or nullopt when the player has
// been shown why not.
std::optional<QString> prepareBuildFolder(const TMinecraftServer& build, const QString& gamePath, ErrorReporter& reporter);
