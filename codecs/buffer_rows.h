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

} // namespace kadrin

#endif
