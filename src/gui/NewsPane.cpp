#include "gui/NewsPane.h"

#include "news/News.h"
#include "platform/AnsiCodec.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>

TNewsBrowser::TNewsBrowser(QWidget* parent) : QTextBrowser(parent) {
    setObjectName(QStringLiteral("NewsWb"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // The page is written for a browser's light page, whatever the window's own colours are.
    setStyleSheet(QStringLiteral("QTextBrowser#NewsWb { background: #ffffff; color: #000000; }"));
    openExternal = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    connect(this, &QTextBrowser::anchorClicked, this, &TNewsBrowser::linkClicked);
}

bool TNewsBrowser::isOpenable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QVariant TNewsBrowser::loadResource(int type, const QUrl&) {
    // The page is handed over whole; anything it refers to (pictures, style sheets, frames) would
    // be a request the player did not ask for. A picture takes no room rather than showing a
    // broken-image sign.
    if (type == QTextDocument::ImageResource) {
        QImage none(1, 1, QImage::Format_ARGB32);
        none.fill(Qt::transparent);
        return none;
    }
    return {};
}

void TNewsBrowser::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("AdvPopupMenu1"));
    QAction* refresh = menu.addAction(QStringLiteral("Обновить"));
    refresh->setObjectName(QStringLiteral("N1"));
    connect(refresh, &QAction::triggered, this, &TNewsBrowser::refreshRequested);
    menu.exec(e->globalPos());
}

void TNewsBrowser::linkClicked(const QUrl& link) {
    const QUrl url = m_base.isValid() ? m_base.resolved(link) : link;
    if (isOpenable(url))
        openExternal(url);
}

TNewsPane::TNewsPane(News& news, QWidget* parent) : QWidget(parent), m_news(news) {
    setObjectName(QStringLiteral("NewsPane"));
    m_browser = new TNewsBrowser(this);
    m_browser->setGeometry(2, 2, 649, 341);
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("NewsNotice"));
    // The reason comes from the network or the feed: text, never markup.
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setGeometry(2, 313, 649, 30);
    m_notice->setStyleSheet(
        QStringLiteral("QLabel#NewsNotice { background: #fff4c2; color: #4a3400; "
                       "border-top: 1px solid #d8b44a; padding: 2px 8px; }"));
    m_notice->hide();
    connect(&news, &News::changed, this, &TNewsPane::showNews);
    connect(m_browser, &TNewsBrowser::refreshRequested, &news, &News::refresh);
    showNews();
}

void TNewsPane::showNews() {
    if (m_news.pageSerial() != m_shownSerial) {
        m_shownSerial = m_news.pageSerial();
        if (!m_news.html().isEmpty()) {
            m_browser->setBaseUrl(m_news.baseUrl());
            m_browser->setHtml(m_news.html());
        } else if (QFile page(m_news.pagePath()); page.open(QIODevice::ReadOnly)) {
            // The page is written in the ANSI code page without a character-set declaration.
            m_browser->setBaseUrl(QUrl());
            m_browser->setHtml(platform::fromAnsi(page.readAll()));
        }
    }
    QString notice = m_news.notice();
    if (notice.isEmpty() && m_news.loading() && m_browser->document()->isEmpty())
        notice = QStringLiteral("Загрузка новостей…");
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
    // The line takes the bottom of the page area, so nothing of the page hides behind it.
    m_browser->resize(m_browser->width(), notice.isEmpty() ? 341 : 341 - m_notice->height());
}
