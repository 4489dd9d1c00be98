#pragma once

#include "config/TConfig.h"
#include "game/GameFolder.h"
#include "news/News.h"
#include "protocol/LauncherController.h"
#include "shell/ErrorReporter.h"
#include "sync/SyncTask.h"
#include "update/LauncherUpdate.h"

#include "net/TransferEngine.h"
#include <QObject>
#include <QPointer>

class GameSession;
class LauncherView;
class Task;

// The composition root without widgets: it owns the settings object, the error reporter, the
// protocol controller and every subsystem that follows a session start, and it is the one place
// where their signals meet. A front end (the window or the headless one) is handed the core,
// attaches itself as the view, renders what the core tells it and forwards the player's intents
// to the controller; it never connects one subsystem to another.
class Launcher final : public QObject {
    Q_OBJECT
public:
    // The settings object's environment (folders, Java search) and the controller's timings.
    Launcher(const TConfig::Environment& environment,
             LauncherController::Timings timings = {},
             QObject* parent = nullptr);
    ~Launcher() override;

    TConfig& config() { return m_config; }
    ErrorReporter& reporter() { return m_reporter; }
    LauncherController& controller() { return *m_controller; }
    // The news page's subsystem; the window asks it for the page, the headless front end never does.
    News& news() { return *m_news; }
    // HTTP for every subsystem that fetches (synchronisation, news, self-update).
    net::TransferEngine& network() { return m_network; }
    GameSession& game() { return *m_game; }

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

    // The mod selection for a build whose files are in place: online after its synchronisation
    // (with the build's file list), offline straight from the session start. Its "OK" starts the
    // game.
    void ShowModSelection(const TMinecraftServer& build, const game::ATFileCheck& fileList = {});

    // The synchronisation of the session's build: full hashing for this run (--verify-all) whatever
    // the setting says; stopping after it (--sync-only) instead of going on to the mod selection;
    // the transfers' retry policy; the last one run.
    void setVerifyAll(bool on) { m_verifyAll = on; }
    void setSyncOnly(bool on) { m_syncOnly = on; }
    void setTransferPolicy(const TransferPolicy& policy) { m_transferPolicy = policy; }
    SyncTask* synchronisation() const { return m_sync; }

Q_SIGNALS:
    // The build's files are in place; the mod selection follows unless the run stops here.
    void synchronised(const TMinecraftServer& build);
    // The synchronisation ended on an error, which the reporter has shown.
    void synchronisationFailed(const QString& reason);
    // The update's script runs: the launcher ends now, with exit code 0.
    void updateInstalled();
    // The update stopped with this reason (already shown); nothing was changed.
    void updateFailed(const QString& reason);

private:
    void sessionStarted(const TMinecraftServer& build);
    void fileListReceived(const QStringList& records);

    ErrorReporter m_reporter;
    TConfig m_config;
    LauncherController* m_controller;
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

    TMinecraftServer m_sessionBuild;
    bool m_awaitingFileList = false;
    bool m_verifyAll = false;
    bool m_syncOnly = false;
    TransferPolicy m_transferPolicy;
    QPointer<SyncTask> m_sync;
};
