#pragma once

#include "config/MinecraftServer.h"
#include "config/TConfig.h"
#include "game/LaunchParams.h"
#include "net/TransferEngine.h"
#include "protocol/AccountConnection.h"
#include "shell/SessionState.h"
#include "update/LauncherUpdate.h"

#include <QObject>

#include <functional>
#include <memory>

class LauncherParts;
class LauncherView;
class News;
class SettingsModel;

// The core as a front end sees it, and all of it a front end sees. The window and the headless
// front end each attach themselves as the view, render what the core tells them (the view calls
// and the signals below) and call its intents; neither reaches a subsystem. What the core is made
// of, and where the subsystems' signals meet, is core/private/LauncherParts.h.
class Launcher final : public QObject {
    Q_OBJECT
public:
    // Reads the settings (folders and Java search from `environment`); `timings` are the account
    // connection's.
    explicit Launcher(const TConfig::Environment& environment,
                      ControllerTimings timings = {},
                      QObject* parent = nullptr);
    ~Launcher() override;

    // Before the start. The front end that shows errors, progress, pages and the control strip
    // (one per run); the run's own switches: every file hashed (--verify-all), stop once
    // synchronised (--sync-only), the transfers' retry policy; how a self-update puts the new
    // launcher in place (the window leaves a script that swaps it after the launcher has ended,
    // the headless front end swaps it and carries on as the new launcher in the same process,
    // running `beforeExec` first and `execFailed` if the exec came to nothing).
    void attach(LauncherView& view);
    void setVerifyAll(bool on);
    void setSyncOnly(bool on);
    void setTransferPolicy(const TransferPolicy& policy);
    void setUpdateInstall(UpdateSetup::Install install);
    void setUpdateHandOver(std::function<void()> beforeExec, std::function<void()> execFailed);
    // Shows what the settings met at start-up, then arms the connect timer.
    void start();
    // Shows what the settings met at start-up (start() does it first).
    void reportStartProblems();

    // Intents: the login button, a build panel's start (its entry in the build box), the refresh
    // button, offline mode, the control strip's input, the mod selection's "OK" (`checked` runs
    // parallel to the mods shown; the game starts), and a line for errors.log only.
    void login(const QString& user, const QString& password);
    void startBuild(int index);
    void refreshBuilds();
    void setOffline(bool on);
    void setLoginText(const QString& text);
    void setNickText(const QString& text);
    void selectNickName(int index);
    void chooseMods(const QList<bool>& checked);
    void logError(const QString& text);

    // What a front end asks. Signed in (offline counts); a login went out with a password; a
    // synchronisation, a game (from the mod selection to its end), a self-update under way.
    bool signedIn() const;
    bool loginSent() const;
    bool synchronising() const;
    bool gameRunning() const;
    bool updateStarted() const;
    // The published builds a player can start, with their entries in the build box; the builds on
    // disk that offline mode lists; what the game's start would run for the mod selection's build.
    struct OfferedBuild {
        int index = -1;
        TMinecraftServer build;
    };
    QList<OfferedBuild> publishedBuilds() const;
    const QList<TMinecraftServer>& offlineBuilds() const;
    game::LaunchCommand launchCommand() const;
    // "host:port" of the account server; the skin folder; the settings file (the window keeps its
    // place there).
    QString accountServer() const;
    QString skinFolder() const;
    QString settingsFile() const;

    // The models of the window's news and settings pages.
    News& news();
    SettingsModel& settingsPage();

Q_SIGNALS:
    // The account connection.
    void connecting();
    void connectionFailed(const QString& text);
    void versionMismatch(const QString& version);
    void loginSucceeded();
    void loginRefused(const QString& message);
    // The build box was filled anew (a build list, or offline mode switched).
    void buildListChanged();
    // Online session start: the build's file list has been asked for.
    void sessionStarted(const SessionState& session);
    // The build's files are in place (the mod selection follows unless the run stops here), or
    // the synchronisation ended on an error, which has been shown.
    void synchronised(const TMinecraftServer& build);
    void synchronisationFailed(const QString& reason);
    // The game: its ordinary output, the runner's start and end lines, and its end.
    void gameOutput(const QString& text, bool isError);
    void gameStatus(const QString& line);
    void gameFinished(bool ran, quint32 exitValue);
    // The self-update's script runs (the launcher ends now, with exit code 0), or the update
    // stopped with this reason (already shown) and nothing was changed.
    void updateInstalled();
    void updateFailed(const QString& reason);

private:
    // Tests reach the subsystems through this (core/private/LauncherParts.h); front ends cannot.
    friend LauncherParts& partsOf(Launcher& core);
    std::unique_ptr<LauncherParts> d;
};
