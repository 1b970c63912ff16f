// Copying the image data of one page, a band of rows at a time.
#ifndef KADRIN_COPY_DATA_H
#define KADRIN_COPY_DATA_H

#include "kadrin/kadrin.h"

namespace kadrin_copy {

struct OutputLayout {
    uint32 rowsPerStrip = 0;                // 0: the library's default strip size
    uint32 tileWidth = 0, tileLength = 0;   // tiles when tileWidth > 0
};

// Sets the output's strip or tile tags and writes in's current image
// into out (whose other tags are set), decoding and encoding a band of
// rows at a time: memory holds one output band, one input strip or row of
// tiles (or, where that is too large, nothing more than a tile), whatever
// the page size.  False, with the reason recorded, on failure.
bool copyImage(TIFF *in, TIFF *out, const OutputLayout &layout);

} // namespace kadrin_copy

#endif
