#pragma once

#include "config/MinecraftServer.h"

#include <QString>

// One build record of a "serverlist" reply: sub-fields joined by "<:>" mapped onto
// TMinecraftServer by position. The full form has 23 sub-fields, the short form 13.
namespace buildrecord {

inline const QString kPlaceholderName = QStringLiteral("Server not started");

enum class Kind {
    Build,        // a build that gets a panel
    Placeholder,  // "Server not started": a build box entry, no panel
    Refused,      // a field that becomes a path is not one plain path component: no panel, no start
    Malformed,    // a sub-field the form reads is missing or does not parse: the list ends here
};

struct Parsed {
    Kind kind = Kind::Malformed;
    TMinecraftServer server;  // Name is always set when the record has a sub-field 0
    QString problem;          // why a record was refused or is malformed, for the log
};

// `gamePath` is the folder of all builds, ending with '/': the banner lies in the build's game
// folder, gamePath + internalName + "/.minecraft/" + internalName + ".jpg".
Parsed parse(const QString& field, const QString& gamePath);

}  // namespace buildrecord
