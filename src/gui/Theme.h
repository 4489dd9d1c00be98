#pragma once

#include <QPalette>
#include <QString>

class QStyle;

// The window's look: one style sheet in the colours of the built-in skin.
namespace theme {
QString styleSheet();
QPalette palette();
// The application style; the caller owns it (QApplication::setStyle takes it).
QStyle* style();
}  // namespace theme
