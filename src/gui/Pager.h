#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QStackedWidget;
class QTabBar;

// The pager: a tab strip over a stack of pages. Its own surface (the strip where no tab covers
// it) is the borderless window's handle.
class TPager final : public QWidget {
    Q_OBJECT
public:
    explicit TPager(QWidget* parent);

    int addPage(QWidget* page, const QString& caption);
    QTabBar* tabs() const { return m_tabs; }
    QStackedWidget* stack() const { return m_stack; }

    // Tabs by page index. The bar holds only the visible ones, in page order.
    void setTabVisible(int pageIndex, bool visible);
    bool isTabVisible(int pageIndex) const { return m_visible.value(pageIndex); }
    void setCurrentPage(int pageIndex);
    QStringList visibleCaptions() const;

    bool isMouseDown = false;
    int xMouse = 0;
    int yMouse = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void rebuildTabs();

    QTabBar* m_tabs;
    QStackedWidget* m_stack;
    QStringList m_captions;
    QList<bool> m_visible;
    QList<int> m_tabPages;  // page index of each tab in the bar
    bool m_rebuilding = false;
};
