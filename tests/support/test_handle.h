// A handle for tests of the directory, data and codec layers that need no
// file of their own: exactly what TIFFClientOpen makes for a new file, over
// an in-memory stream the handle owns, with the given name.  Shared by the
// tests, the fuzz targets and the benchmarks.
#ifndef KADRIN_TESTS_SUPPORT_TEST_HANDLE_H
#define KADRIN_TESTS_SUPPORT_TEST_HANDLE_H

#include "core/handle.h"

// mode 0 = read-only (as a file opened "r"), 2 = read-write.  Null when
// the open fails.
TIFF *createTestHandle(const char *name, int mode);
// Releases the handle as TIFFClose does, but writes nothing and calls no
// close procedure (tests may have put their own in), then frees its
// stream.
void destroyTestHandle(TIFF *tif);

#endif
