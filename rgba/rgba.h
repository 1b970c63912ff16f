// Internals shared by the files of the RGBA layer: setup (setup.cpp), the
// put routines (put.cpp) and raster assembly (get.cpp).
#ifndef KADRIN_RGBA_RGBA_H
#define KADRIN_RGBA_RGBA_H

#include <cstdint>

#include "core/handle.h"

// Flip flags of orientationFlips.
#define FLIP_VERT 1  // image rows go into the raster bottom-up
#define FLIP_HORIZ 2 // raster rows are mirrored after assembly

namespace kadrin {

// Pack(r, g, b) and Pack(r, g, b, a) of the packed pixel format.
constexpr uint32 pack(uint32 r, uint32 g, uint32 b) { return r | g << 8 | b << 16 | 0xff000000u; }
constexpr uint32 pack(uint32 r, uint32 g, uint32 b, uint32 a) { return r | g << 8 | b << 16 | a << 24; }

// setup.cpp
int orientationFlips(const TIFFRGBAImage *img);
int buildMaps(TIFFRGBAImage *img);
TIFFRGBAContigPutProc setupYCbCrConversion(TIFFRGBAImage *img);
TIFFRGBAContigPutProc initCIELabConversion(TIFFRGBAImage *img);

// put.cpp
int pickContigPut(TIFFRGBAImage *img);
int pickSeparatePut(TIFFRGBAImage *img);
// The YCbCr routine of a subsampling key h * 16 + v, or null: the one with
// vector code when the processor has what it needs, else the scalar one;
// the second form chooses explicitly (both give the same pixels).
TIFFRGBAContigPutProc ycbcrPutFor(unsigned key);
TIFFRGBAContigPutProc ycbcrPutFor(unsigned key, bool vector);
TIFFRGBAContigPutProc cielabPut();
// Bytes of one source (of each plane for separate planes) that the chosen
// put routine reads for a block of w x h pixels whose source rows hold
// w + skew pixels: the get routines check it against their buffer.
uint64_t putSourceBytes(const TIFFRGBAImage *img, uint32 w, uint32 h, uint32 skew);

// get.cpp
int getStripContig(TIFFRGBAImage *img, uint32 *raster, uint32 w, uint32 h);
int getStripSeparate(TIFFRGBAImage *img, uint32 *raster, uint32 w, uint32 h);
int getTileContig(TIFFRGBAImage *img, uint32 *raster, uint32 w, uint32 h);
int getTileSeparate(TIFFRGBAImage *img, uint32 *raster, uint32 w, uint32 h);
// TIFFReadRGBAImage with the requested raster orientation o (1-8).
int readRGBAImageOriented(TIFF *tif, uint32 rw, uint32 rh, uint32 *raster, int stop, int o);

} // namespace kadrin

#endif
