// Read-side internals shared with the directory, codec and RGBA layers.
#ifndef KADRIN_DATA_READ_H
#define KADRIN_DATA_READ_H

#include "core/handle.h"

// Load the raw data of one strip or tile and start its decoding: 1 / 0.
int TIFFFillStrip(TIFF *tif, tstrip_t strip);
int TIFFFillTile(TIFF *tif, ttile_t tile);

// True when raw bytes must be bit-reversed between file and caller: the
// directory's fill order is not the one the handle asks for, and bit
// reversal is not inhibited.
namespace kadrin {
inline bool needsBitReversal(const TIFF *tif) {
    return !isFillOrder(tif, tif->tif_dir.td_fillorder) && !(tif->tif_flags & TIFF_NOBITREV);
}
} // namespace kadrin

#endif
