// Copying the image data of one page, a band of rows at a time.
#ifndef KADRIN_COPY_DATA_H
#define KADRIN_COPY_DATA_H

#include "kadrin/kadrin.h"

namespace kadrin_copy {

struct OutputLayout {
    uint32 rowsPerStrip = 0;                // 0: the library's default strip size
    uint32 tileWidth = 0, tileLength = 0;   // tiles when tileWidth > 0
    unsigned threads = 1;                   // threads that decode and encode
};

// Gives a handle the tags and coding of the output page (all but its
// strip or tile tags): what out was given, for the encoders of worker
// threads.
struct PageSetUp {
    bool (*apply)(const void *context, TIFF *handle);
    const void *context;
};

// Sets the output's strip or tile tags and writes in's current image
// into out (whose other tags are set up), decoding and encoding a band of
// rows at a time: memory holds one output band, one input strip or row of
// tiles (or, where that is too large, nothing more than a tile), whatever
// the page size.  With several threads, each decodes and encodes runs of
// bands through handles of its own and out receives the encoded strips or
// tiles in order: the same bytes.  False, with the reason recorded, on
// failure.
bool copyImage(TIFF *in, TIFF *out, const OutputLayout &layout, const PageSetUp &setUp);

} // namespace kadrin_copy

#endif
