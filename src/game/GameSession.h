#pragma once

#include "config/BuildFiles.h"
#include "config/MinecraftServer.h"
#include "game/ConsoleRelay.h"
#include "game/ConsoleRunner.h"
#include "game/FileHolds.h"
#include "game/GameFolder.h"
#include "game/GameOptions.h"
#include "game/LaunchParams.h"
#include "shell/SessionState.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class ErrorReporter;
class GameTask;
class LauncherView;
class Task;
struct TState;

// A game session from the mod selection to the game's end: the mod selection page, the switch-on
// of the chosen mods, the game start (a GameTask), the holds on the game's files, the console
// relay of the game's session handshakes, and the return to the main page. It owns the console
// runner "CMDos1". The composition root hands it the build to start and connects it to the
// protocol controller; it reads the account's session token and identifier from the launcher
// state at the moment a marker arrives, everything else from the session it was handed.
class GameSession final : public QObject {
    Q_OBJECT
public:
    // `builds`: where the chosen mods of each build are stored.
    GameSession(BuildFiles builds,
                game::LaunchSettings launch,
                ErrorReporter& reporter,
                const TState& state,
                QObject* parent = nullptr);
    ~GameSession() override;

    // The settings page saved new values; the next start uses them.
    void setLaunchSettings(const game::LaunchSettings& launch) { m_launch = launch; }

    void setView(LauncherView& view);
    // How the game's task is run; the composition root shows its progress and its failure.
    void setTaskRunner(std::function<void(Task&)> runTask);

    // The settings page's values that are never stored.
    GameOptions& options() { return m_options; }
    CMDos& CMDos1() { return m_cmdos; }

    // Fills and shows the mod selection page for the session's build. Offline, the session's login
    // is the player's name. Online, `fileList` is the build's file list, which decides the files
    // held while the game runs. Ignored while a game runs.
    void ShowModSelection(const SessionState& session, const game::ATFileCheck& fileList = {});
    // The page's "OK": `checked` runs parallel to mods(). Stores the selection, switches the
    // chosen mods on and starts the game.
    void btSelectPageOkClick(const QList<bool>& checked);

    // The selection page's list and its check marks as last shown.
    const QStringList& mods() const { return m_mods; }
    const QList<bool>& checked() const { return m_checked; }
    const TMinecraftServer& build() const { return m_build; }

    // What the start would run for the build of the selection.
    game::LaunchCommand launchCommand() const;

    // A relay reply of the account server: one line for the running game.
    void relayReply(const QString& line);
    // The release step: the files held for the game's folder, then the game archives.
    void releaseHolds();
    void ReleaseBlockedFiles();
    const game::HeldFiles& blockedfiles() const { return m_blockedfiles; }

    bool dosStarted() const { return m_dosStarted; }

    // The runner's events.
    void CMDos1ChangeLog(const QString& value);
    void CMDos1Close(const QString& value);

Q_SIGNALS:
    // A game session began (mod selection or start) or ended (the game's end, or a start that
    // came to nothing).
    void dosStartedChanged(bool on);
    // A command for the account server ("checkserver", "joinserver").
    void commandRequested(const QString& text);
    // Ordinary game output as the game printed it (handshake chunks left out).
    void gameOutput(const QString& text, bool isError);
    // The runner's start and end texts.
    void gameStatus(const QString& line);
    // The session is over: the game ran and ended with `exitValue`, or it never ran.
    void gameFinished(bool ran, quint32 exitValue);
    // Offline, the mods chosen for a build on disk, for the list offline mode shows.
    void offlineModsChosen(const QString& internalName, const QString& selectedMods);

private:
    void StartGame();
    void BlockInvalidFiles(const game::ATFileCheck& files);
    void setDosStarted(bool on);
    void taskFinished(GameTask* task);
    // The session ends without a game having run: nothing holds, no session is in progress.
    void endWithoutGame();
    QString login() const;
    QString nickName() const;
    relay::Identity identity() const;
    QString gameFolder() const;
    void saveBuild();

    BuildFiles m_builds;
    game::LaunchSettings m_launch;
    ErrorReporter& m_reporter;
    const TState& m_state;
    LauncherView* m_view;
    std::function<void(Task&)> m_runTask;
    GameOptions m_options;
    CMDos m_cmdos;

    SessionState m_session;
    // The session's build with the mods chosen for it.
    TMinecraftServer m_build;
    game::ATFileCheck m_fileList;
    QStringList m_mods;
    QList<bool> m_checked;
    game::HeldFiles m_blockedfiles;
    QPointer<GameTask> m_task;
    bool m_dosStarted = false;
};
