#include "shell/ProgressText.h"

QString FormatSize(quint64 bytes) {
    constexpr quint64 kG = 1073741824;
    constexpr quint64 kM = 1048576;
    QString text;
    if (bytes >= kG) {
        const quint64 g = bytes / kG;
        text += QString::number(g) + QStringLiteral("ГБ ");
        bytes -= g * kG;
    }
    if (bytes >= kM) {
        const quint64 m = bytes / kM;
        text += QString::number(m) + QStringLiteral("МБ ");
        bytes -= m * kM;
    }
    text += QString::number(bytes / 1024) + QStringLiteral("КБ ");
    return text;
}

QString rateText(double bytesPerSecond) {
    if (!(bytesPerSecond > 0))
        return {};
    return FormatSize(quint64(bytesPerSecond)) + QStringLiteral("/с");
}

QString durationText(qint64 seconds) {
    if (seconds < 0)
        return {};
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar(u'0')).arg(s, 2, 10, QChar(u'0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar(u'0'));
}
