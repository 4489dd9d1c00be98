#include "core/Launcher.h"

#include "game/FileHolds.h"
#include "game/GameSession.h"
#include "shell/LauncherView.h"
#include "shell/Task.h"
#include "transport/SocketSession.h"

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
            [this](const TMinecraftServer& build) { ShowModSelection(build); });
    connect(m_controller, &LauncherController::sessionStarted, m_game, &GameSession::releaseHolds);
    // Online, the session start's "filelist" reply starts the synchronisation, whose end opens the
    // mod selection.
    connect(m_controller, &LauncherController::sessionStarted, this, &Launcher::sessionStarted);
    connect(m_controller, &LauncherController::fileListReceived, this, &Launcher::fileListReceived);
    connect(m_controller, &LauncherController::consoleLineReceived, m_game, &GameSession::relayReply);
    connect(m_game, &GameSession::commandRequested, m_controller,
            [this](const QString& text) { m_controller->SendCommand(text, -1); });
    connect(m_game, &GameSession::dosStartedChanged, m_controller, [this](bool on) {
        if (on)
            m_controller->setDosStarted(true);
        else
            m_controller->endGameSession();
    });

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

void Launcher::ShowModSelection(const TMinecraftServer& build, const game::ATFileCheck& fileList) {
    const MainStrip& strip = m_controller->strip();
    m_game->ShowModSelection(build, strip.offlineChecked, strip.loginText, fileList);
}

void Launcher::sessionStarted(const TMinecraftServer& build) {
    m_sessionBuild = build;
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
    settings.gameFolder = m_config.CurGamePath;
    settings.appData = m_config.AppData;
    settings.clientLink = m_sessionBuild.ClientLink;
    settings.jreVersion = m_sessionBuild.JREVersion;
    settings.is64Bit = m_config.Is64Bit;
    settings.verifyAll = m_config.VerifyAll || m_verifyAll;
    settings.digestCacheFile = m_config.AppData + QStringLiteral("/digests.cache");
    settings.transfer = m_transferPolicy;
    settings.engine = &m_network;
    settings.connections = m_config.DownloadConnections;
    // The verified and the fetched game archives join the process-wide list of held archives,
    // which the game's end and the next session start release.
    settings.holdFile = [this](const QString& path) { return game::BlockFile(path, m_config.useprotect); };
    if (m_sync)
        m_sync->deleteLater();
    m_sync = new SyncTask(records, settings, m_reporter, this);
    const TMinecraftServer build = m_sessionBuild;
    connect(m_sync, &Task::succeeded, this, [this, build, task = m_sync.data()] {
        Q_EMIT synchronised(build);
        if (m_syncOnly) {
            if (m_view)
                m_view->ShowPage(Page::MainPage);
            return;
        }
        ShowModSelection(build, task->FileList());
    });
    connect(m_sync, &Task::failed, this, &Launcher::synchronisationFailed);
    runTask(*m_sync);
}
