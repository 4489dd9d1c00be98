#pragma once

#include <QByteArray>
#include <QString>

// The "ANSI code page" of the wire, the settings files and the logs: one byte per character.
// Windows-1251 by default; the code page is a setting, applied once at start for the whole process
// the way the operating system's own code page is.
namespace platform {

// Code pages we carry a table for. Anything else falls back to 1251.
bool isSupportedCodePage(int codePage);
void setAnsiCodePage(int codePage);
int ansiCodePage();

// Characters the code page cannot represent become '?'.
QByteArray toAnsi(const QString& text);
QByteArray toAnsi(const QString& text, int codePage);
// Every byte maps to one character (unassigned bytes keep their C1 code point).
QString fromAnsi(const QByteArray& bytes);
QString fromAnsi(const QByteArray& bytes, int codePage);

}  // namespace platform
