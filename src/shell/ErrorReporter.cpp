/*
 * Sends errors to the log and then to the front end. Both public ways to show an error end in the
 * two-argument ShowError, which logs before it emits errorShown. A signal with no listener is
 * lost, which is why early file problems wait in a list.
 */
#include "shell/ErrorReporter.h"

#include <utility>

namespace {
const QString kErrorsLog = QStringLiteral("errors.log");
}

ErrorReporter::ErrorReporter(const QString& appPath, QObject* parent) : QObject(parent), m_log(appPath) {}

void ErrorReporter::ShowError(const QString& text) {
    ShowError(text, text);
}

void ErrorReporter::ShowError(const QString& shown, const QString& logged) {
    logError(logged);
    Q_EMIT errorShown(shown);
}

// The reasons are plain text, so each is escaped before the "<br />" breaks join them as HTML.
void ErrorReporter::ShowFileErrors(const QStringList& problems) {
    if (problems.isEmpty())
        return;
    QStringList lines;
    for (const QString& p : problems)
        lines << p.toHtmlEscaped();
    ShowError(QStringLiteral("Ошибка файлов лаунчера:<br />") + lines.join(QStringLiteral("<br />")));
}

void ErrorReporter::logError(const QString& text) {
    // A log that cannot be written must not hide the error itself; the front end still shows it.
    (void)m_log.SaveConsoleLog(ConsoleLog::oneLine(text), kErrorsLog);
}

void ErrorReporter::fileProblem(const QString& reason) {
    m_heldFileProblems << reason;
}

void ErrorReporter::showHeldFileProblems() {
    // The exchange empties the list before anything is shown, so a second call shows nothing.
    ShowFileErrors(std::exchange(m_heldFileProblems, {}));
}

platform::Status ErrorReporter::SaveConsoleLog(const QString& msg, const QString& filename) {
    return m_log.SaveConsoleLog(msg, filename);
}
