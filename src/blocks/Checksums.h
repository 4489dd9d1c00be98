#pragma once

#include <QtGlobal>

// The two checksums of a block index. The weak one (rsync's) rolls by one byte in O(1), so a
// window can slide over an old file at every offset; the strong one (XXH64) is taken only where
// the weak one matched, and must cost far less than the MD5 that finally checks the file.
namespace blocks {

// XXH64 of the published algorithm (Yann Collet's xxHash, 64-bit variant), seed 0 unless given.
quint64 xxh64(const char* data, qsizetype size, quint64 seed = 0);

// rsync's checksum of a window of L bytes x_0..x_{L-1}: a = sum x_i, b = sum (L - i) * x_i, both
// modulo 2^16, written a | b << 16. The sums are kept in 32 bits and cut only when read, which
// gives the same low 16 bits as cutting at every step.
class WeakSum final {
public:
    WeakSum() = default;
    // The sum of a whole window, taken from its bytes.
    static WeakSum of(const char* data, qsizetype size);

    quint32 value() const { return (m_a & 0xFFFFu) | (m_b << 16); }

    // Slides a window of `length` bytes on by one: `out` leaves at its start, `in` comes at its end.
    void roll(uchar out, uchar in, quint32 length) {
        m_a += quint32(in) - quint32(out);
        m_b += m_a - length * quint32(out);
    }

private:
    WeakSum(quint32 a, quint32 b) : m_a(a), m_b(b) {}

    quint32 m_a = 0;
    quint32 m_b = 0;
};

}  // namespace blocks
