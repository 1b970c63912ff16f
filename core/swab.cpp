// Byte swapping and bit reversal, in place.
#include <array>

#include "core/swab.h"

namespace {

constexpr std::array<unsigned char, 256> makeReversed() {
    std::array<unsigned char, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; b++)
            if (i & (1u << b))
                r |= 0x80u >> b;
        t[i] = static_cast<unsigned char>(r);
    }
    return t;
}

constexpr std::array<unsigned char, 256> makeIdentity() {
    std::array<unsigned char, 256> t{};
    for (unsigned i = 0; i < 256; i++)
        t[i] = static_cast<unsigned char>(i);
    return t;
}

constexpr std::array<unsigned char, 256> kReversed = makeReversed();
constexpr std::array<unsigned char, 256> kIdentity = makeIdentity();
static_assert(kReversed[1] == 0x80 && kReversed[3] == 0xC0 && kReversed[0x0F] == 0xF0);

} // namespace

extern "C" void TIFFSwap16(uint16 *p) { *p = __builtin_bswap16(*p); }
extern "C" void TIFFSwap32(uint32 *p) { *p = __builtin_bswap32(*p); }

extern "C" void TIFFSwapDouble(double *p) {
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    v = __builtin_bswap64(v);
    __builtin_memcpy(p, &v, 8);
}

extern "C" void TIFFSwapArray16(uint16 *p, uint32 n) {
    for (uint32 i = 0; i < n; i++)
        p[i] = __builtin_bswap16(p[i]);
}

extern "C" void TIFFSwapArray32(uint32 *p, uint32 n) {
    for (uint32 i = 0; i < n; i++)
        p[i] = __builtin_bswap32(p[i]);
}

extern "C" void TIFFSwapArrayDouble(double *p, uint32 n) {
    for (uint32 i = 0; i < n; i++)
        TIFFSwapDouble(p + i);
}

void TIFFSwapArray24(unsigned char *p, uint32 n) {
    for (uint32 i = 0; i < n; i++, p += 3) {
        unsigned char t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

extern "C" void TIFFReverseBits(unsigned char *data, uint32 n) {
    for (uint32 i = 0; i < n; i++)
        data[i] = kReversed[data[i]];
}

extern "C" const unsigned char *TIFFBitReverseTable(int reversed) {
    return reversed ? kReversed.data() : kIdentity.data();
}
