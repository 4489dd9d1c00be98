/*
 * Checks the current state before each change and stores the new one before any signal goes out,
 * so a slot that calls back in already sees it.
 */
#include "shell/Task.h"

void Task::start() {
    if (m_state != State::Idle)
        return;
    m_state = State::Running;
    Q_EMIT started();
    // Already Running here, so work that finishes inside this call is accepted.
    executeTask();
}

void Task::setProgress(const TaskProgress& progress) {
    if (m_state != State::Running || progress == m_progress)
        return;
    m_progress = progress;
    Q_EMIT progressChanged(m_progress);
}

void Task::emitSucceeded() {
    if (m_state != State::Running)
        return;
    m_state = State::Succeeded;
    Q_EMIT succeeded();
    Q_EMIT finished();
}

void Task::emitFailed(const QString& reason) {
    if (m_state != State::Running)
        return;
    m_state = State::Failed;
    m_failReason = reason;
    Q_EMIT failed(reason);
    Q_EMIT finished();
}
