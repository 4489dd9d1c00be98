#include "platform/AnsiCodec.h"

#include <array>
#include <atomic>

namespace platform {
namespace {

using HighHalf = std::array<char16_t, 128>;

// Bytes 0x80..0xFF of Windows-1251. 0x98 is unassigned and keeps its C1 code point, as Windows does.
constexpr HighHalf kCp1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C,
    0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A,
    0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9,
    0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415,
    0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431,
    0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D,
    0x044E, 0x044F,
};

// Bytes 0x80..0x9F of Windows-1252; 0xA0..0xFF equal Latin-1. Unassigned bytes keep their C1 code point.
constexpr HighHalf makeCp1252() {
    constexpr char16_t c1[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    HighHalf t{};
    for (int i = 0; i < 32; ++i)
        t[i] = c1[i];
    for (int i = 32; i < 128; ++i)
        t[i] = char16_t(0x80 + i);
    return t;
}
constexpr HighHalf kCp1252 = makeCp1252();

std::atomic<int> g_codePage{1251};

const HighHalf& table(int codePage) {
    return codePage == 1252 ? kCp1252 : kCp1251;
}

}  // namespace

bool isSupportedCodePage(int codePage) {
    return codePage == 1251 || codePage == 1252;
}

void setAnsiCodePage(int codePage) {
    g_codePage = isSupportedCodePage(codePage) ? codePage : 1251;
}

int ansiCodePage() {
    return g_codePage;
}

QByteArray toAnsi(const QString& text, int codePage) {
    const HighHalf& t = table(codePage);
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x80) {
            out.append(char(c));
            continue;
        }
        char byte = '?';
        for (int j = 0; j < 128; ++j) {
            if (t[j] == c) {
                byte = char(0x80 + j);
                break;
            }
        }
        // A surrogate pair is one character the code page cannot hold: one '?', not two.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        out.append(byte);
    }
    return out;
}

QByteArray toAnsi(const QString& text) {
    return toAnsi(text, g_codePage);
}

QString fromAnsi(const QByteArray& bytes, int codePage) {
    const HighHalf& t = table(codePage);
    QString out;
    out.resize(bytes.size());
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        d[i] = b < 0x80 ? QChar(b) : QChar(t[b - 0x80]);
    }
    return out;
}

QString fromAnsi(const QByteArray& bytes) {
    return fromAnsi(bytes, g_codePage);
}

QString ConsoleDecoder::decode(const QByteArray& more, bool final) {
#ifdef Q_OS_WIN
    Q_UNUSED(final)
    return fromAnsi(more, 1251);
#else
    QString text = m_utf8(more);
    if (final) {
        // The decoder has no flush: a plain letter after the last bytes makes it give up a
        // character it still waits for. Qt 6.4 swallows that letter along with the broken
        // character, later versions give it back; either way only the replacement stays.
        QString tail = m_utf8("x");
        if (tail.endsWith(u'x'))
            tail.chop(1);
        text += tail;
    }
    return text;
#endif
}

QByteArray toConsole(const QString& text) {
#ifdef Q_OS_WIN
    return toAnsi(text, 1251);
#else
    return text.toUtf8();
#endif
}

}  // namespace platform
