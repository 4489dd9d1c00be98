#pragma once

#include <QImage>
#include <QRgb>
#include <QString>

// The launcher's built-in skin pictures, painted in code so that a fresh skin folder can be filled
// without shipping image files. The same input always gives the same pixels.

// The picture of a skin name ("main001", "baner", ...) at the size of the control that shows it, in
// QImage::Format_RGB32; a null image for a name that has no built-in picture ("Status", "Upgrade").
QImage builtInSkin(const QString& skinName);

// The tones the pictures are painted in, for styling the widgets that sit on them.
namespace skincolors {
inline constexpr QRgb kNight = 0xff060e17;       // deepest shadow, window edge
inline constexpr QRgb kBackground = 0xff0b1825;  // page background
inline constexpr QRgb kPanel = 0xff13283a;       // raised panels, edits
inline constexpr QRgb kTeal = 0xff1f4d58;        // sea, hover, selection
inline constexpr QRgb kFoam = 0xff7cc4bc;        // light teal accent, focus
inline constexpr QRgb kBrass = 0xffc49447;       // frames, button face
inline constexpr QRgb kBrassLight = 0xfff0cc84;  // brass highlight, pressed text
inline constexpr QRgb kBrassDark = 0xff6b4a1f;   // brass shadow, button border
inline constexpr QRgb kAmber = 0xffffb451;       // lantern light, glowing accent
inline constexpr QRgb kText = 0xffe8e0cc;        // light text over every picture
}  // namespace skincolors
