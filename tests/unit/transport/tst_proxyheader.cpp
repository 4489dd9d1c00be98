// The PROXY protocol header a balancer writes before the player's bytes: both versions, each family,
// the balancer's own connections, and headers that are malformed, cut short or too long.
#include "transport/ProxyHeader.h"

#include <QTest>

using transport::ParseProxyHeader;
using transport::TProxyHeader;
using Status = TProxyHeader::Status;

namespace {

// The fifth byte is zero. QByteArrayLiteral takes the size from the array, so all twelve bytes are
// kept, whereas a plain C string would end after four.
const QByteArray kSignature = QByteArrayLiteral("\x0D\x0A\x0D\x0A\x00\x0D\x0A\x51\x55\x49\x54\x0A");

// Appends the low 16 bits of v, high byte first, as the protocol wants: 7000 is 0x1B58 and becomes
// 1B 58.
void be16(QByteArray& out, int v) {
    out.append(char((v >> 8) & 0xFF));
    out.append(char(v & 0xFF));
}

// A version 2 header: the version-and-command byte, the family byte and the address block.
QByteArray v2(quint8 verCmd, quint8 family, const QByteArray& block) {
    QByteArray out = kSignature;
    out.append(char(verCmd));
    out.append(char(family));
    // The length field counts just the block, not the 16 bytes before it, and is taken from the
    // block's real size. Rows that need a length that doesn't match have to cut the result or
    // write the bytes by hand.
    be16(out, int(block.size()));
    return out + block;
}

// Twelve bytes: both addresses first, then both ports. Each address goes out as two halves, so
// 0xCB007107 becomes CB 00 71 07, which is 203.0.113.7.
QByteArray v4Block(quint32 src, quint32 dst, int srcPort, int dstPort) {
    QByteArray b;
    for (const quint32 a : {src, dst}) {
        be16(b, int(a >> 16));
        be16(b, int(a & 0xFFFF));
    }
    be16(b, srcPort);
    be16(b, dstPort);
    return b;
}

// The same order with 16-byte addresses, 36 bytes in all. toIPv6Address already gives network byte
// order, so the bytes are copied as they are.
QByteArray v6Block(const QHostAddress& src, const QHostAddress& dst, int srcPort, int dstPort) {
    QByteArray b;
    for (const QHostAddress& a : {src, dst}) {
        const Q_IPV6ADDR raw = a.toIPv6Address();
        b.append(reinterpret_cast<const char*>(raw.c), 16);
    }
    be16(b, srcPort);
    be16(b, dstPort);
    return b;
}

}  // namespace

class TestProxyHeader final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows that expect Incomplete or Invalid fill the later columns with zeros and blanks, which
    // parses() does not compare. The same goes for the address and ports of a local header.
    void parses_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("length");  // of a complete header
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("sourcePort");
        QTest::addColumn<int>("destinationPort");
        const int done = int(Status::Complete), more = int(Status::Incomplete), bad = int(Status::Invalid);

        const QByteArray tcp4 = "PROXY TCP4 203.0.113.7 192.0.2.1 51234 7000\r\n";
        // length must stop at the line end and leave out "self", because the caller needs it to
        // find where the player's bytes begin.
        QTest::newRow("v1 TCP4, the player's bytes behind it")
            << tcp4 + "self" << done << int(tcp4.size()) << false << "203.0.113.7" << 51234 << 7000;
        const QByteArray tcp6 = "PROXY TCP6 2001:db8::7 2001:db8::1 65535 0\r\n";
        // 65535 and 0 are the two ends of the port range, and both are accepted.
        QTest::newRow("v1 TCP6") << tcp6 << done << int(tcp6.size()) << false << "2001:db8::7" << 65535 << 0;
        const QByteArray mapped = "PROXY TCP6 ::ffff:10.1.2.3 ::ffff:10.0.0.1 4000 7000\r\n";
        // Without this, one player could appear under two names, depending on how the balancer
        // writes the address.
        QTest::newRow("v1 TCP6 mapped IPv4 is named as IPv4")
            << mapped << done << int(mapped.size()) << false << "10.1.2.3" << 4000 << 7000;
        // 13 letters and the CRLF make 15. UNKNOWN names no player, so the header is complete but
        // local.
        QTest::newRow("v1 UNKNOWN, a health check") << QByteArray("PROXY UNKNOWN\r\n") << done << 15 << true << ""
                                                    << 0 << 0;
        const QByteArray unknown = "PROXY UNKNOWN ffff:f...f:ffff ffff:f...f:ffff 65535 65535\r\n";
        // The addresses here can't be parsed, which proves that they are skipped. The length still
        // has to cover the whole line.
        QTest::newRow("v1 UNKNOWN with addresses to ignore")
            << unknown << done << int(unknown.size()) << true << "" << 0 << 0;
        QTest::newRow("v1 cut in the middle") << tcp4.left(20) << more << 0 << false << "" << 0 << 0;
        // The CR alone does not end the line.
        QTest::newRow("v1 cut before LF") << tcp4.chopped(1) << more << 0 << false << "" << 0 << 0;
        QTest::newRow("v1 first letters only") << QByteArray("PRO") << more << 0 << false << "" << 0 << 0;
        QTest::newRow("nothing yet") << QByteArray() << more << 0 << false << "" << 0 << 0;
        // 11 + 100 bytes with no line end in sight. No valid line is longer than 107 bytes, so
        // waiting for more would be pointless.
        QTest::newRow("v1 longer than 107 bytes")
            << "PROXY TCP4 " + QByteArray(100, '1') << bad << 0 << false << "" << 0 << 0;
        // 14 + 92 + 2 = 108, one byte too many. The limit applies even though the line is finished
        // and its fields would be ignored.
        QTest::newRow("v1 108 bytes with its end")
            << "PROXY UNKNOWN " + QByteArray(92, 'x') + "\r\n" << bad << 0 << false << "" << 0 << 0;
        QTest::newRow("v1 unknown family")
            << QByteArray("PROXY UDP4 1.2.3.4 1.2.3.5 1 2\r\n") << bad << 0 << false << "" << 0 << 0;
        QTest::newRow("v1 port out of range")
            << QByteArray("PROXY TCP4 1.2.3.4 1.2.3.5 65536 2\r\n") << bad << 0 << false << "" << 0 << 0;
        // A plain toInt would accept the sign, so the digits have to be checked separately.
        QTest::newRow("v1 port with a sign")
            << QByteArray("PROXY TCP4 1.2.3.4 1.2.3.5 +80 2\r\n") << bad << 0 << false << "" << 0 << 0;
        QTest::newRow("v1 shorthand address")
            << QByteArray("PROXY TCP4 127.1 1.2.3.5 80 2\r\n") << bad << 0 << false << "" << 0 << 0;
        QTest::newRow("v1 IPv6 under TCP4")
            << QByteArray("PROXY TCP4 ::1 ::1 80 2\r\n") << bad << 0 << false << "" << 0 << 0;
        QTest::newRow("v1 missing field")
            << QByteArray("PROXY TCP4 1.2.3.4 1.2.3.5 80\r\n") << bad << 0 << false << "" << 0 << 0;
        // Blanks are not merged: two in a row enclose an empty field.
        QTest::newRow("v1 two blanks")
            << QByteArray("PROXY TCP4  1.2.3.4 1.2.3.5 80 2\r\n") << bad << 0 << false << "" << 0 << 0;
        // The line has no end yet, but a control byte can't be part of a valid one, so the answer
        // is Invalid at once and not Incomplete.
        QTest::newRow("v1 binary byte before its end")
            << QByteArray("PROXY TCP4 1.2\x01", 15) << bad << 0 << false << "" << 0 << 0;
        QTest::newRow("not a header: the launcher's own frame")
            << QByteArray("self\x00\x00\x00\x10", 8) << bad << 0 << false << "" << 0 << 0;
        QTest::newRow("not a header: lower case") << QByteArray("proxy TCP4") << bad << 0 << false << "" << 0 << 0;

        // 0x21 is version 2 with the PROXY command, and 0x11 is TCP over IPv4. The fixed 16 bytes
        // and the block of 12 give the length of 28.
        const QByteArray p4 = v2(0x21, 0x11, v4Block(0xCB007107, 0xC0000201, 51234, 7000));
        QTest::newRow("v2 TCP4") << p4 + "self" << done << 28 << false << "203.0.113.7" << 51234 << 7000;
        // The extension is a type byte, a two-byte length of 3 and "xyz". It is not interpreted,
        // but its 6 bytes count: 16 + 12 + 6 = 34.
        QTest::newRow("v2 TCP4 with extensions after the addresses")
            << v2(0x21, 0x11, v4Block(0x0A000001, 0x0A000002, 1, 2) + QByteArray("\x04\x00\x03xyz", 6)) << done << 34
            << false << "10.0.0.1" << 1 << 2;
        const QByteArray p6 =
            v2(0x21, 0x21, v6Block(QHostAddress("2001:db8::7"), QHostAddress("2001:db8::1"), 40000, 7000));
        QTest::newRow("v2 TCP6") << p6 << done << 52 << false << "2001:db8::7" << 40000 << 7000;
        QTest::newRow("v2 LOCAL, a health check")
            << v2(0x20, 0x00, {}) << done << 16 << true << "" << 0 << 0;
        // For LOCAL the addresses mean nothing, yet the block must still be consumed, or its 12
        // bytes would be taken for the player's.
        QTest::newRow("v2 LOCAL with addresses to ignore")
            << v2(0x20, 0x11, v4Block(1, 2, 3, 4)) << done << 28 << true << "" << 0 << 0;
        // The command says PROXY, but without a family there is no address to report, so the
        // result is local as well.
        QTest::newRow("v2 PROXY of an unspecified family")
            << v2(0x21, 0x00, {}) << done << 16 << true << "" << 0 << 0;
        QTest::newRow("v2 signature only") << kSignature << more << 0 << false << "" << 0 << 0;
        QTest::newRow("v2 signature cut") << kSignature.left(5) << more << 0 << false << "" << 0 << 0;
        // 20 bytes hold the fixed part and 4 of the 12 address bytes.
        QTest::newRow("v2 addresses cut") << p4.left(20) << more << 0 << false << "" << 0 << 0;
        // The upper half of the byte is the version and the lower half the command. This row
        // spoils the first, the next row the second.
        QTest::newRow("v2 version 1 byte") << v2(0x11, 0x11, v4Block(1, 2, 3, 4)) << bad << 0 << false << ""
                                           << 0 << 0;
        QTest::newRow("v2 unknown command") << v2(0x22, 0x11, v4Block(1, 2, 3, 4)) << bad << 0 << false << ""
                                            << 0 << 0;
        QTest::newRow("v2 UDP") << v2(0x21, 0x12, v4Block(1, 2, 3, 4)) << bad << 0 << false << "" << 0 << 0;
        // 216 bytes is the right size for a pair of Unix addresses, so it is the family that is
        // refused here and not the length.
        QTest::newRow("v2 unix socket") << v2(0x21, 0x31, QByteArray(216, 'a')) << bad << 0 << false << "" << 0
                                        << 0;
        // All 8 declared bytes are present, but IPv4 needs 12. More input can't mend that, so the
        // result is Invalid and not Incomplete.
        QTest::newRow("v2 block too short for IPv4")
            << v2(0x21, 0x11, QByteArray(8, 'a')) << bad << 0 << false << "" << 0 << 0;
        QTest::newRow("v2 block too short for IPv6")
            << v2(0x21, 0x21, QByteArray(20, 'a')) << bad << 0 << false << "" << 0 << 0;
        // Declared longer than any header a balancer sends: refused before the rest is waited for.
        QByteArray huge = kSignature + QByteArray("\x21\x11\xFF\xFF", 4);
        QTest::newRow("v2 oversized, refused at once") << huge << bad << 0 << false << "" << 0 << 0;
        // 16 + (max - 15) is max + 1. left(16) keeps just the fixed part, so the refusal has to
        // come from the declared length alone.
        QTest::newRow("v2 one byte over the bound")
            << v2(0x21, 0x11, QByteArray(transport::kProxyHeaderV2Max - 15, 'a')).left(16) << bad << 0 << false << ""
            << 0 << 0;
        // 16 + 12 + (max - 28) is exactly max, which is still accepted. The address 1 reads as
        // 0.0.0.1.
        QTest::newRow("v2 at the bound") << v2(0x21, 0x11, v4Block(1, 2, 3, 4) + QByteArray(transport::kProxyHeaderV2Max - 28, '\0'))
                                         << done << int(transport::kProxyHeaderV2Max) << false << "0.0.0.1" << 3 << 4;
    }
    void parses() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(int, length);
        QFETCH(bool, local);
        QFETCH(QString, source);
        QFETCH(int, sourcePort);
        QFETCH(int, destinationPort);
        const TProxyHeader h = ParseProxyHeader(bytes);
        QCOMPARE(int(h.status), status);
        // A refused header has to come with a reason that can be logged.
        if (h.status == Status::Invalid)
            QVERIFY(!h.error.isEmpty());
        if (h.status != Status::Complete)
            return;
        QCOMPARE(h.length, length);
        QCOMPARE(h.local, local);
        // A local header has no player behind it, so source and ports are not compared.
        if (local)
            return;
        QCOMPARE(transport::ProxyAddressText(h.source), source);
        QCOMPARE(h.sourcePort, sourcePort);
        QCOMPARE(h.destinationPort, destinationPort);
    }

    // Every cut of a valid header is Incomplete, never Invalid: a header split over reads waits.
    void everyCutWaits() {
        const QList<QByteArray> headers{
            "PROXY TCP4 203.0.113.7 192.0.2.1 51234 7000\r\n",
            v2(0x21, 0x11, v4Block(0xCB007107, 0xC0000201, 51234, 7000)),
            v2(0x21, 0x21, v6Block(QHostAddress("2001:db8::7"), QHostAddress("::1"), 1, 2)),
        };
        for (const QByteArray& header : headers) {
            // Starts at zero bytes and stops one short of the whole, so the last cut of the
            // version 1 line lacks just its LF. An Invalid at any cut would drop a player whose
            // header happened to be split there.
            for (qsizetype n = 0; n < header.size(); ++n)
                QCOMPARE(int(ParseProxyHeader(header.left(n)).status), int(Status::Incomplete));
            QCOMPARE(int(ParseProxyHeader(header).status), int(Status::Complete));
        }
    }

    // One byte is enough to decide: 'P' starts version 1 and CR starts version 2, while a frame
    // starts with 's'. With no bytes the answer is false, although ParseProxyHeader calls the same
    // input Incomplete, so a caller should ask once something has arrived.
    void looksLikeAHeader_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("looks");
        QTest::newRow("v1") << QByteArray("PROXY TCP4 1.2.3.4") << true;
        QTest::newRow("v1 first letter") << QByteArray("P") << true;
        QTest::newRow("v2") << kSignature << true;
        QTest::newRow("v2 first byte") << QByteArray("\r") << true;
        QTest::newRow("a frame") << QByteArray("self") << false;
        QTest::newRow("nothing") << QByteArray() << false;
    }
    void looksLikeAHeader() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, looks);
        QCOMPARE(transport::LooksLikeProxyHeader(bytes), looks);
    }
};

QTEST_GUILESS_MAIN(TestProxyHeader)
#include "tst_proxyheader.moc"
