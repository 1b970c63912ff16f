// Memory services that need no operating system (fill, copy, compare) and
// the checked allocation.  Allocation itself lives in the platform layer.
#include "core/memory.h"

#include <cstring>

#include "core/diag.h"
#include "core/handle.h"

// Provides overflow-checked allocation and the fill, copy and compare primitives, whose signed
// counts do nothing when zero or negative.
tdata_t _TIFFCheckedAlloc(TIFF *tif, size_t count, size_t size, const char *what) {
    tdata_t p = nullptr;
    // The zero test on size must precede the division. Dividing avoids a product that wraps: for
    // size 8 the largest count is 268435455, as one more would need 2^31 bytes.
    if (count != 0 && size != 0 && count <= 0x7fffffffu / size)
        p = _TIFFAlloc(tsize_t(count * size));
    if (p == nullptr)
        TIFFReportError(tif->tif_name, "No space %s", what);
    return p;
}

extern "C" void _TIFFMemSet(tdata_t p, int value, tsize_t count) {
    // A negative count cast to size_t would become enormous.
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
    // The first differing bytes decide, compared unsigned: 0x80 against 0x7f gives 1.
    for (tsize_t i = 0; i < count; i++)
        if (pa[i] != pb[i])
            return int(pa[i]) - int(pb[i]);
    return 0;
}
