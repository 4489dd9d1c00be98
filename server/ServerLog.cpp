/*
 * Stamps each line with the local time, writes it to standard error and an open file, and emits it
 * as a signal. write() has no limit; writeLimited() passes on a fixed number of lines a clock
 * second and counts the rest, which summarise() reports when the timer fires or the log is
 * destroyed.
 */
#include "server/ServerLog.h"

#include <QDateTime>

#include <cstdio>

namespace server {

ServerLog::ServerLog(QObject* parent) : QObject(parent) {
    m_summaryTimer.setSingleShot(true);
    m_summaryTimer.setInterval(1000);
    connect(&m_summaryTimer, &QTimer::timeout, this, &ServerLog::summarise);
}

ServerLog::~ServerLog() {
    summarise();
}

platform::Status ServerLog::openFile(const QString& path) {
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return platform::fail(path + QStringLiteral(": ") + m_file.errorString());
    return {};
}

void ServerLog::write(const QString& text) {
    const QString stamped =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QLatin1Char(' ') + text;
    const QByteArray bytes = stamped.toUtf8() + '\n';
    if (m_echo) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    if (m_file.isOpen()) {
        m_file.write(bytes);
        m_file.flush();
    }
    // Listeners get the text without the time stamp.
    emit line(text);
}

void ServerLog::writeLimited(const QString& kind, const QString& text) {
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != m_second) {
        m_second = second;
        m_linesThisSecond = 0;
    }
    // The share is common to all kinds: of 25 lines in one second, 20 are written and 5 counted.
    if (++m_linesThisSecond <= kLimitedLinesPerSecond) {
        write(text);
        return;
    }
    ++m_leftOut[kind];
    // An active timer is not restarted, or a steady flood would put the summary off without end.
    if (!m_summaryTimer.isActive())
        m_summaryTimer.start();
}

void ServerLog::summarise() {
    if (m_leftOut.isEmpty())
        return;
    qint64 all = 0;
    QStringList parts;
    for (auto it = m_leftOut.cbegin(); it != m_leftOut.cend(); ++it) {
        all += it.value();
        parts.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    }
    // Cleared before write(), whose signal may lead a listener to log again; what that leaves out
    // belongs to the next summary.
    m_leftOut.clear();
    write(QStringLiteral("left out %1 lines past %2 a second: %3")
              .arg(all)
              .arg(kLimitedLinesPerSecond)
              .arg(parts.join(QStringLiteral(", "))));
}

QString ServerLog::peerText(const QString& text, int max) {
    // Cut first, marked last: 70 characters with a `max` of 64 give 67, dots included.
    QString out = text.left(max);
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            c = QLatin1Char('?');
    }
    if (text.size() > max)
        out += QStringLiteral("...");
    return out;
}

}  // namespace server
