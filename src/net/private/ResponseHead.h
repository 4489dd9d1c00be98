#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace net {

// The head of the answer a transfer reads, line by line as libcurl hands it over. A status line
// starts a new answer (after a redirect, or an interim one), whose head replaces the last.
class ResponseHead {
public:
    void take(QByteArrayView line);

    const QByteArray& reasonPhrase() const { return m_reasonPhrase; }
    const QByteArray& etag() const { return m_etag; }
    const QByteArray& lastModified() const { return m_lastModified; }
    const QByteArray& contentRange() const { return m_contentRange; }
    qint64 contentLength() const { return m_contentLength; }  // -1: not declared

    // Whether a partial answer ("Content-Range: bytes FIRST-LAST/TOTAL") continues a part of `had`
    // bytes of a `whole`-byte file exactly where it ends.
    bool continues(qint64 had, qint64 whole) const;

private:
    QByteArray m_reasonPhrase;
    QByteArray m_etag;
    QByteArray m_lastModified;
    QByteArray m_contentRange;
    qint64 m_contentLength = -1;
};

}  // namespace net
