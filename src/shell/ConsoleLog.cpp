#include "shell/ConsoleLog.h"

#include "platform/AnsiCodec.h"
#include "platform/Platform.h"

#include <QFile>
#include <QLocale>

ConsoleLog::ConsoleLog(QString appPath) : m_folder(std::move(appPath)) {
    if (!m_folder.endsWith(u'/'))
        m_folder += u'/';
    m_folder += QStringLiteral("log/");
}

QByteArray ConsoleLog::formatLine(const QDateTime& when, const QString& msg) {
    // The C locale spells the digits in ASCII; the shape is the one the original's Russian
    // short date and long time formats gave, without a time zone.
    const QString stamp = QLocale::c().toString(when.toLocalTime(), QStringLiteral("dd.MM.yyyy H:mm:ss"));
    QString text = msg;
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return platform::toAnsi(stamp + u' ' + text) + QByteArrayLiteral("\n\r");
}

QString ConsoleLog::safeFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const bool unsafe = c.unicode() < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' ||
                            c == u'"' || c == u'<' || c == u'>' || c == u'|' || c.unicode() == 0x7F;
        out += unsafe ? QChar(u'_') : c;
    }
    // "." and ".." would name folders, not files.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        out = QStringLiteral("_") + out;
    return out;
}

bool ConsoleLog::SaveConsoleLog(const QString& msg, const QString& filename, QString* error) const {
    QString reason;
    if (!platform::makePath(m_folder, &reason)) {
        if (error)
            *error = QStringLiteral("cannot create folder %1: %2").arg(m_folder, reason);
        return false;
    }
    QFile file(m_folder + safeFileName(filename));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    const QByteArray line = formatLine(QDateTime::currentDateTime(), msg);
    if (file.write(line) != line.size() || !file.flush()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}
