#include "transport/ZText.h"

#include <zlib.h>

#include <limits>

namespace transport {
namespace {

// Called when the output has reached the bound: the stream may still end there (trailer only).
TCodecError probePastBound(z_stream& zs) {
    unsigned char probe = 0;
    for (;;) {
        zs.next_out = &probe;
        zs.avail_out = 1;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (zs.avail_out == 0)
            return TCodecError::InflateBound;
        if (rc == Z_STREAM_END)
            return TCodecError::None;
        if (rc != Z_OK)
            return TCodecError::DamagedStream;
    }
}

}  // namespace

QByteArray ZCompressText(const QByteArray& bytes) {
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    const int rc =
        compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.constData()),
                  uLong(bytes.size()), Z_DEFAULT_COMPRESSION);
    // compressBound makes Z_BUF_ERROR impossible; only an allocation failure remains.
    if (rc != Z_OK)
        qFatal("zlib compress2 failed: %d", rc);
    out.truncate(qsizetype(size));
    return out;
}

TResult<QByteArray> ZDecompressText(const QByteArray& bytes, qint64 maxSize) {
    if (bytes.isEmpty())
        return TCodecError::DamagedStream;

    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return TCodecError::DamagedStream;

    // Commands inflate a few times over; start there and grow, never past the bound.
    const qint64 bound = qMax<qint64>(0, maxSize);
    qint64 capacity = qMin<qint64>(bound, qMax<qint64>(256, qint64(bytes.size()) * 4));
    QByteArray out(qsizetype(capacity), Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    zs.avail_in = uInt(qMin<qint64>(bytes.size(), std::numeric_limits<uInt>::max()));
    qint64 produced = 0;

    TCodecError error = TCodecError::None;
    for (;;) {
        if (produced == capacity) {
            if (capacity >= bound) {
                // Full at the bound: one more byte of output means the message is too large.
                error = probePastBound(zs);
                break;
            }
            capacity = qMin<qint64>(bound, capacity * 2);
            out.resize(qsizetype(capacity));
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = uInt(qMin<qint64>(capacity - produced, std::numeric_limits<uInt>::max()));
        const uInt before = zs.avail_out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        produced += before - zs.avail_out;
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_OK)
            continue;
        if (rc == Z_BUF_ERROR && zs.avail_out == 0)
            continue;  // no room was the only obstacle
        // Z_BUF_ERROR with room left: the input ended inside the stream.
        error = TCodecError::DamagedStream;
        break;
    }
    inflateEnd(&zs);
    if (error != TCodecError::None)
        return error;
    out.truncate(qsizetype(produced));
    return out;
}

}  // namespace transport
