// The generic tag set and get of the directory record, which codec hooks
// chain to, and the custom-value accessors of the printer.
#ifndef KADRIN_DIR_SET_GET_H
#define KADRIN_DIR_SET_GET_H

#include "core/handle.h"

// The hooks TIFFDefaultDirectory installs: every built-in tag and the
// custom values.  1 on success, 0 (reported) on failure.
int _TIFFVSetField(TIFF *tif, ttag_t tag, va_list ap);
int _TIFFVGetField(TIFF *tif, ttag_t tag, va_list ap);

// Number of custom values of the current directory.
int TIFFCustomTagCount(TIFF *tif);
// The tag of custom value i, or -1 when i is out of range.
ttag_t TIFFCustomTagAt(TIFF *tif, int i);

#endif
