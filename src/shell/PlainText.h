#pragma once

#include <QString>

// The system's display texts are small pieces of HTML: error texts broken with "<br />", build
// descriptions, and server refusals whose Cyrillic travels as numeric character references. A
// terminal wants them as plain text: tags removed, "<br />" (and the end of a paragraph) a line
// break, character references decoded.
QString htmlToPlainText(const QString& html);
