#pragma once

#include <QString>

// The launcher's progress flags and session data. Password lives here and nowhere else: it is
// never written to a settings file, a log, a trace line or a memo.
struct TState {
    bool Version = false;
    bool Auth = false;
    bool ServerList = false;
    bool FileList = false;  // reserved
    bool RunGame = false;  // reserved
    bool isAdmin = false;
    // The version reply's protection switch: sessions hold the game's files while it is on.
    bool protect = false;
    QString session;
    QString md5;
    QString Login;
    QString Password;
};
