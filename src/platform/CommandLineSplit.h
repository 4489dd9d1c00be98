#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The original handed the child its whole command line as one string; here the string becomes
// the child's argument list by one rule. Blanks (space, tab) outside double quotes separate
// arguments; runs of blanks count as one; the double quotes themselves are removed and nothing
// escapes them, so "" alone is an empty argument and a"b c"d is the one argument ab cd. A
// backslash is an ordinary character.
QStringList splitCommandLine(const QString& line);

}  // namespace platform
