#pragma once

#include "config/TConfig.h"
#include "game/GameFolder.h"
#include "game/GameOptions.h"
#include "game/GameSession.h"
#include "news/News.h"
#include "protocol/LauncherController.h"
#include "shell/ErrorReporter.h"
#include "shell/SessionState.h"
#include "sync/SyncTask.h"
#include "update/LauncherUpdate.h"

#include "net/TransferEngine.h"
#include <QObject>
#include <QPointer>

class LauncherView;
struct PageSettings;
class Task;

// The composition root without widgets: it owns the settings object, the error reporter, the
// protocol controller and every subsystem that follows a session start, and it is the one place
// where their signals meet. A front end (the window or the headless one) is handed the core,
// attaches itself as the view, renders what the core tells it (the view calls and the signals
// below) and calls the core's intents; it never reaches a subsystem or connects one to another.
// The settings object is written here only: by the named setters and the settings page's save.
class Launcher final : public QObject {
    Q_OBJECT
public:
    // The settings object's environment (folders, Java search) and the controller's timings.
    Launcher(const TConfig::Environment& environment,
             LauncherController::Timings timings = {},
             QObject* parent = nullptr);
    ~Launcher() override;

    // The subsystems themselves, for the settings model and for tests that drive one directly;
    // the front ends use the intents and signals below.
    TConfig& config() { return m_config; }
    LauncherController& controller() { return *m_controller; }
    GameSession& game() { return *m_game; }

    ErrorReporter& reporter() { return m_reporter; }
    // The news page's subsystem; the window asks it for the page, the headless front end never does.
    News& news() { return *m_news; }

    // Intents of a front end, carried out by the controller (LauncherController.h says what each
    // does): the login button, a build panel's start, the refresh button, offline mode and the
    // control strip's input.
    void login(const QString& user, const QString& password);
    void startBuild(int index);
    void refreshBuilds();
    void setOffline(bool on);
    void setLoginText(const QString& text);
    void setNickText(const QString& text);
    void selectNickName(int index);
    // The mod selection's "OK": `checked` runs parallel to the mods shown; the game starts.
    void chooseMods(const QList<bool>& checked);
    // The settings page's values that are never stored (debug, console, proxies, extra keys).
    GameOptions& gameOptions();

    // What a front end asks of the core.
    // Signed in (offline mode counts as signed in).
    bool signedIn() const;
    // A login went to the account server with a password (a login with no build to choose sends none).
    bool loginSent() const;
    // A game session is in progress: from the mod selection to the game's end.
    bool gameRunning() const;
    // The published builds a player can start, with their entries in the build box.
    struct OfferedBuild {
        int index = -1;
        TMinecraftServer build;
    };
    QList<OfferedBuild> publishedBuilds() const;
    // The builds on disk that offline mode lists, in its build box's order.
    const QList<TMinecraftServer>& offlineBuilds() const;
    // What the game's start would run for the build of the mod selection.
    GameSession::LaunchCommand launchCommand() const;
    // The account server as the settings name it, "host:port".
    QString accountServer() const;
    // The skin folder of this installation, and the settings file (the window keeps its place there).
    QString skinFolder() const;
    QString settingsFile() const;

    // Named setters of the settings object; those of the settings file save it, showing why when
    // they cannot.
    // The login and nickname a session started with.
    void rememberAccount(const QString& login, const QString& nickName);
    // The account identifier a login received.
    void rememberUuid(const QString& uuid);
    // The mods an offline game of a build on disk was started with (its own file has them too).
    void rememberOfflineMods(const QString& internalName, const QString& selectedMods);
    // The settings page's values (core/SettingsModel.h checks them first); false when the file
    // could not be written, which has been shown.
    bool saveSettings(const PageSettings& values);

    // The front end that shows errors, progress, pages and the control strip. One per run.
    void attach(LauncherView& view);
    // Shows what the settings object met at start-up and arms the connect timer.
    void start();
    // Shows what the settings object met at start-up (start() does it first).
    void reportStartProblems();

    // Starts a subsystem's task with its progress on the front end and its failure reason shown
    // through the error reporter.
    void runTask(Task& task);

    // The self-update, which the version check starts when the server names another version. How
    // the verified executable is put in place is the front end's choice: the window leaves a script
    // that swaps it after the launcher has ended, the headless front end swaps it and carries on
    // as the new launcher in the same process.
    void setUpdateInstall(UpdateSetup::Install install) { m_updateInstall = install; }
    // In place: what runs just before the new launcher takes over the process, and if it did not.
    void setUpdateHandOver(std::function<void()> beforeExec, std::function<void()> execFailed) {
        m_beforeExec = std::move(beforeExec);
        m_execFailed = std::move(execFailed);
    }
    void UpdateLauncher(const QString& address);
    const LauncherUpdate* update() const { return m_update; }

    // The mod selection for the session's build once its files are in place: online after its
    // synchronisation (with the build's file list), offline straight from the session start. Its
    // "OK" starts the game.
    void ShowModSelection(const SessionState& session, const game::ATFileCheck& fileList = {});

    // The synchronisation of the session's build: full hashing for this run (--verify-all) whatever
    // the setting says; stopping after it (--sync-only) instead of going on to the mod selection;
    // the transfers' retry policy; the last one run.
    void setVerifyAll(bool on) { m_verifyAll = on; }
    void setSyncOnly(bool on) { m_syncOnly = on; }
    void setTransferPolicy(const TransferPolicy& policy) { m_transferPolicy = policy; }
    SyncTask* synchronisation() const { return m_sync; }

Q_SIGNALS:
    // The account connection, as the controller reports it.
    void connecting();
    void connectionFailed(const QString& text);
    void versionMismatch(const QString& version);
    void loginSucceeded();
    void loginRefused(const QString& message);
    // The build box was filled anew (a build list, or offline mode switched).
    void buildListChanged();
    // Online session start: the build's file list has been asked for.
    void sessionStarted(const SessionState& session);
    // The game: its ordinary output, the runner's start and end lines, and its end (see GameSession).
    void gameOutput(const QString& text, bool isError);
    void gameStatus(const QString& line);
    void gameFinished(bool ran, quint32 exitValue);
    // The build's files are in place; the mod selection follows unless the run stops here.
    void synchronised(const TMinecraftServer& build);
    // The synchronisation ended on an error, which the reporter has shown.
    void synchronisationFailed(const QString& reason);
    // The update's script runs: the launcher ends now, with exit code 0.
    void updateInstalled();
    // The update stopped with this reason (already shown); nothing was changed.
    void updateFailed(const QString& reason);

private:
    void beginSession(const SessionState& session);
    // Writes the settings file; false, with the reason shown, when it cannot.
    bool saveConfig();
    void fileListReceived(const QStringList& records);

    ErrorReporter m_reporter;
    TConfig m_config;
    LauncherController* m_controller;
    // HTTP for every subsystem that fetches (synchronisation, news, self-update).
    net::TransferEngine m_network;
    News* m_news;
    LauncherUpdate* m_update = nullptr;
    UpdateSetup::Install m_updateInstall = UpdateSetup::Install::Script;
    std::function<void()> m_beforeExec;
    std::function<void()> m_execFailed;
    // The address this process was updated from, when an update started it.
    QString m_updatedFrom;
    GameSession* m_game;
    LauncherView* m_view = nullptr;

    // The online session whose file list is awaited or whose synchronisation runs.
    SessionState m_session;
    bool m_awaitingFileList = false;
    bool m_verifyAll = false;
    bool m_syncOnly = false;
    TransferPolicy m_transferPolicy;
    QPointer<SyncTask> m_sync;
};
