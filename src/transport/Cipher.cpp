/*
 * Turns messages into Base64 text and back with a repeating-key XOR, and derives the keys for it.
 * Key derivation runs from the two numbers through joinKeyText, which picks separators by the
 * selector's band, to MakeKey, which uses the same Encipher as the messages do. Base64 passes
 * bytes through a map chosen by the ANSI code page, so both directions depend on that setting. The
 * tables are constant once built, and no cipher position is carried from one call to the next.
 */
#include "transport/Cipher.h"

#include "platform/AnsiCodec.h"
#include "transport/Bytes.h"
#include "transport/ProtocolConstants.h"

#include <array>
#include <cstring>

namespace transport {
namespace {

// Per-byte maps of the Base64 step's code-page rule, one pair per code page. Built once from the
// platform's own tables so that the rule cannot drift from what the rest of the launcher writes.
struct TCodePageMaps {
    std::array<quint8, 256> encode{};  // byte -> byte written before encoding
    std::array<quint8, 256> decode{};  // decoded byte -> byte written
};

TCodePageMaps buildMaps(int codePage) {
    TCodePageMaps maps;
    for (int b = 0; b < 256; ++b) {
        if (b < 0x80) {
            maps.encode[b] = quint8(b);
            maps.decode[b] = quint8(b);
            continue;
        }
        // The two maps undo each other only where the code page agrees with Latin-1. Under 1251,
        // byte 0xA9 is U+00A9 and survives both ways, but 0xC0 is U+0410 and is encoded as '?',
        // which decoding cannot restore.
        const QChar c = platform::fromAnsi(QByteArray(1, char(b)), codePage).at(0);
        maps.encode[b] = c.unicode() < 0x100 ? quint8(c.unicode()) : quint8('?');
        maps.decode[b] = quint8(platform::toAnsi(QString(QChar(char16_t(b))), codePage).at(0));
    }
    return maps;
}

const TCodePageMaps& currentMaps() {
    // Both tables are built on the first call, but the code page is asked for on every call;
    // anything other than 1252 uses the 1251 table.
    static const TCodePageMaps cp1251 = buildMaps(1251);
    static const TCodePageMaps cp1252 = buildMaps(1252);
    return platform::ansiCodePage() == 1252 ? cp1252 : cp1251;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<qint8, 256> makeDecodeTable() {
    std::array<qint8, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<quint8>(kAlphabet[i])] = qint8(i);
    return t;
}
constexpr std::array<qint8, 256> kDecodeTable = makeDecodeTable();

void xorInPlace(char* data, qsizetype size, const QByteArray& key) {
    const qsizetype k = key.size();
    // Without this return an empty key would never meet the wrap test below, because j is already
    // 1 when first compared, and the index would run past the key.
    if (k == 0)
        return;
    const char* keyData = key.constData();
    qsizetype j = 0;
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = char(data[i] ^ keyData[j]);
        if (++j == k)
            j = 0;
    }
}

QByteArray base64EncodeMapped(const char* in, qsizetype size, const std::array<quint8, 256>& map) {
    QByteArray out(((size + 2) / 3) * 4, Qt::Uninitialized);
    char* d = out.data();
    const auto* s = reinterpret_cast<const quint8*>(in);
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const quint32 v = (quint32(map[s[i]]) << 16) | (quint32(map[s[i + 1]]) << 8) | map[s[i + 2]];
        *d++ = kAlphabet[(v >> 18) & 63];
        *d++ = kAlphabet[(v >> 12) & 63];
        *d++ = kAlphabet[(v >> 6) & 63];
        *d++ = kAlphabet[v & 63];
    }
    const qsizetype rest = size - i;
    if (rest > 0) {
        quint32 v = quint32(map[s[i]]) << 16;
        if (rest == 2)
            v |= quint32(map[s[i + 1]]) << 8;
        *d++ = kAlphabet[(v >> 18) & 63];
        *d++ = kAlphabet[(v >> 12) & 63];
        *d++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *d++ = '=';
    }
    return out;
}

QByteArrayView separator(int selector, int index) {
    // Band 5 is the fallback for selectors outside every listed range, so its separators come from
    // an array of their own.
    const int band = KeyBandOf(selector);
    return band == 5 ? kFifthBandSeparators[index] : kKeyBands[band - 1].separators[index];
}

QByteArray joinKeyText(int selector, int first, int second) {
    const QByteArray a = QByteArray::number(first);
    const QByteArray b = QByteArray::number(second);
    QByteArray text;
    text.reserve(2 * (a.size() + b.size()) + 12);
    text.append(a).append(separator(selector, 0)).append(b).append(separator(selector, 1));
    text.append(b).append(separator(selector, 2)).append(a);
    return text;
}

}  // namespace

QByteArray XorCrypt(const QByteArray& data, const QByteArray& key) {
    QByteArray out = data;
    xorInPlace(out.data(), out.size(), key);
    return out;
}

QByteArray Base64Encode(const QByteArray& bytes) {
    return base64EncodeMapped(bytes.constData(), bytes.size(), currentMaps().encode);
}

QByteArray Base64Decode(const QByteArray& text) {
    const auto& map = currentMaps().decode;
    // An upper bound, since skipped characters yield nothing; the extra 3 bytes cover an
    // incomplete last group. The truncate below cuts it to what was written.
    QByteArray out((text.size() / 4) * 3 + 3, Qt::Uninitialized);
    char* d = out.data();
    quint32 bits = 0;
    int nbits = 0;
    for (const char c : text) {
        const qint8 v = kDecodeTable[static_cast<quint8>(c)];
        if (v < 0)
            continue;
        // Old bits are never cleared: they shift out at the top, and the mask picks the eight
        // wanted. Bits left over at the end are dropped, so "QQ==" collects 12 bits, writes 0x41
        // and discards four.
        bits = (bits << 6) | quint32(v);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            *d++ = char(map[(bits >> nbits) & 0xFF]);
        }
    }
    out.truncate(d - out.constData());
    return out;
}

QByteArray Encipher(const QByteArray& data, const QByteArray& key) {
    // The code-page rule applies to the bytes Base64 sees, which are the XOR's output.
    QByteArray x(data.size(), Qt::Uninitialized);
    std::memcpy(x.data(), data.constData(), size_t(data.size()));
    xorInPlace(x.data(), x.size(), key);
    return Base64Encode(x);
}

QByteArray Decipher(const QByteArray& text, const QByteArray& key) {
    QByteArray out = Base64Decode(text);
    xorInPlace(out.data(), out.size(), key);
    return out;
}

int KeyBandOf(int selector) {
    for (int i = 0; i < int(kKeyBands.size()); ++i) {
        if (selector >= kKeyBands[i].low && selector <= kKeyBands[i].high)
            return i + 1;
    }
    return 5;
}

// In and Out differ only in the order of the numbers. Two ends that swap `peerPort` and `own`
// therefore get matching texts: one side's In text equals the other's Out text for the same band.
QByteArray BuildInKeyText(int selector, int peerPort, int own) {
    return joinKeyText(selector, own, peerPort);
}

QByteArray BuildOutKeyText(int selector, int peerPort, int own) {
    return joinKeyText(selector, peerPort, own);
}

// The inner key always has 12 characters, blanks included. For the key text "1", Base64 gives
// "MQ==", whose bytes sum to 280 (0x118), so the XOR key is "18 01 00 00 ".
QByteArray MakeKey(const QByteArray& keyText) {
    const QByteArray b = Base64Encode(keyText);
    const QByteArray h = HexDumpBytes(ByteSum4(b));
    return Encipher(b, h);
}

TKeySet DeriveKeys(int peerPort, int own, int selector) {
    // The initializers follow the field order of TKeySet. The selector counts only through its
    // band, so one in the same band as 0 makes the second pair equal to the first.
    return TKeySet{
        MakeKey(BuildInKeyText(0, peerPort, own)),
        MakeKey(BuildOutKeyText(0, peerPort, own)),
        MakeKey(BuildInKeyText(selector, peerPort, own)),
        MakeKey(BuildOutKeyText(selector, peerPort, own)),
    };
}

}  // namespace transport
