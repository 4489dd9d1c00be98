#pragma once

#include <QString>
#include <QStringList>

// The launcher's command-line options, parsed before any window or settings object exists so
// that --help and --version work without a display.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    QString home;  // --home DIR: the folder that holds the data folder
    QString error;

    // The headless front end and what it is asked to do.
    bool headless = false;
    QString login;                    // --login USER
    bool list = false;                // --list
    bool offline = false;             // --offline
    int connectAttempts = 3;          // --connect-attempts N: failed connections before giving up
    QString build;                    // --build NAME: the build to synchronise (online) and start
    QStringList mods;                 // --mods a,b: the optional mods to switch on
    bool modsGiven = false;           // --mods was given (an empty list switches none on)
    bool printLaunchCommand = false;  // --print-launch-command: print the game's command line instead
    bool syncOnly = false;            // --sync-only: stop once the build is synchronised
    bool verifyAll = false;           // --verify-all: hash every file, whatever the digest cache knows

    static CommandLine parse(const QStringList& args);  // args without the program name
    static QString helpText(const QString& program);
};
