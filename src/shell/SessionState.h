#pragma once

#include "config/MinecraftServer.h"

#include <QMetaType>
#include <QString>

// The running session as its start fixed it: the build, its game folder, who plays it and
// whether the server wants the game's files held. The session start makes it once; the
// synchronisation and the game are handed it and never look it up anywhere else. The account's
// session token and identifier are not in it: a relogin renews them while the game runs, so the
// game's relay reads them from TState when a handshake asks.
struct SessionState {
    TMinecraftServer build;
    // The build's game folder, ending with '/'; empty for an offline start from the login button,
    // which prepares no folder.
    QString gameFolder;
    // The login edit's text at the start: offline it is the player's name.
    QString login;
    // The name the game gets online when an administrator chose another than the login.
    QString nickName;
    bool offline = false;
    // The version reply's protection switch: the game's archives and stray files are held.
    bool protect = false;

    bool vanilla() const { return build.isvanila; }
};

Q_DECLARE_METATYPE(SessionState)
