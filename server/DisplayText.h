#pragma once

#include <QString>

// Texts the launcher shows to the player (a refused login) travel in 7-bit bytes like every
// command: the cipher garbles anything else. Other characters go as HTML numeric character
// references, which the launcher's error page renders.
namespace server {

// Every character outside printable 7-bit text becomes "&#N;" with its Unicode code point; the
// HTML of the text itself ("<br />") stays as it is.
QString sevenBitHtml(const QString& text);

// The texts of this server, in the players' language, already 7-bit.
namespace texts {
QString wrongLogin();
QString accountDisabled();
QString loginPaused(int seconds);
QString serverFault();
}  // namespace texts

}  // namespace server
