#pragma once

#include <QByteArray>
#include <QString>

// Four-byte integers, the hex dump of the traces and the text of UTF-16 frames.
namespace transport {

// Little-endian: low byte first.
QByteArray IntToBytes4(qint32 value);
// The first four bytes, little-endian, signed. Bytes missing from a shorter input count as zero.
qint32 BytesToInt4(const QByteArray& bytes);
// BytesToInt4 of the first four bytes, which are then removed (all of them when fewer).
qint32 PopInt4(QByteArray& bytes);

// Two upper-case hex digits and a blank per byte: {0x0A, 0x1F} gives "0A 1F ".
QString HexDump(const QByteArray& bytes);
// Same as HexDump, as bytes; the key derivation works on bytes.
QByteArray HexDumpBytes(const QByteArray& bytes);

// IntToBytes4 of the sum of all byte values (0-255 each), wrapping at 32 bits.
QByteArray ByteSum4(const QByteArray& bytes);

// Byte pairs read as UTF-16LE code units (an odd last byte pairs with 0x00), written in the ANSI
// code page, '?' for what it cannot hold.
QByteArray WideBytesToText(const QByteArray& bytes);

}  // namespace transport
