#pragma once

#include "news/Feed.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The local news page "news.html": a head line styled with the skin's background picture, then
// six lines per item. The item texts go in as they are, so HTML in a description is rendered.
namespace news {

QString newsHeadLine(const QString& skinPath);
QStringList newsPageLines(const QString& skinPath, const QList<NewsItem>& items);

// The file's bytes: every line ended by CR LF, in the ANSI code page, no byte order mark. A
// character the code page cannot hold is written as a numeric character reference, which the page
// renders as the character itself, instead of being lost to a question mark.
QByteArray newsPageBytes(const QStringList& lines);

// Where the page goes: AppData, a backslash and "news.html", then every pair of backslashes made a
// slash, every remaining backslash a slash, and every pair of slashes one slash.
QString newsPagePath(const QString& appData);

}  // namespace news
