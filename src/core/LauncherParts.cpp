#include "core/private/LauncherParts.h"

#include "config/SettingsTable.h"
#include "game/FileHolds.h"
#include "shell/LauncherView.h"
#include "shell/Task.h"
#include "transport/SocketSession.h"
#include "wire/Commands.h"

#include <QCoreApplication>

namespace {

// The session list every socket shares exists before any socket does. The settings tell their
// problems to the reporter, which holds them until start() shows them.
TConfig::Environment withSessionList(TConfig::Environment environment, ErrorReporter& reporter) {
    TSocketSessionList::global();
    environment.problems = &reporter;
    return environment;
}

// What the controller reads of the settings.
ControllerSettings controllerSettings(const TConfig& config) {
    const StoredSettings& stored = config.stored();
    ControllerSettings settings;
    settings.host = stored.ServerHost;
    settings.port = stored.ServerPort;
    settings.dnsServer = stored.DnsServer;
    settings.tls.on = stored.ServerTLS;
    settings.tls.pin = stored.ServerTLSPin;
    settings.hardwareId = config.HardwareId();
    settings.login = stored.Login;
    settings.nickName = stored.NickName;
    settings.uuid = stored.UUID;
    settings.builds = config.buildFiles();
    return settings;
}

NewsSettings newsSettings(const TConfig& config) {
    const StoredSettings& stored = config.stored();
    return {config.folders().AppData, stored.NewsType, stored.NewsLink, stored.RssLink, stored.SkinPath};
}

}  // namespace

LauncherParts& partsOf(Launcher& core) {
    return *core.d;
}

LauncherParts::LauncherParts(Launcher& core, const TConfig::Environment& environment, ControllerTimings timings)
    : m_core(core),
      m_reporter(environment.appPath),
      m_config(withSessionList(environment, m_reporter)),
      m_controller(new LauncherController(controllerSettings(m_config), m_reporter, timings, this)),
      m_news(new News(newsSettings(m_config), m_network, this)),
      m_game(new GameSession(m_config.buildFiles(), launchSettings(), m_reporter, m_controller->state(), this)),
      m_settingsPage(*this) {
    // The game session: started offline from the session start, it relays the game's handshakes
    // to the account server and the server's answers back to the game.
    m_game->setTaskRunner([this](Task& task) { runTask(task); });
    connect(m_controller, &LauncherController::offlineGameRequested, this,
            [this](const SessionState& session) { ShowModSelection(session); });
    connect(m_controller, &LauncherController::sessionStarted, m_game, &GameSession::releaseHolds);
    // Online, the session start's "filelist" reply starts the synchronisation, whose end opens the
    // mod selection.
    connect(m_controller, &LauncherController::sessionStarted, this, &LauncherParts::beginSession);
    connect(m_controller, &LauncherController::fileListReceived, this, &LauncherParts::fileListReceived);
    // A server that went away between the session start and its file list (a restart) never sends
    // the list; logged in again, the launcher asks once more instead of waiting for ever.
    connect(m_controller, &LauncherController::loginSucceeded, this, [this] {
        if (m_awaitingFileList)
            m_controller->SendCommand(commands::join(QStringLiteral("filelist"), {m_session.build.Name}), -1);
    });
    connect(m_controller, &LauncherController::consoleLineReceived, m_game, &GameSession::relayReply);
    connect(m_game, &GameSession::commandRequested, m_controller,
            [this](const QString& text) { m_controller->SendCommand(text, -1); });
    connect(m_game, &GameSession::dosStartedChanged, m_controller, [this](bool on) {
        if (on)
            m_controller->setDosStarted(true);
        else
            m_controller->endGameSession();
    });

    // What the settings file keeps of a login.
    connect(m_controller, &LauncherController::accountToRemember, this, &LauncherParts::rememberAccount);
    connect(m_controller, &LauncherController::uuidReceived, this, &LauncherParts::rememberUuid);
    connect(m_game, &GameSession::offlineModsChosen, m_controller, &LauncherController::rememberOfflineMods);

    // What the front ends render, passed on so that none of them reaches a subsystem.
    connect(m_controller, &LauncherController::connecting, &m_core, &Launcher::connecting);
    connect(m_controller, &LauncherController::connectionFailed, &m_core, &Launcher::connectionFailed);
    connect(m_controller, &LauncherController::versionMismatch, &m_core, &Launcher::versionMismatch);
    connect(m_controller, &LauncherController::loginSucceeded, &m_core, &Launcher::loginSucceeded);
    connect(m_controller, &LauncherController::loginRefused, &m_core, &Launcher::loginRefused);
    connect(m_controller, &LauncherController::buildListChanged, &m_core, &Launcher::buildListChanged);
    connect(m_controller, &LauncherController::sessionStarted, &m_core, &Launcher::sessionStarted);
    connect(m_game, &GameSession::gameOutput, &m_core, &Launcher::gameOutput);
    connect(m_game, &GameSession::gameStatus, &m_core, &Launcher::gameStatus);
    connect(m_game, &GameSession::gameFinished, &m_core, &Launcher::gameFinished);

    m_updatedFrom = qEnvironmentVariable(LauncherUpdate::kUpdatedVariable);
    qunsetenv(LauncherUpdate::kUpdatedVariable);
    connect(m_controller, &LauncherController::updateRequested, this, &LauncherParts::UpdateLauncher);
}

void LauncherParts::UpdateLauncher(const QString& address) {
    if (m_update && m_update->isRunning())
        return;
    if (!m_updatedFrom.isEmpty()) {
        // A launcher just installed by an update that is told to update again would replace itself
        // for ever.
        const QString reason = QStringLiteral(
            "Лаунчер только что обновлён, но сервер снова сообщает другую версию.<br />"
            "Повторное обновление не выполняется; сообщите администратору.");
        m_reporter.ShowError(reason);
        Q_EMIT m_core.updateFailed(reason);
        return;
    }
    UpdateSetup setup;
    setup.address = address;
    setup.executable = LauncherUpdate::runningExecutable();
    const TConfig::Folders& folders = m_config.folders();
    setup.appName = folders.AppName;
    setup.appPath = folders.AppPath;
    setup.appData = folders.AppData;
    setup.updateKey = m_config.stored().UpdateKey;
    setup.arguments = QCoreApplication::arguments().mid(1);
    setup.waitPid = QCoreApplication::applicationPid();
    setup.install = m_updateInstall;
    setup.beforeExec = m_beforeExec;
    setup.execFailed = m_execFailed;
    setup.transfer = m_transferPolicy;
    delete m_update;
    m_update = new LauncherUpdate(m_network, setup, this);
    connect(m_update, &Task::succeeded, &m_core, &Launcher::updateInstalled);
    connect(m_update, &Task::failed, &m_core, &Launcher::updateFailed);
    runTask(*m_update);
}

LauncherParts::~LauncherParts() {
    // The subsystems that fetch go before the transfer engine they use.
    delete m_sync;
    delete m_update;
    delete m_news;
}

void LauncherParts::attach(LauncherView& view) {
    m_view = &view;
    m_controller->setView(view);
    m_game->setView(view);
    connect(&m_reporter, &ErrorReporter::errorShown, this, [this](const QString& text) { m_view->showError(text); });
}

void LauncherParts::runTask(Task& task) {
    connect(&task, &Task::progressChanged, this, [this](const TaskProgress& progress) {
        if (m_view)
            m_view->showProgress(progress);
    });
    connect(&task, &Task::failed, &m_reporter, qOverload<const QString&>(&ErrorReporter::ShowError));
    task.start();
}

void LauncherParts::ShowModSelection(const SessionState& session, const game::ATFileCheck& fileList) {
    m_game->ShowModSelection(session, fileList);
}

void LauncherParts::beginSession(const SessionState& session) {
    m_session = session;
    m_awaitingFileList = true;
}

void LauncherParts::fileListReceived(const QStringList& records) {
    // A list nobody asked for, or one that arrives while a synchronisation runs, would start a
    // second queue over the same folder.
    if (!m_awaitingFileList || (m_sync && m_sync->isRunning())) {
        m_reporter.logError(QStringLiteral("filelist: a reply without a session start is ignored"));
        return;
    }
    m_awaitingFileList = false;
    if (m_view)
        m_view->ShowPage(Page::UpgradePage);

    const QString& appData = m_config.folders().AppData;
    SyncSettings settings;
    settings.gameFolder = m_session.gameFolder;
    settings.appData = appData;
    settings.clientLink = m_session.build.ClientLink;
    settings.jreVersion = m_session.build.JREVersion;
    settings.is64Bit = m_config.Is64Bit();
    settings.verifyAll = m_config.stored().VerifyAll || m_verifyAll;
    settings.digestCacheFile = appData + QStringLiteral("/digests.cache");
    settings.transfer = m_transferPolicy;
    settings.engine = &m_network;
    settings.connections = m_config.stored().DownloadConnections;
    // The verified and the fetched game archives join the process-wide list of held archives,
    // which the game's end and the next session start release.
    settings.holdFile = [protect = m_session.protect](const QString& path) { return game::BlockFile(path, protect); };
    if (m_sync)
        m_sync->deleteLater();
    m_sync = new SyncTask(records, settings, m_reporter, this);
    const SessionState session = m_session;
    connect(m_sync, &Task::succeeded, this, [this, session, task = m_sync.data()] {
        Q_EMIT m_core.synchronised(session.build);
        if (m_syncOnly) {
            if (m_view)
                m_view->ShowPage(Page::MainPage);
            return;
        }
        ShowModSelection(session, task->FileList());
    });
    connect(m_sync, &Task::failed, &m_core, &Launcher::synchronisationFailed);
    runTask(*m_sync);
}

// --- the settings object's setters ------------------------------------------------------------

bool LauncherParts::saveConfig() {
    if (const platform::Status saved = m_config.Save(); !saved) {
        m_reporter.ShowFileErrors({saved.error()});
        return false;
    }
    return true;
}

void LauncherParts::rememberAccount(const QString& login, const QString& nickName) {
    m_config.setAccount(login, nickName);
    saveConfig();
}

void LauncherParts::rememberUuid(const QString& uuid) {
    m_config.setUuid(uuid);
    saveConfig();
}

bool LauncherParts::saveSettings(const PageSettings& values) {
    m_config.setPage(values);
    // The login and nickname as the control strip shows them are saved with the page.
    const MainStrip& strip = m_controller->strip();
    m_config.setAccount(strip.loginText, strip.nickText);
    m_game->setLaunchSettings(launchSettings());
    return saveConfig();
}

game::LaunchSettings LauncherParts::launchSettings() const {
    const StoredSettings& stored = m_config.stored();
    game::LaunchSettings launch;
    launch.AppData = m_config.folders().AppData;
    launch.AssetsPath = m_config.folders().AssetsPath;
    launch.is64Bit = m_config.Is64Bit();
    // The settings page's Java path box shows the entry of the runtime list at the stored position.
    launch.javaRuntime = m_config.JREList().value(stored.JREPathId);
    launch.MaxMemory = stored.MaxMemory;
    launch.PermSize = stored.PermSize;
    launch.switchesOn.clear();
    for (const settings::Setting* sw : settings::launchSwitches())
        if (stored.*sw->on)
            launch.switchesOn.append(QLatin1String(sw->key));
    launch.GameAccessToken = stored.GameAccessToken;
    launch.GameUUID = stored.GameUUID;
    return launch;
}
