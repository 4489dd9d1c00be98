#pragma once

#include "platform/Result.h"

#include <QFile>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

// The operator's log: one line per event (who connected, who logged in, why a login failed,
// what was refused), with the local time, on standard error and optionally in a file. Texts from
// peers are made safe for one line first; no password ever reaches it. Lines that a peer can cause
// are limited, so that a flood of connections or logins is not also a flood of log lines.
namespace server {

class ServerLog final : public QObject {
    Q_OBJECT
public:
    explicit ServerLog(QObject* parent = nullptr);
    ~ServerLog() override;

    // Lines a peer can cause, in all, per second; the rest are left out and counted by kind.
    static constexpr int kLimitedLinesPerSecond = 20;

    // Also appends every line to `path`; the failure is "path: reason".
    platform::Status openFile(const QString& path);
    void setEcho(bool toStandardError) { m_echo = toStandardError; }

    void write(const QString& text);
    // A line that a peer can cause: written while this second's share lasts, otherwise counted
    // under `kind` (a plural noun: "refused logins"). One summary line a second says how many of
    // each kind were left out.
    void writeLimited(const QString& kind, const QString& text);

    // A peer's text for a log line: control characters and anything outside printable 7-bit text
    // become '?', and it is cut at `max` characters.
    static QString peerText(const QString& text, int max = 64);

Q_SIGNALS:
    void line(const QString& text);

private:
    void summarise();

    QFile m_file;
    bool m_echo = true;
    qint64 m_second = 0;
    int m_linesThisSecond = 0;
    QMap<QString, qint64> m_leftOut;
    QTimer m_summaryTimer;
};

}  // namespace server
