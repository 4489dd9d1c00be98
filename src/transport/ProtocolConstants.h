#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <array>

// Every constant of the wire format that is ours to choose. The account server must use the same
// values: docs/protocol.md documents each one, so change both together.
namespace transport {

// Frame: "self", a type byte, a 32-bit little-endian payload length, the payload.
inline constexpr QByteArrayView kFrameMarker{"self"};
inline constexpr char kFrameTypeAnsi = '1';
inline constexpr char kFrameTypeWide = '2';
inline constexpr int kFrameHeaderSize = 9;

// The seed packet the listening side writes first: 0x00, low port byte, band byte, high port byte.
inline constexpr int kSeedPacketSize = 4;

// One read of the socket hands at most this many bytes to the receive path.
inline constexpr int kReadChunkSize = 16384;

// Key bands: the selector value picks one of five separator triples. Bands 1-4 are the closed
// ranges below; band 5 takes every other value (0, 201-255, and anything outside 0-255).
struct TKeyBand {
    int low;
    int high;
    std::array<QByteArrayView, 3> separators;
};
inline constexpr std::array<TKeyBand, 4> kKeyBands{{
    {1, 50, {"#", "-7-", ": "}},
    {51, 100, {"*", "%%", "/3"}},
    {101, 150, {" ~", "(9)", "!"}},
    {151, 200, {"&", ".,", " 5 "}},
}};
inline constexpr std::array<QByteArrayView, 3> kFifthBandSeparators{"|", "@@", ";0"};

// Bounds on what a peer can make us hold. The format itself has none.
// Largest payload length a frame may declare; a larger or negative one closes the connection.
inline constexpr qint32 kMaxFrameLength = 16 * 1024 * 1024;
// Largest receive buffer that may wait for the rest of a frame: one whole frame of the largest size.
inline constexpr qint64 kMaxReceiveBuffer = qint64(kMaxFrameLength) + kFrameHeaderSize;
// Largest message a compressed payload may inflate to (zip-bomb guard); beyond it the connection closes.
inline constexpr qint64 kMaxInflatedSize = 64 * 1024 * 1024;

// A connect attempt that has neither succeeded nor been refused by then counts as failed.
inline constexpr int kConnectTimeoutMs = 5000;
// A host lookup that has not answered by then gives the failure entry "Error".
inline constexpr int kLookupTimeoutMs = 5000;
// A start gives up once this many connect attempts have failed (checked at the end of a pass).
inline constexpr int kConnectAttemptLimit = 5;

// Traces show the bytes' framing (a frame header or a seed), never a payload: the cipher's keys
// follow from port numbers that are traced too, so a payload in the trace is the message itself.
inline constexpr int kTraceFrameBytes = kFrameHeaderSize;
inline constexpr int kTraceOtherBytes = kSeedPacketSize;

}  // namespace transport
