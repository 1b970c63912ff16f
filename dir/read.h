// Directory reader internals (TIFFReadDirectory itself is public).
#ifndef KADRIN_DIR_READ_H
#define KADRIN_DIR_READ_H

#include "core/handle.h"

// Replaces the strip byte counts of the current directory with an estimate
// (from the file size for compressed data, from the geometry otherwise);
// `entries` are the n entries of the directory just read.  1, or -1 when it
// cannot be done (reported).
int _TIFFEstimateStripByteCounts(TIFF *tif, const TIFFDirEntry *entries, uint16 n);

// Splits the single uncompressed strip of the current directory into strips
// of whole rows of about 8 KiB each; leaves the directory unchanged when the
// strip is no larger than that or memory is short.
void _TIFFChopUpSingleStrip(TIFF *tif);

#endif
