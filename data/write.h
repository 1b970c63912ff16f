// Write-side internals shared with the codecs and the directory writer.
#ifndef KADRIN_DATA_WRITE_H
#define KADRIN_DATA_WRITE_H

#include "core/handle.h"

// Append cc bytes to strip (or tile) `strip`, placing the strip in the
// file first when it has no current write position, and record its offset
// and byte count: 1 / 0.  On failure the strip's offset and byte count and
// tif_curoff are unchanged.
int TIFFAppendToStrip(TIFF *tif, tstrip_t strip, const unsigned char *data, tsize_t cc);

// Allocates the strip (or tile) offset and byte-count arrays of the
// current directory for its geometry, all zero (no strip written yet), and
// marks both tags as set: 1 / 0 (memory short or the size too large).
int TIFFSetupStripArrays(TIFF *tif);

namespace kadrin {
// Appends cc bytes to the strip or tile being written (tif_curtile or
// tif_curstrip), as TIFFFlushRawData appends the raw buffer, but from the
// given bytes: 1 / 0.  For an encoder whose output is the caller's data
// itself, so that it reaches the write procedure without a copy.
int appendToCurrentChunk(TIFF *tif, const unsigned char *data, tsize_t cc);
} // namespace kadrin

#endif
