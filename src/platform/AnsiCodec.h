#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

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

// The game console's text, one decoder per stream: Windows-1251 on Windows, where the game's
// console speaks the system's code page, UTF-8 on Linux. A UTF-8 decoder keeps the start of a
// character that the next read completes; on the last read a character left unfinished is shown
// as the replacement character instead of being dropped.
class ConsoleDecoder final {
public:
    QString decode(const QByteArray& more, bool final);

private:
    QStringDecoder m_utf8{QStringDecoder::Utf8};
};
// A line for the game's standard input, in the console's encoding.
QByteArray toConsole(const QString& text);

}  // namespace platform
