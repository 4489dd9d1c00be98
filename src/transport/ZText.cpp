#include "transport/ZText.h"

#include <zlib.h>

#include <limits>

namespace transport {
namespace {

// One deflate and one inflate state per thread, reset between messages. Setting a deflate state up
// costs more than compressing a command (about 270 KiB allocated and partly cleared); a reset
// stream produces the very same bytes.
class TStreams final {
public:
    TStreams() {
        m_deflateOk = deflateInit(&m_deflate, Z_DEFAULT_COMPRESSION) == Z_OK;
        m_inflateOk = inflateInit(&m_inflate) == Z_OK;
    }
    ~TStreams() {
        if (m_deflateOk)
            deflateEnd(&m_deflate);
        if (m_inflateOk)
            inflateEnd(&m_inflate);
    }
    TStreams(const TStreams&) = delete;
    TStreams& operator=(const TStreams&) = delete;

    z_stream* deflater() { return m_deflateOk && deflateReset(&m_deflate) == Z_OK ? &m_deflate : nullptr; }
    z_stream* inflater() { return m_inflateOk && inflateReset(&m_inflate) == Z_OK ? &m_inflate : nullptr; }

    static TStreams& local() {
        thread_local TStreams streams;
        return streams;
    }

private:
    z_stream m_deflate{};
    z_stream m_inflate{};
    bool m_deflateOk = false;
    bool m_inflateOk = false;
};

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
    z_stream* zs = TStreams::local().deflater();
    // Only an allocation failure makes a deflate state unavailable.
    if (!zs)
        qFatal("zlib deflate state unavailable");
    const uLong bound = deflateBound(zs, uLong(bytes.size()));
    QByteArray out(qsizetype(bound), Qt::Uninitialized);
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    zs->avail_in = uInt(bytes.size());
    zs->next_out = reinterpret_cast<Bytef*>(out.data());
    zs->avail_out = uInt(bound);
    // deflateBound leaves room for the whole stream: one call finishes it.
    const int rc = deflate(zs, Z_FINISH);
    if (rc != Z_STREAM_END)
        qFatal("zlib deflate failed: %d", rc);
    out.truncate(qsizetype(zs->total_out));
    return out;
}

TResult<QByteArray> ZDecompressText(const QByteArray& bytes, qint64 maxSize) {
    if (bytes.isEmpty())
        return TCodecError::DamagedStream;

    z_stream* stream = TStreams::local().inflater();
    if (!stream)
        return TCodecError::DamagedStream;
    z_stream& zs = *stream;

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
    if (error != TCodecError::None)
        return error;
    out.truncate(qsizetype(produced));
    return out;
}

}  // namespace transport
