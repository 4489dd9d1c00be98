#include "app/Launcher.h"

#include "protocol/LauncherView.h"
#include "shell/Task.h"
#include "sync/SyncTask.h"
#include "transport/SocketSession.h"

namespace {

// The session list every socket shares exists before any socket does.
const TConfig::Environment& withSessionList(const TConfig::Environment& environment) {
    TSocketSessionList::global();
    return environment;
}

}  // namespace

Launcher::Launcher(const TConfig::Environment& environment, LauncherController::Timings timings, QObject* parent)
    : QObject(parent),
      m_reporter(environment.appPath),
      m_config(withSessionList(environment)),
      m_controller(new LauncherController(m_config, m_reporter, timings, this)) {
    // The folder of all builds is the data folder, which the settings object has created (or
    // reported that it could not).
    m_config.GamePath = m_config.AppPath + m_config.AppName + u'/';
    connect(m_controller, &LauncherController::sessionStarted, this, &Launcher::sessionStarted);
    connect(m_controller, &LauncherController::fileListReceived, this, &Launcher::fileListReceived);
}

Launcher::~Launcher() = default;

void Launcher::attach(LauncherView& view) {
    m_view = &view;
    m_controller->setView(view);
    connect(&m_reporter, &ErrorReporter::errorShown, this, [this](const QString& text) { m_view->showError(text); });
}

void Launcher::start() {
    reportStartProblems();
    m_controller->start();
}

void Launcher::reportStartProblems() {
    // Problems met while reading or writing the settings are the player's to see.
    m_reporter.ShowFileErrors(m_config.startProblems());
}

void Launcher::runTask(Task& task) {
    connect(&task, &Task::progressChanged, this, [this](const TaskProgress& progress) {
        if (m_view)
            m_view->showProgress(progress);
    });
    connect(&task, &Task::failed, &m_reporter, qOverload<const QString&>(&ErrorReporter::ShowError));
    task.start();
}

void Launcher::sessionStarted(const TMinecraftServer& build) {
    // The release step: the archives held for the previous session are let go before the new
    // list is compared with the folder.
    m_blockedGameFiles.ReleaseGameFiles();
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
    settings.useprotect = m_config.useprotect;
    settings.verifyAll = m_config.VerifyAll || m_verifyAll;
    settings.digestCacheFile = m_config.AppData + QStringLiteral("/digests.cache");
    settings.transfer = m_transferPolicy;
    if (m_sync)
        m_sync->deleteLater();
    m_sync = new SyncTask(records, settings, m_reporter, m_blockedGameFiles, this);
    const TMinecraftServer build = m_sessionBuild;
    connect(m_sync, &Task::finished, this, [this, task = m_sync.data()] { m_fileList = task->FileList(); });
    connect(m_sync, &Task::succeeded, this, [this, build] {
        // Until a later step takes over from here, the player is back on the main page; a
        // subsystem connected to `synchronised` shows its own page after this one.
        if (m_view)
            m_view->ShowPage(Page::MainPage);
        Q_EMIT synchronised(build);
    });
    connect(m_sync, &Task::failed, this, &Launcher::synchronisationFailed);
    runTask(*m_sync);
}
