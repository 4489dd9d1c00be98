// Messages to frames and back, the reassembly of frames from arbitrary reads, and the seed.
#include "transport/Bytes.h"
#include "transport/Packet.h"
#include "transport/ZText.h"

#include <QTest>

using namespace transport;

namespace {

// Puts a frame together by hand rather than through EncodeMessage, so the ReadFrames tests don't
// lean on the encoder. The header is nine bytes: four of marker, one of type and four of length,
// low byte first. frame("alpha") is therefore 14 bytes, and the cuts in readFrames_data are
// counted from that.
QByteArray frame(const QByteArray& payload, char type = '1') {
    return QByteArray("self") + type + IntToBytes4(qint32(payload.size())) + payload;
}

// A frame header with no payload behind it. The length can be negative or huge, because nothing of
// that size has to be allocated to test how it is judged.
QByteArray header(qint32 length) {
    return QByteArray("self1") + IntToBytes4(length);
}

// The chunks given one after another to ReadFrames, and what each read gives back.
struct Step {
    QList<QByteArray> payloads;
    bool unframed;
};

}  // namespace

// QTest needs a metatype for whatever a column holds. The macro has to stand at global scope,
// hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(QList<QByteArray>)

class TestFrames final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // isSelf adds the marker and the length, isAnsi adds the type byte '1', and the rows cover the
    // four combinations of the two.
    void encodeLayout_data() {
        QTest::addColumn<bool>("isAnsi");
        QTest::addColumn<bool>("isSelf");
        QTest::addColumn<QByteArray>("wire");
        // The size is given because the length field holds zero bytes, at which a plain C string
        // would end: 4 marker + 1 type + 4 length + 3 payload = 12. The row without the type byte
        // comes to 11.
        QTest::newRow("frame") << true << true << QByteArray("self1\x03\0\0\0abc", 12);
        // Without the type byte the length sits at offset 4, which no receiver parses.
        QTest::newRow("self without type") << false << true << QByteArray("self\x03\0\0\0abc", 11);
        QTest::newRow("unframed") << false << false << QByteArray("abc");
        QTest::newRow("type only") << true << false << QByteArray("1abc");
    }
    void encodeLayout() {
        QFETCH(bool, isAnsi);
        QFETCH(bool, isSelf);
        QFETCH(QByteArray, wire);
        // Cipher and compression are both off, so the key has no effect and the bytes compared are
        // the framing alone.
        QCOMPARE(EncodeMessage("abc", "key", false, false, isAnsi, isSelf), wire);
    }

    void seedPacketIsFourPlainBytes() {
        // Port 50123 = 0xC3CB: band byte 0xCB ^ 0xC3 = 0x08.
        QCOMPARE(SeedSelector(50123), 0x08);
        const QByteArray seed = BuildSeedPacket(50123, SeedSelector(50123));
        // The order on the wire is not that of the number: bits 16-23, then the low byte CB, the
        // band byte 08, and the middle byte C3 last. TakeSeed has to undo exactly this order.
        QCOMPARE(seed, QByteArray("\x00\xCB\x08\xC3", 4));
        // The way the component sends it: no cipher, no compression, no frame.
        QCOMPARE(EncodeMessage(seed, "key", false, false, false, false), seed);
    }

    // Covers each combination of cipher and compression. The messages stay below 0x80, since bytes
    // above that do not come through the cipher unchanged; see highBytesDoNotSurviveTheCipher.
    void roundTrip_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("crypt");
        QTest::addColumn<bool>("compress");
        QTest::newRow("command, both") << QByteArray("auth<::>player<::>secret<::>ABCD") << true << true;
        QTest::newRow("cipher only") << QByteArray("version") << true << false;
        QTest::newRow("compression only") << QByteArray("version") << false << true;
        QTest::newRow("neither") << QByteArray("version") << false << false;
        QTest::newRow("empty message") << QByteArray() << true << true;
        QTest::newRow("control bytes") << QByteArray("\x00\x01\x7F<\">", 6) << true << true;
        // 16 bytes times 4096 is 65536, one more than a 16-bit length could hold.
        QTest::newRow("long") << QByteArray("0123456789abcdef").repeated(4096) << true << true;
    }
    // Sends from client to server through the real framing. Both sides derive their keys from the
    // same selector with the two ports swapped, which makes the client's outgoing keys the
    // server's incoming ones.
    void roundTrip() {
        QFETCH(QByteArray, message);
        QFETCH(bool, crypt);
        QFETCH(bool, compress);
        const TKeySet server = DeriveKeys(50123, 8108, SeedSelector(50123));
        const TKeySet client = DeriveKeys(8108, 50123, SeedSelector(50123));
        // Encrypts with the C key, so the receiver finds the text in value2. The worked example
        // further down covers the other key, which fills value.
        const QByteArray wire = EncodeMessage(message, client.CryptOutC, crypt, compress, true, true);
        QByteArray buffer;
        const TFrames frames = ReadFrames(buffer, wire);
        // A failed QCOMPARE returns from the test, so this also guards the payloads[0] below.
        QCOMPARE(frames.payloads.size(), 1);
        const TResult<TDecoded> d = DecodeMessage(frames.payloads[0], server.CryptIn, server.CryptInC, crypt, compress);
        QVERIFY(d.ok());
        // DecodeMessage doesn't know which key the sender used: it decrypts with both and returns
        // both results. An empty message is empty under either key, so the noise check has to
        // leave it out. Without the cipher there is a single result, in value.
        if (crypt) {
            QCOMPARE(d->value2, message);  // the pair the sender used
            if (!message.isEmpty())
                QVERIFY(d->value != message);  // the other pair gives noise
        } else {
            QCOMPARE(d->value, message);
            QVERIFY(d->value2.isEmpty());
        }
    }

    // Pins a limit of the cipher that callers must know about: bytes from 0x80 up come back
    // changed, yet decoding still reports success and the size is right. Nothing in the result
    // tells the receiver of the loss.
    void highBytesDoNotSurviveTheCipher() {
        const TKeySet k = DeriveKeys(8108, 50123, 0);
        const QByteArray message("\xC0\xE1", 2);
        const QByteArray wire = EncodeMessage(message, k.CryptOut, true, true, true, true);
        // mid(9) drops the frame header. The same key is passed twice, so a wrong choice of key
        // can't be what changes the text.
        const TResult<TDecoded> d = DecodeMessage(wire.mid(9), k.CryptOut, k.CryptOut, true, true);
        QVERIFY(d.ok());
        QVERIFY(d->value != message);
        QCOMPARE(d->value.size(), message.size());
    }

    // The stream is inflated before it is decrypted, so these payloads fail whatever the keys are.
    void decodeFailures_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("error");
        QTest::newRow("damaged stream") << QByteArray("\x78\x9C garbage", 10) << int(TCodecError::DamagedStream);
        // An empty payload is an error when compression is on. It differs from an empty message,
        // which EncodeMessage turns into a stream that does have bytes, as roundTrip shows.
        QTest::newRow("empty payload") << QByteArray() << int(TCodecError::DamagedStream);
        // 4 << 20 is 4194304 bytes of one letter, which pack into a small stream but inflate to
        // four times the 1 << 20 bound that decodeFailures passes.
        QTest::newRow("bomb") << ZCompressText(QByteArray(4 << 20, 'x')) << int(TCodecError::InflateBound);
    }
    void decodeFailures() {
        QFETCH(QByteArray, payload);
        QFETCH(int, error);
        const TResult<TDecoded> d = DecodeMessage(payload, "k", "k", true, true, 1 << 20);
        QCOMPARE(int(d.error()), error);
    }

    // The two per-read lists need one entry for each chunk, since readFrames indexes all three
    // with the same counter. The last column is what remains in the buffer after the final read.
    void readFrames_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QList<QByteArray>>>("payloadsPerRead");
        QTest::addColumn<QList<bool>>("unframedPerRead");
        QTest::addColumn<QByteArray>("left");

        const QByteArray a = frame("alpha");
        const QByteArray b = frame("bravo!");
        QTest::newRow("two frames in one read")
            << QList<QByteArray>{a + b} << QList<QList<QByteArray>>{{"alpha", "bravo!"}} << QList<bool>{false}
            << QByteArray();
        // The first 6 bytes end one byte into the length field, the next 5 complete the header and
        // bring two letters, and the last 3 finish "alpha". The two early reads yield nothing but
        // still count as framed.
        QTest::newRow("split 6, 5, rest")
            << QList<QByteArray>{a.left(6), a.mid(6, 5), a.mid(11)} << QList<QList<QByteArray>>{{}, {}, {"alpha"}}
            << QList<bool>{false, false, false} << QByteArray();
        // The 7 bytes of the second frame, its marker, type and half its length, must survive in
        // the buffer after "alpha" has been taken out.
        QTest::newRow("frame and a half")
            << QList<QByteArray>{a + b.left(7), b.mid(7)} << QList<QList<QByteArray>>{{"alpha"}, {"bravo!"}}
            << QList<bool>{false, false} << QByteArray();
        // Three bytes are too few to recognise the marker, so the read is reported as unframed.
        // The bytes are kept all the same, and the next read completes the frame: unframed
        // describes one read, not the connection.
        QTest::newRow("first read holds three marker bytes")
            << QList<QByteArray>{a.left(3), a.mid(3)} << QList<QList<QByteArray>>{{}, {"alpha"}}
            << QList<bool>{true, false} << QByteArray();
        // Here the marker is complete, so the read counts as framed although the length can't be
        // read yet.
        QTest::newRow("header without its length yet")
            << QList<QByteArray>{a.left(7), a.mid(7)} << QList<QList<QByteArray>>{{}, {"alpha"}}
            << QList<bool>{false, false} << QByteArray();
        // An empty buffer is not unframed, unlike one that holds an incomplete marker.
        QTest::newRow("empty read changes nothing")
            << QList<QByteArray>{QByteArray(), a} << QList<QList<QByteArray>>{{}, {"alpha"}}
            << QList<bool>{false, false} << QByteArray();
        // A length of zero still delivers a payload, an empty one. The inner QByteArray() is
        // spelled out to mean a list with one empty entry, not an empty list.
        QTest::newRow("empty payload") << QList<QByteArray>{frame({})} << QList<QList<QByteArray>>{{QByteArray()}}
                                       << QList<bool>{false} << QByteArray();
        // Type '2' carries two bytes per character. The length counts bytes, so 3 is legal: the
        // zero after 'o' is dropped, and the lone last byte 'k' is kept although its partner is
        // absent.
        QTest::newRow("wide frame, odd length")
            << QList<QByteArray>{frame(QByteArray("o\0k", 3), '2')} << QList<QList<QByteArray>>{{"ok"}}
            << QList<bool>{false} << QByteArray();
        QTest::newRow("unknown type read as ANSI")
            << QList<QByteArray>{frame("x", '7')} << QList<QList<QByteArray>>{{"x"}} << QList<bool>{false}
            << QByteArray();
        // Once the buffer's front is not a frame, every read goes out unframed and the bytes stay.
        QTest::newRow("unframed keeps the buffer") << QList<QByteArray>{"hello", a} << QList<QList<QByteArray>>{{}, {}}
                                                   << QList<bool>{true, true} << QByteArray("hello") + a;
    }
    void readFrames() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QList<QByteArray>>, payloadsPerRead);
        QFETCH(QList<bool>, unframedPerRead);
        QFETCH(QByteArray, left);
        // One buffer serves all the reads, because ReadFrames keeps the bytes of an unfinished
        // frame there between calls.
        QByteArray buffer;
        for (int i = 0; i < chunks.size(); ++i) {
            const TFrames f = ReadFrames(buffer, chunks[i]);
            QCOMPARE(f.payloads, payloadsPerRead[i]);
            QCOMPARE(f.unframed, unframedPerRead[i]);
            QCOMPARE(int(f.error), int(TCodecError::None));
        }
        QCOMPARE(buffer, left);
    }

    void readFramesBounds_data() {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<int>("error");
        QTest::addColumn<qint64>("detail");
        QTest::addColumn<int>("payloadsBefore");
        const TFrameLimits limits;
        // detail carries the refused length as a signed number, so that it can be reported as it
        // was read.
        QTest::newRow("negative length") << header(-1) << int(TCodecError::FrameLength) << qint64(-1) << 0;
        QTest::newRow("length past the bound") << header(limits.maxFrameLength + 1) << int(TCodecError::FrameLength)
                                               << qint64(limits.maxFrameLength + 1) << 0;
        // A bad length does not discard the frames read before it: "ok" is returned together with
        // the error. 0x80000000 as a qint32 is -2147483648, and detail has to keep that sign.
        QTest::newRow("good frame, then a bad length")
            << frame("ok") + header(qint32(0x80000000)) << int(TCodecError::FrameLength) << qint64(qint32(0x80000000))
            << 1;
        // The bound is inclusive. With just the nine header bytes present, the frame is incomplete
        // but not an error.
        QTest::newRow("length at the bound waits")
            << header(limits.maxFrameLength) << int(TCodecError::None) << qint64(0) << 0;
    }
    void readFramesBounds() {
        QFETCH(QByteArray, chunk);
        QFETCH(int, error);
        QFETCH(qint64, detail);
        QFETCH(int, payloadsBefore);
        QByteArray buffer;
        const TFrames f = ReadFrames(buffer, chunk);
        QCOMPARE(int(f.error), error);
        QCOMPARE(f.detail, detail);
        QCOMPARE(f.payloads.size(), payloadsBefore);
    }

    // The buffer bound of 109 is the largest frame, 100 bytes, plus its nine-byte header. A
    // smaller bound would refuse a legal frame that arrives in pieces.
    void receiveBufferBound() {
        TFrameLimits limits;
        limits.maxFrameLength = 100;
        limits.maxReceiveBuffer = 109;
        QByteArray buffer;
        // A frame of the largest length, arriving in pieces, never trips the buffer bound.
        const QByteArray big = frame(QByteArray(100, 'x'));
        // Stops one byte short of the whole frame, so the buffer is as full as a waiting frame can
        // make it.
        QCOMPARE(int(ReadFrames(buffer, big.left(108), limits).error), int(TCodecError::None));
        const TFrames whole = ReadFrames(buffer, big.mid(108), limits);
        QCOMPARE(whole.payloads.size(), 1);
        QVERIFY(buffer.isEmpty());
        // Bytes that never become a frame do, once past it.
        QCOMPARE(int(ReadFrames(buffer, QByteArray(109, 'j'), limits).error), int(TCodecError::None));
        // The 109 bytes of the previous call are still in the buffer, and this one makes 110, the
        // size given in detail. The read is marked as unframed as well as failed.
        const TFrames over = ReadFrames(buffer, "j", limits);
        QCOMPARE(int(over.error), int(TCodecError::BufferBound));
        QCOMPARE(over.detail, qint64(110));
        QVERIFY(over.unframed);
    }

    // The last column is what TakeSeed must leave in the chunk that completed the seed, because
    // those bytes belong to the frames behind it.
    void seed_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("band");
        QTest::addColumn<QByteArray>("rest");
        const QByteArray seed = BuildSeedPacket(50123, 0x08);
        QTest::newRow("whole") << QList<QByteArray>{seed} << 50123 << 8 << QByteArray();
        QTest::newRow("with a frame behind") << QList<QByteArray>{seed + "self1"} << 50123 << 8 << QByteArray("self1");
        // The first byte has to be remembered in the state, after which three more are taken from
        // the second chunk and "x" is left alone.
        QTest::newRow("split 1 + 3") << QList<QByteArray>{seed.left(1), seed.mid(1) + "x"} << 50123 << 8
                                     << QByteArray("x");
        QTest::newRow("split 2 + 2") << QList<QByteArray>{seed.left(2), seed.mid(2)} << 50123 << 8 << QByteArray();
        // The first byte is bits 16-23 of the number: always 0 from us, but read as sent.
        QTest::newRow("high byte set") << QList<QByteArray>{QByteArray("\x01\x02\x03\x04", 4)} << 0x010402 << 3
                                       << QByteArray();
    }
    void seed() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, number);
        QFETCH(int, band);
        QFETCH(QByteArray, rest);
        TSeedState state;
        state.expected = true;
        std::optional<TSeed> got;
        QByteArray last;
        // Each chunk is a copy because TakeSeed removes what it uses from it. The check before
        // each call makes sure that no chunk but the last yields the seed.
        for (QByteArray chunk : chunks) {
            QVERIFY(!got);
            got = TakeSeed(state, chunk);
            last = chunk;
        }
        QVERIFY(got);
        QCOMPARE(got->number, number);
        QCOMPARE(got->band, band);
        QCOMPARE(last, rest);
        // Taking the seed clears expected. From then on a chunk passes through whole, otherwise
        // the first four bytes of every later read would be lost.
        QVERIFY(!state.expected);
        QByteArray later("more");
        QVERIFY(!TakeSeed(state, later));  // once per connection
        QCOMPARE(later, QByteArray("more"));
    }

    // The server may send its seed and its first frame so close together that one read returns
    // both. The frame is already encrypted with the keys the seed leads to, so TakeChunk has to
    // switch keys before it hands the frame over.
    void seedAndFrameInOneReadUseTheNewKeys() {
        const int clientPort = 50123;
        const int serverPort = 8108;
        const int selector = SeedSelector(clientPort);
        const TKeySet server = DeriveKeys(clientPort, serverPort, selector);
        const QByteArray read = BuildSeedPacket(clientPort, selector) +
                                EncodeMessage("serverlist<::>ok", server.CryptOutC, true, true, true, true);

        TSocketSession session;
        // The client starts with selector 0 because it has not yet seen the seed. algtype is set
        // to 1 so that its change to the selector, 8, is visible.
        const TKeySet provisional = DeriveKeys(serverPort, clientPort, 0);
        session.CryptIn = provisional.CryptIn;
        session.CryptInC = provisional.CryptInC;
        session.algtype = 1;
        TSeedState seedState;
        seedState.expected = true;
        const TChunk taken = TakeChunk(session, seedState, read, serverPort);
        QVERIFY(taken.seed);
        QCOMPARE(session.algtype, selector);
        QCOMPARE(session.CryptInC, server.CryptOutC);
        QCOMPARE(session.CryptOut, server.CryptIn);
        QCOMPARE(taken.frames.payloads.size(), 1);
        // Decodes with the keys returned along with the chunk, which must be the new ones and not
        // the provisional ones set above.
        const TResult<TDecoded> d = DecodeMessage(taken.frames.payloads[0], taken.cryptIn, taken.cryptInC, true, true);
        QVERIFY(d.ok());
        QCOMPARE(d->value2, QByteArray("serverlist<::>ok"));
    }

    // The worked example of docs/protocol.md, whose values come from a separate implementation:
    // if this fails, the page no longer describes what the launcher sends.
    void workedExampleOfTheProtocolPage() {
        QCOMPARE(BuildSeedPacket(50123, SeedSelector(50123)), QByteArray::fromHex("00CB08C3"));
        // The selector is written out as 8 rather than computed, so the keys are checked on their
        // own even if SeedSelector changes.
        const TKeySet server = DeriveKeys(50123, 8108, 8);
        QCOMPARE(server.CryptIn, QByteArray("fnxlRw5oRwFtdHVZfAhicQ90cUhtWn0XfHxHSAxkVw0="));
        QCOMPARE(server.CryptOut, QByteArray("eGJhSAxKfghvdHVXeXNicQ5kdUdvdENXeGJhSAxKfQ0="));
        QCOMPARE(server.CryptInC, QByteArray("CgVlR3ZjfQFtdHVZCDgQA3V0ZUdtZHlaCihhBHR0cQQ="));
        QCOMPARE(server.CryptOutC, QByteArray("eWNhSAxKfVpvdHVXeHQQAw10V0htdFcWfnN1Rwx0eUo="));

        const TKeySet client = DeriveKeys(8108, 50123, 8);
        // After the marker and type comes 18000000, low byte first: 0x18, or 24 bytes of payload.
        const QByteArray version =
            QByteArray::fromHex("73656C663118000000789CF3ACB4F0F1AAC8F70BCA8A7473F428F102002E4F0568");
        // The cipher runs before compression, and this is its output alone: 16 characters for a
        // 7-byte message. Compressed, it takes 24, so short messages grow.
        QCOMPARE(EncodeMessage("version", client.CryptOut, true, false, true, true).mid(9),
                 QByteArray("Iy8LJxoNRjYFAHtJ"));
        QCOMPARE(EncodeMessage("version", client.CryptOut, true, true, true, true), version);
        TResult<TDecoded> d = DecodeMessage(version.mid(9), server.CryptIn, server.CryptInC, true, true);
        QVERIFY(d.ok());
        // The client used CryptOut here, so the text is in value. The reply below was encrypted
        // with the server's CryptOutC and therefore arrives in value2.
        QCOMPARE(d->value, QByteArray("version"));

        const QByteArray reply = QByteArray::fromHex(
            "73656C663124000000789CF3AC32F008752A2EF20C714D770BC94EF709F62D750B31C875AE2AB7050087A40976");
        QByteArray buffer;
        const TFrames frames = ReadFrames(buffer, reply);
        QCOMPARE(frames.payloads.size(), 1);
        d = DecodeMessage(frames.payloads[0], client.CryptIn, client.CryptInC, true, true);
        QVERIFY(d.ok());
        QCOMPARE(d->value2, QByteArray("serverlist<::>0"));
    }

    // Every byte is followed by a blank, so a dump that shows everything ends in one. When bytes
    // are held back, their number follows instead.
    void traceShowsFramingNeverPayload_data() {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QString>("trace");
        // Shows the nine header bytes and merely counts the six of "secret".
        QTest::newRow("frame header only")
            << frame("secret") << QStringLiteral("73 65 6C 66 31 06 00 00 00 ... (+6 bytes)");
        QTest::newRow("seed") << QByteArray("\x00\xCB\x08\xC3", 4) << QStringLiteral("00 CB 08 C3 ");
        // Bytes that are not a frame are cut after four, which is just enough to show a seed
        // packet whole.
        QTest::newRow("other bytes cut at four")
            << QByteArray("password") << QStringLiteral("70 61 73 73 ... (+4 bytes)");
        QTest::newRow("short") << QByteArray("ab") << QStringLiteral("61 62 ");
    }
    void traceShowsFramingNeverPayload() {
        QFETCH(QByteArray, wire);
        QFETCH(QString, trace);
        QCOMPARE(TraceDump(wire), trace);
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The .moc include has to follow
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
