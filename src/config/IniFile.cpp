#include "config/IniFile.h"

#include "platform/AnsiCodec.h"
#include "platform/Platform.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <utility>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool isBlank(QChar c) {
    return c.unicode() < 0x80 && isBlank(char(c.unicode()));
}

QByteArrayView trimmed(QByteArrayView v) {
    while (!v.isEmpty() && isBlank(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isBlank(v.back()))
        v.chop(1);
    return v;
}

// Names are trimmed the same way on both sides of a comparison, so that a name written with
// blanks around it is found again; a number is trimmed the same way before it is read.
QString trimmedName(const QString& name) {
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && isBlank(name.at(begin)))
        ++begin;
    while (end > begin && isBlank(name.at(end - 1)))
        --end;
    return name.mid(begin, end - begin);
}

bool sameName(const QString& name, const QString& wanted) {
    return QString::compare(name, wanted, Qt::CaseInsensitive) == 0;
}

const QByteArray kUtf16LeMark("\xFF\xFE");
const QByteArray kUtf8Mark("\xEF\xBB\xBF");

// A UTF-16 file's code units, each written as the one-, two- or three-byte sequence UTF-8 would use
// for a code point of that value; a surrogate gets its own three bytes instead of being paired. The
// line parser sees the ASCII structure characters as single bytes, and the trip back is exact for
// any sequence of code units, broken pairs included.
QByteArray unitsToBytes(QStringView units) {
    QByteArray out;
    out.reserve(units.size());
    for (const QChar c : units) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

QString bytesToUnits(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    const qsizetype n = bytes.size();
    auto trail = [&](qsizetype at) { return at < n && (quint8(bytes[at]) & 0xC0) == 0x80; };
    for (qsizetype i = 0; i < n;) {
        const quint8 b = quint8(bytes[i]);
        if (b < 0x80) {
            out += QChar(b);
            i += 1;
        } else if ((b & 0xE0) == 0xC0 && trail(i + 1)) {
            out += QChar(char16_t(((b & 0x1F) << 6) | (quint8(bytes[i + 1]) & 0x3F)));
            i += 2;
        } else if ((b & 0xF0) == 0xE0 && trail(i + 1) && trail(i + 2)) {
            out += QChar(
                char16_t(((b & 0x0F) << 12) | ((quint8(bytes[i + 1]) & 0x3F) << 6) | (quint8(bytes[i + 2]) & 0x3F)));
            i += 3;
        } else {
            // Never produced by unitsToBytes; a defensive stand-in rather than a misread.
            out += QChar(QChar::ReplacementCharacter);
            i += 1;
        }
    }
    return out;
}

bool sectionHeader(const QByteArray& line, QByteArrayView* name) {
    const QByteArrayView t = trimmed(line);
    if (t.isEmpty() || t.front() != '[')
        return false;
    const qsizetype close = t.lastIndexOf(']');
    if (close < 0)
        return false;
    if (name)
        *name = trimmed(t.sliced(1, close - 1));
    return true;
}

// The key name and the offset just behind its '='.
bool keyLine(const QByteArray& line, QByteArrayView* name, qsizetype* valueStart) {
    const QByteArrayView t = trimmed(line);
    if (t.isEmpty() || t.front() == '[' || t.front() == ';')
        return false;
    const qsizetype eq = line.indexOf('=');
    if (eq < 0)
        return false;
    const QByteArrayView key = trimmed(QByteArrayView(line).first(eq));
    if (key.isEmpty())
        return false;
    if (name)
        *name = key;
    if (valueStart)
        *valueStart = eq + 1;
    return true;
}

QByteArrayView unquoted(QByteArrayView v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.sliced(1, v.size() - 2);
    return v;
}

// A short write is retried so that the call which fails leaves its reason (disk full, file too large).
bool writeWhole(QSaveFile& file, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}  // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

platform::Status IniFile::load() {
    parse(QByteArray());
    m_loaded.reset();
    QFile file(m_path);
    if (!file.exists())
        return {};
    const auto unreadable = [&] {
        return platform::fail(
            QStringLiteral("Не удалось прочитать %1: %2").arg(m_path, platform::systemErrorText(file.errorString())));
    };
    if (!file.open(QIODevice::ReadOnly))
        return unreadable();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unreadable();
    parse(bytes);
    m_loaded = bytes;
    return {};
}

bool IniFile::changedSinceLoad() const {
    return !m_loaded || serialize() != *m_loaded;
}

void IniFile::parse(const QByteArray& bytes) {
    m_lines.clear();
    m_eol = "\r\n";
    m_encoding = Encoding::Ansi;
    m_oddByte.clear();

    QByteArray text = bytes;
    if (bytes.startsWith(kUtf8Mark)) {
        // The lines keep the file's own bytes, so even a byte that is no UTF-8 goes back unchanged.
        m_encoding = Encoding::Utf8;
        text = bytes.sliced(kUtf8Mark.size());
    } else if (bytes.startsWith(kUtf16LeMark)) {
        m_encoding = Encoding::Utf16Le;
        QByteArrayView body = QByteArrayView(bytes).sliced(kUtf16LeMark.size());
        if (body.size() % 2 != 0) {
            m_oddByte = body.last(1).toByteArray();
            body.chop(1);
        }
        QString units(body.size() / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < units.size(); ++i)
            units[i] = QChar(char16_t(quint8(body[2 * i]) | (quint8(body[2 * i + 1]) << 8)));
        text = unitsToBytes(units);
    }

    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text.at(end) != '\n' && text.at(end) != '\r')
            ++end;
        if (end == text.size()) {
            m_lines.append({text.mid(pos), QByteArray()});
            break;
        }
        const qsizetype eolSize = text.at(end) == '\r' && end + 1 < text.size() && text.at(end + 1) == '\n' ? 2 : 1;
        m_lines.append({text.mid(pos, end - pos), text.mid(end, eolSize)});
        pos = end + eolSize;
    }
    for (const Line& line : m_lines) {
        if (!line.eol.isEmpty()) {
            m_eol = line.eol;
            break;
        }
    }
}

QByteArray IniFile::serialize() const {
    QByteArray out;
    for (const Line& line : m_lines) {
        out += line.text;
        out += line.eol;
    }
    if (m_encoding == Encoding::Ansi)
        return out;
    if (m_encoding == Encoding::Utf8)
        return kUtf8Mark + out;
    const QString units = bytesToUnits(out);
    QByteArray wide = kUtf16LeMark;
    wide.reserve(wide.size() + 2 * units.size() + m_oddByte.size());
    for (const QChar c : units) {
        wide += char(c.unicode() & 0xFF);
        wide += char(c.unicode() >> 8);
    }
    return wide + m_oddByte;
}

QString IniFile::decode(QByteArrayView bytes) const {
    switch (m_encoding) {
        case Encoding::Ansi:
            return platform::fromAnsi(bytes.toByteArray());
        case Encoding::Utf8: {
            // The file's own mark was taken off by parse(); a mark at the start of a name or a value
            // is part of it (fromUtf8 would drop it, and the name would no longer match itself).
            QStringDecoder utf8(QStringDecoder::Utf8,
                                QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            return utf8(bytes);
        }
        case Encoding::Utf16Le:
            break;
    }
    return bytesToUnits(bytes);
}

QByteArray IniFile::encode(const QString& text) const {
    switch (m_encoding) {
        case Encoding::Ansi:
            return platform::toAnsi(text);
        case Encoding::Utf8:
            return text.toUtf8();
        case Encoding::Utf16Le:
            break;
    }
    return unitsToBytes(text);
}

platform::Status IniFile::save() const {
    QSaveFile file(m_path);
    const QByteArray bytes = serialize();
    QString reason;
    // Unbuffered: Qt's QSaveFile commits a truncated file when the buffered flush inside commit()
    // fails (a full disk), so every byte must be known written before commit() is called.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        reason = file.errorString();
    } else if (!writeWhole(file, bytes)) {
        reason = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("записано не всё");
        file.cancelWriting();
        file.commit();  // only removes the temporary file
    } else if (!file.commit()) {
        reason = file.errorString();
    } else {
        return {};
    }
    return platform::fail(QStringLiteral("Не удалось записать %1: %2").arg(m_path, platform::systemErrorText(reason)));
}

qsizetype IniFile::findSection(const QString& section) const {
    const QString wanted = trimmedName(section);
    QByteArrayView name;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (sectionHeader(m_lines.at(i).text, &name) && sameName(decode(name), wanted))
            return i;
    }
    return -1;
}

qsizetype IniFile::sectionEnd(qsizetype header) const {
    for (qsizetype i = header + 1; i < m_lines.size(); ++i) {
        if (sectionHeader(m_lines.at(i).text, nullptr))
            return i;
    }
    return m_lines.size();
}

qsizetype IniFile::findKey(qsizetype header, const QString& key) const {
    const QString wanted = trimmedName(key);
    const qsizetype end = sectionEnd(header);
    QByteArrayView name;
    for (qsizetype i = header + 1; i < end; ++i) {
        if (keyLine(m_lines.at(i).text, &name, nullptr) && sameName(decode(name), wanted))
            return i;
    }
    return -1;
}

std::optional<QByteArray> IniFile::rawValue(const QString& section, const QString& key) const {
    const qsizetype header = findSection(section);
    if (header < 0)
        return std::nullopt;
    const qsizetype at = findKey(header, key);
    if (at < 0)
        return std::nullopt;
    const QByteArray& text = m_lines.at(at).text;
    qsizetype valueStart = 0;
    keyLine(text, nullptr, &valueStart);
    return unquoted(trimmed(QByteArrayView(text).sliced(valueStart))).toByteArray();
}

bool IniFile::hasSection(const QString& section) const {
    return findSection(section) >= 0;
}

bool IniFile::hasKey(const QString& section, const QString& key) const {
    const qsizetype header = findSection(section);
    return header >= 0 && findKey(header, key) >= 0;
}

QStringList IniFile::sections() const {
    QStringList names;
    QByteArrayView name;
    for (const Line& line : m_lines) {
        if (!sectionHeader(line.text, &name))
            continue;
        const QString decoded = decode(name);
        if (!names.contains(decoded, Qt::CaseInsensitive))
            names.append(decoded);
    }
    return names;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    const auto raw = rawValue(section, key);
    return raw ? decode(*raw) : def;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
    const auto raw = rawValue(section, key);
    return raw ? parseInteger(decode(*raw)).valueOr(def) : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::insertLine(qsizetype at, QByteArray text) {
    // A last line without a line end must get one before anything can follow it.
    if (at > 0 && m_lines[at - 1].eol.isEmpty())
        m_lines[at - 1].eol = m_eol;
    m_lines.insert(at, {std::move(text), m_eol});
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    QString text = value;
    // A line break would end the line and let the rest of the value become keys or sections.
    text.replace(u'\r', u' ').replace(u'\n', u' ');
    QByteArray bytes = encode(text);
    if (trimmed(bytes).size() != bytes.size() || unquoted(bytes).size() != bytes.size())
        bytes = '"' + bytes + '"';

    const qsizetype header = findSection(section);
    if (header < 0) {
        insertLine(m_lines.size(), '[' + encode(section) + ']');
        insertLine(m_lines.size(), encode(key) + '=' + bytes);
        return;
    }
    const qsizetype at = findKey(header, key);
    if (at >= 0) {
        // Keep the key as the file spells it, and the blanks after '=', so only the value changes.
        QByteArray& line = m_lines[at].text;
        qsizetype valueStart = 0;
        keyLine(line, nullptr, &valueStart);
        while (valueStart < line.size() && (line.at(valueStart) == ' ' || line.at(valueStart) == '\t'))
            ++valueStart;
        line = line.left(valueStart) + bytes;
        return;
    }
    // After the section's last key line, so blank lines and comments that lead into the next
    // section stay where they are.
    qsizetype after = header;
    const qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        if (keyLine(m_lines.at(i).text, nullptr, nullptr))
            after = i;
    }
    insertLine(after + 1, encode(key) + '=' + bytes);
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

platform::Result<int> IniFile::parseInteger(const QString& written) {
    const auto noNumber = [&] { return platform::fail(QStringLiteral("«%1» — не целое число").arg(written)); };
    const QString text = trimmedName(written);
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text.at(i) == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == n)
        return noNumber();
    // Decimal must fit a signed 32-bit number; hexadecimal may use all 32 bits ("0xFFFFFFFF" is -1).
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        int d = -1;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        // Anything after the number, a blank or a comment included, makes the text no number.
        if (d < 0 || d >= base)
            return noNumber();
        magnitude = magnitude * base + d;
        if (magnitude > limit)
            return noNumber();
    }
    quint32 bits = quint32(magnitude);
    if (negative)
        bits = 0u - bits;
    return qint32(bits);
}
