/*
 * Returns the whole look as one constant string compiled into the program. Its rules find widgets
 * in three ways: by class for the common look, by object name such as #btStart for single widgets,
 * and by dynamic property such as startButton or buildPanel for groups. Widget code has to set
 * exactly these names and values, since a selector that matches nothing is ignored without an
 * error.
 */
#include "shell/Theme.h"

namespace theme {

// Property selectors are evaluated when a widget is polished, so a property changed after that
// shows only once the style is applied to the widget again.
QString styleSheet() {
    // Between equally specific selectors the later rule wins, so order matters: a hovered selected
    // tab keeps its selected background but takes the white text of the hover rule below it. The
    // gold button rules come later than plain QPushButton:pressed or outweigh it, so those buttons
    // do not turn dark when pressed. Alpha in rgba() runs to 255, so 190 lets about a quarter of
    // what lies behind show through. The raw string ends at the first closing parenthesis followed
    // by a double quote, so no rule may contain that pair.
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
QCheckBox::indicator { width: 13px; height: 13px; border: 1px solid #3a5566; border-radius: 3px; background: #08121b; }
QCheckBox::indicator:checked { background: #c49447; border-color: #f0cc84; }
QGroupBox {
    background: rgba(9, 20, 30, 190); border: 1px solid #24465c; border-radius: 6px; margin-top: 8px; padding-top: 8px;
}
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; color: #f0cc84; }
#SettingsPanel { background: rgba(9, 20, 30, 150); }
#SettingsPanel > QGroupBox { background: rgba(12, 27, 39, 200); }
#LabelOnline { color: #7cc4bc; }
#SignedIn { color: #e8e0cc; font-size: 13px; }
#GameMessage { font-size: 22px; font-weight: bold; color: #f0cc84; }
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
