/*
 * Cuts and joins command text and converts single fields. A number or Boolean that does not parse
 * comes back as an empty optional, so callers can tell it from 0 or false.
 */
#include "wire/Commands.h"

#include <QByteArray>

namespace commands {

QStringList SplitFields(const QString& separator, const QString& text) {
    QStringList pieces;
    if (text.isEmpty())
        return pieces;
    // An empty separator would match at the same position again and again, and the loop below
    // would not end.
    if (separator.isEmpty()) {
        pieces.append(text);
        return pieces;
    }
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(separator, from, Qt::CaseSensitive);
        if (at < 0)
            break;
        pieces.append(text.mid(from, at - from));
        from = at + separator.size();
    }
    // With separator ";", "a;;b;" gives "a", "" and "b": an empty piece is dropped at the end
    // only.
    if (from < text.size())
        pieces.append(text.mid(from));
    return pieces;
}

QString join(const QString& name, const QStringList& fields) {
    QString text = name;
    for (const QString& f : fields)
        text += kFieldSep + f;
    return text;
}

std::optional<int> parseInt(const QString& text) {
    bool ok = false;
    // A value outside the range of int also clears ok.
    const int v = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

std::optional<bool> parseBool(const QString& text) {
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    // So "-1" is true and "yes" gives no value.
    const auto n = parseInt(text);
    if (!n)
        return std::nullopt;
    return *n != 0;
}

QString fromBase64Utf8(const QString& text) {
    return QString::fromUtf8(QByteArray::fromBase64(text.toLatin1()));
}

}  // namespace commands
