#include "gui/Pager.h"

#include "gui/FormSize.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStyleOption>
#include <QTabBar>

TPager::TPager(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Pager"));
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("PagerTabs"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->setGeometry(4, 0, 560, 26);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("PagerStack"));
    m_stack->setGeometry(1, 26, 653, 345);
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int tab) {
        if (!m_rebuilding && tab >= 0 && tab < m_tabPages.size())
            m_stack->setCurrentIndex(m_tabPages.at(tab));
    });
}

int TPager::addPage(QWidget* page, const QString& caption) {
    const int index = m_stack->addWidget(page);
    m_captions.append(caption);
    m_visible.append(true);
    rebuildTabs();
    return index;
}

void TPager::setTabVisible(int pageIndex, bool visible) {
    if (pageIndex < 0 || pageIndex >= m_visible.size() || m_visible.at(pageIndex) == visible)
        return;
    m_visible[pageIndex] = visible;
    rebuildTabs();
}

void TPager::setCurrentPage(int pageIndex) {
    m_stack->setCurrentIndex(pageIndex);
    rebuildTabs();
}

QStringList TPager::visibleCaptions() const {
    QStringList out;
    for (int i = 0; i < m_tabs->count(); ++i)
        out.append(m_tabs->tabText(i));
    return out;
}

void TPager::rebuildTabs() {
    // QTabBar keeps the room of hidden tabs in some versions; a bar that holds only what is
    // shown draws the same everywhere.
    m_rebuilding = true;
    while (m_tabs->count() > 0)
        m_tabs->removeTab(0);
    m_tabPages.clear();
    for (int i = 0; i < m_captions.size(); ++i) {
        if (!m_visible.at(i))
            continue;
        m_tabs->addTab(m_captions.at(i));
        m_tabPages.append(i);
    }
    const int current = int(m_tabPages.indexOf(m_stack->currentIndex()));
    if (current >= 0)
        m_tabs->setCurrentIndex(current);
    m_tabs->resize(m_tabs->sizeHint().width(), m_tabs->height());
    m_rebuilding = false;
}

void TPager::mousePressEvent(QMouseEvent* e) {
    // A press that a page or a tab did not take bubbles up here; only the bare strip drags.
    if (childAt(e->position().toPoint())) {
        e->ignore();
        return;
    }
    isMouseDown = true;
    xMouse = int(e->position().x());
    yMouse = int(e->position().y());
}

void TPager::mouseMoveEvent(QMouseEvent* e) {
    if (!isMouseDown)
        return;
    QWidget* w = window();
    const QPoint target(w->x() + int(e->position().x()) - xMouse, w->y() + int(e->position().y()) - yMouse);
    // The window's placement memory keeps the drag inside the work area.
    if (TFormSize* placement = TFormSize::of(w))
        placement->moveOwner(target);
    else
        w->move(target);
}

void TPager::mouseReleaseEvent(QMouseEvent*) {
    isMouseDown = false;
}

void TPager::paintEvent(QPaintEvent*) {
    // Lets the style sheet paint the strip behind the tabs.
    QStyleOption opt;
    opt.initFrom(this);
    QPainter p(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
}
