#pragma once

#include <QString>
#include <QStringList>

// The two memory choices of the settings page and the rule that decides whether they offer the
// large, 64-bit-only sizes.
namespace memorylists {

QStringList permSizes(bool large);    // "128m", "256m" [, "512m", "1g", "2g"]
QStringList maxMemSizes(bool large);  // "512m" ... "1g" [, "2g" ... "8g", "16g"]

// Large sizes are offered when the Java path text does not contain "(x86)" and the system is 64-bit.
bool offersLargeSizes(const QString& javaPathText, bool is64Bit);

// The position a list shows for a stored position: the position itself when it is inside the
// list, otherwise the last entry (-1 for an empty list).
int shownPosition(int stored, int count);

// The entry the game receives for a stored position (the shown entry when it is outside the list).
QString entryAt(const QStringList& list, int stored);

}  // namespace memorylists
