#pragma once

#include "platform/AnsiCodec.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <map>
#include <memory>

class QTimer;

// The console process runner: runs a child program with its standard input, output and error on
// pipes, hands everything the child prints to its owner as text in the UI thread, writes lines to
// the child's input and reports the child's end. Every start makes a new child; the most recent
// one is the one that lines go to and that Kill ends, while older ones keep reporting.
//
// Reading is event driven: a chunk is whatever the pipe held when the event loop came to it, so
// it may hold several lines or part of one; nothing splits it into lines. When output and error
// are both waiting, the output is delivered first. The console speaks UTF-8 (a character cut in
// two by a read is kept whole). A child that cannot be started is reported with the reason.
//
// There is no end-check timer and no "Close MSDOS" report: the process reports every child's end
// exactly once, with its exit value, so the case they covered (a reader that had finished while
// its end was never handled) cannot arise. A console child has no window, so `visible` has no
// effect.
class TMDos : public QObject {
    Q_OBJECT
public:
    explicit TMDos(QObject* parent = nullptr);
    // A child that still runs is ended, without reports: closing the launcher ends its game.
    ~TMDos() override;

    // Starts `CommandLine` (the program) with `Parametrs` (its whole command line, one string,
    // turned into arguments by the platform's rule) in the folder `workpath`. `component` and
    // `visible` are kept for the callers' sake; a console child has no window here. Returns at
    // once with the child's number; "Запуск приложения" has been delivered by then.
    int cmd(const QString& CommandLine,
            const QString& Parametrs,
            const QString& workpath,
            QObject* component = nullptr,
            bool visible = true);
    // Writes `str` and CR LF to the most recent child's input, in UTF-8. Nothing happens when no
    // child was started or it no longer runs. Never blocks: what the child does not read yet waits
    // in the runner.
    void SendConsoleMsg(const QString& str);
    // Ends the most recent child; its end is reported with exit value 0.
    void Kill();
    // Sets a variable in the launcher's own environment, which children started later inherit.
    // 0 on success, else the system's error number.
    static int SetEnvVarValue(const QString& VarName, const QString& VarValue);

    // Whether the most recent child runs.
    bool running() const;

    // The texts of the start and of the end, as the game's console log has always shown them.
    static QString startText();
    static QString endText(quint32 exitValue);
    // The exit value of an ended child: its exit status, or 128 plus the signal that ended it.
    static quint32 exitValue(int exitCode, QProcess::ExitStatus status);

Q_SIGNALS:
    // One chunk behind CR LF (or the start text), as the console log and the relay take it.
    void OnChangeLog(const QString& value);
    // The child has ended: the end text.
    void OnClose(const QString& value);

    // The same events with the child they belong to, for whoever follows one child.
    void output(int child, const QString& text, bool isError);
    void startFailed(int child, const QString& reason);
    void finished(int child, quint32 exitValue);

private:
    struct Child {
        QProcess* process = nullptr;
        platform::ConsoleDecoder out;
        platform::ConsoleDecoder err;
        bool drainQueued = false;
        bool killed = false;
    };

    void scheduleDrain(int id);
    void drain(int id, bool final);
    void deliver(int id, const QString& text, bool isError);
    void childFinished(int id, int exitCode, QProcess::ExitStatus status);
    void childError(int id, QProcess::ProcessError error);
    void forget(int id);

    std::map<int, std::unique_ptr<Child>> m_children;
    int m_latest = 0;
    int m_nextId = 1;
};

// The runner as the window places it: no behaviour of its own.
class CMDos final : public TMDos {
    Q_OBJECT
public:
    using TMDos::TMDos;
};
