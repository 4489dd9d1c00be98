/*
 * Takes the body of a partial HTTP response apart as it streams in and hands the data to a sink
 * with its offset in the whole file. begin() chooses between a single range, which is data from
 * the first byte, and a multipart body, which take() walks through line by line and part by part.
 * Both forms open their parts with openPart(), which checks the range and records it in m_have;
 * finish() then compares that record with the spans asked for. Methods returning a string report
 * an error, and an empty string means success.
 */
#include "net/private/RangeBody.h"

namespace net {

namespace {

// A part's head line longer than this is not one.
constexpr qsizetype kMaxLine = 8192;

// Accepts plain digits only, no sign or space. Eighteen digits always fit a qint64, so neither the
// sum here nor the "last + 1" of a range can overflow.
bool parseNumber(QByteArrayView text, qint64& value) {
    if (text.isEmpty() || text.size() > 18)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

RangeBody::RangeBody(std::vector<ByteSpan> asked, qint64 fileSize) : m_asked(std::move(asked)), m_fileSize(fileSize) {}

bool RangeBody::parseContentRange(QByteArrayView value, ByteSpan& span, qint64& total) {
    QByteArrayView v = value.trimmed();
    if (!v.startsWith("bytes ") && !v.startsWith("bytes\t"))
        return false;
    v = v.sliced(6).trimmed();
    const qsizetype dash = v.indexOf('-');
    const qsizetype slash = v.indexOf('/');
    if (dash <= 0 || slash <= dash + 1)
        return false;
    qint64 first = 0;
    qint64 last = 0;
    if (!parseNumber(v.first(dash), first) || !parseNumber(v.sliced(dash + 1, slash - dash - 1), last) || last < first)
        return false;
    const QByteArrayView t = v.sliced(slash + 1);
    // An asterisk means the server does not state the size; -1 makes openPart() skip the size
    // comparison.
    if (t == "*")
        total = -1;
    else if (!parseNumber(t, total) || last >= total)
        return false;
    span = {first, last + 1};
    return true;
}

// Returns an empty array for any other content type and for a missing or unacceptable boundary;
// begin() then treats the body as a single range.
QByteArray RangeBody::boundaryOf(QByteArrayView contentType) {
    const qsizetype semi = contentType.indexOf(';');
    if (semi < 0 || contentType.first(semi).trimmed().compare("multipart/byteranges", Qt::CaseInsensitive) != 0)
        return {};
    QByteArrayView rest = contentType.sliced(semi + 1);
    while (!rest.isEmpty()) {
        const qsizetype next = rest.indexOf(';');
        const QByteArrayView param = (next < 0 ? rest : rest.first(next)).trimmed();
        rest = next < 0 ? QByteArrayView() : rest.sliced(next + 1);
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.first(eq).trimmed().compare("boundary", Qt::CaseInsensitive) != 0)
            continue;
        QByteArrayView b = param.sliced(eq + 1).trimmed();
        if (b.size() >= 2 && b.front() == '"' && b.back() == '"')
            b = b.sliced(1, b.size() - 2);
        // RFC 2046: 1 to 70 characters.
        if (b.isEmpty() || b.size() > 70)
            return {};
        return b.toByteArray();
    }
    return {};
}

QString RangeBody::begin(QByteArrayView contentType, QByteArrayView contentRange) {
    const QByteArray boundary = boundaryOf(contentType);
    if (!boundary.isEmpty()) {
        // Delimiter lines carry two dashes before the boundary. A non-empty m_boundary is also how
        // take() and finish() recognise the multipart form.
        m_boundary = "--" + boundary;
        m_state = State::Preamble;
        return {};
    }
    m_state = State::PartData;
    return openPart(contentRange);
}

// A part without a Content-Range header arrives here with an empty value and is refused, since its
// place in the file is unknown.
QString RangeBody::openPart(QByteArrayView contentRange) {
    ByteSpan span;
    qint64 total = 0;
    if (!parseContentRange(contentRange, span, total))
        return QStringLiteral("неверный заголовок Content-Range: «%1»").arg(QString::fromLatin1(contentRange.first(qMin<qsizetype>(contentRange.size(), 200))));
    if (total >= 0 && total != m_fileSize)
        return QStringLiteral("файл на сервере размером %1 байт, а не %2").arg(total).arg(m_fileSize);
    if (span.end > m_fileSize)
        return QStringLiteral("часть выходит за конец файла в %1 байт").arg(m_fileSize);
    // The first part received at or after this one's start must begin after it ends, and the one
    // before must end before it begins.
    auto after = m_have.lower_bound(span.begin);
    // With 100 to 200 received, a part from 150 to 250 is caught by the second check, as 200 lies
    // beyond 150. One from 200 to 300 only abuts and passes.
    if (after != m_have.end() && after->first < span.end)
        return QStringLiteral("части файла в ответе пересекаются");
    if (after != m_have.begin() && std::prev(after)->second > span.begin)
        return QStringLiteral("части файла в ответе пересекаются");
    m_have.emplace(span.begin, span.end);
    m_offset = span.begin;
    m_left = span.size();
    return {};
}

// Advances the multipart state by one complete line, already without its line end. Data does not
// pass through here: take() consumes it by length, so bytes that look like a delimiter do no harm.
QString RangeBody::takeLine(QByteArrayView line) {
    switch (m_state) {
        case State::Preamble:
            if (line == m_boundary) {
                m_state = State::PartHead;
                // Cleared for each part, so one lacking the header cannot inherit the range of the
                // part before.
                m_partRange.clear();
            } else if (line.startsWith(m_boundary) && line.sliced(m_boundary.size()) == "--") {
                m_state = State::Epilogue;
            }
            return {};
        case State::PartHead:
            if (line.isEmpty()) {
                m_state = State::PartData;
                return openPart(m_partRange);
            }
            if (const qsizetype colon = line.indexOf(':');
                colon > 0 && line.first(colon).trimmed().compare("Content-Range", Qt::CaseInsensitive) == 0)
                m_partRange = line.sliced(colon + 1).toByteArray();
            return {};
        case State::AfterData:
            // The line break that ends a part's data, then the next delimiter.
            if (line.isEmpty())
                return {};
            if (line == m_boundary) {
                m_state = State::PartHead;
                m_partRange.clear();
                return {};
            }
            if (line.startsWith(m_boundary) && line.sliced(m_boundary.size()) == "--") {
                m_state = State::Epilogue;
                return {};
            }
            // Anything else here means the part holds more data than its Content-Range announced.
            return QStringLiteral("часть ответа не заканчивается там, где указано");
        case State::PartData:
        case State::Epilogue:
            return {};
    }
    return {};
}

// Chunks may be cut anywhere: the state, the bytes left in the part and an unfinished line are
// kept between calls.
QString RangeBody::take(const char* data, qint64 size, const Sink& sink) {
    qint64 at = 0;
    while (at < size) {
        if (m_state == State::PartData) {
            const qint64 n = qMin(m_left, size - at);
            // Input remains here, so n is 0 only when the range is complete; with no multipart
            // framing to follow, further bytes are surplus.
            if (n == 0 && m_boundary.isEmpty())
                return QStringLiteral("ответ длиннее запрошенной части");
            if (n > 0 && !sink(m_offset, data + at, n))
                return QStringLiteral("запись не удалась");
            m_offset += n;
            m_left -= n;
            m_received += n;
            at += n;
            // The part's length from its header ends it, not a search for the next delimiter.
            if (m_left == 0 && !m_boundary.isEmpty())
                m_state = State::AfterData;
            continue;
        }
        if (m_state == State::Epilogue)
            return {};
        const char* nl = static_cast<const char*>(memchr(data + at, '\n', size_t(size - at)));
        const qint64 upTo = nl ? qint64(nl - data) : size;
        // A line cut by a chunk's end is joined here: "--ab" and then "c" with its line end give
        // "--abc".
        m_line.append(data + at, qsizetype(upTo - at));
        // Also bounds the memory used when a response never sends a line end.
        if (m_line.size() > kMaxLine)
            return QStringLiteral("слишком длинная строка в ответе из нескольких частей");
        at = nl ? upTo + 1 : size;
        if (!nl)
            break;
        QByteArrayView line = m_line;
        // Accepts lines ended by a bare line feed as well as by CR LF.
        if (line.endsWith('\r'))
            line.chop(1);
        const QString error = takeLine(line);
        // Cleared only after takeLine(), because line is a view into this buffer.
        m_line.clear();
        if (!error.isEmpty())
            return error;
    }
    return {};
}

QString RangeBody::finish() const {
    // A multipart body may lack its closing delimiter as long as its last part is complete; the
    // check below still finds parts that never came.
    if (m_left > 0 || (!m_boundary.isEmpty() && m_state != State::Epilogue && m_state != State::AfterData))
        return QStringLiteral("ответ оборвался внутри части файла");
    for (const ByteSpan& want : m_asked) {
        // The received part holding the span's start must reach its end (received parts never
        // touch one another's bytes, but may abut).
        qint64 reach = want.begin;
        // Stepping back from the first part that starts after the span's beginning gives the last
        // one that starts at or before it, the only one that can hold its first byte.
        auto it = m_have.upper_bound(reach);
        if (it == m_have.begin())
            return QStringLiteral("сервер прислал не все запрошенные части файла");
        --it;
        // A span from 0 to 300 is covered by parts 0 to 100 and 100 to 300: reach moves to 100,
        // then to 300. A gap stops the loop early.
        while (it != m_have.end() && it->first <= reach && reach < want.end) {
            reach = qMax(reach, it->second);
            ++it;
        }
        if (reach < want.end)
            return QStringLiteral("сервер прислал не все запрошенные части файла");
    }
    return {};
}

}  // namespace net
