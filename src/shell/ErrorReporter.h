#pragma once

#include "platform/Result.h"
#include "shell/ConsoleLog.h"

#include <QObject>
#include <QString>
#include <QStringList>

// The one place an error goes to be seen. Every subsystem takes it by reference and reports
// through it; none knows which front end shows the text. A shown error is written to "errors.log"
// first, then handed to the front end as the system's own text (HTML, lines broken with "<br />"),
// which the window puts on its error page and the headless front end prints as plain text.
class ErrorReporter final : public QObject, public platform::Problems {
    Q_OBJECT
public:
    explicit ErrorReporter(const QString& appPath, QObject* parent = nullptr);

    // Shows `text` and appends it to "errors.log". The text stays shown even when the log cannot
    // be written.
    void ShowError(const QString& text);
    // Shows `shown` while "errors.log" receives `logged`: the connection error's page adds advice
    // that the log has no use for.
    void ShowError(const QString& shown, const QString& logged);
    // Files and folders of the launcher that could not be read, written or created, one reason
    // each, shown as one error.
    void ShowFileErrors(const QStringList& problems);
    // "errors.log" only: what the player need not see, but an operator may ask about.
    void logError(const QString& text);

    // The settings are read before any front end listens: their file problems are held here and
    // shown as one error by showHeldFileProblems(), which the start calls once a front end is there.
    void fileProblem(const QString& reason) override;
    void notice(const QString& text) override { logError(text); }
    void showHeldFileProblems();

    platform::Status SaveConsoleLog(const QString& msg, const QString& filename);
    const ConsoleLog& log() const { return m_log; }

Q_SIGNALS:
    void errorShown(const QString& text);

private:
    ConsoleLog m_log;
    QStringList m_heldFileProblems;
};
