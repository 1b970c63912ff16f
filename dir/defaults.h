// Defaulted tag values and the checked allocation of the directory code.
#ifndef KADRIN_DIR_DEFAULTS_H
#define KADRIN_DIR_DEFAULTS_H

#include "core/handle.h"

// count * size bytes from _TIFFAlloc.  When either is 0, the product does
// not fit a 32-bit signed size, or memory is short, reports "No space %s"
// with what (e.g. "for \"StripByteCounts\" array") under the file name and
// returns null.
tdata_t _TIFFCheckedAlloc(TIFF *tif, size_t count, size_t size, const char *what);

#endif
