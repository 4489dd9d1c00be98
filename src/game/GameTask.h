#pragma once

#include "config/MinecraftServer.h"
#include "game/LaunchParams.h"
#include "shell/Task.h"

#include <QElapsedTimer>
#include <QString>

class ErrorReporter;
class TMDos;

// What one start of the game needs, fixed when "OK" is pressed.
struct GameStart {
    TMinecraftServer build;
    game::LaunchInputs inputs;
    bool is64Bit = true;
    bool consoleDebug = false;  // writes the start's paths and parameters to the build's console log
    QString logName;            // the build's console log: the build's name and ".log"
};

// The game from its start to its end, as one task: it clears the shared assets' skins when the
// build uses them, builds the parameter string, sets "APPDATA" to the build folder and starts the
// build's Java runtime in the game folder through the console runner. It succeeds when the game
// ends, and fails when the game cannot be started, or when it ends at once because Java refused
// one of its options. The reason is the system's text for the error page.
class GameTask final : public Task {
    Q_OBJECT
public:
    GameTask(GameStart start, TMDos& runner, ErrorReporter& reporter, QObject* parent = nullptr);

    // The child ran and ended, with this exit value.
    bool ran() const { return m_ran; }
    quint32 exitValue() const { return m_exitValue; }
    const QString& program() const { return m_program; }
    const QString& params() const { return m_params; }

    static QString skinsErrorText();

protected:
    void executeTask() override;

private:
    void childOutput(int child, const QString& text);
    void childFinished(int child, quint32 exitValue);
    void childStartFailed(int child, const QString& reason);

    GameStart m_start;
    TMDos& m_runner;
    ErrorReporter& m_reporter;
    QString m_program;
    QString m_params;
    int m_child = 0;
    bool m_ran = false;
    quint32 m_exitValue = 0;
    QString m_output;  // the start of what the game printed, for the option check
    QElapsedTimer m_clock;
};
