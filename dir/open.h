// Releasing a handle without calling its close procedure.
#ifndef KADRIN_DIR_OPEN_H
#define KADRIN_DIR_OPEN_H

#include "core/open.h"

// Frees a handle and everything it owns without calling its close
// procedure: used by TIFFClose and by every failed open.
void _TIFFReleaseHandle(TIFF *tif);

#endif
