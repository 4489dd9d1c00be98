#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A news feed as people publish it, read into the four texts per item the news page shows.
// RSS 2.0 (rss/channel/item) is read as the page was first built for; RSS 1.0 (RDF, whose items
// stand beside the channel) and Atom (feed/entry) are mapped onto the same four texts. The
// document's own XML declaration names its encoding (Windows-1251 feeds are common); a text that
// holds HTML is kept as HTML.
namespace news {

struct NewsItem {
    QString title;
    QString link;
    QString author;
    QString description;

    bool operator==(const NewsItem&) const = default;
};

// The items in document order. Fails, with the reader's reason, on a document that is not
// well-formed XML, names an encoding we cannot read, or is neither RSS nor Atom.
platform::Result<QList<NewsItem>> parseFeed(const QByteArray& document);

}  // namespace news
