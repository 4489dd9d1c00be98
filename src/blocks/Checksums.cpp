#include "blocks/Checksums.h"

#include <QtEndian>

#include <bit>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace blocks {

namespace {

constexpr quint64 kPrime1 = 0x9E3779B185EBCA87ull;
constexpr quint64 kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr quint64 kPrime3 = 0x165667B19E3779F9ull;
constexpr quint64 kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr quint64 kPrime5 = 0x27D4EB2F165667C5ull;

// The algorithm reads little-endian words, at any alignment.
inline quint64 read64(const uchar* p) {
    return qFromLittleEndian<quint64>(p);
}

inline quint32 read32(const uchar* p) {
    return qFromLittleEndian<quint32>(p);
}

inline quint64 xxhRound(quint64 acc, quint64 input) {
    acc += input * kPrime2;
    acc = std::rotl(acc, 31);
    return acc * kPrime1;
}

inline quint64 xxhMerge(quint64 acc, quint64 value) {
    acc ^= xxhRound(0, value);
    return acc * kPrime1 + kPrime4;
}

}  // namespace

quint64 xxh64(const char* data, qsizetype size, quint64 seed) {
    const auto* p = reinterpret_cast<const uchar*>(data);
    const uchar* const end = p + size;
    quint64 h;
    if (size >= 32) {
        quint64 v1 = seed + kPrime1 + kPrime2;
        quint64 v2 = seed + kPrime2;
        quint64 v3 = seed;
        quint64 v4 = seed - kPrime1;
        const uchar* const limit = end - 32;
        do {
            v1 = xxhRound(v1, read64(p));
            v2 = xxhRound(v2, read64(p + 8));
            v3 = xxhRound(v3, read64(p + 16));
            v4 = xxhRound(v4, read64(p + 24));
            p += 32;
        } while (p <= limit);
        h = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
        h = xxhMerge(h, v1);
        h = xxhMerge(h, v2);
        h = xxhMerge(h, v3);
        h = xxhMerge(h, v4);
    } else {
        h = seed + kPrime5;
    }
    h += quint64(size);
    for (; p + 8 <= end; p += 8) {
        h ^= xxhRound(0, read64(p));
        h = std::rotl(h, 27) * kPrime1 + kPrime4;
    }
    if (p + 4 <= end) {
        h ^= quint64(read32(p)) * kPrime1;
        h = std::rotl(h, 23) * kPrime2 + kPrime3;
        p += 4;
    }
    for (; p < end; ++p) {
        h ^= quint64(*p) * kPrime5;
        h = std::rotl(h, 11) * kPrime1;
    }
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

// b = sum (L - i) * x_i is taken as L * a - s with s = sum i * x_i, which has no chain from one
// byte to the next: sixteen bytes at a time it is a few vector operations, where the textbook
// loop (a += x; b += a) waits on itself at every byte. Every sum wraps modulo 2^32, which keeps
// the low 16 bits exact.
WeakSum WeakSum::of(const char* data, qsizetype size) {
    const auto* x = reinterpret_cast<const uchar*>(data);
    quint32 a = 0;
    quint32 s = 0;
    qsizetype i = 0;
#ifdef __SSE2__
    const qsizetype chunks = size / 16;
    if (chunks > 0) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i lowWeights = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        const __m128i highWeights = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
        __m128i sums = zero;      // the bytes of the chunks so far (two lanes)
        __m128i prefixes = zero;  // sum over the chunks c of the bytes before chunk c
        __m128i inner = zero;     // sum of j * x_{16c+j}, the place within each chunk
        for (qsizetype c = 0; c < chunks; ++c) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 16 * c));
            prefixes = _mm_add_epi32(prefixes, sums);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
            inner = _mm_add_epi32(inner, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), lowWeights));
            inner = _mm_add_epi32(inner, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), highWeights));
        }
        alignas(16) quint32 lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
        a = lanes[0] + lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), prefixes);
        const quint32 prefix = lanes[0] + lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), inner);
        const quint32 within = lanes[0] + lanes[1] + lanes[2] + lanes[3];
        // sum over chunks of c * S_c = (chunks - 1) * a - sum of the prefixes.
        s = 16u * (quint32(chunks - 1) * a - prefix) + within;
        i = chunks * 16;
    }
#endif
    for (; i < size; ++i) {
        a += x[i];
        s += quint32(i) * x[i];
    }
    return WeakSum(a, quint32(size) * a - s);
}

}  // namespace blocks
