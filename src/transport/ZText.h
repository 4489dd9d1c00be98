#pragma once

#include "transport/CodecError.h"
#include "transport/ProtocolConstants.h"

#include <QByteArray>

// Whole-payload compression: one zlib stream (RFC 1950) per message, default level.
namespace transport {

// Deflates the whole input into one zlib stream; the empty input gives the stream of no data.
QByteArray ZCompressText(const QByteArray& bytes);

// Inflates the one zlib stream at the input's start; bytes after its end are ignored. An empty,
// cut-short or corrupt stream gives DamagedStream; output past `maxSize` bytes gives InflateBound.
TResult<QByteArray> ZDecompressText(const QByteArray& bytes, qint64 maxSize = kMaxInflatedSize);

}  // namespace transport
