#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A profile (INI) file with the semantics of the Windows profile API that the settings files of
// existing installations rely on:
// - section and key names compare without regard to letter case; the first of duplicates wins;
// - a write replaces the key's value in place and keeps every other line, comment and section;
//   a new key goes at the end of its section, a new section at the end of the file;
// - values are read with the blanks around them dropped and matching enclosing quotes removed;
// - Booleans are written 1/0 and read true for any integer other than 0; integers are read in
//   decimal or, with a "0x" or "$" prefix, in hexadecimal; a missing key or an unreadable number
//   yields the caller's default;
// - the file is read and written in the ANSI code page (platform/AnsiCodec.h);
// - save() writes a temporary file and renames it over the old one, so a crash never leaves a
//   half-written file.
// Lines that are not sections or key=value pairs (garbage, binary bytes, keys before any section)
// are kept as they are and never read as values.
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

    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);

    // Number parsing as the profile API reads it; exposed for the table-driven tests.
    static bool parseInteger(const QString& text, int* value);

private:
    QString m_path;
    QList<QByteArray> m_lines;  // raw lines without their line ends
    QByteArray m_eol = "\r\n";
};
