#pragma once

#include "config/MinecraftServer.h"

#include <QImage>
#include <QList>
#include <QScrollArea>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The controls of one build's panel.
struct TServerPanels {
    QFrame* fon = nullptr;       // the panel; collapsed 100 px, expanded 358 px
    QPushButton* btn = nullptr;  // "Start <Name>", only once the player is logged in
    QLabel* img = nullptr;       // the banner, drawn from its top-left corner
    QLabel* txt = nullptr;       // the build's HTML description over the banner
    int buildIndex = -1;         // the build's entry in the build box
};

// The build panel area: a vertical stack of picture panels in a scroll box. The wheel scrolls it
// by 8 pixels a notch, only while the pointer is over it, its scroll bar included.
class TServerPanelsBox final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kCollapsed = 100;
    static constexpr int kExpanded = 358;
    static constexpr int kWheelStep = 8;

    explicit TServerPanelsBox(QWidget* parent = nullptr);

    void setBackground(QImage picture);
    // The picture of builds that have no banner of their own.
    void setFallbackBanner(const QImage& picture) { m_fallbackBanner = picture; }

    void AddServersPanels(const TMinecraftServer& build, int buildIndex, bool withStart);
    void ClearServersPanels();
    void EtalonBanerClick(QLabel* label);

    const QList<TServerPanels>& ServersPanels() const { return m_panels; }
    bool ServerBoxFocus() const { return m_focus; }

Q_SIGNALS:
    // A panel's start button was clicked; carries the build's entry in the build box.
    void startClicked(int buildIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void watchPointer(QWidget* w);

    QWidget* m_content;
    QVBoxLayout* m_stack;
    QLabel* m_background;
    QImage m_fallbackBanner;
    QList<TServerPanels> m_panels;
    bool m_focus = false;
    int m_wheelRemainder = 0;
};
