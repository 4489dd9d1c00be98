// The cipher, key and compression primitives of the wire format, checked against values worked
// out independently of this code.
#include "platform/AnsiCodec.h"
#include "transport/Bytes.h"
#include "transport/Cipher.h"
#include "transport/Packet.h"
#include "transport/ZText.h"

#include <QTest>

#include <zlib.h>

using namespace transport;

namespace {

// Takes ints because values such as 0xFF do not fit a signed char in a braced list. Unlike a plain
// string literal, it also keeps zero bytes.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

// Checks the alphabet only, not length or padding, and returns true for empty text, so a caller
// that needs content must test for that as well.
bool isBase64Text(const QByteArray& text) {
    for (const char c : text) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // above 0x7F can be.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
            return false;
    }
    return true;
}

}  // namespace

class TestCodec final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The code page is shared by the whole process. Runs after every test row, so a row that
    // switched to 1252 cannot change the results of the ones after it.
    void cleanup() { platform::setAnsiCodePage(1251); }

    void int4_data() {
        QTest::addColumn<qint32>("value");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("zero") << 0 << bytes({0, 0, 0, 0});
        QTest::newRow("low byte first") << 0x12345678 << bytes({0x78, 0x56, 0x34, 0x12});
        QTest::newRow("minus one") << -1 << bytes({0xFF, 0xFF, 0xFF, 0xFF});
        QTest::newRow("sign bit") << qint32(0x80000000) << bytes({0, 0, 0, 0x80});
    }
    // Reading looks at the first four bytes and ignores the rest, while PopInt4 also removes them,
    // so that the next field moves to the front of the buffer.
    void int4() {
        QFETCH(qint32, value);
        QFETCH(QByteArray, wire);
        QCOMPARE(IntToBytes4(value), wire);
        QCOMPARE(BytesToInt4(wire + "tail"), value);
        QByteArray buffer = wire + "rest";
        QCOMPARE(PopInt4(buffer), value);
        QCOMPARE(buffer, QByteArray("rest"));
    }

    // Missing high bytes count as zero: 34 12 reads as 0x00001234. PopInt4 then takes what there
    // is and leaves the buffer empty.
    void int4ShortInputNeverReadsPastTheEnd() {
        QByteArray two = bytes({0x34, 0x12});
        QCOMPARE(BytesToInt4(two), 0x1234);
        QCOMPARE(PopInt4(two), 0x1234);
        QVERIFY(two.isEmpty());
    }

    void hexDump_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("dump");
        QTest::newRow("empty") << QByteArray() << QString();
        // Each byte is followed by a blank, the last one too. That final blank matters, because
        // MakeKey uses the dump as key material.
        QTest::newRow("two bytes") << bytes({0x0A, 0x1F}) << QStringLiteral("0A 1F ");
        QTest::newRow("extremes upper case") << bytes({0x00, 0xFF, 0xab}) << QStringLiteral("00 FF AB ");
    }
    void hexDump() {
        QFETCH(QByteArray, input);
        QFETCH(QString, dump);
        QCOMPARE(HexDump(input), dump);
    }

    void byteSum4_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("sum");
        QTest::newRow("empty is four zero bytes") << QByteArray() << bytes({0, 0, 0, 0});
        // 255 + 255 + 2 = 512 = 0x0200, stored low byte first. Added up as signed chars the same
        // bytes would give 0.
        QTest::newRow("bytes are unsigned") << bytes({0xFF, 0xFF, 0x02}) << bytes({0x00, 0x02, 0, 0});
        // 97 + 98 + 99 = 294 = 0x0126.
        QTest::newRow("abc") << QByteArray("abc") << bytes({0x26, 0x01, 0, 0});
        // 16843010 * 255 = 2^32 + 254: the sum wraps at 32 bits.
        QTest::newRow("wraps") << QByteArray(16843010, char(0xFF)) << bytes({0xFE, 0, 0, 0});
    }
    void byteSum4() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, sum);
        QCOMPARE(ByteSum4(input), sum);
    }

    void xorCrypt_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("expected");
        // The key is used in a cycle, as 01 02 01 02 01, so the last byte is 05 XOR 01 = 04.
        // Lengths are given explicitly because the expected result begins with zero bytes.
        QTest::newRow("key repeats") << QByteArray("\x01\x02\x03\x04\x05", 5) << QByteArray("\x01\x02", 2)
                                     << QByteArray("\x00\x00\x02\x06\x04", 5);
        // 0x41 XOR 0x61 = 0x20; the unused rest of the key has no effect.
        QTest::newRow("key longer than data") << QByteArray("A") << QByteArray("ab") << QByteArray("\x20", 1);
        QTest::newRow("empty data") << QByteArray() << QByteArray("key") << QByteArray();
        QTest::newRow("empty key leaves data") << QByteArray("data") << QByteArray() << QByteArray("data");
    }
    void xorCrypt() {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, expected);
        QCOMPARE(XorCrypt(data, key), expected);
        // XOR with the same key undoes itself, so one function serves both directions.
        QCOMPARE(XorCrypt(expected, key), data);
    }

    // This is not plain Base64 for bytes from 0x80 up. Each byte is first read as a character of
    // the current code page and then written as its Latin-1 code, or as '?' if it has none; only
    // the result is encoded.
    void base64Encode_data() {
        QTest::addColumn<int>("codePage");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("RFC 4648 f") << 1251 << QByteArray("f") << QByteArray("Zg==");
        QTest::newRow("RFC 4648 fo") << 1251 << QByteArray("fo") << QByteArray("Zm8=");
        QTest::newRow("RFC 4648 foobar") << 1251 << QByteArray("foobar") << QByteArray("Zm9vYmFy");
        QTest::newRow("empty") << 1251 << QByteArray() << QByteArray();
        // The zero byte must be encoded like the others and not end the text.
        QTest::newRow("7-bit control bytes pass") << 1251 << bytes({0x00, 0x7F}) << QByteArray("AH8=");
        // 0xA0 is U+00A0 in 1251: below U+0100, so it is written as 0xA0.
        QTest::newRow("1251 nbsp kept") << 1251 << bytes({0xA0}) << QByteArray("oA==");
        // 0xC0 is U+0410 in 1251: no Latin-1 code, so '?' (0x3F) is encoded.
        QTest::newRow("1251 cyrillic becomes ?") << 1251 << bytes({0xC0}) << QByteArray("Pw==");
        // 0x98 is unassigned in 1251 and keeps U+0098.
        QTest::newRow("1251 unassigned kept") << 1251 << bytes({0x98}) << QByteArray("mA==");
        // In 1252 this byte is U+00C0, which has a Latin-1 code, so the byte that 1251 loses
        // survives here.
        QTest::newRow("1252 A grave kept") << 1252 << bytes({0xC0}) << QByteArray("wA==");
        // 0x80 is U+20AC (euro) in 1252.
        QTest::newRow("1252 euro becomes ?") << 1252 << bytes({0x80}) << QByteArray("Pw==");
    }
    void base64Encode() {
        QFETCH(int, codePage);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, encoded);
        platform::setAnsiCodePage(codePage);
        QCOMPARE(Base64Encode(input), encoded);
    }

    // The way back: decoded bytes are taken as Latin-1 characters and then written in the current
    // code page, with '?' for those it lacks. Encoding and decoding under 1251 therefore does not
    // bring back every high byte.
    void base64Decode_data() {
        QTest::addColumn<int>("codePage");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("decoded");
        QTest::newRow("foobar") << 1251 << QByteArray("Zm9vYmFy") << QByteArray("foobar");
        QTest::newRow("fill") << 1251 << QByteArray("Zm8=") << QByteArray("fo");
        // Decoded 0xA0 is U+00A0, which 1251 has at 0xA0.
        QTest::newRow("1251 nbsp kept") << 1251 << QByteArray("oA==") << bytes({0xA0});
        // Decoded 0xC0 is U+00C0, which 1251 lacks.
        QTest::newRow("1251 A grave becomes ?") << 1251 << QByteArray("wA==") << QByteArray("?");
        QTest::newRow("1252 A grave kept") << 1252 << QByteArray("wA==") << bytes({0xC0});
        // Decoded 0x80 is U+0080, which 1252 lacks (its 0x80 is the euro).
        QTest::newRow("1252 C1 becomes ?") << 1252 << QByteArray("gA==") << QByteArray("?");
        // Line breaks, the blank and '!' are dropped before the letters are grouped, which leaves
        // Zm9vYmFy.
        QTest::newRow("foreign characters skipped") << 1251 << QByteArray("Zm9v\r\n Ym!Fy") << QByteArray("foobar");
        QTest::newRow("nothing decodable") << 1251 << QByteArray("\x01\x02*") << QByteArray();
    }
    void base64Decode() {
        QFETCH(int, codePage);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, decoded);
        platform::setAnsiCodePage(codePage);
        QCOMPARE(Base64Decode(text), decoded);
    }

    // Covers the 128 values that the code page step leaves alone; higher bytes may turn into '?',
    // as the Base64 rows show. Two passes each way check that the output of Encipher is itself fit
    // to be enciphered again.
    void cipherCarries7BitExactly() {
        QByteArray all;
        for (int b = 0; b < 0x80; ++b)
            all.append(char(b));
        const QByteArray key = MakeKey("8108|50123@@50123;08108");
        QCOMPARE(Decipher(Decipher(Encipher(Encipher(all, key), key), key), key), all);
    }

    // Bands 1 to 4 span 50 selectors each, starting at 1. Everything else is band 5: 201 and up,
    // but also 0 and negative numbers. The rows sit on both sides of each border.
    void keyBand_data() {
        QTest::addColumn<int>("selector");
        QTest::addColumn<int>("band");
        QTest::newRow("0") << 0 << 5;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("50") << 50 << 1;
        QTest::newRow("51") << 51 << 2;
        QTest::newRow("100") << 100 << 2;
        QTest::newRow("101") << 101 << 3;
        QTest::newRow("150") << 150 << 3;
        QTest::newRow("151") << 151 << 4;
        QTest::newRow("200") << 200 << 4;
        QTest::newRow("201") << 201 << 5;
        QTest::newRow("255") << 255 << 5;
        QTest::newRow("negative") << -1 << 5;
        QTest::newRow("past a byte") << 256 << 5;
    }
    void keyBand() {
        QFETCH(int, selector);
        QFETCH(int, band);
        QCOMPARE(KeyBandOf(selector), band);
    }

    // One selector from each band, with 0 standing for band 5; five different texts mean that no
    // two bands share a layout.
    void keyTextsDifferPerBand() {
        QSet<QByteArray> texts;
        for (const int selector : {0, 1, 51, 101, 151})
            texts.insert(BuildInKeyText(selector, 8108, 50123));
        QCOMPARE(texts.size(), 5);
    }

    void keyTextLayout() {
        // In: Own s1 Peer s2 Peer s3 Own; Out: Peer s1 Own s2 Own s3 Peer.
        const QByteArray in = BuildInKeyText(0, 8108, 50123);
        const QByteArray out = BuildOutKeyText(0, 8108, 50123);
        // With own port 50123 and peer port 8108 the separators of this band are "|", "@@" and
        // ";0". The 0 before the last number belongs to the separator and is not padding: it
        // stands before 50123 as well as before 8108.
        QCOMPARE(in, QByteArray("50123|8108@@8108;050123"));
        QCOMPARE(out, QByteArray("8108|50123@@50123;08108"));
        // Swapping the two ports turns the In text into the Out text. This is what lets each side
        // decrypt with the key the other encrypts with.
        QCOMPARE(BuildInKeyText(0, 50123, 8108), out);
    }

    void makeKeyKnownValue() {
        // Worked out by a separate script from the derivation: B = Base64(text), H = hex dump of B's byte sum,
        // key = Base64(B XOR H). The same values appear in docs/protocol.md.
        const QByteArray text("8108|50123@@50123;08108");
        const QByteArray b = Base64Encode(text);
        QCOMPARE(b, QByteArray("ODEwOHw1MDEyM0BANTAxMjM7MDgxMDg="));
        // The bytes of B add up to 2584 = 0x0A18, so the low byte 18 comes first.
        QCOMPARE(HexDump(ByteSum4(b)), QStringLiteral("18 0A 00 00 "));
        // H is 12 characters long, final blank included, and repeats along B. The start "ODE" XOR
        // "18 " is 4F^31, 44^38, 45^20 = 7E 7C 65, which Base64 writes as "fnxl".
        QCOMPARE(MakeKey(text), QByteArray("fnxlRw5oRwFtdHVZfAhicQ90cUhtWn0XfHxHSAxkVw0="));
    }

    void deriveKeys_data() {
        QTest::addColumn<int>("clientPort");
        QTest::addColumn<int>("serverPort");
        QTest::newRow("launcher port") << 50123 << 8108;
        QTest::newRow("fifth band port") << 0x9A9A << 8108;
        QTest::newRow("low ports") << 1025 << 1;
        QTest::newRow("high ports") << 65535 << 65534;
    }
    void deriveKeys() {
        QFETCH(int, clientPort);
        QFETCH(int, serverPort);
        // Both sides must use the same selector. It comes from the client's port alone, and the
        // ports are then passed in opposite order for the two sides.
        const int selector = SeedSelector(clientPort);
        const TKeySet server = DeriveKeys(clientPort, serverPort, selector);
        // The client's own number after the seed is its port as the server sees it.
        const TKeySet client = DeriveKeys(serverPort, clientPort, selector);
        // The keys must match crosswise: what one side sends with, the other receives with, for
        // the plain pair and the C pair alike.
        QCOMPARE(client.CryptOut, server.CryptIn);
        QCOMPARE(client.CryptIn, server.CryptOut);
        QCOMPARE(client.CryptOutC, server.CryptInC);
        QCOMPARE(client.CryptInC, server.CryptOutC);
        QVERIFY(client.CryptIn != client.CryptOut);
        const bool fifthBand = KeyBandOf(selector) == 5;
        // In band 5 the C keys equal the plain ones; in the other bands they must differ.
        // Comparing with the flag checks both cases in one line.
        QCOMPARE(client.CryptInC == client.CryptIn, fifthBand);
        QCOMPARE(client.CryptOutC == client.CryptOut, fifthBand);
        // The emptiness test is separate because isBase64Text accepts empty text.
        for (const QByteArray& key : {client.CryptIn, client.CryptOut, client.CryptInC, client.CryptOutC})
            QVERIFY2(isBase64Text(key) && !key.isEmpty(), key.constData());
    }

    // Selector 0 falls into band 5, so both pairs come out the same.
    void provisionalKeysUseOnePairTwice() {
        const TKeySet k = DeriveKeys(8108, 50123, 0);
        QCOMPARE(k.CryptInC, k.CryptIn);
        QCOMPARE(k.CryptOutC, k.CryptOut);
    }

    // Only the exact value 1 picks CryptOut; every other number tried here, negative ones
    // included, falls to CryptOutC.
    void outKeySelection_data() {
        QTest::addColumn<int>("algtype");
        QTest::addColumn<bool>("usesCryptOut");
        QTest::newRow("1 is CryptOut") << 1 << true;
        QTest::newRow("-1 is CryptOutC") << -1 << false;
        QTest::newRow("0 is CryptOutC") << 0 << false;
        QTest::newRow("2 is CryptOutC") << 2 << false;
    }
    void outKeySelection() {
        QFETCH(int, algtype);
        QFETCH(bool, usesCryptOut);
        TSocketSession s;
        // Two different dummy values, so that picking the wrong field shows.
        s.CryptOut = "out";
        s.CryptOutC = "outC";
        QCOMPARE(OutKeyFor(s, algtype), usesCryptOut ? s.CryptOut : s.CryptOutC);
    }

    void zlibIsOneRfc1950StreamAtTheDefaultLevel() {
        const QByteArray text = QByteArray("serverlist<::>").repeated(20);
        const QByteArray z = ZCompressText(text);
        QCOMPARE(quint8(z[0]), quint8(0x78));  // deflate, 32K window
        QCOMPARE(quint8(z[1]), quint8(0x9C));  // default level
        // The format requires the two header bytes, read as one big-endian number, to be a
        // multiple of 31: 0x789C = 30876 = 31 * 996.
        QCOMPARE((quint8(z[0]) * 256 + quint8(z[1])) % 31, 0);
        // What zlib's own one-shot inflate makes of it.
        QByteArray back(text.size(), Qt::Uninitialized);
        // Passed in as the room in the buffer, changed by uncompress to the number of bytes
        // written.
        uLongf size = uLongf(back.size());
        QCOMPARE(uncompress(reinterpret_cast<Bytef*>(back.data()), &size, reinterpret_cast<const Bytef*>(z.constData()),
                            uLong(z.size())),
                 Z_OK);
        QCOMPARE(back, text);
    }

    void compressionMatchesOneShotZlibMessageAfterMessage() {
        // The deflate state is reused between messages: each stream must still be what a fresh one gives.
        const QList<QByteArray> messages{QByteArray("filelist<::>").repeated(500), "ping", QByteArray(),
                                         QByteArray(70000, 'q'), "version"};
        // Order matters: 6000 bytes are followed by a tiny and an empty message, and 70000 bytes,
        // more than the 32K window, by another tiny one. Anything left over from a long message
        // would change the short one after it.
        for (const QByteArray& m : messages) {
            // compressBound gives the largest size the result can have, so compress2 cannot run
            // out of room; the unused tail is cut off below.
            QByteArray expected(int(compressBound(uLong(m.size()))), Qt::Uninitialized);
            uLongf size = uLongf(expected.size());
            QCOMPARE(compress2(reinterpret_cast<Bytef*>(expected.data()), &size,
                               reinterpret_cast<const Bytef*>(m.constData()), uLong(m.size()), Z_DEFAULT_COMPRESSION),
                     Z_OK);
            expected.truncate(qsizetype(size));
            QCOMPARE(ZCompressText(m), expected);
        }
    }

    void damagedStreamLeavesTheNextOneWhole() {
        QByteArray broken = ZCompressText("first message");
        // Index 4 lies behind the two-byte header, so the header is still valid and the damage is
        // met only in the compressed data.
        broken[4] = char(broken[4] ^ 0xFF);
        QVERIFY(!ZDecompressText(broken).ok());
        QVERIFY(!ZDecompressText(ZCompressText("cut short").left(6)).ok());
        // Two streams have just failed in different ways, one damaged and one unfinished; neither
        // may leave anything behind that affects this call.
        const TResult<QByteArray> next = ZDecompressText(ZCompressText("second message"));
        QVERIFY(next.ok());
        QCOMPARE(next.value(), QByteArray("second message"));
    }

    void zDecompress_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<int>("error");
        QTest::addColumn<QByteArray>("output");
        // 21 characters repeated 50 times make 1050 bytes, the size that the two bound rows below
        // work around.
        const QByteArray text = QByteArray("filelist<::>a<:>b<:>c").repeated(50);
        const QByteArray z = ZCompressText(text);
        const auto none = int(TCodecError::None);
        const auto damaged = int(TCodecError::DamagedStream);
        const auto bound = int(TCodecError::InflateBound);
        QTest::newRow("whole") << z << qint64(1 << 20) << none << text;
        QTest::newRow("empty message") << ZCompressText({}) << qint64(1 << 20) << none << QByteArray();
        QTest::newRow("bytes after the stream ignored") << z + "junk" << qint64(1 << 20) << none << text;
        QTest::newRow("empty input") << QByteArray() << qint64(1 << 20) << damaged << QByteArray();
        // Cuts the four checksum bytes and the last byte of the compressed data. An unfinished
        // stream is an error, and no partial text is handed out.
        QTest::newRow("cut short") << z.left(z.size() - 5) << qint64(1 << 20) << damaged << QByteArray();
        // The text inflates correctly here, and only the checksum at the very end disagrees.
        QByteArray badSum = z;
        badSum[badSum.size() - 1] = char(badSum[badSum.size() - 1] ^ 0x55);
        QTest::newRow("bad adler-32") << badSum << qint64(1 << 20) << damaged << QByteArray();
        QTest::newRow("not zlib") << QByteArray("self1 plain") << qint64(1 << 20) << damaged << QByteArray();
        // The bound is inclusive: 1050 bytes pass at a bound of 1050 and fail at 1049.
        QTest::newRow("exactly at the bound") << z << qint64(text.size()) << none << text;
        QTest::newRow("one byte past the bound") << z << qint64(text.size() - 1) << bound << QByteArray();
        // 8 MiB of one letter compress to very little, so the limit has to apply to the output as
        // it grows and not to the input size.
        QTest::newRow("bomb") << ZCompressText(QByteArray(8 << 20, 'A')) << qint64(1 << 20) << bound << QByteArray();
    }
    void zDecompress() {
        QFETCH(QByteArray, input);
        QFETCH(qint64, bound);
        QFETCH(int, error);
        QFETCH(QByteArray, output);
        const TResult<QByteArray> r = ZDecompressText(input, bound);
        QCOMPARE(int(r.error()), error);
        // The value is read only on success; for the failing rows the empty output column is not
        // compared.
        if (r)
            QCOMPARE(r.value(), output);
    }

    // Input is UTF-16 with the low byte first, and output is text in the current code page, with
    // '?' for characters it lacks.
    void wideBytes_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("ascii") << QByteArray("v\0e\0r\0", 6) << QByteArray("ver");
        // The single byte left at the end is read as if a zero followed it, so 'k' is kept.
        QTest::newRow("odd last byte pairs with zero") << QByteArray("o\0k", 3) << QByteArray("ok");
        QTest::newRow("cyrillic to 1251") << bytes({0x10, 0x04}) << bytes({0xC0});
        QTest::newRow("unrepresentable") << bytes({0x2D, 0x4E}) << QByteArray("?");
        // The units D83D DE00 form the one character U+1F600, so a single '?' comes out and not
        // two.
        QTest::newRow("surrogate pair is one character") << bytes({0x3D, 0xD8, 0x00, 0xDE}) << QByteArray("?");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    // Sets no code page itself and relies on 1251, which cleanup() puts back after the tests that
    // run before it.
    void wideBytes() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, text);
        QCOMPARE(WideBytesToText(input), text);
    }
};

QTEST_GUILESS_MAIN(TestCodec)
#include "tst_codec.moc"
