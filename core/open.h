// Opening and closing internals shared with the platform layer.
#ifndef KADRIN_CORE_OPEN_H
#define KADRIN_CORE_OPEN_H

#include "core/handle.h"

// Bits of the open-mode value returned by _TIFFParseMode; 0 alone is
// read-only.
#define TIFF_OPEN_RDWR 0x0002
#define TIFF_OPEN_CREATE 0x0100
#define TIFF_OPEN_TRUNCATE 0x0200

// Frees a handle and everything it owns without calling its close
// procedure: used by TIFFClose and by every failed open.
void _TIFFReleaseHandle(TIFF *tif);

// True when the mode string asks for a file that is never mapped: u as
// its second character, or as its third when the second is not the end.
namespace kadrin {
bool modeForbidsMapping(const char *mode);
} // namespace kadrin

#endif
