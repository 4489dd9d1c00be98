/*
 * Fetches a web page or a news feed and publishes the outcome as state announced by changed(). A
 * request passes from refresh() to fetch(), which replaces a running transfer and starts a
 * deadline beside the new one. A finished body goes to fetched(), which keeps decoded HTML or lets
 * writePage() turn a feed into a local file. Failures change the notice but leave the page and its
 * serial alone. A nonzero m_transfer marks a running fetch.
 */
#include "news/News.h"

#include "news/Feed.h"
#include "news/NewsPage.h"
#include "platform/Platform.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

constexpr int kMaxRedirects = 5;

// The HTML of a page: its own declaration (byte order mark or meta charset) first, then the
// server's, then UTF-8.
QString decodeHtml(const QByteArray& body, const QString& contentType) {
    QStringDecoder decoder = QStringDecoder::decoderForHtml(body);
    if (!decoder.isValid()) {
        const qsizetype at = contentType.indexOf(QLatin1String("charset="), 0, Qt::CaseInsensitive);
        if (at >= 0) {
            // The 8 is the length of "charset=". From text/html; charset="windows-1251"; x=1 the
            // steps leave windows-1251.
            const QString name = contentType.mid(at + 8).section(u';', 0, 0).trimmed().remove(u'"');
            decoder = QStringDecoder(name.toLatin1().constData());
        }
    }
    // Also reached when the server names a charset the decoder does not know.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(body);
}

}  // namespace

News::News(NewsSettings settings, net::TransferEngine& network, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_network(network) {
    m_deadline.setSingleShot(true);
    // Rounds up to whole seconds: 1500 ms is reported as 2, 20000 ms as 20.
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { failed(QStringLiteral("сервер не ответил за %1 с").arg((m_timeoutMs + 999) / 1000)); });
    // The page of an earlier run is the previous page until a fetch brings a new one.
    const QString earlier = news::newsPagePath(m_settings.AppData);
    if (QFileInfo(earlier).isFile()) {
        m_pagePath = earlier;
        ++m_pageSerial;
    }
}

// The running transfer's listener captured this, so it is cancelled before the members go.
News::~News() {
    stop();
}

void News::refresh() {
    if (m_settings.NewsType == QLatin1String("rss")) {
        BuildNewsPage();
        return;
    }
    fetch(QUrl(m_settings.NewsLink), false);
}

void News::BuildNewsPage() {
    fetch(QUrl(m_settings.RssLink), true);
}

void News::fetch(const QUrl& address, bool feed) {
    // A transfer left running could finish later, clear the new one's id and deliver the old body.
    stop();
    // An empty setting is invalid, and an address without a scheme, such as example.org/rss, is
    // relative; neither reaches the network.
    if (!address.isValid() || address.isRelative()) {
        failed(QStringLiteral("неверный адрес «%1»").arg(address.toString()));
        return;
    }
    net::TransferRequest request;
    request.address = net::requestAddress(address.toString(QUrl::FullyEncoded));
    request.maxBytes = m_maxBytes;
    request.maxRedirects = kMaxRedirects;
    request.stallMs = m_timeoutMs + 1000;  // the deadline speaks first
    net::TransferEngine::Listener listener;
    listener.finished = [this, feed](const net::TransferOutcome& outcome) {
        // Cleared first, so that stop() does not cancel a transfer that has already ended and
        // loading() is false when changed() is emitted.
        m_transfer = 0;
        if (outcome.kind != net::TransferOutcome::Kind::Done) {
            failed(outcome.reason);
            return;
        }
        // With m_transfer already 0 this just halts the deadline, which would otherwise report a
        // failure later.
        stop();
        fetched(outcome.body, outcome.contentType, feed);
    };
    m_transfer = m_network.start(request, this, std::move(listener));
    // Bounds the whole fetch, since arriving bytes do not restart the timer.
    m_deadline.start(m_timeoutMs);
    Q_EMIT changed();
}

void News::fetched(const QByteArray& body, const QString& contentType, bool feed) {
    if (!feed) {
        m_html = decodeHtml(body, contentType);
        m_baseUrl = QUrl(m_settings.NewsLink);
        m_notice.clear();
        ++m_pageSerial;
        Q_EMIT changed();
        return;
    }
    if (const platform::Status written = writePage(body); !written) {
        m_notice = QStringLiteral("Не удалось обновить новости: ") + written.error();
        Q_EMIT changed();
        return;
    }
    m_notice.clear();
    ++m_pageSerial;
    Q_EMIT changed();
}

platform::Status News::writePage(const QByteArray& document) {
    const platform::Result<QList<news::NewsItem>> items = news::parseFeed(document);
    if (!items)
        return platform::fail(QStringLiteral("лента не читается (%1)").arg(items.error()));
    const QString path = news::newsPagePath(m_settings.AppData);
    // QSaveFile replaces the target on commit(), so an earlier return leaves the old page intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(news::newsPageBytes(news::newsPageLines(m_settings.SkinPath, *items))) < 0 || !file.commit())
        return platform::fail(
            QStringLiteral("не записать %1: %2").arg(path, platform::systemErrorText(file.errorString())));
    m_pagePath = path;
    return {};
}

void News::failed(const QString& reason) {
    // Called from the deadline this cancels the transfer; called from the listener it finds the id
    // already 0.
    stop();
    m_notice = QStringLiteral("Не удалось обновить новости: ") + reason;
    Q_EMIT changed();
}

void News::stop() {
    m_deadline.stop();
    if (m_transfer != 0) {
        m_network.cancel(m_transfer, true);
        m_transfer = 0;
    }
}
