// The client procedures of ReadOnlyView.
#include "support/read_only_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

tsize_t readProc(thandle_t h, tdata_t buf, tsize_t size) {
    ReadOnlyView *f = static_cast<ReadOnlyView *>(h);
    uint64_t end = std::min(f->size, f->readable);
    if (size <= 0 || f->pos >= end)
        return 0;
    // The request is cut at the readable end, then split into stored bytes and zeros. With length
    // 10, size 100 and pos 8, a read of 5 copies 2 bytes, clears 3 and leaves pos at 13.
    uint64_t n = std::min<uint64_t>(uint64_t(size), end - f->pos);
    uint64_t fromData = f->pos < f->length ? std::min<uint64_t>(n, f->length - f->pos) : 0;
    if (fromData)
        memcpy(buf, f->data + f->pos, size_t(fromData));
    memset(static_cast<uint8_t *>(buf) + fromData, 0, size_t(n - fromData));
    f->pos += n;
    return tsize_t(n);
}

tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return 0; }

toff_t seekProc(thandle_t h, toff_t off, int whence) {
    ReadOnlyView *f = static_cast<ReadOnlyView *>(h);
    int64_t base = whence == SEEK_CUR ? int64_t(f->pos) : whence == SEEK_END ? int64_t(f->size) : 0;
    // Offsets arrive unsigned: from the current position or the end, 0xfffffffc means 4 bytes
    // back, while SEEK_SET keeps the full unsigned range so that positions past 2 GiB can be
    // reached.
    int64_t target = whence == SEEK_SET ? int64_t(off) : base + int64_t(int32_t(off));
    if (target < 0)
        return toff_t(-1);
    f->pos = uint64_t(target);
    return toff_t(target);
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return toff_t(static_cast<ReadOnlyView *>(h)->size); }

int mapProc(thandle_t h, tdata_t *base, toff_t *size) {
    ReadOnlyView *f = static_cast<ReadOnlyView *>(h);
    // Only `length` bytes exist in memory, so mapping a longer `size` would let the library run
    // past them.
    if (f->sparse())
        return 0;
    *base = const_cast<uint8_t *>(f->data);
    *size = toff_t(f->size);
    return 1;
}

void unmapProc(thandle_t, tdata_t, toff_t) {}

} // namespace

TIFF *ReadOnlyView::open(const char *mode, const char *name) {
    // A view can be opened again after earlier reads moved it.
    pos = 0;
    return TIFFClientOpen(name, mode, this, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc, unmapProc);
}
