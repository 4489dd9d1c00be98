#pragma once

#include "config/TConfig.h"
#include "protocol/LauncherController.h"
#include "shell/ErrorReporter.h"
#include "sync/BlockedGameFiles.h"
#include "sync/FileList.h"
#include "sync/SyncTask.h"
#include "sync/TFDThread.h"

#include <QObject>
#include <QPointer>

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

    // The front end that shows errors, progress, pages and the control strip. One per run.
    void attach(LauncherView& view);
    // Shows what the settings object met at start-up and arms the connect timer.
    void start();
    // Shows what the settings object met at start-up (start() does it first).
    void reportStartProblems();

    // Starts a subsystem's task with its progress on the front end and its failure reason shown
    // through the error reporter.
    void runTask(Task& task);

    // Synchronisation. The game archives held open (released at every session start and by the
    // game's end); the last file list received, which the game start walks again; full hashing
    // for this run (--verify-all), whatever the setting says; the transfers' retry policy.
    BlockedGameFiles& blockedGameFiles() { return m_blockedGameFiles; }
    const ATFileCheck& FileList() const { return m_fileList; }
    void setVerifyAll(bool on) { m_verifyAll = on; }
    void setTransferPolicy(const TransferPolicy& policy) { m_transferPolicy = policy; }
    SyncTask* synchronisation() const { return m_sync; }

Q_SIGNALS:
    // The build's files are in place: the next step (the mod selection) follows.
    void synchronised(const TMinecraftServer& build);
    // The synchronisation ended on an error, which the reporter has shown.
    void synchronisationFailed(const QString& reason);

private:
    void sessionStarted(const TMinecraftServer& build);
    void fileListReceived(const QStringList& records);

    ErrorReporter m_reporter;
    TConfig m_config;
    LauncherController* m_controller;
    LauncherView* m_view = nullptr;

    BlockedGameFiles m_blockedGameFiles;
    ATFileCheck m_fileList;
    TMinecraftServer m_sessionBuild;
    bool m_awaitingFileList = false;
    bool m_verifyAll = false;
    TransferPolicy m_transferPolicy;
    QPointer<SyncTask> m_sync;
};
