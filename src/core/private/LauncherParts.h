#pragma once

#include "config/TConfig.h"
#include "core/Launcher.h"
#include "core/SettingsModel.h"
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

class Task;

// What the core is made of: the settings object, the error reporter, the protocol controller and
// every subsystem that follows a session start, and the one place where their signals meet (the
// controller's file list starts the synchronisation, whose end opens the mod selection, and so
// on). The settings object is written here only: by the remember* setters and the settings page's
// save, and every subsystem gets a copy of the values it needs.
//
// A QObject only to own the subsystems and the connections between them: they go when it goes,
// the connections first. Only the core's own files and tests (through twcore-internals-for-tests)
// include this header.
class LauncherParts final : public QObject {
public:
    LauncherParts(Launcher& core, const TConfig::Environment& environment, ControllerTimings timings);
    ~LauncherParts() override;

    // The subsystems, for tests that drive one directly.
    TConfig& config() { return m_config; }
    LauncherController& controller() { return *m_controller; }
    GameSession& game() { return *m_game; }
    ErrorReporter& reporter() { return m_reporter; }
    News& news() { return *m_news; }
    SettingsModel& settingsPage() { return m_settingsPage; }
    SyncTask* synchronisation() const { return m_sync; }
    const LauncherUpdate* update() const { return m_update; }

    // The mod selection for the session's build once its files are in place: online after its
    // synchronisation (with the build's file list), offline straight from the session start. Its
    // "OK" starts the game.
    void ShowModSelection(const SessionState& session, const game::ATFileCheck& fileList = {});

    // The settings page's values (SettingsModel checks them first) saved with the control
    // strip's login and nickname; false when the file could not be written, which has been shown.
    bool saveSettings(const PageSettings& values);

private:
    // The façade carries out its intents on the parts.
    friend class Launcher;

    void attach(LauncherView& view);
    // Starts a subsystem's task with its progress on the front end and its failure reason shown
    // through the error reporter.
    void runTask(Task& task);
    // The self-update, which the version check starts when the server names another version.
    void UpdateLauncher(const QString& address);
    // The settings object's setters of the settings file, which save it (showing why when they
    // cannot): the login and nickname a session started with, the account identifier a login
    // received.
    void rememberAccount(const QString& login, const QString& nickName);
    void rememberUuid(const QString& uuid);
    void beginSession(const SessionState& session);
    void fileListReceived(const QStringList& records);
    // Writes the settings file; false, with the reason shown, when it cannot.
    bool saveConfig();
    // What the game's start reads of the settings, as they stand.
    game::LaunchSettings launchSettings() const;

    Launcher& m_core;
    ErrorReporter m_reporter;
    TConfig m_config;
    LauncherController* m_controller;
    // HTTP for every subsystem that fetches (synchronisation, news, self-update).
    net::TransferEngine m_network;
    News* m_news;
    LauncherUpdate* m_update = nullptr;
    // The address this process was updated from, when an update started it.
    QString m_updatedFrom;
    GameSession* m_game;
    SettingsModel m_settingsPage;
    LauncherView* m_view = nullptr;

    // The run's own switches (Launcher.h).
    bool m_verifyAll = false;
    bool m_syncOnly = false;
    TransferPolicy m_transferPolicy;
    UpdateSetup::Install m_updateInstall = UpdateSetup::Install::Script;
    std::function<void()> m_beforeExec;
    std::function<void()> m_execFailed;

    // The online session whose file list is awaited or whose synchronisation runs.
    SessionState m_session;
    bool m_awaitingFileList = false;
    QPointer<SyncTask> m_sync;
};

// The parts of a core, for tests.
LauncherParts& partsOf(Launcher& core);
