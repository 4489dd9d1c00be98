#pragma once

#include "platform/Result.h"

#include <QDateTime>
#include <QString>

// Appends log lines to files in the folder "log" of AppPath: the local date and time as
// "dd.MM.yyyy H:mm:ss" whatever the machine's locale (operators' tools read these logs), one blank,
// the text, then LF CR (in that order), in the ANSI code page; flushed and closed after every line.
// The text may carry outside words (a build's name, a server's reply): its line breaks and other
// control characters are written as blanks, so it can never start a line of its own.
class ConsoleLog final {
public:
    explicit ConsoleLog(QString appPath);

    const QString& folder() const { return m_folder; }

    // Fails with the reason when the line could not be written.
    platform::Status SaveConsoleLog(const QString& msg, const QString& filename) const;

    // The bytes of one line; exposed so the format can be checked exactly.
    static QByteArray formatLine(const QDateTime& when, const QString& msg);

    // Outside text (a build name, a server's message) made one line: every control character,
    // line ends included, becomes a blank, so it cannot forge a line of a log that operators' tools
    // read line by line. The game's own console log keeps its breaks.
    static QString oneLine(QString text);

    // A build's display name made safe as a file name: every character that is unsafe in a
    // file name on any system we build for is replaced by '_'.
    static QString safeFileName(const QString& name);

private:
    QString m_folder;  // ends with '/'
};
