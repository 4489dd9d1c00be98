#include "gui/ServerPanels.h"

#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {
constexpr int kWidth = 637;
}

TServerPanelsBox::TServerPanelsBox(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("ServerBox"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);

    m_background = new QLabel(viewport());
    m_background->setObjectName(QStringLiteral("ServerListFon"));
    m_background->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_background->lower();

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("ServerBoxContent"));
    m_content->setAttribute(Qt::WA_TranslucentBackground);
    m_stack = new QVBoxLayout(m_content);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(0);
    m_stack->addStretch(1);
    setWidget(m_content);
    // setWidget switches the content's fill on. A widget that fills counts as opaque, so a repaint
    // skips the background picture under it, while the translucent content paints no ground of its
    // own: whatever page was shown before would stay in the panel area.
    m_content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_content->raise();

    watchPointer(this);
    watchPointer(viewport());
    // The scroll bar would take the notch itself and move by its own step (three lines of 20 px).
    verticalScrollBar()->installEventFilter(this);
}

void TServerPanelsBox::setBackground(QImage picture) {
    m_background->setGeometry(0, 0, picture.width(), picture.height());
    m_background->setPixmap(QPixmap::fromImage(std::move(picture)));
}

void TServerPanelsBox::watchPointer(QWidget* w) {
    w->installEventFilter(this);
}

bool TServerPanelsBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel && watched == verticalScrollBar()) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    switch (event->type()) {
        case QEvent::Enter:
            m_focus = true;
            break;
        case QEvent::Leave:
            // Moving between a panel and the box leaves a child, not the box: only leaving the
            // box itself ends the focus.
            if (watched == this)
                m_focus = false;
            break;
        case QEvent::MouseButtonRelease: {
            auto* label = qobject_cast<QLabel*>(watched);
            if (label && label->objectName().startsWith(QLatin1String("text"))) {
                EtalonBanerClick(label);
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QScrollArea::eventFilter(watched, event);
}

void TServerPanelsBox::wheelEvent(QWheelEvent* event) {
    if (!m_focus) {
        event->ignore();
        return;
    }
    // Whole notches of 120 eighths of a degree; high-resolution wheels add up to a notch.
    m_wheelRemainder += event->angleDelta().y();
    const int notches = m_wheelRemainder / 120;
    m_wheelRemainder -= notches * 120;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() - notches * kWheelStep);
    event->accept();
}

void TServerPanelsBox::AddServersPanels(const TMinecraftServer& b, int buildIndex, bool withStart) {
    const int n = int(m_panels.size());
    TServerPanels p;
    p.buildIndex = buildIndex;

    p.fon = new QFrame(m_content);
    p.fon->setObjectName(QStringLiteral("fon%1").arg(n));
    p.fon->setProperty("buildPanel", true);
    p.fon->setAccessibleName(b.Name);
    p.fon->setFixedHeight(kCollapsed);
    p.fon->setMinimumWidth(0);
    watchPointer(p.fon);

    QImage banner;
    if (!b.banerlink.isEmpty() && QFileInfo::exists(b.banerlink))
        banner = QImageReader(b.banerlink).read();
    if (banner.isNull())
        banner = m_fallbackBanner;
    p.img = new QLabel(p.fon);
    p.img->setObjectName(QStringLiteral("image%1").arg(n));
    p.img->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    p.img->setPixmap(QPixmap::fromImage(banner));
    p.img->setGeometry(0, 0, kWidth, kExpanded);
    watchPointer(p.img);

    p.txt = new QLabel(p.fon);
    p.txt->setObjectName(QStringLiteral("text%1").arg(n));
    p.txt->setProperty("buildDescription", true);
    p.txt->setTextFormat(Qt::RichText);
    p.txt->setWordWrap(true);
    p.txt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Leave the top row to the start button so it never hides the description.
    p.txt->setContentsMargins(12, 34, 12, 10);
    p.txt->setText(b.description);
    p.txt->setGeometry(0, 0, kWidth, kExpanded);
    p.txt->setCursor(Qt::PointingHandCursor);
    watchPointer(p.txt);

    p.btn = new QPushButton;
    if (withStart) {
        p.btn->setParent(p.fon);
        p.btn->setObjectName(QStringLiteral("butn%1").arg(n));
        p.btn->setProperty("startButton", true);
        p.btn->setText(QStringLiteral("Start ") + b.Name);
        p.btn->setGeometry(2, 2, 150, p.btn->sizeHint().height());
        connect(p.btn, &QPushButton::clicked, this, [this, buildIndex] { Q_EMIT startClicked(buildIndex); });
    }

    // New panels land below every panel added before them, above the stretch.
    m_stack->insertWidget(m_stack->count() - 1, p.fon);
    m_panels.append(p);
}

void TServerPanelsBox::ClearServersPanels() {
    while (!m_panels.isEmpty()) {
        TServerPanels p = m_panels.takeLast();
        delete p.btn;
        delete p.img;
        delete p.txt;
        delete p.fon;
    }
}

void TServerPanelsBox::EtalonBanerClick(QLabel* label) {
    bool ok = false;
    const int n = label->objectName().mid(4).toInt(&ok);
    if (!ok || n < 0 || n >= m_panels.size())
        return;
    QFrame* fon = m_panels.at(n).fon;
    fon->setFixedHeight(fon->minimumHeight() == kCollapsed ? kExpanded : kCollapsed);
}
