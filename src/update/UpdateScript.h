#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The swap script the self-update leaves behind on Linux: it waits until the running launcher is
// gone, puts the new executable in its place, starts it and deletes itself. Every name in it is quoted, so a
// folder with blanks or shell characters cannot change what the script does.
namespace update {

// Whether the address names a zip archive: its last four characters are exactly ".zip".
bool isZipAddress(const QString& address);

// What the Linux script works on; every path absolute.
struct ShellScript {
    qint64 waitPid = 0;     // the launcher's process, which must be gone first
    QString executable;     // the running executable's real path, replaced
    QString download;       // executable + ".new": the verified file (or the archive)
    QString unpacked;       // zip: the executable unpacked into the data folder; empty otherwise
    QString script;         // the script's own path, deleted at the end
    QStringList arguments;  // the launcher's arguments, given to the new one
};
// "update.sh", run detached by /bin/sh. (Windows needs no script: the update renames the running
// executable aside and starts the new one itself, platform/System.h.)
QString updateShText(const ShellScript& s);

// A word for /bin/sh: single quotes, a quote inside written as '\''.
QString shellQuote(const QString& word);

}  // namespace update
