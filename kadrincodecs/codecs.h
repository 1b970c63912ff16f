// The codecs of the package, each an init function for TIFFRegisterCODEC.
// Built twice from the same sources: once on the package's function table
// (USE_KADRIN_STUBS) and once linked with the library directly.
#ifndef KADRINCODECS_CODECS_H
#define KADRINCODECS_CODECS_H

#include "kadrin/kadrin.h"
#include "kadrin/kadrinCodec.h"

namespace kadrin {

// Deflate level when none is set: the libdeflate level whose strips come
// out as small as zlib's default (6) at less time (see the README).
constexpr int kDeflateDefaultLevel = 6;

// Schemes 8 (AdobeDeflate) and 32946 (Deflate).
int initDeflate(TIFF *tif, int scheme);

// Scheme 7 (JPEG), on libjpeg.
int initJpeg(TIFF *tif, int scheme);

} // namespace kadrin

#endif
