#pragma once

#include "platform/Result.h"

#include <QDateTime>
#include <QString>

// Appends log lines to files in the folder "log" of AppPath: local date, time, one blank, the text,
// then LF CR (in that order), in the ANSI code page; flushed and closed after every line.
class ConsoleLog final {
public:
    explicit ConsoleLog(QString appPath);

    const QString& folder() const { return m_folder; }

    // Fails with the reason when the line could not be written.
    platform::Status SaveConsoleLog(const QString& msg, const QString& filename) const;

    // The bytes of one line; exposed so the format can be checked exactly.
    static QByteArray formatLine(const QDateTime& when, const QString& msg);

    // A build's display name made safe as a file name: every character that is unsafe in a
    // file name on any system we build for is replaced by '_'.
    static QString safeFileName(const QString& name);

private:
    QString m_folder;  // ends with '/'
};
