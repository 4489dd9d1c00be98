/*
 * Computes a body's MD5 as its bytes arrive: each chunk is digested at once or, with m_aside set,
 * gathered into larger pieces for the hasher, whose last piece finish() awaits before reading the
 * digest.
 */
#include "net/private/BodyDigest.h"

namespace net {

BodyDigest::BodyDigest(platform::Hasher& hasher) : m_hasher(hasher) {}

void BodyDigest::add(const char* data, qsizetype size) {
    if (!m_aside) {
        m_md5->add(data, size);
        return;
    }
    if (m_piece.isEmpty())
        m_piece.reserve(kPiece + kBufferSize);
    m_piece.append(data, size);
    if (m_piece.size() >= kPiece)
        m_lastPiece = m_hasher.add(m_md5, std::exchange(m_piece, {}));
}

QString BodyDigest::finish() {
    if (m_aside) {
        if (!m_piece.isEmpty())
            m_lastPiece = m_hasher.add(m_md5, std::exchange(m_piece, {}));
        m_hasher.wait(m_lastPiece);
    }
    return m_md5->hex();
}

}  // namespace net
