#pragma once

#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

#include <functional>

class News;
class QLabel;

// The news browser: renders the news page as rich text, which runs no scripts, and fetches no
// resource of its own (remote pictures and style sheets stay out). A link opens in the system's
// browser, and only when it is an http or https address. Its context menu holds the one item
// "Обновить".
class TNewsBrowser final : public QTextBrowser {
    Q_OBJECT
public:
    explicit TNewsBrowser(QWidget* parent);

    // Where an accepted link goes; the system's browser unless a test replaces it.
    std::function<void(const QUrl&)> openExternal;
    // The address relative links are resolved against.
    void setBaseUrl(const QUrl& base) { m_base = base; }
    // Whether the browser would hand the link to the system's browser.
    static bool isOpenable(const QUrl& url);

    QVariant loadResource(int type, const QUrl& name) override;

Q_SIGNALS:
    void refreshRequested();

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void linkClicked(const QUrl& link);

    QUrl m_base;
};

// The page area of the news tab: the browser with the page the news subsystem offers, and a line
// that says why the page shown is an older one.
class TNewsPane final : public QWidget {
    Q_OBJECT
public:
    TNewsPane(News& news, QWidget* parent);

    TNewsBrowser* NewsWb() const { return m_browser; }
    QLabel* noticeLabel() const { return m_notice; }

private:
    void showNews();

    News& m_news;
    TNewsBrowser* m_browser;
    QLabel* m_notice;
    int m_shownSerial = 0;
};
