/*
 * Takes one game start through its checks, hands the child process to the console runner, and
 * turns the runner's events into the task's success or failure. The two checks come first, so a
 * start they refuse leaves the environment and the runner untouched. After that the outcome comes
 * through childFinished or childStartFailed. The handlers act only on events that carry the number
 * stored in m_child.
 */
#include "game/GameTask.h"

#include "game/ConsoleRunner.h"
#include "game/OptionError.h"
#include "platform/CommandLineSplit.h"
#include "platform/System.h"
#include "shell/ErrorReporter.h"
#include "platform/FolderTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Enough of the game's first output to find the JVM's refusal, which comes before anything else.
constexpr qsizetype kKeptOutput = 64 * 1024;

}  // namespace

GameTask::GameTask(GameStart start, TMDos& runner, ErrorReporter& reporter, QObject* parent)
    : Task(parent), m_start(std::move(start)), m_runner(runner), m_reporter(reporter) {}

QString GameTask::skinsErrorText() {
    return QStringLiteral("Не удалось произвести обновление системы.<br />Код ошибки : 6415");
}

void GameTask::executeTask() {
    const TMinecraftServer& b = m_start.build;
    const game::LaunchInputs& in = m_start.inputs;
    if (b.isAsset && !filesync::DeleteFolderTree(in.AssetsPath + QStringLiteral("/skins"), in.AppData)) {
        emitFailed(skinsErrorText());
        return;
    }
    if (const QString field = game::launchFieldProblem(b, in); !field.isEmpty()) {
        // The message is markup, so the build's name is escaped; field is one of the fixed names
        // launchFieldProblem returns and needs no escaping.
        emitFailed(QStringLiteral("Сборку «%1» нельзя запустить:<br />значение «%2» разорвало бы командную строку "
                                  "Java<br />(в нём кавычка или пробел).")
                       .arg(b.Name.toHtmlEscaped(), field));
        return;
    }
    // Kept in a member because childFinished splits the same string again to look for the refused
    // option.
    m_params = game::BuildLaunchParams(b, in);
    const QString R = game::buildFolder(in.AppData, b);
    const QString G = game::gameFolder(in.AppData, b);
    // The game finds its data through it; the launcher never puts the old value back.
    TMDos::SetEnvVarValue(QStringLiteral("APPDATA"), platform::nativePath(R));
    m_program = game::javaProgram(in.AppData, m_start.is64Bit, b);
    // A log that cannot be written is reported, but the start goes on.
    if (m_start.consoleDebug) {
        const QString sep = QStringLiteral("\n\r");
        if (const platform::Status logged =
                m_reporter.SaveConsoleLog(R + sep + m_program + sep + m_params + sep + G, m_start.logName);
            !logged)
            m_reporter.logError(logged.error());
    }
    connect(&m_runner, &TMDos::output, this,
            [this](int child, const QString& text, bool) { childOutput(child, text); });
    connect(&m_runner, &TMDos::finished, this, &GameTask::childFinished);
    connect(&m_runner, &TMDos::startFailed, this, &GameTask::childStartFailed);
    // Started before the child, so the time measured in childFinished includes the start itself.
    m_clock.start();
    m_child = m_runner.cmd(m_program, m_params, G, nullptr, true);
}

void GameTask::childOutput(int child, const QString& text) {
    // Keeps the beginning and drops the rest: with 65000 characters held, a chunk of 1000 adds
    // only its first 536.
    if (child == m_child && m_output.size() < kKeptOutput)
        m_output += text.left(kKeptOutput - m_output.size());
}

void GameTask::childFinished(int child, quint32 exitValue) {
    if (child != m_child)
        return;
    // Set before either signal goes out, so a receiver can tell a game that ran and was refused
    // from one that never started.
    m_ran = true;
    m_exitValue = exitValue;
    // Past this limit the task succeeds whatever the exit value is; a non-zero value alone is no
    // failure even for a quick end.
    if (m_clock.elapsed() < game::kQuickEndSeconds * 1000) {
        const auto refused =
            game::unrecognizedOptionError(m_output, platform::splitCommandLine(m_params), m_start.inputs.AppKeys);
        if (refused) {
            emitFailed(*refused);
            return;
        }
    }
    emitSucceeded();
}

void GameTask::childStartFailed(int child, const QString& reason) {
    if (child != m_child)
        return;
    emitFailed(QStringLiteral("Не удалось запустить игру:<br />%1<br />%2")
                   .arg(m_program.toHtmlEscaped(), reason.toHtmlEscaped()));
}
