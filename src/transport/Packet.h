#pragma once

#include "transport/Cipher.h"
#include "transport/CodecError.h"
#include "transport/ProtocolConstants.h"
#include "transport/SocketSession.h"

#include <QByteArray>
#include <QList>

#include <optional>

// Messages to frames and back: the cipher and compression around a message, the frame around the
// payload, the reassembly of frames from reads, and the seed that sets a connection's keys.
namespace transport {

// The bounds a connection holds a peer to.
struct TFrameLimits {
    qint32 maxFrameLength = kMaxFrameLength;
    qint64 maxReceiveBuffer = kMaxReceiveBuffer;
    qint64 maxInflatedSize = kMaxInflatedSize;
};

// The Out key a send uses: CryptOut for algtype 1, CryptOutC for any other.
const QByteArray& OutKeyFor(const TSocketSession& session, int algtype);

// Cipher twice with `key` when `crypt`, then deflate when `compress`, then the 4-byte length when
// `isSelf`, the type byte "1" when `isAnsi`, and "self" when `isSelf`.
QByteArray EncodeMessage(const QByteArray& message,
                         const QByteArray& key,
                         bool crypt,
                         bool compress,
                         bool isAnsi,
                         bool isSelf);

struct TDecoded {
    QByteArray value;   // deciphered with CryptIn (or the payload itself without the cipher)
    QByteArray value2;  // deciphered with CryptInC (empty without the cipher)
};
// Inflate when `compress`, then decipher twice with each In key when `crypt`. DamagedStream costs
// only this frame; InflateBound means the peer is hostile.
TResult<TDecoded> DecodeMessage(const QByteArray& payload,
                                const QByteArray& cryptIn,
                                const QByteArray& cryptInC,
                                bool crypt,
                                bool compress,
                                qint64 maxInflatedSize = kMaxInflatedSize);

struct TFrames {
    QList<QByteArray> payloads;             // whole frames' payloads in order, type "2" already made ANSI
    bool unframed = false;                  // the buffer does not begin with "self": the chunk goes out as it is
    TCodecError error = TCodecError::None;  // FrameLength or BufferBound: the connection must close
    qint64 detail = 0;                      // the declared length or the buffer size at fault
};
// Appends `chunk` to the receive buffer `data` and takes every whole frame off its front.
TFrames ReadFrames(QByteArray& data, const QByteArray& chunk, const TFrameLimits& limits = {});

// The seed packet for a connection whose peer port is `peerPort`: 0x00, low byte, selector, high byte.
QByteArray BuildSeedPacket(int peerPort, int selector);
// Low byte XOR high byte of the port: the accepting side's selector and the seed's band byte.
int SeedSelector(int peerPort);

struct TSeed {
    int number = 0;  // byte 1 | byte 3 << 8 | byte 0 << 16
    int band = 0;    // byte 2
};
// Whether the connection still waits for its seed, and the part of it received so far.
struct TSeedState {
    bool expected = false;
    QByteArray pending;
};
// While a seed is expected, takes bytes off the chunk's front until four have arrived (a seed split
// over reads is joined) and returns the seed once whole.
std::optional<TSeed> TakeSeed(TSeedState& state, QByteArray& chunk);

// The receive path up to decoding, run on one read under the session lock: the seed (keys replaced
// in the session), then the reassembly. The keys to decode with are copied out.
struct TChunk {
    std::optional<TSeed> seed;
    TFrames frames;
    QByteArray rest;  // the chunk after the seed: what went to the reassembly
    QByteArray cryptIn;
    QByteArray cryptInC;
};
TChunk TakeChunk(TSocketSession& session,
                 TSeedState& seed,
                 QByteArray chunk,
                 int peerPort,
                 const TFrameLimits& limits = {});

// The trace form of bytes on the wire: the hex dump of a frame header or of the first few bytes,
// with the count of the bytes left out; never a payload.
QString TraceDump(const QByteArray& bytes);
// The same bytes as characters (non-zero ones, each followed by a blank), for the receive trace.
QString TraceChars(const QByteArray& bytes);

}  // namespace transport
