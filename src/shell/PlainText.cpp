#include "shell/PlainText.h"

#include <QHash>

namespace {

const QHash<QString, char32_t>& namedEntities() {
    static const QHash<QString, char32_t> names = {
        {QStringLiteral("amp"), U'&'},   {QStringLiteral("lt"), U'<'},     {QStringLiteral("gt"), U'>'},
        {QStringLiteral("quot"), U'"'},  {QStringLiteral("apos"), U'\''},  {QStringLiteral("nbsp"), U' '},
        {QStringLiteral("laquo"), U'«'}, {QStringLiteral("raquo"), U'»'},  {QStringLiteral("mdash"), U'—'},
        {QStringLiteral("ndash"), U'–'}, {QStringLiteral("hellip"), U'…'}, {QStringLiteral("copy"), U'©'},
    };
    return names;
}

// The code point of the reference that starts at `text[i]` ('&'), and its length; 0 when the text
// there is not a reference we know (it is then kept as it stands).
std::pair<char32_t, qsizetype> reference(const QString& text, qsizetype i) {
    const qsizetype semi = text.indexOf(u';', i + 1);
    if (semi < 0 || semi - i > 12)
        return {0, 0};
    const QString body = text.mid(i + 1, semi - i - 1);
    if (body.startsWith(u'#')) {
        bool ok = false;
        const bool hex = body.size() > 1 && (body.at(1) == u'x' || body.at(1) == u'X');
        const uint code = hex ? body.mid(2).toUInt(&ok, 16) : body.mid(1).toUInt(&ok, 10);
        // Surrogates, NUL and values past Unicode are no characters; other C0 controls would let
        // outside text steer the terminal.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
            (code < 0x20 && code != '\t' && code != '\n'))
            return {0, 0};
        return {char32_t(code), semi - i + 1};
    }
    const auto it = namedEntities().constFind(body.toLower());
    if (it == namedEntities().cend())
        return {0, 0};
    return {it.value(), semi - i + 1};
}

bool breaksLine(const QString& tag) {
    // tag is the text between '<' and '>', lower case.
    QString name = tag;
    name.remove(u'/');
    name = name.section(u' ', 0, 0).trimmed();
    if (name == QLatin1String("br"))
        return true;
    return tag.startsWith(u'/') && (name == QLatin1String("p") || name == QLatin1String("div") ||
                                    name == QLatin1String("li") || name == QLatin1String("tr"));
}

}  // namespace

QString htmlToPlainText(const QString& html) {
    QString out;
    out.reserve(html.size());
    for (qsizetype i = 0; i < html.size();) {
        const QChar c = html.at(i);
        if (c == u'<') {
            const qsizetype close = html.indexOf(u'>', i + 1);
            if (close < 0) {
                out += html.mid(i);
                break;
            }
            if (breaksLine(html.mid(i + 1, close - i - 1).toLower()))
                out += u'\n';
            i = close + 1;
            continue;
        }
        if (c == u'&') {
            const auto [code, length] = reference(html, i);
            if (length > 0) {
                out += QString::fromUcs4(&code, 1);
                i += length;
                continue;
            }
        }
        // Control characters of the outside text other than line ends and tabs are dropped.
        if (c.unicode() >= 0x20 || c == u'\n' || c == u'\t')
            out += c;
        ++i;
    }
    while (out.endsWith(u'\n'))
        out.chop(1);
    return out;
}
