// How the codecs that decode row by row split the caller's buffer into
// rows: each row starts at a multiple of the scanline size and the last row
// gets whatever of the buffer remains.  A scanline size of 0 (no samples in
// a row) makes the buffer one row.
#ifndef KADRIN_CODECS_BUFFER_ROWS_H
#define KADRIN_CODECS_BUFFER_ROWS_H

#include "core/handle.h"

namespace kadrin {

// The distance between row starts in an occ-byte buffer.
inline tsize_t rowStride(const TIFF *tif, tsize_t occ) {
    return tif->tif_scanlinesize > 0 ? tif->tif_scanlinesize : occ;
}

// Calls decodeRow(row, n) on each row of the occ bytes at buf, in order;
// false as soon as decodeRow returns false.
template <typename DecodeRow> bool decodeEachRow(const TIFF *tif, uint8 *buf, tsize_t occ, DecodeRow decodeRow) {
    const tsize_t stride = rowStride(tif, occ);
    while (occ > 0) {
        const tsize_t n = occ < stride ? occ : stride;
        if (!decodeRow(buf, n))
            return false;
        buf += n;
        occ -= n;
    }
    return true;
}

// The rows of a decoded size of `decoded` bytes, split as above.
inline uint64_t rowsIn(const TIFF *tif, uint64_t decoded) {
    const uint64_t stride = tif->tif_scanlinesize > 0 ? uint64_t(tif->tif_scanlinesize) : decoded;
    return stride ? (decoded + stride - 1) / stride : 0;
}

// The raw bound of a row format in which a code may yield nothing (a run
// of 0, a literal of 0, delta fields that all skip): `count` pieces (rows,
// values) of at most `each` bytes are the most the data can take when
// every code yields something, and as many bytes again are allowed for
// codes that yield nothing, so that a writer's padding decodes while a
// flood of idle codes costs no more than twice the real rows.  Counts and
// sizes come from the file's dimensions: a product past 64 bits is no
// bound.
inline uint64_t allowIdleCodes(uint64_t count, uint64_t each) {
    if (each != 0 && count > kNoRawBound / 2 / each)
        return kNoRawBound;
    return 2 * count * each;
}

} // namespace kadrin

#endif
