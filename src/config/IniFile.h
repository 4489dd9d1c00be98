#pragma once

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
// - Booleans are written 1/0 and read true for any integer other than 0; integers are read in
//   decimal or, with a "0x" or "$" prefix, in hexadecimal; a missing key or an unreadable number
//   yields the caller's default;
// - the file is read and written in the ANSI code page (platform/AnsiCodec.h);
// - save() writes a temporary file and renames it over the old one, so a crash never leaves a
//   half-written file.
// A line whose first non-blank character is '[' and that holds a ']' is a section header (its name
// runs to the last ']'); a line holding '=' whose first non-blank character is neither '[' nor ';'
// is a key line. Every other line (comments, garbage, binary bytes) and every key line before the
// first section is kept as it is and never read; serialize() of an untouched profile gives back the
// bytes it was parsed from.
class IniFile final {
public:
    explicit IniFile(QString path = {});

    const QString& path() const { return m_path; }

    // Reads the file. A missing file is an empty profile, not an error. On a read error the profile
    // is empty and the reason is returned through `error`.
    bool load(QString* error = nullptr);
    // Parses text held in memory (already in the ANSI code page).
    void parse(const QByteArray& bytes);
    QByteArray serialize() const;
    // Writes atomically; on failure nothing on disk changes and `error` names the file and reason.
    bool save(QString* error = nullptr) const;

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

    // Number parsing as the profile API reads it: blanks, an optional sign, then the leading digits
    // (decimal, or hexadecimal after "0x" or "$"); text after the digits is ignored, so "12abc" is 12.
    // False when no digit follows or the number does not fit 32 bits (hexadecimal may use all 32).
    static bool parseInteger(const QString& text, int* value);

private:
    struct Line {
        QByteArray text;  // raw bytes without the line end
        QByteArray eol;   // "\r\n", "\n", or empty for a last line that has none
    };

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
};
