#pragma once

#include "net/TransferEngine.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace net {

// The body of a 206 answer to a request for some ranges of a file: either one part described by
// the head's Content-Range, or a multipart/byteranges body whose parts each say where they belong.
// Every byte is handed to the sink at its offset in the file, as it comes; nothing is held beyond
// one line of a part's head. The server's word is not trusted: a part outside the file, a part
// that overlaps one already received, a total that is not the file's, or a malformed body stops
// it with a reason, and the end checks that every asked span came whole.
class RangeBody {
public:
    // Writes `size` bytes at `offset` of the file; false stops the body (the sink keeps the reason).
    using Sink = std::function<bool(qint64 offset, const char* data, qint64 size)>;

    RangeBody(std::vector<ByteSpan> asked, qint64 fileSize);

    // From the answer's head. An empty result: the body can be read.
    QString begin(QByteArrayView contentType, QByteArrayView contentRange);
    // Body bytes in the order they came. An empty result: go on.
    QString take(const char* data, qint64 size, const Sink& sink);
    // The body is over: every asked byte came. An empty result: it did.
    QString finish() const;

    // File bytes received so far.
    qint64 received() const { return m_received; }

    // "bytes FIRST-LAST/TOTAL" as a span and the total (-1 for "*"), or nothing when malformed.
    static bool parseContentRange(QByteArrayView value, ByteSpan& span, qint64& total);
    // The boundary of a multipart/byteranges content type, empty when it is not one.
    static QByteArray boundaryOf(QByteArrayView contentType);

private:
    enum class State { Preamble, PartHead, PartData, AfterData, Epilogue };

    QString openPart(QByteArrayView contentRange);
    QString takeLine(QByteArrayView line);

    std::vector<ByteSpan> m_asked;
    const qint64 m_fileSize;
    QByteArray m_boundary;  // "--" and the boundary; empty: one part
    State m_state = State::PartData;
    QByteArray m_line;
    QByteArray m_partRange;  // the part head's Content-Range
    qint64 m_offset = 0;     // where the next data byte goes
    qint64 m_left = 0;       // data bytes of the part still to come
    qint64 m_received = 0;
    std::map<qint64, qint64> m_have;  // begin -> end of the parts received
};

}  // namespace net
