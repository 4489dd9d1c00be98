#pragma once

#include "config/MinecraftServer.h"
#include "shell/MainStrip.h"
#include "shell/SessionState.h"
#include "shell/State.h"

#include <optional>

class ErrorReporter;

// The checks before a build's session starts: the folder and runtime names a record brings must be
// safe to use, and the build's game folder must exist. The folder, or nullopt when the player has
// been shown why not.
std::optional<QString> prepareBuildFolder(const TMinecraftServer& build, const QString& gamePath, ErrorReporter& reporter);

// The session of `build` as the control strip and the account state stand at its start; the
// game folder is left for prepareBuildFolder to give.
SessionState sessionOf(const TMinecraftServer& build, const MainStrip& strip, const TState& state);
