#pragma once

#include <QString>

// The window's look: one style sheet in the colours of the built-in skin.
namespace theme {
QString styleSheet();
}
