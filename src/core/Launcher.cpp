#include "core/Launcher.h"

#include "config/SettingsTable.h"
#include "core/SettingsModel.h"
#include "game/FileHolds.h"
#include "game/GameSession.h"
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

}  // namespace

Launcher::Launcher(const TConfig::Environment& environment, LauncherController::Timings timings, QObject* parent)
    : QObject(parent),
      m_reporter(environment.appPath),
      m_config(withSessionList(environment, m_reporter)),
      m_controller(new LauncherController(m_config, m_reporter, timings, this)),
      m_news(new News(m_config, m_network, this)),
      m_game(new GameSession(m_config, m_reporter, m_controller->state(), this)) {
    // The folder of all builds is the data folder, which the settings object has created (or
    // reported that it could not).
    m_config.GamePath = m_config.AppPath + m_config.AppName + u'/';

    // The game session: started offline from the session start, it relays the game's handshakes
    // to the account server and the server's answers back to the game.
    m_game->setTaskRunner([this](Task& task) { runTask(task); });
    connect(m_controller, &LauncherController::offlineGameRequested, this,
            [this](const SessionState& session) { ShowModSelection(session); });
    connect(m_controller, &LauncherController::sessionStarted, m_game, &GameSession::releaseHolds);
    // Online, the session start's "filelist" reply starts the synchronisation, whose end opens the
    // mod selection.
    connect(m_controller, &LauncherController::sessionStarted, this, &Launcher::beginSession);
    connect(m_controller, &LauncherController::fileListReceived, this, &Launcher::fileListReceived);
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
    connect(m_controller, &LauncherController::accountToRemember, this, &Launcher::rememberAccount);
    connect(m_controller, &LauncherController::uuidReceived, this, &Launcher::rememberUuid);
    connect(m_game, &GameSession::offlineModsChosen, this, &Launcher::rememberOfflineMods);

    // What the front ends render, passed on so that none of them reaches a subsystem.
    connect(m_controller, &LauncherController::connecting, this, &Launcher::connecting);
    connect(m_controller, &LauncherController::connectionFailed, this, &Launcher::connectionFailed);
    connect(m_controller, &LauncherController::versionMismatch, this, &Launcher::versionMismatch);
    connect(m_controller, &LauncherController::loginSucceeded, this, &Launcher::loginSucceeded);
    connect(m_controller, &LauncherController::loginRefused, this, &Launcher::loginRefused);
    connect(m_controller, &LauncherController::buildListChanged, this, &Launcher::buildListChanged);
    connect(m_controller, &LauncherController::sessionStarted, this, &Launcher::sessionStarted);
    connect(m_game, &GameSession::gameOutput, this, &Launcher::gameOutput);
    connect(m_game, &GameSession::gameStatus, this, &Launcher::gameStatus);
    connect(m_game, &GameSession::gameFinished, this, &Launcher::gameFinished);

    m_updatedFrom = qEnvironmentVariable(LauncherUpdate::kUpdatedVariable);
    qunsetenv(LauncherUpdate::kUpdatedVariable);
    connect(m_controller, &LauncherController::updateRequested, this, &Launcher::UpdateLauncher);
}

void Launcher::UpdateLauncher(const QString& address) {
    if (m_update && m_update->isRunning())
        return;
    if (!m_updatedFrom.isEmpty()) {
        // A launcher just installed by an update that is told to update again would replace itself
        // for ever.
        const QString reason = QStringLiteral(
            "Лаунчер только что обновлён, но сервер снова сообщает другую версию.<br />"
            "Повторное обновление не выполняется; сообщите администратору.");
        m_reporter.ShowError(reason);
        Q_EMIT updateFailed(reason);
        return;
    }
    UpdateSetup setup;
    setup.address = address;
    setup.executable = LauncherUpdate::runningExecutable();
    setup.appName = m_config.AppName;
    setup.appPath = m_config.AppPath;
    setup.appData = m_config.AppData;
    setup.updateKey = m_config.UpdateKey;
    setup.arguments = QCoreApplication::arguments().mid(1);
    setup.waitPid = QCoreApplication::applicationPid();
    setup.install = m_updateInstall;
    setup.beforeExec = m_beforeExec;
    setup.execFailed = m_execFailed;
    setup.transfer = m_transferPolicy;
    delete m_update;
    m_update = new LauncherUpdate(m_network, setup, this);
    connect(m_update, &Task::succeeded, this, &Launcher::updateInstalled);
    connect(m_update, &Task::failed, this, &Launcher::updateFailed);
    runTask(*m_update);
}

Launcher::~Launcher() {
    // The subsystems that fetch go before the transfer engine they use.
    delete m_sync;
    delete m_update;
    delete m_news;
}

void Launcher::attach(LauncherView& view) {
    m_view = &view;
    m_controller->setView(view);
    m_game->setView(view);
    connect(&m_reporter, &ErrorReporter::errorShown, this, [this](const QString& text) { m_view->showError(text); });
}

void Launcher::start() {
    reportStartProblems();
    m_controller->start();
}

void Launcher::reportStartProblems() {
    // Problems met while reading or writing the settings are the player's to see; a stored value
    // that was refused (and kept in the file) is the operator's, and went to the log as it was met.
    m_reporter.showHeldFileProblems();
}

void Launcher::runTask(Task& task) {
    connect(&task, &Task::progressChanged, this, [this](const TaskProgress& progress) {
        if (m_view)
            m_view->showProgress(progress);
    });
    connect(&task, &Task::failed, &m_reporter, qOverload<const QString&>(&ErrorReporter::ShowError));
    task.start();
}

void Launcher::ShowModSelection(const SessionState& session, const game::ATFileCheck& fileList) {
    m_game->ShowModSelection(session, fileList);
}

void Launcher::beginSession(const SessionState& session) {
    m_session = session;
    m_awaitingFileList = true;
}

void Launcher::fileListReceived(const QStringList& records) {
    // A list nobody asked for, or one that arrives while a synchronisation runs, would start a
    // second queue over the same folder.
    if (!m_awaitingFileList || (m_sync && m_sync->isRunning())) {
        m_reporter.logError(QStringLiteral("filelist: a reply without a session start is ignored"));
        return;
    }
    m_awaitingFileList = false;
    if (m_view)
        m_view->ShowPage(Page::UpgradePage);

    SyncSettings settings;
    settings.gameFolder = m_session.gameFolder;
    settings.appData = m_config.AppData;
    settings.clientLink = m_session.build.ClientLink;
    settings.jreVersion = m_session.build.JREVersion;
    settings.is64Bit = m_config.Is64Bit;
    settings.verifyAll = m_config.VerifyAll || m_verifyAll;
    settings.digestCacheFile = m_config.AppData + QStringLiteral("/digests.cache");
    settings.transfer = m_transferPolicy;
    settings.engine = &m_network;
    settings.connections = m_config.DownloadConnections;
    // The verified and the fetched game archives join the process-wide list of held archives,
    // which the game's end and the next session start release.
    settings.holdFile = [protect = m_session.protect](const QString& path) { return game::BlockFile(path, protect); };
    if (m_sync)
        m_sync->deleteLater();
    m_sync = new SyncTask(records, settings, m_reporter, this);
    const SessionState session = m_session;
    connect(m_sync, &Task::succeeded, this, [this, session, task = m_sync.data()] {
        Q_EMIT synchronised(session.build);
        if (m_syncOnly) {
            if (m_view)
                m_view->ShowPage(Page::MainPage);
            return;
        }
        ShowModSelection(session, task->FileList());
    });
    connect(m_sync, &Task::failed, this, &Launcher::synchronisationFailed);
    runTask(*m_sync);
}

// --- intents of a front end -----------------------------------------------------------------

void Launcher::login(const QString& user, const QString& password) {
    m_controller->login(user, password);
}

void Launcher::startBuild(int index) {
    m_controller->startBuild(index);
}

void Launcher::refreshBuilds() {
    m_controller->refreshBuilds();
}

void Launcher::setOffline(bool on) {
    m_controller->setOffline(on);
}

void Launcher::setLoginText(const QString& text) {
    m_controller->setLoginText(text);
}

void Launcher::setNickText(const QString& text) {
    m_controller->setNickText(text);
}

void Launcher::selectNickName(int index) {
    m_controller->selectNickName(index);
}

void Launcher::chooseMods(const QList<bool>& checked) {
    m_game->btSelectPageOkClick(checked);
}

GameOptions& Launcher::gameOptions() {
    return m_game->options();
}

// --- what a front end asks ------------------------------------------------------------------

bool Launcher::signedIn() const {
    return m_controller->state().Auth;
}

bool Launcher::loginSent() const {
    return !m_controller->state().Password.isEmpty();
}

bool Launcher::gameRunning() const {
    return m_game->dosStarted();
}

QList<Launcher::OfferedBuild> Launcher::publishedBuilds() const {
    const BuildCatalogue& catalogue = m_controller->catalogue();
    const QList<buildrecord::Kind>& kinds = catalogue.publishedKinds();
    const QList<TMinecraftServer>& builds = catalogue.Servers();
    // Placeholders and builds the launcher refuses to start are not offered.
    QList<OfferedBuild> offered;
    for (int i = 0; i < kinds.size() && i < builds.size(); ++i)
        if (kinds.at(i) == buildrecord::Kind::Build)
            offered.append({i, builds.at(i)});
    return offered;
}

const QList<TMinecraftServer>& Launcher::offlineBuilds() const {
    return m_config.LocalList;
}

GameSession::LaunchCommand Launcher::launchCommand() const {
    return m_game->launchCommand();
}

QString Launcher::accountServer() const {
    return QStringLiteral("%1:%2").arg(m_config.ServerHost).arg(m_config.ServerPort);
}

QString Launcher::skinFolder() const {
    return m_config.SkinLocalPath;
}

QString Launcher::settingsFile() const {
    return m_config.ConfigFileName;
}

// --- the settings object's setters ------------------------------------------------------------

bool Launcher::saveConfig() {
    if (const platform::Status saved = m_config.Save(); !saved) {
        m_reporter.ShowFileErrors({saved.error()});
        return false;
    }
    return true;
}

void Launcher::rememberAccount(const QString& login, const QString& nickName) {
    m_config.Login = login;
    m_config.NickName = nickName;
    saveConfig();
}

void Launcher::rememberUuid(const QString& uuid) {
    m_config.UUID = uuid;
    saveConfig();
}

void Launcher::rememberOfflineMods(const QString& internalName, const QString& selectedMods) {
    for (TMinecraftServer& local : m_config.LocalList)
        if (local.internalName == internalName)
            local.SelectedMods = selectedMods;
}

bool Launcher::saveSettings(const PageSettings& values) {
    m_config.JREList = values.javaRuntimes;
    m_config.JREPathId = values.javaIndex;
    m_config.JREPath = values.javaRuntimes.value(values.javaIndex);
    // The login and nickname as the control strip shows them are saved with the page.
    const MainStrip& strip = m_controller->strip();
    m_config.Login = strip.loginText;
    m_config.NickName = strip.nickText;
    m_config.PermSize = values.permSize;
    m_config.MaxMemory = values.maxMemory;
    for (const settings::Setting* o : settings::pageSwitches())
        if (const auto on = values.switches.constFind(QLatin1String(o->key)); on != values.switches.cend())
            m_config.*o->on = *on;
    return saveConfig();
}
