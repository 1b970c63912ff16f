// Exact copies and fills of short byte ranges in 16-byte blocks, for the
// decoders that write many strings of a few to a few hundred bytes: a call
// to memcpy or memset costs more than the bytes at those sizes, and the
// compiler's inline expansion of a copy of unknown length is a string
// move that starts slowly.  Every routine writes exactly [dst, dst + n).
#ifndef KADRIN_CODECS_BLOCK_COPY_H
#define KADRIN_CODECS_BLOCK_COPY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kadrin {

// 16 bytes moved as one unit (one vector load and store).
struct Block16 {
    uint64_t lo, hi;
};
inline Block16 loadBlock(const uint8_t *p) {
    Block16 c;
    memcpy(&c, p, 16);
    return c;
}
inline void storeBlock(uint8_t *p, Block16 c) { memcpy(p, &c, 16); }

// Copies n >= 16 bytes from src to dst in 16-byte chunks, the last one
// overlapping its predecessor; the two ranges do not overlap.
inline void copyLong(uint8_t *dst, const uint8_t *src, size_t n) {
    for (size_t i = 0; i + 16 < n; i += 16)
        storeBlock(dst + i, loadBlock(src + i));
    storeBlock(dst + n - 16, loadBlock(src + n - 16));
}

// 32 bytes as one unit: one vector move in a function compiled for AVX2
// (where a caller inlines copyLong32), two elsewhere.
typedef uint64_t Block32 __attribute__((vector_size(32)));

// Copies n >= 32 bytes from src to dst in 32-byte chunks, the last one
// overlapping its predecessor; the two ranges do not overlap.
[[gnu::always_inline]] inline void copyLong32(uint8_t *dst, const uint8_t *src, size_t n) {
    Block32 c;
    for (size_t i = 0; i + 32 < n; i += 32) {
        memcpy(&c, src + i, 32);
        memcpy(dst + i, &c, 32);
    }
    memcpy(&c, src + n - 32, 32);
    memcpy(dst + n - 32, &c, 32);
}

// Copies n bytes from src to dst; the two ranges do not overlap.
inline void copyBytes(uint8_t *dst, const uint8_t *src, size_t n) {
    if (n <= 16) {
        if (n >= 8) {
            uint64_t a, b;
            memcpy(&a, src, 8);
            memcpy(&b, src + n - 8, 8);
            memcpy(dst, &a, 8);
            memcpy(dst + n - 8, &b, 8);
        } else if (n >= 4) {
            uint32_t a, b;
            memcpy(&a, src, 4);
            memcpy(&b, src + n - 4, 4);
            memcpy(dst, &a, 4);
            memcpy(dst + n - 4, &b, 4);
        } else if (n >= 2) {
            uint16_t a, b;
            memcpy(&a, src, 2);
            memcpy(&b, src + n - 2, 2);
            memcpy(dst, &a, 2);
            memcpy(dst + n - 2, &b, 2);
        } else {
            *dst = *src;
        }
    } else {
        copyLong(dst, src, n);
    }
}

// Fills n >= 1 bytes at dst with c.
inline void fillBytes(uint8_t *dst, uint8_t c, size_t n) {
    const uint64_t w = 0x0101010101010101ull * c;
    if (n <= 16) {
        if (n >= 8) {
            memcpy(dst, &w, 8);
            memcpy(dst + n - 8, &w, 8);
        } else if (n >= 4) {
            memcpy(dst, &w, 4);
            memcpy(dst + n - 4, &w, 4);
        } else if (n >= 2) {
            memcpy(dst, &w, 2);
            memcpy(dst + n - 2, &w, 2);
        } else {
            *dst = c;
        }
        return;
    }
    const Block16 b{w, w};
    for (size_t i = 0; i + 16 < n; i += 16)
        storeBlock(dst + i, b);
    storeBlock(dst + n - 16, b);
}

} // namespace kadrin

#endif
