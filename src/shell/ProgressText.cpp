/*
 * Turns byte counts, rates, times and a task's progress into short texts. Most of the small
 * formatters return an empty string when there is nothing to tell, and the functions that join
 * pieces test for that, so no stray separator appears. FormatSize ends with a blank, which callers
 * trim before other text follows.
 */
#include "shell/ProgressText.h"

#include "shell/Task.h"

#include <QStringList>

// Each unit takes its whole part and passes on the remainder: 5499904 bytes are 5 megabytes and
// 257024 bytes, which give 251 kilobytes. A rest below 1024 is dropped, so 1023 gives "0КБ ".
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
    // The negated test also catches NaN, which "<= 0" would let through to the integer conversion.
    if (!(bytesPerSecond > 0))
        return {};
    return FormatSize(quint64(bytesPerSecond)) + QStringLiteral("/с");
}

// 3727 seconds give h 1, m 62 % 60 = 2 and s 7, so "1:02:07". Minutes are padded only when hours
// precede them.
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

namespace {

QString bar(qint64 done, qint64 total, int width) {
    // Multiplying first keeps the fraction that integer division would lose: 50 of 200 in 20 cells
    // is 1000 / 200 = 5. The bounds keep the count of dots from going negative when done exceeds
    // total.
    const int filled = total > 0 ? int(qBound<qint64>(0, done * width / total, qint64(width))) : 0;
    return u'[' + QString(filled, u'#') + QString(width - filled, u'.') + u']';
}

}  // namespace

QString copiesText(const TaskProgress& p) {
    if (p.copiedFiles <= 0)
        return {};
    return QStringLiteral("файлы %1, %2").arg(p.copiedFiles).arg(FormatSize(quint64(p.copiedBytes)).trimmed());
}

QString patchesText(const TaskProgress& p) {
    if (p.patchedFiles <= 0)
        return {};
    return QStringLiteral("файлы %1, из старых версий %2")
        .arg(p.patchedFiles)
        .arg(FormatSize(quint64(p.reusedBytes)).trimmed());
}

QString fromHeldText(const TaskProgress& p) {
    QStringList pieces;
    if (const QString copies = copiesText(p); !copies.isEmpty())
        pieces << QStringLiteral("из копий: ") + copies;
    if (const QString patches = patchesText(p); !patches.isEmpty())
        pieces << QStringLiteral("по блокам: ") + patches;
    return pieces.join(QStringLiteral("; "));
}

QString progressLine(const TaskProgress& p, int barWidth) {
    QStringList pieces;
    if (!p.action.trimmed().isEmpty())
        pieces << p.action.trimmed();
    if (p.itemCount > 0)
        pieces << QStringLiteral("файлы %1/%2").arg(p.itemsDone).arg(p.itemCount);
    if (p.bytesTotal > 0)
        pieces << QStringLiteral("%1 / %2").arg(FormatSize(quint64(p.bytesDone)).trimmed(),
                                                FormatSize(quint64(p.bytesTotal)).trimmed());
    // The parentheses set off what came from held files from the byte count before it.
    if (const QString held = fromHeldText(p); !held.isEmpty())
        pieces << QStringLiteral("(%1)").arg(held);
    if (const QString rate = rateText(p.bytesPerSecond); !rate.isEmpty())
        pieces << rate;
    if (const QString left = durationText(p.secondsLeft); !left.isEmpty())
        pieces << QStringLiteral("осталось ") + left;
    // Without a total there is no share to draw, so the bar appears under the same condition as
    // the byte count.
    if (p.bytesTotal > 0)
        pieces << bar(p.bytesDone, p.bytesTotal, barWidth);
    if (!p.archive.isEmpty())
        pieces << QStringLiteral("распаковка %1 %2/%3").arg(p.archive).arg(p.entryNumber).arg(p.entryCount);
    else if (!p.item.isEmpty())
        pieces << p.item;
    return pieces.join(u' ');
}
