// A handle for tests of the directory and codec layers that need no file:
// zeroed like a freshly opened one, with the given name, the default codec
// state and a default directory.  Never used by the library itself.
#ifndef KADRIN_CORE_TEST_HANDLE_H
#define KADRIN_CORE_TEST_HANDLE_H

#include "core/handle.h"

// mode 0 = read-only, 2 = read-write.  Returns null when memory is short.
TIFF *_TIFFCreateTestHandle(const char *name, int mode);
// Frees the handle and everything it owns; calls no client procedure.
void _TIFFDestroyTestHandle(TIFF *tif);

#endif
