#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A profile (INI) file with the semantics of the Windows profile API that the settings files of
// existing installations rely on:
// - section and key names compare without regard to letter case; the first of duplicates wins (a
//   later section of the same name is never read, nor a later key of the same name);
// - a write replaces the key's value in place and keeps every other line, comment and section;
//   a new key goes at the end of its section, a new section at the end of the file;
// - values are read with the blanks around them dropped and matching enclosing quotes removed;
// - Booleans are written 1/0 and read true for any integer other than 0; an integer is a whole
//   number in decimal with an optional sign or, with a "0x" or "$" prefix, in hexadecimal, and
//   nothing else: a missing key or a text that is not such a number ("12abc", "1 2", "1.5") yields
//   the caller's default;
// - a file that starts with the UTF-16LE byte-order mark (Notepad's "Unicode") is read as UTF-16LE
//   and one that starts with the UTF-8 mark (Notepad's default for years) as UTF-8, each written
//   back the same way, mark included; any other file is read and written in the ANSI code page
//   (platform/AnsiCodec.h);
// - CR LF, LF and a lone CR each end a line; every line keeps its own line end, and an added line
//   takes the first line end of the file (CR LF in a file that has none);
// - save() writes a temporary file and renames it over the old one, so a crash never leaves a
//   half-written file.
// A line whose first non-blank character is '[' and that holds a ']' is a section header (its name
// runs to the last ']'); a line holding '=' whose first non-blank character is neither '[' nor ';'
// is a key line. Every other line (comments, garbage, binary bytes) and every key line before the
// first section is kept as it is and never read; serialize() of an untouched profile gives back the
// bytes it was parsed from.
class IniFile final {
public:
    enum class Encoding { Ansi, Utf8, Utf16Le };

    explicit IniFile(QString path = {});

    const QString& path() const { return m_path; }
    Encoding encoding() const { return m_encoding; }

    // Reads the file. A missing file is an empty profile, not an error. On a read error the profile
    // is empty and the failure names the file and the reason.
    platform::Status load();
    // Parses a file's bytes held in memory: UTF-16LE or UTF-8 after its byte-order mark, otherwise ANSI.
    void parse(const QByteArray& bytes);
    QByteArray serialize() const;
    // Writes atomically; on failure nothing on disk changes and the failure names the file and reason.
    platform::Status save() const;
    // Whether serialize() would give other bytes than load() read (true when there was no file),
    // so that a caller can leave an up-to-date file alone: a save syncs the disk.
    bool changedSinceLoad() const;

    bool hasSection(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;
    QStringList sections() const;

    QString readString(const QString& section, const QString& key, const QString& def) const;
    int readInteger(const QString& section, const QString& key, int def) const;
    bool readBool(const QString& section, const QString& key, bool def) const;

    // Section and key names are the caller's own (no line breaks; a key holds no '='). A line break in
    // the value is written as a blank, and a value that the reader would change (blanks around it,
    // enclosing quotes) is written inside double quotes, so every value reads back as written.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);

    // A whole number: blanks around it dropped, an optional sign, then decimal digits or hexadecimal
    // ones after "0x" or "$", and nothing else. Fails for anything else ("12abc", "1 2", "0x") and
    // for a number that does not fit 32 bits (hexadecimal may use all 32: "0xFFFFFFFF" is -1).
    static platform::Result<int> parseInteger(const QString& written);

private:
    // Lines hold bytes in which the structure characters ('[', ']', '=', ';', blanks, quotes, line
    // ends) are single ASCII bytes: the file's own bytes for an ANSI or UTF-8 file (after the mark),
    // and for a UTF-16LE file
    // each code unit as one UTF-8-shaped sequence (see IniFile.cpp), which keeps even an unpaired
    // surrogate so that the file is written back as it was read.
    struct Line {
        QByteArray text;  // without the line end
        QByteArray eol;   // "\r\n", "\n", "\r", or empty for a last line that has none
    };

    QString decode(QByteArrayView bytes) const;
    QByteArray encode(const QString& text) const;

    qsizetype findSection(const QString& section) const;
    qsizetype sectionEnd(qsizetype header) const;
    qsizetype findKey(qsizetype header, const QString& key) const;
    // The value's bytes as the reader sees them (blanks and enclosing quotes removed); nullopt when
    // the key is missing.
    std::optional<QByteArray> rawValue(const QString& section, const QString& key) const;
    void insertLine(qsizetype at, QByteArray text);

    QString m_path;
    QList<Line> m_lines;
    QByteArray m_eol = "\r\n";  // the file's own line end, used for the lines we add
    Encoding m_encoding = Encoding::Ansi;
    QByteArray m_oddByte;                // a UTF-16LE file's last byte when its length is odd, kept for the write
    std::optional<QByteArray> m_loaded;  // the bytes load() read, when it found a file
};
