/*
 * Builds log lines and appends them to files, opening the file anew for each line. SaveConsoleLog
 * creates the folder, cleans the file name, stamps the text with the current time and returns a
 * failure as a Status with its reason. It does not strip line breaks from the text, so a caller
 * logging outside text passes it through oneLine first.
 */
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
    return platform::toAnsi(stamp + u' ' + msg) + QByteArrayLiteral("\n\r");
}

QString ConsoleLog::oneLine(QString text) {
    for (QChar& c : text) {
        // Other_Control covers CR, LF and tab, but the two Unicode separators have categories of
        // their own and must be named. Each character is replaced singly, so CR LF becomes two
        // blanks.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

// Different names can end up the same: "a:b" and "a?b" both give "a_b". An empty name gives "_".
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

platform::Status ConsoleLog::SaveConsoleLog(const QString& msg, const QString& filename) const {
    if (const platform::Status made = platform::makePath(m_folder); !made)
        return platform::fail(QStringLiteral("Не удалось создать папку %1: %2").arg(m_folder, made.error()));
    QFile file(m_folder + safeFileName(filename));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return platform::fail(
            QStringLiteral("%1: %2").arg(file.fileName(), platform::systemErrorText(file.errorString())));
    const QByteArray line = formatLine(QDateTime::currentDateTime(), msg);
    // QFile buffers writes, so a full disk may show only at the flush; both results are checked.
    if (file.write(line) != line.size() || !file.flush())
        return platform::fail(
            QStringLiteral("%1: %2").arg(file.fileName(), platform::systemErrorText(file.errorString())));
    return {};
}
