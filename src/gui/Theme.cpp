/*
 * Builds the application's look from three parts that share one set of colours: a Fusion-based
 * style that paints check boxes itself, a palette for what the style draws, and a style sheet for
 * the widgets. The parts hold no common constants, so a colour is repeated as hex bytes here and
 * as text in the sheet, and a change to one has to be carried to the others by hand.
 */
#include "gui/Theme.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace theme {

namespace {

// Fusion, with check boxes drawn in the skin's colours: a framed dark box and a brass tick.
class TidewrackStyle final : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it is given, so nothing here deletes it.
    TidewrackStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element,
                       const QStyleOption* option,
                       QPainter* painter,
                       const QWidget* widget) const override {
        // Everything except the check box indicator goes on to Fusion unchanged. The style sheet
        // has no QCheckBox::indicator rule, which is why the request reaches this style at all;
        // adding one would let the sheet draw the box instead.
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // The painter is shared with whatever is drawn next, so the antialiasing hint, pen and
        // brush set below must not outlast this call; the early return above comes before the save
        // and needs no restore.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A one-pixel pen is centred on its path, so an outline on whole coordinates would blur
        // over two pixel rows. Moving each edge in by half a pixel fixes that: a 16 by 16
        // rectangle at 0,0 becomes 0.5 to 15.5, and the stroke fills exactly the outermost pixels.
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool on = option->state & State_On;
        const bool hover = option->state & State_MouseOver;
        // The frame turns brass when the box is ticked or under the mouse; the tick alone tells
        // the two states apart.
        painter->setPen(QPen(on || hover ? QColor(0xc4, 0x94, 0x47) : QColor(0x5a, 0x74, 0x84), 1));
        painter->setBrush(QColor(0x08, 0x12, 0x1b));
        painter->drawRoundedRect(box, 2.5, 2.5);
        if (on) {
            // The points are fractions of the box, so the tick scales with the indicator. For the
            // 16-pixel example, the inset box is 15 wide and the tick runs from about 3.8,8.3 down
            // to 6.8,11.3 and up to 12.2,4.7.
            QPainterPath tick;
            tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
            tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
            tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.28);
            painter->setPen(QPen(QColor(0xf0, 0xcc, 0x84), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // drawPath also fills, closing an open path to do so, and the box's brush is still
            // set; without this the tick would be filled as a triangle.
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick);
        }
        painter->restore();
    }
};

}  // namespace

QStyle* style() {
    return new TidewrackStyle;
}

QPalette palette() {
    // The style draws check marks, arrows and focus frames from these; the style sheet the rest.
    QPalette p;
    // Without a colour group, setColor sets the active, inactive and disabled groups alike, so
    // disabled text gets no dimmer colour from this palette.
    p.setColor(QPalette::Window, QColor(0x0b, 0x18, 0x25));
    p.setColor(QPalette::WindowText, QColor(0xe8, 0xe0, 0xcc));
    p.setColor(QPalette::Base, QColor(0x08, 0x12, 0x1b));
    p.setColor(QPalette::AlternateBase, QColor(0x13, 0x28, 0x3a));
    p.setColor(QPalette::Text, QColor(0xf0, 0xcc, 0x84));
    p.setColor(QPalette::Button, QColor(0x13, 0x28, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xe8, 0xe0, 0xcc));
    // Selections are dark text on brass, the same pair the sheet sets for selected text in line
    // edits.
    p.setColor(QPalette::Highlight, QColor(0xc4, 0x94, 0x47));
    p.setColor(QPalette::HighlightedText, QColor(0x0b, 0x18, 0x25));
    p.setColor(QPalette::ToolTipBase, QColor(0x13, 0x28, 0x3a));
    p.setColor(QPalette::ToolTipText, QColor(0xe8, 0xe0, 0xcc));
    return p;
}

QString styleSheet() {
    // A raw literal: everything up to the closing delimiter is sheet text, so notes inside must
    // use the sheet's own comment form. Rules with # match object names and those in square
    // brackets match dynamic properties, so renaming either in the widget code silently drops the
    // styling. A property changed after a widget has been polished needs a repolish to show. The
    // fourth number in rgba is opacity out of 255, so 150 on the settings panel lets more of the
    // background through than 230 on the log grid.
    return QStringLiteral(R"(
#MainForm { background: #0b1825; }
#Pager { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #13283a, stop:1 #0b1825); }
QWidget { color: #e8e0cc; font-family: "DejaVu Sans"; font-size: 12px; }
QTabBar::tab {
    background: #13283a; color: #b3ab97; padding: 4px 14px; margin-right: 2px; margin-top: 3px;
    border: 1px solid #24465c; border-bottom: none; border-top-left-radius: 5px; border-top-right-radius: 5px;
}
QTabBar::tab:selected { background: #1f4d58; color: #f0cc84; border-color: #c49447; }
QTabBar::tab:hover { color: #ffffff; }
#PagerStack { background: #0b1825; border: 1px solid #24465c; }
QLabel { background: transparent; }
QLineEdit, QComboBox {
    background: rgba(8, 18, 27, 220); border: 1px solid #3a5566; border-radius: 4px; padding: 2px 6px;
    selection-background-color: #c49447; selection-color: #0b1825;
}
QLineEdit:focus, QComboBox:focus { border-color: #c49447; }
QLineEdit { lineedit-password-character: 42; }
#ProcessLogGrid {
    background: rgba(8, 18, 27, 230); color: #e8e0cc; gridline-color: #24465c; border: 1px solid #3a5566;
}
#ProcessLogGrid::item { padding: 0 6px; }
QProgressBar { background: rgba(8, 18, 27, 230); border: 1px solid #3a5566; border-radius: 3px; }
QProgressBar::chunk { background: #c49447; border-radius: 2px; }
QComboBox QAbstractItemView { background: #0b1825; border: 1px solid #3a5566; selection-background-color: #1f4d58; }
QPushButton {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1d3c4c, stop:1 #0f2230);
    border: 1px solid #6b4a1f; border-radius: 3px; padding: 2px 6px; color: #e8e0cc;
}
QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #24505f, stop:1 #14303f); }
QPushButton:pressed { background: #0c1b26; }
QPushButton#btStart, QPushButton[primary="true"], QPushButton[startButton="true"] {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e9c27a, stop:1 #b9853a);
    border: 1px solid #f0cc84; color: #1b1206; font-weight: bold;
}
QPushButton#btStart:hover, QPushButton[primary="true"]:hover, QPushButton[startButton="true"]:hover {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f3d28f, stop:1 #c89444);
}
/* A long build name runs out at the right end of its 150-pixel button, never both ends. */
QPushButton[startButton="true"] { text-align: left; padding: 3px 8px; font-size: 11px; }
QPushButton#btClose, QPushButton#btMinimize {
    background: transparent; border: none; color: #b3ab97; font-weight: bold; padding: 0;
}
QPushButton#btClose:hover { background: #a8322d; color: #ffffff; }
QPushButton#btMinimize:hover { background: #1f4d58; color: #ffffff; }
QCheckBox { background: transparent; spacing: 6px; }
QGroupBox {
    background: rgba(9, 20, 30, 190); border: 1px solid #24465c; border-radius: 6px; margin-top: 8px; padding-top: 8px;
}
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; color: #f0cc84; }
#SettingsPanel { background: rgba(9, 20, 30, 150); }
#SettingsPanel > QGroupBox { background: rgba(12, 27, 39, 200); }
/* The error text asks for the largest font size; scale it from a smaller base so a sentence fits a line. */
#ErrorLabel { font-size: 10px; }
#LabelOnline { color: #7cc4bc; }
#SignedIn { color: #e8e0cc; font-size: 13px; }
#GameMessage { font-size: 22px; font-weight: bold; color: #f0cc84; }
/* The start message asks for the largest font size and dark blue: scale it down and give it a light ground. */
#GameMessage[gameHtml="true"] { font-size: 8px; background: rgba(236, 228, 208, 225); border-radius: 6px; }
#SelectListBox, #Memo4 { background: rgba(9, 20, 30, 210); color: #e8e0cc; border: 1px solid #24465c; }
#SelectListBox::item { color: #e8e0cc; padding: 2px 4px; }
#SelectTitle { color: #f0cc84; font-size: 14px; }
#AboutText { color: #e8e0cc; }
QLabel[buildDescription="true"] { color: #f3f6f8; font-size: 13px; }
QFrame[buildPanel="true"] { background: #0b1825; border-bottom: 1px solid #0b1825; }
QScrollArea#ServerBox { background: transparent; }
QScrollBar:vertical { background: rgba(8, 18, 27, 160); width: 8px; margin: 0; }
QScrollBar::handle:vertical { background: #c49447; border-radius: 4px; min-height: 24px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
)");
}

}  // namespace theme
