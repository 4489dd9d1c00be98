#pragma once

#include "platform/Hasher.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace net {

// libcurl's receive buffer: larger pieces mean fewer calls per byte on a fast link.
constexpr long kBufferSize = 256 * 1024;

// The MD5 of a body as it is written. A large file's bytes are digested beside the worker (the
// Hasher), in pieces of kPiece, so a fast link is not held to MD5's speed; a small one's inline,
// where a handoff would cost more than the digest.
class BodyDigest {
public:
    static constexpr qsizetype kPiece = 1 << 20;

    explicit BodyDigest(platform::Hasher& hasher);

    // Before any body byte: whether this body goes to the hasher.
    void setAside(bool aside) { m_aside = aside; }
    bool aside() const { return m_aside; }
    // The bytes of a part being continued, which come before the body's.
    platform::Md5& inlineDigest() { return *m_md5; }
    void add(const char* data, qsizetype size);
    // Waits for the pieces still with the hasher; 32 upper-case hex digits.
    QString finish();

private:
    platform::Hasher& m_hasher;
    std::shared_ptr<platform::Md5> m_md5 = std::make_shared<platform::Md5>();
    bool m_aside = false;
    QByteArray m_piece;       // what the hasher has not been given yet
    quint64 m_lastPiece = 0;  // the number of the last piece given
};

}  // namespace net
