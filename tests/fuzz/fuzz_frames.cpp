// ReadFrames and DecodeMessage on whatever a peer may send, cut into reads anywhere.
//   input: [flags][cuts (see FuzzInput.h)][stream]; flags bit 0 cipher, bit 1 compression.
#include "FuzzInput.h"

#include "transport/Bytes.h"
#include "transport/Packet.h"

#include <cstdio>

using namespace transport;

namespace {

// Small bounds, so that the fuzzer reaches them rather than the memory limit.
TFrameLimits limits() {
    TFrameLimits l;
    l.maxFrameLength = 1 << 16;
    // The header size is added so that a payload of the full 65536 bytes still fits in the buffer
    // together with its frame header.
    l.maxReceiveBuffer = (1 << 16) + kFrameHeaderSize;
    l.maxInflatedSize = 1 << 18;
    return l;
}

const TKeySet& keys() {
    // The ports stand in the opposite order to the seeds' DeriveKeys(50123, 8108, 8), because the
    // seeds are encoded with that side's CryptOut keys and decoded here with CryptIn and CryptInC.
    // Change the numbers in both places, or the seeds no longer decode.
    static const TKeySet k = DeriveKeys(8108, 50123, 8);
    return k;
}

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzinput::maybeWriteSeeds(argc, argv, [] {
        const TKeySet server = DeriveKeys(50123, 8108, 8);
        const QByteArray a = EncodeMessage("version<::>5.0.2.8", server.CryptOut, true, true, true, true);
        const QByteArray b = EncodeMessage("serverlist<::>1<::>x<:>y<\">z", server.CryptOutC, true, true, true, true);
        QByteArray wide = "self2";
        const QByteArray text = Encipher(Encipher("ping", server.CryptOut), server.CryptOut);
        QByteArray units;
        for (const char c : text)
            units.append(c).append('\0');
        // The length counts bytes after each character was widened with a zero byte, so it is
        // twice the length of the enciphered text.
        wide += IntToBytes4(qint32(units.size())) + units;
        // The first byte of each seed is the flags: 3 is cipher and compression, 1 cipher alone, 2
        // compression alone, 0 neither. The cuts 3, 9 and 20 give reads of 3, 6 and 11 bytes and
        // then the rest.
        return QList<QByteArray>{
            QByteArray(1, char(3)) + fuzzinput::cutHeader({}) + a + b,
            QByteArray(1, char(3)) + fuzzinput::cutHeader({3, 9, 20}) + a + b,
            QByteArray(1, char(1)) + fuzzinput::cutHeader({}) + wide,
            QByteArray(1, char(2)) + fuzzinput::cutHeader({4}) + EncodeMessage("plain", {}, false, true, true, true),
            QByteArray(1, char(0)) + fuzzinput::cutHeader({}) + "sel" +
                EncodeMessage("x", {}, false, false, true, true),
        };
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool crypt = data[0] & 1;
    const bool compress = data[0] & 2;
    ++data;
    --size;
    const TFrameLimits l = limits();
    // Declared outside the loop, so that a frame one read leaves unfinished can be completed by
    // the next.
    QByteArray buffer;
    for (const QByteArray& read : fuzzinput::cutStream(data, size)) {
        const TFrames frames = ReadFrames(buffer, read, l);
        (void)TraceDump(read);
        (void)TraceChars(read);
        if (frames.error == TCodecError::None)
            require(buffer.size() <= l.maxReceiveBuffer, "buffer within its bound");
        // Payloads returned along with an error are still checked and decoded, since the break
        // comes after this loop.
        for (const QByteArray& payload : frames.payloads) {
            require(payload.size() <= l.maxFrameLength, "payload within the frame bound");
            const TResult<TDecoded> d =
                DecodeMessage(payload, keys().CryptIn, keys().CryptInC, crypt, compress, l.maxInflatedSize);
            if (d && compress)
                require(d->value.size() <= l.maxInflatedSize, "message within the inflate bound");
        }
        if (frames.error != TCodecError::None)
            break;  // the component closes the connection here
    }
    return 0;
}
