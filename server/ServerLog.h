#pragma once

#include "platform/Result.h"

#include <QFile>
#include <QObject>
#include <QString>

// The operator's log: one line per event (who connected, who logged in, why a login failed,
// what was refused), with the local time, on standard error and optionally in a file. Texts from
// peers are made safe for one line first; no password ever reaches it.
namespace server {

class ServerLog final : public QObject {
    Q_OBJECT
public:
    explicit ServerLog(QObject* parent = nullptr);

    // Also appends every line to `path`; the failure is "path: reason".
    platform::Status openFile(const QString& path);
    void setEcho(bool toStandardError) { m_echo = toStandardError; }

    void write(const QString& text);

    // A peer's text for a log line: control characters and anything outside printable 7-bit text
    // become '?', and it is cut at `max` characters.
    static QString peerText(const QString& text, int max = 64);

Q_SIGNALS:
    void line(const QString& text);

private:
    QFile m_file;
    bool m_echo = true;
};

}  // namespace server
