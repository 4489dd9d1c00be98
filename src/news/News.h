#pragma once

#include "net/TransferEngine.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

// What the news page reads of the settings, handed over by their owner.
struct NewsSettings {
    QString AppData;   // the data folder, where the local page is written
    QString NewsType;  // "rss": the feed's page; anything else: the page NewsLink itself
    QString NewsLink;
    QString RssLink;
    QString SkinPath;  // the web skin folder the local page's pictures come from
};

// The news page's subsystem. With the setting NewsType "rss" it fetches the feed RssLink, turns
// its items into the local page "news.html" in the data folder and offers that file; with any other
// NewsType it fetches the page NewsLink itself. The fetch never holds up the window: it runs on
// the event loop, ends after a time-out and refuses a body past a size bound. A fetch or a feed
// that fails keeps the page shown before (also one written by an earlier run) and says why in
// notice(), for the page area to show.
class News final : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 20000;
    static constexpr qint64 kDefaultMaxBytes = 4 * 1024 * 1024;

    News(NewsSettings settings, net::TransferEngine& network, QObject* parent = nullptr);
    ~News() override;

    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }

    // The refresh ("Обновить", and the window's creation): the feed's page when NewsType is exactly
    // "rss", otherwise the page NewsLink. A refresh while a fetch runs starts over.
    void refresh();
    // Fetches the feed and, once it has been read, writes the page and offers it.
    void BuildNewsPage();

    // What the page area shows: the local page (rss), or the HTML of NewsLink with its address as
    // the base of relative links. Both empty until a page has been had.
    const QString& pagePath() const { return m_pagePath; }
    const QString& html() const { return m_html; }
    const QUrl& baseUrl() const { return m_baseUrl; }
    // Why the last refresh kept the previous page; empty after a refresh that worked.
    const QString& notice() const { return m_notice; }
    bool loading() const { return m_transfer != 0; }
    // Counts the pages had so far, so a viewer redraws only when a new one has come.
    int pageSerial() const { return m_pageSerial; }

Q_SIGNALS:
    // Something the page area shows has changed: the page, the notice or the loading state.
    void changed();

private:
    void fetch(const QUrl& address, bool feed);
    void fetched(const QByteArray& body, const QString& contentType, bool feed);
    void failed(const QString& reason);
    void stop();
    platform::Status writePage(const QByteArray& document);

    const NewsSettings m_settings;
    net::TransferEngine& m_network;
    net::TransferEngine::Id m_transfer = 0;  // the fetch running, 0 when none
    QTimer m_deadline;
    int m_timeoutMs = kDefaultTimeoutMs;
    qint64 m_maxBytes = kDefaultMaxBytes;
    QString m_pagePath;
    QString m_html;
    QUrl m_baseUrl;
    QString m_notice;
    int m_pageSerial = 0;
};
