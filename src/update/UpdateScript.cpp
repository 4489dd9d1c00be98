#include "update/UpdateScript.h"

#include "platform/AnsiCodec.h"

namespace update {

bool isZipAddress(const QString& address) {
    return address.endsWith(QLatin1String(".zip"), Qt::CaseSensitive);
}

QString shellQuote(const QString& word) {
    return u'\'' + QString(word).replace(u'\'', QLatin1String("'\\''")) + u'\'';
}

QString batchQuote(const QString& name) {
    return u'"' + QString(name).replace(u'%', QLatin1String("%%")) + u'"';
}

QStringList updateBatLines(const QString& appName, const QString& appPath, bool zip) {
    const QString exe = appName + QStringLiteral(".exe");
    QStringList lines = {
        QStringLiteral("goto :foo2"),
        QStringLiteral(":foo"),
        QStringLiteral("sleep 1"),
        QStringLiteral(":foo2"),
        QStringLiteral("del /F /Q ") + batchQuote(exe),
        QStringLiteral("if exist ") + batchQuote(exe) + QStringLiteral(" goto :foo"),
    };
    if (!zip) {
        lines << QStringLiteral("ren ") + batchQuote(appName + QStringLiteral(".new")) + u' ' + batchQuote(exe);
    } else {
        lines << QStringLiteral("del ") + batchQuote(appPath + u'\\' + appName + QStringLiteral(".new"))
              << QStringLiteral("copy ") + batchQuote(appPath + appName + u'\\' + exe) + u' ' + batchQuote(exe)
              << QStringLiteral("del ") + batchQuote(appPath + appName + u'\\' + exe);
    }
    // start's first quoted word is a window title; the empty one keeps the name a program.
    lines << QStringLiteral("start \"\" ") + batchQuote(exe) << QStringLiteral("del /F /Q update.bat");
    return lines;
}

QByteArray updateBatBytes(const QStringList& lines) {
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return platform::toAnsi(text);
}

QString updateShText(const ShellScript& s) {
    QStringList lines = {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("# Written by the launcher's self-update; deletes itself when done."),
        // The executable can be replaced once the launcher that runs it has ended.
        QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done").arg(s.waitPid),
    };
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
    lines << start + QStringLiteral(" </dev/null >/dev/null 2>&1 &") << QStringLiteral("rm -f ") + shellQuote(s.script);
    return lines.join(u'\n') + u'\n';
}

}  // namespace update
