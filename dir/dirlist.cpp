// The loop-detection list of a handle: offsets in reading order, then a
// hash index of 16-bit positions (position + 1; 0 is a free slot).
#include "dir/dirlist.h"

#include <bit>

namespace kadrin {

namespace {

// Index slots for n offsets: a power of two at least twice n, so that the
// index is never more than half full and every probe ends.
uint32 slotsFor(uint32 n) { return std::bit_ceil(n * 2 > 16 ? n * 2 : 16u); }

// The list part holds half as many offsets as there are slots.
uint16 *indexOf(toff_t *list, uint32 slots) { return reinterpret_cast<uint16 *>(list + slots / 2); }

uint32 hashOf(toff_t off) {
    // A full avalanche of the offset's bits, so that offsets in any regular
    // pattern spread over the index.
    uint32 h = off;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// The slot holding off, or the free slot where it would go.
uint16 *slotOf(const toff_t *list, uint16 *index, uint32 slots, toff_t off) {
    uint32 i = hashOf(off) & (slots - 1);
    while (index[i] != 0 && list[index[i] - 1] != off)
        i = (i + 1) & (slots - 1);
    return &index[i];
}

// A new block for n offsets of which the first `keep` are copied from the
// old list and indexed.
toff_t *rebuilt(const toff_t *old, uint32 keep, uint32 n) {
    uint32 slots = slotsFor(n);
    size_t bytes = size_t(slots / 2) * sizeof(toff_t) + size_t(slots) * sizeof(uint16);
    toff_t *list = static_cast<toff_t *>(_TIFFAlloc(tsize_t(bytes)));
    if (list == nullptr)
        return nullptr;
    uint16 *index = indexOf(list, slots);
    _TIFFMemSet(index, 0, tsize_t(size_t(slots) * sizeof(uint16)));
    for (uint32 i = 0; i < keep; i++) {
        list[i] = old[i];
        *slotOf(list, index, slots, old[i]) = uint16(i + 1);
    }
    return list;
}

} // namespace

DirMark rememberDirectory(TIFF *tif, toff_t off) {
    uint32 n = tif->tif_dirnumber;
    if (n > 0 && *slotOf(tif->tif_dirlist, indexOf(tif->tif_dirlist, slotsFor(n)), slotsFor(n), off) != 0)
        return DirMark::Seen;
    if (n >= kMaxDirectories)
        return DirMark::TooMany;
    // A count set back to 0 leaves the old block's contents meaningless.
    if (n == 0 || slotsFor(n + 1) != slotsFor(n)) {
        toff_t *list = rebuilt(tif->tif_dirlist, n, n + 1);
        if (list == nullptr)
            return DirMark::NoMemory;
        _TIFFFree(tif->tif_dirlist);
        tif->tif_dirlist = list;
    }
    uint32 slots = slotsFor(n + 1);
    tif->tif_dirlist[n] = off;
    *slotOf(tif->tif_dirlist, indexOf(tif->tif_dirlist, slots), slots, off) = uint16(n + 1);
    tif->tif_dirnumber = tdir_t(n + 1);
    return DirMark::Added;
}

} // namespace kadrin
