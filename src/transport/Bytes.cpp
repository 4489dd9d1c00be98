/*
 * Converts between raw bytes and the integer, hex and text forms the transport uses. PopInt4 reads
 * through BytesToInt4, ByteSum4 writes through IntToBytes4 and HexDump widens what HexDumpBytes
 * produces, so byte order and digit format are each settled in one place. No state is kept between
 * calls.
 */
#include "transport/Bytes.h"

#include "platform/AnsiCodec.h"

namespace transport {

QByteArray IntToBytes4(qint32 value) {
    const auto v = static_cast<quint32>(value);
    QByteArray out(4, Qt::Uninitialized);
    out[0] = char(v & 0xFF);
    out[1] = char((v >> 8) & 0xFF);
    out[2] = char((v >> 16) & 0xFF);
    out[3] = char((v >> 24) & 0xFF);
    return out;
}

qint32 BytesToInt4(const QByteArray& bytes) {
    quint32 v = 0;
    const qsizetype n = qMin<qsizetype>(bytes.size(), 4);
    // Each byte is made unsigned before it is shifted; a plain char of 0x80 or above could
    // sign-extend and set all higher bits. The bytes FE FF FF FF give -2, while FF FF alone gives
    // 65535.
    for (qsizetype i = 0; i < n; ++i)
        v |= quint32(static_cast<quint8>(bytes[i])) << (8 * i);
    return static_cast<qint32>(v);
}

qint32 PopInt4(QByteArray& bytes) {
    const qint32 v = BytesToInt4(bytes);
    bytes.remove(0, qMin<qsizetype>(bytes.size(), 4));
    return v;
}

QByteArray HexDumpBytes(const QByteArray& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QByteArray out(bytes.size() * 3, Qt::Uninitialized);
    char* d = out.data();
    for (const char c : bytes) {
        const auto b = static_cast<quint8>(c);
        *d++ = kDigits[b >> 4];
        *d++ = kDigits[b & 0x0F];
        *d++ = ' ';
    }
    return out;
}

QString HexDump(const QByteArray& bytes) {
    return QString::fromLatin1(HexDumpBytes(bytes));
}

QByteArray ByteSum4(const QByteArray& bytes) {
    quint32 sum = 0;
    for (const char c : bytes)
        sum += static_cast<quint8>(c);
    return IntToBytes4(static_cast<qint32>(sum));
}

QByteArray WideBytesToText(const QByteArray& bytes) {
    // Rounded up so that an odd last byte gets its own unit: 3 bytes make 2 units.
    QString text((bytes.size() + 1) / 2, Qt::Uninitialized);
    QChar* d = text.data();
    for (qsizetype i = 0; i < bytes.size(); i += 2) {
        const auto lo = static_cast<quint8>(bytes[i]);
        const auto hi = i + 1 < bytes.size() ? static_cast<quint8>(bytes[i + 1]) : quint8(0);
        *d++ = QChar(char16_t(lo | (hi << 8)));
    }
    return platform::toAnsi(text);
}

}  // namespace transport
