/*
 * Builds the bytes of a message for the wire and takes them apart again on receipt. A read enters
 * at TakeChunk, which strips the seed first because it replaces the keys, then lets ReadFrames add
 * the rest to the session's buffer and cut whole frames from it. DecodeMessage then undoes
 * EncodeMessage in reverse order, using the keys TakeChunk copied out. The state between reads
 * (buffer, keys, partial seed) belongs to the caller, so the reads of one connection must come in
 * order and one at a time.
 */
#include "transport/Packet.h"

#include "transport/Bytes.h"
#include "transport/ZText.h"

namespace transport {
namespace {

// The size is tested first, so the 4-byte view cannot reach past the data; "sel" counts as no
// marker.
bool beginsWithMarker(const char* data, qsizetype size) {
    return size >= 4 && QByteArrayView(data, 4) == kFrameMarker;
}

// A 100-byte frame shows its 9 header bytes, 100 bytes without the marker show 4, and shorter
// input is shown whole.
qsizetype traceLength(const QByteArray& bytes) {
    const qsizetype keep = beginsWithMarker(bytes.constData(), bytes.size()) ? kTraceFrameBytes : kTraceOtherBytes;
    return qMin(bytes.size(), keep);
}

}  // namespace

QString CodecErrorText(TCodecError error) {
    switch (error) {
        case TCodecError::None:
            return QStringLiteral("no error");
        case TCodecError::DamagedStream:
            return QStringLiteral("damaged zlib stream");
        case TCodecError::InflateBound:
            return QStringLiteral("message inflates past the bound");
        case TCodecError::FrameLength:
            return QStringLiteral("declared frame length out of bounds");
        case TCodecError::BufferBound:
            return QStringLiteral("receive buffer past the bound without a frame");
    }
    return QString();
}

// The result refers into the session, so it lives no longer than the session and changes when a
// seed replaces the keys.
const QByteArray& OutKeyFor(const TSocketSession& session, int algtype) {
    return algtype == 1 ? session.CryptOut : session.CryptOutC;
}

QByteArray EncodeMessage(const QByteArray& message,
                         const QByteArray& key,
                         bool crypt,
                         bool compress,
                         bool isAnsi,
                         bool isSelf) {
    // The cipher runs before compression because the receiver inflates first; the other order
    // would hand ZDecompressText enciphered bytes.
    QByteArray body = crypt ? Encipher(Encipher(message, key), key) : message;
    if (compress)
        body = ZCompressText(body);
    if (!isSelf && !isAnsi)
        return body;
    QByteArray out;
    out.reserve(body.size() + kFrameHeaderSize);
    if (isSelf)
        out.append(kFrameMarker);
    if (isAnsi)
        out.append(kFrameTypeAnsi);
    // The length counts the body after cipher and compression, without the header. With both
    // flags, a 5-byte body goes out as 14 bytes.
    if (isSelf)
        out.append(IntToBytes4(qint32(body.size())));
    out.append(body);
    return out;
}

TResult<TDecoded> DecodeMessage(const QByteArray& payload,
                                const QByteArray& cryptIn,
                                const QByteArray& cryptInC,
                                bool crypt,
                                bool compress,
                                qint64 maxInflatedSize) {
    QByteArray body = payload;
    if (compress) {
        TResult<QByteArray> inflated = ZDecompressText(payload, maxInflatedSize);
        if (!inflated)
            return inflated.error();
        body = std::move(inflated).value();
    }
    if (!crypt)
        return TDecoded{body, QByteArray()};
    TDecoded decoded;
    // Two passes undo the two of EncodeMessage. This pair is done first so that equal keys can
    // reuse its result.
    decoded.value2 = Decipher(Decipher(body, cryptInC), cryptInC);
    // Both pairs decipher to the same text when the keys are equal (before the seed, fifth band).
    decoded.value = cryptIn == cryptInC ? decoded.value2 : Decipher(Decipher(body, cryptIn), cryptIn);
    return decoded;
}

TFrames ReadFrames(QByteArray& data, const QByteArray& chunk, const TFrameLimits& limits) {
    TFrames result;
    // A read that held nothing but the seed ends here; going on with an empty buffer would report
    // it as unframed.
    if (chunk.isEmpty())
        return result;
    data.append(chunk);

    // Taken after the append, which may move the buffer, and valid until the remove below.
    const char* d = data.constData();
    const qsizetype size = data.size();
    if (!beginsWithMarker(d, size)) {
        result.unframed = true;
    } else {
        qsizetype pos = 0;
        while (beginsWithMarker(d + pos, size - pos) && size - pos >= kFrameHeaderSize) {
            const qint32 length = BytesToInt4(QByteArray::fromRawData(d + pos + 5, 4));
            // Checked before waiting for the rest, so a bad length is reported at once. A negative
            // one would also pass the size test below, and QByteArray takes a negative size as "up
            // to the first zero byte". Payloads already cut stay in the result.
            if (length < 0 || length > limits.maxFrameLength) {
                result.error = TCodecError::FrameLength;
                result.detail = length;
                break;
            }
            if (size - pos - kFrameHeaderSize < length)
                break;  // the rest of this frame is still on its way
            // A deep copy, because the payload outlives the bytes that the remove below shifts
            // away.
            QByteArray payload(d + pos + kFrameHeaderSize, length);
            if (d[pos + 4] == kFrameTypeWide)
                payload = WideBytesToText(payload);
            result.payloads.append(std::move(payload));
            // Frames with payloads of 3 and 5 bytes move pos to 12, then 26; one remove at the end
            // drops both.
            pos += kFrameHeaderSize + length;
        }
        if (pos > 0)
            data.remove(0, pos);
    }
    // Measured after the whole frames are gone, so a large read full of complete frames does not
    // trip the bound. A FrameLength error found above is kept.
    if (result.error == TCodecError::None && data.size() > limits.maxReceiveBuffer) {
        result.error = TCodecError::BufferBound;
        result.detail = data.size();
    }
    return result;
}

// Port 8080 (0x1F90) with selector 143 gives the bytes 00 90 8F 1F.
QByteArray BuildSeedPacket(int peerPort, int selector) {
    QByteArray seed(kSeedPacketSize, Qt::Uninitialized);
    seed[0] = 0;
    seed[1] = char(peerPort & 0xFF);
    seed[2] = char(selector & 0xFF);
    seed[3] = char((peerPort >> 8) & 0xFF);
    return seed;
}

// Port 8080 gives 0x90 XOR 0x1F = 143. A port with two equal bytes gives 0, which belongs to the
// fifth band.
int SeedSelector(int peerPort) {
    return (peerPort & 0xFF) ^ ((peerPort >> 8) & 0xFF);
}

std::optional<TSeed> TakeSeed(TSeedState& state, QByteArray& chunk) {
    if (!state.expected || chunk.isEmpty())
        return std::nullopt;
    // With 3 bytes pending and a chunk of 10, one byte is taken and 9 are left for the frames.
    const qsizetype take = qMin<qsizetype>(kSeedPacketSize - state.pending.size(), chunk.size());
    state.pending.append(chunk.constData(), take);
    chunk.remove(0, take);
    if (state.pending.size() < kSeedPacketSize)
        return std::nullopt;
    const auto v = static_cast<quint32>(PopInt4(state.pending));
    // Cleared so that later reads pass through untouched; otherwise the first bytes of a frame
    // would be taken as another seed.
    state.expected = false;
    state.pending.clear();
    const quint32 b0 = v & 0xFF, b1 = (v >> 8) & 0xFF, b2 = (v >> 16) & 0xFF, b3 = (v >> 24) & 0xFF;
    return TSeed{int(b1 | (b3 << 8) | (b0 << 16)), int(b2)};
}

TChunk TakeChunk(TSocketSession& session,
                 TSeedState& seed,
                 QByteArray chunk,
                 int peerPort,
                 const TFrameLimits& limits) {
    TChunk out;
    // Must come before ReadFrames: the same read may carry frames behind the seed, and those need
    // the new keys copied out below.
    out.seed = TakeSeed(seed, chunk);
    if (out.seed) {
        const TKeySet keys = DeriveKeys(peerPort, out.seed->number, out.seed->band);
        session.CryptIn = keys.CryptIn;
        session.CryptOut = keys.CryptOut;
        session.CryptInC = keys.CryptInC;
        session.CryptOutC = keys.CryptOutC;
        // From here on the band decides in OutKeyFor: band 1 sends with CryptOut, the others with
        // CryptOutC.
        session.algtype = out.seed->band;
    }
    out.frames = ReadFrames(session.Data, chunk, limits);
    out.rest = std::move(chunk);
    out.cryptIn = session.CryptIn;
    out.cryptInC = session.CryptInC;
    return out;
}

QString TraceDump(const QByteArray& bytes) {
    const qsizetype shown = traceLength(bytes);
    QString text = HexDump(bytes.left(shown));
    // A 100-byte frame ends in "... (+91 bytes)".
    if (shown < bytes.size())
        text += QStringLiteral("... (+%1 bytes)").arg(bytes.size() - shown);
    return text;
}

QString TraceChars(const QByteArray& bytes) {
    QString text;
    const qsizetype shown = traceLength(bytes);
    for (qsizetype i = 0; i < shown; ++i) {
        // Zero bytes leave no placeholder, so positions here need not line up with TraceDump. The
        // unsigned cast keeps bytes from 0x80 up within U+0080 to U+00FF.
        if (bytes[i] != 0)
            text += QChar(static_cast<quint8>(bytes[i])) + QLatin1Char(' ');
    }
    return text;
}

}  // namespace transport
