/*
 * Assembles the Linux swap script line by line as text; running it is left to the caller. Paths
 * and arguments go through shellQuote, so /bin/sh takes each as one word.
 */
#include "update/UpdateScript.h"

namespace update {

bool isZipAddress(const QString& address) {
    return address.endsWith(QLatin1String(".zip"), Qt::CaseSensitive);
}

QString shellQuote(const QString& word) {
    // The word it's becomes 'it'\''s', and an empty word becomes '', which still counts as an
    // argument.
    return u'\'' + QString(word).replace(u'\'', QLatin1String("'\\''")) + u'\'';
}

QString updateShText(const ShellScript& s) {
    QStringList lines = {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("# Written by the launcher's self-update; deletes itself when done."),
        // The executable can be replaced once the launcher that runs it has ended.
        QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done").arg(s.waitPid),
    };
    // With no unpacked file the download is itself the new executable; otherwise it is the
    // archive, removed so that its name can hold the copy.
    if (s.unpacked.isEmpty()) {
        lines << QStringLiteral("mv -f ") + shellQuote(s.download) + u' ' + shellQuote(s.executable);
    } else {
        // Copied beside the executable first, so the swap itself is one rename.
        lines << QStringLiteral("rm -f ") + shellQuote(s.download)
              << QStringLiteral("cp ") + shellQuote(s.unpacked) + u' ' + shellQuote(s.download)
              << QStringLiteral("chmod 755 ") + shellQuote(s.download)
              << QStringLiteral("mv -f ") + shellQuote(s.download) + u' ' + shellQuote(s.executable)
              << QStringLiteral("rm -f ") + shellQuote(s.unpacked);
    }
    QString start = shellQuote(s.executable);
    for (const QString& a : s.arguments)
        start += u' ' + shellQuote(a);
    // The trailing & lets the shell delete the script without waiting for the new launcher to end.
    lines << start + QStringLiteral(" </dev/null >/dev/null 2>&1 &") << QStringLiteral("rm -f ") + shellQuote(s.script);
    return lines.join(u'\n') + u'\n';
}

}  // namespace update
