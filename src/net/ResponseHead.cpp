/*
 * Keeps a few values from the head of an HTTP answer and tells whether a partial answer fits the
 * bytes in hand. Lines come in one at a time through take(); a status line clears what came before
 * it, so of several heads in a row only the last one counts.
 */
#include "net/private/ResponseHead.h"

#include <QList>

namespace net {

void ResponseHead::take(QByteArrayView raw) {
    // Most lines of a head are of no interest: they are passed over without a copy.
    if (raw.startsWith("HTTP/")) {
        *this = ResponseHead();
        const QByteArray line = raw.trimmed().toByteArray();
        const QList<QByteArray> words = line.split(' ');
        // The phrase may hold blanks, so it is cut out by position: in "HTTP/1.1 404 Not Found" it
        // starts at 8 + 3 + 2 = 13.
        m_reasonPhrase = words.size() > 2 ? line.mid(words.at(0).size() + words.at(1).size() + 2) : QByteArray();
        return;
    }
    const qsizetype colon = raw.indexOf(':');
    if (colon <= 0)
        return;
    const QByteArrayView name = raw.first(colon).trimmed();
    const auto is = [&name](const char* wanted) { return name.compare(wanted, Qt::CaseInsensitive) == 0; };
    QByteArray* field = nullptr;
    if (is("etag"))
        field = &m_etag;
    else if (is("last-modified"))
        field = &m_lastModified;
    else if (is("content-range"))
        field = &m_contentRange;
    else if (is("content-length"))
        m_contentLength = raw.sliced(colon + 1).trimmed().toByteArray().toLongLong();
    if (field)
        *field = raw.sliced(colon + 1).trimmed().toByteArray();
}

bool ResponseHead::continues(qint64 had, qint64 whole) const {
    const QByteArray spec = m_contentRange.startsWith("bytes ") ? m_contentRange.mid(6) : QByteArray();
    // "bytes 500-999/1000" gives first 500 and total 1000, which continues a part of 500 bytes.
    const qint64 first = spec.left(spec.indexOf('-')).toLongLong();
    const qint64 total = spec.mid(spec.indexOf('/') + 1).toLongLong();
    return !spec.isEmpty() && first == had && total == whole;
}

}  // namespace net
