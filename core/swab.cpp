// Byte swapping and bit reversal, in place, and the post-decode swaps.
#include "core/swab.h"

#include <array>

namespace {

// Bit b of the index sets bit 7 - b of the entry: for i = 6, bits 1 and 2 give 0x40 | 0x20 = 0x60.
// Being constexpr, the table is built at compile time and needs no start-up code.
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

// Entry i holds i itself, so code that indexes a table runs the same way when no reversal is
// wanted.
constexpr std::array<unsigned char, 256> makeIdentity() {
    std::array<unsigned char, 256> t{};
    for (unsigned i = 0; i < 256; i++)
        t[i] = static_cast<unsigned char>(i);
    return t;
}

constexpr std::array<unsigned char, 256> kReversed = makeReversed();
constexpr std::array<unsigned char, 256> kIdentity = makeIdentity();
static_assert(kReversed[1] == 0x80 && kReversed[3] == 0xC0 && kReversed[0x0F] == 0xF0);

// T must be an unsigned integer of 2, 4 or 8 bytes, because every size other than 2 and 4 falls
// through to the 64-bit swap.
template <typename T> inline T bswap(T v) {
    if constexpr (sizeof(T) == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof(T) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

// Swaps n consecutive values of T in place.  Values are moved through
// memcpy, so the buffer need not be aligned for T (decoded data is any
// caller's buffer).
template <typename T> void swapEach(void *p, size_t n) {
    unsigned char *b = static_cast<unsigned char *>(p);
    for (size_t i = 0; i < n; i++, b += sizeof(T)) {
        T v;
        __builtin_memcpy(&v, b, sizeof v);
        v = bswap(v);
        __builtin_memcpy(b, &v, sizeof v);
    }
}

// Post-decode: the whole samples of a count of bytes.
template <typename T> void swapSamples(unsigned char *buf, tsize_t cc) {
    // The count is signed: a negative one converted to size_t would become huge and run the swap
    // far past the buffer. The division drops a partial sample, so 7 bytes of 16-bit data swap 3
    // samples and leave the last byte alone.
    if (cc > 0)
        swapEach<T>(buf, size_t(cc) / sizeof(T));
}

} // namespace

extern "C" void TIFFSwap16(uint16 *p) { *p = __builtin_bswap16(*p); }
extern "C" void TIFFSwap32(uint32 *p) { *p = __builtin_bswap32(*p); }

// The value is swapped as a 64-bit integer and never loaded as a double, since a floating-point
// load or store may alter some bit patterns, such as signaling NaNs.
extern "C" void TIFFSwapDouble(double *p) { swapEach<uint64_t>(p, 1); }

extern "C" void TIFFSwapArray16(uint16 *p, uint32 n) { swapEach<uint16_t>(p, n); }
extern "C" void TIFFSwapArray32(uint32 *p, uint32 n) { swapEach<uint32_t>(p, n); }
extern "C" void TIFFSwapArrayDouble(double *p, uint32 n) { swapEach<uint64_t>(p, n); }

// The middle byte stays in place: 01 02 03 becomes 03 02 01. Working on single bytes needs no
// alignment.
void TIFFSwapArray24(unsigned char *p, uint32 n) {
    for (uint32 i = 0; i < n; i++, p += 3) {
        unsigned char t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

extern "C" void _TIFFSwap16BitData(TIFF *, unsigned char *buf, tsize_t cc) { swapSamples<uint16_t>(buf, cc); }
extern "C" void _TIFFSwap32BitData(TIFF *, unsigned char *buf, tsize_t cc) { swapSamples<uint32_t>(buf, cc); }
extern "C" void _TIFFSwap64BitData(TIFF *, unsigned char *buf, tsize_t cc) { swapSamples<uint64_t>(buf, cc); }

void _TIFFSwap24BitData(TIFF *, unsigned char *buf, tsize_t cc) {
    if (cc > 0)
        TIFFSwapArray24(buf, uint32(cc / 3));
}

namespace kadrin {

// The format matters only at 32 and 64 bits; 128-bit samples are swapped as two 64-bit halves
// whatever the format.
TIFFPostMethod sampleSwap(uint32 bits, uint32 format) {
    bool complex = format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP;
    switch (bits) {
    case 16:
        return _TIFFSwap16BitData;
    case 24:
        return _TIFFSwap24BitData;
    case 32:
        return format == SAMPLEFORMAT_COMPLEXINT ? _TIFFSwap16BitData : _TIFFSwap32BitData;
    case 64:
        return complex ? _TIFFSwap32BitData : _TIFFSwap64BitData;
    case 128:
        return _TIFFSwap64BitData;
    }
    return nullptr;
}

} // namespace kadrin

extern "C" void TIFFReverseBits(unsigned char *data, uint32 n) {
    for (uint32 i = 0; i < n; i++)
        data[i] = kReversed[data[i]];
}

// The result points to one of two static 256-entry tables, which the caller must not free.
extern "C" const unsigned char *TIFFBitReverseTable(int reversed) {
    return reversed ? kReversed.data() : kIdentity.data();
}
