/*
 * Builds the local news page as text and encodes it in the ANSI code page. newsPageLines() puts
 * the head line before the items' lines, and newsPageBytes() joins the lines, replacing characters
 * that representable() rejects with references before the text reaches toAnsi(). newsPagePath()
 * works out separately where the file goes.
 */
#include "news/NewsPage.h"

#include "platform/AnsiCodec.h"

#include <QHash>

namespace news {
namespace {

const QChar kTab = u'\t';

// Whether the ANSI code page holds the code point; asked once per character.
bool representable(char32_t codePoint) {
    // Shared between calls without a lock, so calls must not overlap on different threads.
    static QHash<quint64, bool> known;
    if (codePoint < 0x80)
        return true;
    // The code page fills the upper 32 bits, so answers for 1251 and 1252 do not mix.
    const quint64 key = (quint64(platform::ansiCodePage()) << 32) | codePoint;
    const auto it = known.constFind(key);
    if (it != known.constEnd())
        return *it;
    const QString one = QString::fromUcs4(&codePoint, 1);
    // A lost character comes back as '?' and differs. In 1251 the euro sign becomes byte 0x88 and
    // returns unchanged.
    const bool ok = platform::fromAnsi(platform::toAnsi(one)) == one;
    known.insert(key, ok);
    return ok;
}

}  // namespace

QString newsHeadLine(const QString& skinPath) {
    // skinPath is joined directly to fon.jpg, so it must end with a separator.
    return QStringLiteral("<html><head><style type=\"text/css\">body#shadow { line-height: 1.5em;") + kTab +
           QStringLiteral("background-image:url(") + skinPath + QStringLiteral("fon.jpg);") + kTab +
           QStringLiteral("background-repeat:no-repeat;") + kTab + QStringLiteral("background-attachment:fixed;") +
           kTab + QStringLiteral("background-position:0px 0px;") + kTab +
           QStringLiteral("background-size: 100% 100%; }</style></head><body id=\"shadow\">");
}

QStringList newsPageLines(const QString& skinPath, const QList<NewsItem>& items) {
    QStringList lines{newsHeadLine(skinPath)};
    for (const NewsItem& i : items) {
        lines << QStringLiteral("<br /><FONT color=\"#0000A0\" size=\"14\"><B>") + i.title +
                     QStringLiteral("</B></FONT>")
              << QStringLiteral("<br /><a href=\"") + i.link + QStringLiteral("\" target=\"_blank\">") + i.link +
                     QStringLiteral("</a>")
              << QStringLiteral("<br />") + i.author + QStringLiteral("<br />")
              << QStringLiteral("<br />") + i.description
              << QStringLiteral("<br /><a href=\"") + i.link + QStringLiteral("\" target=\"_blank\">Подробнее</a>")
              << QStringLiteral("<br /><hr><br />");
    }
    return lines;
}

QByteArray newsPageBytes(const QStringList& lines) {
    QString text;
    for (const QString& line : lines) {
        // Code points, not UTF-16 units: U+1F600 is a surrogate pair but yields the single
        // reference &#128512;.
        for (const uint c : line.toUcs4()) {
            if (representable(char32_t(c)))
                text += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
            else
                text += QStringLiteral("&#%1;").arg(c);
        }
        text += QStringLiteral("\r\n");
    }
    return platform::toAnsi(text);
}

QString newsPagePath(const QString& appData) {
    QString path = appData + QStringLiteral("\\news.html");
    path.replace(QStringLiteral("\\\\"), QStringLiteral("/"));
    path.replace(u'\\', u'/');
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    return path;
}

}  // namespace news
