#include "game/ConsoleRunner.h"

#include "platform/CommandLineSplit.h"
#include "platform/Platform.h"

#include <cerrno>
#include <cstdlib>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

}  // namespace

TMDos::TMDos(QObject* parent) : QObject(parent) {}

TMDos::~TMDos() {
    for (auto& [id, child] : m_children) {
        QProcess* p = child->process;
        p->disconnect(this);
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(1000);
        }
    }
}

QString TMDos::startText() {
    return kCrLf + QStringLiteral("Запуск приложения") + kCrLf;
}

QString TMDos::endText(quint32 exitValue) {
    return kCrLf + QStringLiteral("Приложение завершило работу с кодом ") + QString::number(exitValue) + u'.' + kCrLf;
}

quint32 TMDos::exitValue(int exitCode, QProcess::ExitStatus status) {
    // A child ended by a signal reports it the way a shell does, so that a crash is never
    // mistaken for an ordinary exit status.
    return status == QProcess::CrashExit ? 128u + quint32(exitCode) : quint32(exitCode);
}

int TMDos::cmd(const QString& CommandLine, const QString& Parametrs, const QString& workpath, QObject*, bool) {
    const int id = m_nextId++;
    auto child = std::make_unique<Child>();
    auto* p = new QProcess(this);
    child->process = p;
    p->setProgram(CommandLine);
    p->setArguments(platform::splitCommandLine(Parametrs));
    p->setWorkingDirectory(workpath);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    connect(p, &QProcess::readyReadStandardOutput, this, [this, id] { scheduleDrain(id); });
    connect(p, &QProcess::readyReadStandardError, this, [this, id] { scheduleDrain(id); });
    connect(p, &QProcess::finished, this,
            [this, id](int exitCode, QProcess::ExitStatus status) { childFinished(id, exitCode, status); });
    connect(p, &QProcess::errorOccurred, this, [this, id](QProcess::ProcessError e) { childError(id, e); });
    m_children.emplace(id, std::move(child));
    m_latest = id;

    Q_EMIT OnChangeLog(startText());
    p->start(QIODevice::ReadWrite);
    return id;
}

void TMDos::scheduleDrain(int id) {
    // Both streams are read in one pass after the event loop has taken in whatever both pipes
    // held, so that output waiting beside error is delivered first.
    const auto it = m_children.find(id);
    if (it == m_children.end() || it->second->drainQueued)
        return;
    it->second->drainQueued = true;
    QMetaObject::invokeMethod(
        this, [this, id] { drain(id, false); }, Qt::QueuedConnection);
}

void TMDos::drain(int id, bool final) {
    const auto it = m_children.find(id);
    if (it == m_children.end())
        return;
    Child& c = *it->second;
    c.drainQueued = false;
    const QString out = c.out.decode(c.process->readAllStandardOutput(), final);
    const QString err = c.err.decode(c.process->readAllStandardError(), final);
    if (!out.isEmpty())
        deliver(id, out, false);
    if (!err.isEmpty())
        deliver(id, err, true);
}

void TMDos::deliver(int id, const QString& text, bool isError) {
    Q_EMIT output(id, text, isError);
    Q_EMIT OnChangeLog(kCrLf + text);
}

void TMDos::childFinished(int id, int exitCode, QProcess::ExitStatus status) {
    const auto it = m_children.find(id);
    if (it == m_children.end())
        return;
    drain(id, true);
    const quint32 value = it->second->killed ? 0u : exitValue(exitCode, status);
    forget(id);
    // The owner's end handling (the main page, the release of held files) comes before whoever
    // follows this one child learns how it ended.
    Q_EMIT OnClose(endText(value));
    Q_EMIT finished(id, value);
}

void TMDos::childError(int id, QProcess::ProcessError error) {
    const auto it = m_children.find(id);
    if (it == m_children.end() || error != QProcess::FailedToStart)
        return;
    const QString reason = it->second->process->errorString();
    forget(id);
    // Some failures are reported from inside the start itself: the caller learns the child's
    // number first.
    QMetaObject::invokeMethod(
        this, [this, id, reason] { Q_EMIT startFailed(id, reason); }, Qt::QueuedConnection);
}

void TMDos::forget(int id) {
    const auto it = m_children.find(id);
    if (it == m_children.end())
        return;
    it->second->process->disconnect(this);
    it->second->process->deleteLater();
    m_children.erase(it);
}

void TMDos::SendConsoleMsg(const QString& str) {
    const auto it = m_children.find(m_latest);
    // A child still starting takes the line once it runs.
    if (it == m_children.end() || it->second->process->state() == QProcess::NotRunning)
        return;
    it->second->process->write(platform::toConsole(str + kCrLf));
}

void TMDos::Kill() {
    const auto it = m_children.find(m_latest);
    if (it == m_children.end() || it->second->process->state() == QProcess::NotRunning)
        return;
    it->second->killed = true;
    it->second->process->kill();
}

int TMDos::SetEnvVarValue(const QString& VarName, const QString& VarValue) {
    return platform::setEnvironmentVariable(VarName, VarValue) ? 0 : EINVAL;
}

bool TMDos::running() const {
    const auto it = m_children.find(m_latest);
    return it != m_children.end() && it->second->process->state() != QProcess::NotRunning;
}
