#include "game/GameSession.h"

#include "game/GameTask.h"
#include "game/ModSelection.h"
#include "platform/CommandLineSplit.h"
#include "shell/ErrorReporter.h"
#include "shell/LauncherView.h"
#include "shell/State.h"
#include "sync/FileList.h"

namespace {

QString startMessage(const QString& nickName) {
    // The name is the player's own text: shown as typed, never read as markup.
    return QStringLiteral(
               "<FONT color=\"#0000A0\" size=\"16\"><B><table border=\"1\" cellpadding=\"1\" cellspacing=\"1\" "
               "style=\"width: 100%;height: 100%;\"><tr><td style=\"vertical-align: middle;\"><P "
               "align=\"center\">Игра запущена!<br />Подождите скоро откроется окно игры!<br />Ваш ник ") +
           nickName.toHtmlEscaped() + QStringLiteral("</P></td></tr></table></B></FONT>");
}

}  // namespace

GameSession::GameSession(BuildFiles builds,
                         game::LaunchSettings launch,
                         ErrorReporter& reporter,
                         const TState& state,
                         QObject* parent)
    : QObject(parent),
      m_builds(std::move(builds)),
      m_launch(std::move(launch)),
      m_reporter(reporter),
      m_state(state),
      m_view(&noView()),
      m_runTask([](Task& t) { t.start(); }) {
    // The session's own handlers come first: a task that follows one child learns of its end
    // after the main page is back and the files are released.
    connect(&m_cmdos, &TMDos::OnChangeLog, this, &GameSession::CMDos1ChangeLog);
    connect(&m_cmdos, &TMDos::OnClose, this, &GameSession::CMDos1Close);
    connect(&m_cmdos, &TMDos::output, this, [this](int, const QString& text, bool isError) {
        if (relay::isOrdinary(text))
            Q_EMIT gameOutput(text, isError);
    });
}

GameSession::~GameSession() = default;

void GameSession::setView(LauncherView& view) {
    m_view = &view;
}

void GameSession::setTaskRunner(std::function<void(Task&)> runTask) {
    m_runTask = std::move(runTask);
}

void GameSession::setDosStarted(bool on) {
    m_dosStarted = on;
    Q_EMIT dosStartedChanged(on);
}

QString GameSession::login() const {
    return m_session.offline ? m_session.login : m_state.Login;
}

QString GameSession::nickName() const {
    // Offline the name is the login; online too, unless an administrator chose another.
    return !m_session.offline && m_state.isAdmin ? m_session.nickName : login();
}

relay::Identity GameSession::identity() const {
    return {login(), m_state.session, m_state.md5};
}

QString GameSession::gameFolder() const {
    return game::gameFolder(m_launch.AppData, m_build);
}

void GameSession::saveBuild() {
    if (const platform::Status saved = m_builds.SaveServerConfig(m_build); !saved)
        m_reporter.logError(saved.error());
}

// --- mod selection ---------------------------------------------------------------------------

void GameSession::ShowModSelection(const SessionState& session, const game::ATFileCheck& fileList) {
    // One game at a time: a second selection would release the running game's files.
    if (m_task && m_task->isRunning())
        return;
    setDosStarted(true);
    m_view->ShowPage(Page::SelectPage);
    m_session = session;
    m_build = session.build;
    m_fileList = fileList;
    if (session.offline) {
        // An offline start has no session start of its own that would release a previous game's
        // files; an online one has released them before its file list was asked for.
        releaseHolds();
    } else {
        // The stored choice pre-checks the page, and the build's file is written with it: opening
        // the page must not wipe a choice the player made in an earlier run.
        const platform::Result<TMinecraftServer> stored = m_builds.LoadServerConfig(m_build.internalName);
        if (stored)
            m_build.SelectedMods = stored->SelectedMods;
        else
            m_reporter.logError(stored.error());
        saveBuild();
    }
    m_mods = game::listOptionalMods(gameFolder());
    m_checked = game::preChecked(m_mods, m_build.SelectedMods);
    m_view->showModSelection(m_mods, m_checked);
}

void GameSession::btSelectPageOkClick(const QList<bool>& checked) {
    if (!m_dosStarted || m_task)
        return;
    if (!m_session.offline)
        saveBuild();
    QStringList chosen;
    for (qsizetype i = 0; i < m_mods.size(); ++i)
        if (checked.value(i))
            chosen.append(m_mods.at(i));
    const bool protect = m_session.protect;
    const platform::Result<game::SwitchedMods> switched =
        game::switchOnMods(gameFolder(), chosen, [this, protect](const QString& path) {
            if (const platform::Status held = game::BlockFile(path, protect); !held)
                m_reporter.logError(QStringLiteral("hold: ") + held.error());
        });
    if (!switched) {
        m_reporter.ShowError(QStringLiteral("Не удалось включить мод:<br />") + switched.error().toHtmlEscaped());
        endWithoutGame();
        return;
    }
    m_build.SelectedMods = switched->selection;
    if (m_session.offline)
        Q_EMIT offlineModsChosen(m_build.internalName, m_build.SelectedMods);
    saveBuild();
    StartGame();
}

// --- the start -------------------------------------------------------------------------------

game::LaunchCommand GameSession::launchCommand() const {
    game::LaunchCommand c;
    c.program = game::javaProgram(m_launch.AppData, m_launch.is64Bit, m_build);
    c.params = game::BuildLaunchParams(m_build, game::launchInputs(m_launch, m_options, nickName()));
    c.arguments = platform::splitCommandLine(c.params);
    c.workFolder = gameFolder();
    return c;
}

void GameSession::StartGame() {
    setDosStarted(true);
    m_view->ShowPage(Page::StartGamePage);
    if (!m_session.offline)
        saveBuild();
    const QString nick = nickName();
    m_view->showGameMessage(startMessage(nick));

    GameStart start;
    start.build = m_build;
    start.inputs = game::launchInputs(m_launch, m_options, nick);
    start.is64Bit = m_launch.is64Bit;
    start.consoleDebug = m_options.ConsoleDebug;
    start.logName = m_build.Name + QStringLiteral(".log");
    auto* task = new GameTask(std::move(start), m_cmdos, m_reporter, this);
    m_task = task;
    connect(task, &Task::finished, this, [this, task] { taskFinished(task); });
    m_runTask(*task);
    if (task->isRunning() && !m_session.offline)
        BlockInvalidFiles(m_fileList);
}

void GameSession::BlockInvalidFiles(const game::ATFileCheck& files) {
    // A session without a prepared folder has no folder to walk: the working folder is not it.
    if (!m_session.protect || m_session.gameFolder.isEmpty())
        return;
    // Folders the list does not know are left as they are; only files are held.
    for (const game::TFileCheck& e : game::unlistedEntries(m_session.gameFolder, files)) {
        if (e.State != QLatin1String("file"))
            continue;
        const QString path = filesync::gameFilePath(m_session.gameFolder, e.Path, e.Name);
        if (const platform::Status held = m_blockedfiles.hold(path); !held) {
            // The game already runs; what is held so far stays held until the release step.
            m_reporter.logError(QStringLiteral("hold: ") + held.error());
            return;
        }
    }
}

void GameSession::taskFinished(GameTask* task) {
    const bool ran = task->ran();
    const quint32 exitValue = task->exitValue();
    task->deleteLater();
    if (!ran)
        endWithoutGame();
    Q_EMIT gameFinished(ran, exitValue);
}

void GameSession::endWithoutGame() {
    releaseHolds();
    setDosStarted(false);
}

// --- the game's console ----------------------------------------------------------------------

void GameSession::CMDos1ChangeLog(const QString& value) {
    if (value == TMDos::startText())
        Q_EMIT gameStatus(value.trimmed());
    for (const relay::Answer& a : relay::answersFor(value, identity())) {
        if (a.to == relay::Answer::To::Game)
            m_cmdos.SendConsoleMsg(a.text);
        else
            Q_EMIT commandRequested(a.text);
    }
    const bool ordinary = relay::isOrdinary(value);
    // A debug log that cannot be written costs the game nothing; it is not worth an error per chunk.
    if (m_options.ConsoleDebug && ordinary)
        static_cast<void>(m_reporter.SaveConsoleLog(value, m_build.Name + QStringLiteral(".log")));
    m_view->showConsole(value, m_options.ShowConsole && ordinary);
}

void GameSession::CMDos1Close(const QString& value) {
    // The game's last word in its console log is how it ended (its exit code), crash or not.
    if (m_options.ConsoleDebug)
        static_cast<void>(m_reporter.SaveConsoleLog(value, m_build.Name + QStringLiteral(".log")));
    setDosStarted(false);
    m_view->ShowPage(Page::MainPage);
    releaseHolds();
    Q_EMIT gameStatus(value.trimmed());
}

void GameSession::relayReply(const QString& line) {
    m_cmdos.SendConsoleMsg(line);
}

void GameSession::ReleaseBlockedFiles() {
    m_blockedfiles.release();
}

void GameSession::releaseHolds() {
    ReleaseBlockedFiles();
    game::ReleaseGameFiles();
}
