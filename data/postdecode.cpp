// Post-decode byte swaps for files whose byte order is not the machine's.
// The caller's buffer need not be aligned; a count that is not a whole
// number of samples leaves the trailing partial sample untouched.
#include "data/read.h"

namespace {

template <typename T> inline T bswap(T v) {
    if constexpr (sizeof(T) == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof(T) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

template <typename T> void swapSamples(unsigned char *buf, tsize_t cc) {
    if (cc <= 0)
        return;
    size_t n = size_t(cc) / sizeof(T);
    for (size_t i = 0; i < n; i++, buf += sizeof(T)) {
        T v;
        __builtin_memcpy(&v, buf, sizeof v);
        v = bswap(v);
        __builtin_memcpy(buf, &v, sizeof v);
    }
}

} // namespace

extern "C" void _TIFFSwap16BitData(TIFF *, unsigned char *buf, tsize_t cc) { swapSamples<uint16_t>(buf, cc); }
extern "C" void _TIFFSwap32BitData(TIFF *, unsigned char *buf, tsize_t cc) { swapSamples<uint32_t>(buf, cc); }
extern "C" void _TIFFSwap64BitData(TIFF *, unsigned char *buf, tsize_t cc) { swapSamples<uint64_t>(buf, cc); }

void _TIFFSwap24BitData(TIFF *, unsigned char *buf, tsize_t cc) {
    if (cc <= 0)
        return;
    for (tsize_t n = cc / 3; n > 0; n--, buf += 3) {
        unsigned char t = buf[0];
        buf[0] = buf[2];
        buf[2] = t;
    }
}
