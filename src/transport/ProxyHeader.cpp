/*
 * Recognises and reads a PROXY header at the front of the bytes received so far. ParseProxyHeader
 * chooses the form by its opening bytes and passes whole openings to parseV1 or parseV2. Nothing
 * is remembered between calls: while the result is Incomplete, the caller keeps collecting and
 * passes everything again from the first byte. Once it is Complete, length tells how many bytes to
 * drop before the connection's own data begins.
 */
#include "transport/ProxyHeader.h"

#include <QList>
#include <QRegularExpression>

namespace transport {

namespace {

const QByteArray kV1Prefix = QByteArrayLiteral("PROXY ");
// The signature contains a zero byte; QByteArrayLiteral takes its size from the literal, so it is
// not cut short there.
const QByteArray kV2Signature = QByteArrayLiteral("\x0D\x0A\x0D\x0A\x00\x0D\x0A\x51\x55\x49\x54\x0A");
// The 12 signature bytes, one for version and command, one for the family and two for the length
// of the rest.
constexpr qsizetype kV2Fixed = 16;

// Starts from a fresh header, so addresses or a length read before the fault do not reach the
// caller.
TProxyHeader invalid(int version, const QString& why) {
    TProxyHeader h;
    h.status = TProxyHeader::Status::Invalid;
    h.version = version;
    h.error = why;
    return h;
}

// Whether the shorter of the two is the start of the longer.
bool sharesStart(const QByteArray& bytes, const QByteArray& signature) {
    // For "PRO" three bytes are compared, for a long read only the signature's own length; empty
    // input shares nothing.
    const qsizetype n = qMin(bytes.size(), signature.size());
    return n > 0 && bytes.left(n) == signature.left(n);
}

// A port in decimal as the text form writes it: 1-5 digits, no sign, at most 65535.
int portOf(const QByteArray& text) {
    static const QRegularExpression digits(QStringLiteral("^(0|[1-9][0-9]{0,4})$"));
    if (!digits.match(QString::fromLatin1(text)).hasMatch())
        return -1;
    // Five digits let 70000 through the pattern, so the range needs its own test.
    const int port = text.toInt();
    return port <= 65535 ? port : -1;
}

// The text form's addresses: dotted IPv4 of four parts (no shorthand), or IPv6.
bool addressOf(const QByteArray& text, bool ipv6, QHostAddress& address) {
    static const QRegularExpression dotted(
        QStringLiteral("^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$"));
    const QString s = QString::fromLatin1(text);
    if (!ipv6 && !dotted.match(s).hasMatch())
        return false;
    if (ipv6 && !s.contains(QLatin1Char(':')))
        return false;
    // The protocol must agree with the family word, so a TCP6 line cannot yield an IPv4 address.
    return address.setAddress(s) &&
           address.protocol() == (ipv6 ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol);
}

TProxyHeader parseV1(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf("\r\n");
    // Without a line end only the first 107 bytes are scanned, as a valid line cannot reach
    // further.
    const qsizetype seen = end < 0 ? qMin(bytes.size(), kProxyHeaderV1Max) : end;
    for (qsizetype i = 0; i < seen; ++i) {
        const auto ch = static_cast<unsigned char>(bytes[i]);
        // A lone CR may be the first half of the end; anything else outside printable text is not a header.
        if ((ch < 0x20 || ch > 0x7E) && !(ch == '\r' && i == bytes.size() - 1))
            return invalid(1, QStringLiteral("version 1 header with a byte that is not text"));
    }
    if (end < 0) {
        // The bound includes CR LF, so 107 bytes without it can no longer become a valid line,
        // while 106 still may.
        if (bytes.size() >= kProxyHeaderV1Max)
            return invalid(1, QStringLiteral("version 1 header longer than %1 bytes").arg(kProxyHeaderV1Max));
        return {};
    }
    // A line end at index 105 makes 107 bytes and passes; at 106 it makes 108 and is refused.
    if (end + 2 > kProxyHeaderV1Max)
        return invalid(1, QStringLiteral("version 1 header longer than %1 bytes").arg(kProxyHeaderV1Max));
    TProxyHeader h;
    h.version = 1;
    h.length = end + 2;
    // Two blanks in a row give an empty field, which then fails the count or the checks of the
    // fields.
    const QList<QByteArray> parts = bytes.left(end).split(' ');
    const QByteArray family = parts.value(1);
    if (family == "UNKNOWN") {
        // Whatever follows is to be ignored.
        h.status = TProxyHeader::Status::Complete;
        h.local = true;
        return h;
    }
    if (family != "TCP4" && family != "TCP6")
        return invalid(1, QStringLiteral("version 1 header of an unknown family"));
    // Six parts: the opening word, the family, two addresses and two ports. The indexed reads
    // below rely on this count.
    if (parts.size() != 6)
        return invalid(1, QStringLiteral("version 1 header without its four fields"));
    const bool ipv6 = family == "TCP6";
    if (!addressOf(parts[2], ipv6, h.source) || !addressOf(parts[3], ipv6, h.destination))
        return invalid(1, QStringLiteral("version 1 header with a malformed address"));
    h.sourcePort = portOf(parts[4]);
    h.destinationPort = portOf(parts[5]);
    if (h.sourcePort < 0 || h.destinationPort < 0)
        return invalid(1, QStringLiteral("version 1 header with a malformed port"));
    h.status = TProxyHeader::Status::Complete;
    return h;
}

// The caller must have checked that both bytes exist. They are made unsigned before the shift:
// 0x1F, 0x90 gives 8080.
quint16 be16(const QByteArray& bytes, qsizetype at) {
    return quint16((static_cast<quint8>(bytes[at]) << 8) | static_cast<quint8>(bytes[at + 1]));
}

TProxyHeader parseV2(const QByteArray& bytes) {
    if (bytes.size() < kV2Fixed)
        return {};
    const auto verCmd = static_cast<quint8>(bytes[12]);
    const auto family = static_cast<quint8>(bytes[13]);
    const qsizetype rest = be16(bytes, 14);
    // The high half of the byte is the version, the low half the command: 0x21 is version 2,
    // command 1.
    if ((verCmd >> 4) != 2)
        return invalid(2, QStringLiteral("version 2 header of protocol version %1").arg(verCmd >> 4));
    const int command = verCmd & 0x0F;
    if (command > 1)
        return invalid(2, QStringLiteral("version 2 header with unknown command %1").arg(command));
    // Tested before waiting for the rest, so a declared length above 1008 is refused at once
    // instead of being collected.
    if (kV2Fixed + rest > kProxyHeaderV2Max)
        return invalid(2, QStringLiteral("version 2 header of %1 bytes, more than %2").arg(kV2Fixed + rest).arg(kProxyHeaderV2Max));
    if (bytes.size() < kV2Fixed + rest)
        return {};
    TProxyHeader h;
    h.version = 2;
    // Covers the whole declared rest, so extensions behind the addresses are dropped together with
    // the header.
    h.length = kV2Fixed + rest;
    h.status = TProxyHeader::Status::Complete;
    // LOCAL: the balancer's own connection (its health check); the addresses, if any, mean nothing.
    if (command == 0 || family == 0x00) {
        h.local = true;
        return h;
    }
    const QByteArray a = bytes.mid(kV2Fixed, rest);
    if (family == 0x11) {
        // Two addresses of 4 bytes and two ports of 2 make 12. More is allowed, since extensions
        // may follow.
        if (rest < 12)
            return invalid(2, QStringLiteral("version 2 header too short for its IPv4 addresses"));
        // Joins two big-endian halves into the host-order number that setAddress expects for IPv4.
        const auto v4 = [&](qsizetype at) {
            return quint32(be16(a, at)) << 16 | be16(a, at + 2);
        };
        h.source.setAddress(v4(0));
        h.destination.setAddress(v4(4));
        h.sourcePort = be16(a, 8);
        h.destinationPort = be16(a, 10);
        return h;
    }
    if (family == 0x21) {
        // Two addresses of 16 bytes and two ports of 2 make 36; setAddress reads 16 bytes from
        // each pointer below without knowing the array's end.
        if (rest < 36)
            return invalid(2, QStringLiteral("version 2 header too short for its IPv6 addresses"));
        h.source.setAddress(reinterpret_cast<const quint8*>(a.constData()));
        h.destination.setAddress(reinterpret_cast<const quint8*>(a.constData() + 16));
        h.sourcePort = be16(a, 32);
        h.destinationPort = be16(a, 34);
        return h;
    }
    // UDP or a local socket: not a connection this protocol can have come over.
    return invalid(2, QStringLiteral("version 2 header of family 0x%1, not TCP").arg(family, 2, 16, QLatin1Char('0')));
}

}  // namespace

TProxyHeader ParseProxyHeader(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    if (sharesStart(bytes, kV2Signature)) {
        // A part of the signature, even a single byte, means waiting for more. The two forms
        // differ in their first byte, so the order of these tests does not matter.
        if (bytes.size() < kV2Signature.size())
            return {};
        return parseV2(bytes);
    }
    if (sharesStart(bytes, kV1Prefix)) {
        if (bytes.size() < kV1Prefix.size())
            return {};
        return parseV1(bytes);
    }
    return invalid(0, QStringLiteral("no PROXY header"));
}

// A partial opening counts too: a lone "P" already gives true.
bool LooksLikeProxyHeader(const QByteArray& bytes) {
    return sharesStart(bytes, kV1Prefix) || sharesStart(bytes, kV2Signature);
}

QString ProxyAddressText(const QHostAddress& address) {
    // The flag is also true for a plain IPv4 address, so a peer gets the same text whether it came
    // over an IPv4 or a dual-stack socket.
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

}  // namespace transport
