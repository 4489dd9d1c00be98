// The connecting side's receive path from its first read: the seed (whole or split), the keys it
// sets, then the frames behind it, exactly as the component runs them.
//   input: [peer port hi][peer port lo][flags][cuts (see FuzzInput.h)][stream]
#include "FuzzInput.h"

#include "transport/Bytes.h"
#include "transport/Packet.h"

#include <cstdio>

using namespace transport;

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Checks the alphabet alone, not the length or where '=' stands. Empty text passes, which is why
// the caller tests for emptiness separately.
bool isBase64Text(const QByteArray& text) {
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=';
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzinput::maybeWriteSeeds(argc, argv, [] {
        const int clientPort = 50123;
        // The same selector goes into the keys and into the seed packet. The receiver has only the
        // packet to learn it from, so the two must agree for the messages behind the seed to
        // decode.
        const int selector = SeedSelector(clientPort);
        const TKeySet server = DeriveKeys(clientPort, 8108, selector);
        const QByteArray stream = BuildSeedPacket(clientPort, selector) +
                                  EncodeMessage("serverlist<::>2", server.CryptOutC, true, true, true, true) +
                                  EncodeMessage("version<::>5.0.2.8", server.CryptOut, true, true, true, true);
        const QByteArray port("\x1F\xAC", 2);  // 8108
        // A cut at 2 splits the four-byte seed in half; cuts at 1, 4 and 12 deliver 1 byte, then
        // the other 3, then 8 bytes of frames, then the rest.
        return QList<QByteArray>{
            port + char(3) + fuzzinput::cutHeader({}) + stream,
            port + char(3) + fuzzinput::cutHeader({2}) + stream,
            port + char(3) + fuzzinput::cutHeader({1, 4, 12}) + stream,
            port + char(1) + fuzzinput::cutHeader({4}) + BuildSeedPacket(0xFFFF, 0) + "sel",
        };
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    // High byte first: the seeds' 0x1F and 0xAC give 31 * 256 + 172 = 8108.
    const int peerPort = data[0] << 8 | data[1];
    const bool crypt = data[2] & 1;
    const bool compress = data[2] & 2;
    data += 3;
    size -= 3;

    TFrameLimits limits;
    limits.maxFrameLength = 1 << 16;
    limits.maxReceiveBuffer = (1 << 16) + kFrameHeaderSize;
    limits.maxInflatedSize = 1 << 18;

    // The session as connect leaves it: provisional keys, algtype 1, the seed expected.
    TSocketSession session;
    const TKeySet provisional = DeriveKeys(peerPort, 50123, 0);
    session.CryptIn = provisional.CryptIn;
    session.CryptOut = provisional.CryptOut;
    session.CryptInC = provisional.CryptInC;
    session.CryptOutC = provisional.CryptOutC;
    session.algtype = 1;
    TSeedState seed;
    // A seed is awaited only when the cipher is on; with it off, the checks below ask for no seed.
    seed.expected = crypt;

    int seeds = 0;
    qsizetype seen = 0;
    for (const QByteArray& read : fuzzinput::cutStream(data, size)) {
        // Counted before the chunk is taken, so that the check on the seed includes the bytes of
        // this read.
        seen += read.size();
        const TChunk taken = TakeChunk(session, seed, read, peerPort, limits);
        if (taken.seed) {
            ++seeds;
            // The band is one byte, 0 to 255, and must have reached the session as its algtype.
            // With the 24-bit number it makes up the 32 bits of the seed packet.
            require(session.algtype == taken.seed->band && taken.seed->band >= 0 && taken.seed->band < 256,
                    "band byte stored");
            require(taken.seed->number >= 0 && taken.seed->number < (1 << 24), "seed number is 24 bits");
            for (const QByteArray* key : {&session.CryptIn, &session.CryptOut, &session.CryptInC, &session.CryptOutC})
                require(!key->isEmpty() && isBase64Text(*key), "keys are Base64 text");
        }
        require(seeds <= 1, "one seed per connection");
        // With the cipher on and a first cut at 2, the seed may still be expected after the first
        // read, but no longer once the total reaches four bytes.
        require(!crypt || seen < kSeedPacketSize || !seed.expected, "seed taken once four bytes arrived");
        // Decoding uses the keys handed back with the chunk rather than reading them from the
        // session.
        for (const QByteArray& payload : taken.frames.payloads)
            (void)DecodeMessage(payload, taken.cryptIn, taken.cryptInC, crypt, compress, limits.maxInflatedSize);
        if (taken.frames.error != TCodecError::None)
            break;
    }
    return 0;
}
