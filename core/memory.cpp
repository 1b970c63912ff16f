// Memory services that need no operating system: fill, copy, compare.
// Allocation lives in the platform layer.
#include <cstring>

#include "kadrin/kadrin.h"

extern "C" void _TIFFMemSet(tdata_t p, int value, tsize_t count) {
    if (count > 0)
        memset(p, value & 0xff, static_cast<size_t>(count));
}

extern "C" void _TIFFMemCopy(tdata_t dst, const tdata_t src, tsize_t count) {
    if (count > 0)
        memcpy(dst, src, static_cast<size_t>(count));
}

extern "C" int _TIFFMemCompare(const tdata_t a, const tdata_t b, tsize_t count) {
    const unsigned char *pa = static_cast<const unsigned char *>(a);
    const unsigned char *pb = static_cast<const unsigned char *>(b);
    for (tsize_t i = 0; i < count; i++)
        if (pa[i] != pb[i])
            return int(pa[i]) - int(pb[i]);
    return 0;
}
