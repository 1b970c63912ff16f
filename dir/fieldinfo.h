// Field descriptor registry internals.
#ifndef KADRIN_DIR_FIELDINFO_H
#define KADRIN_DIR_FIELDINFO_H

#include "core/handle.h"

// Frees the anonymous descriptors (bit FIELD_BIT_CUSTOM and a name
// beginning "Tag ") with their names, then the registry array; leaves the
// registry empty.  Used by registry reset and by handle release.
void _TIFFFreeFieldRegistry(TIFF *tif);

// A descriptor for a tag the registry does not know, owned by the handle;
// null when memory is short.  The caller merges it with a count of 1.
TIFFFieldInfo *_TIFFCreateAnonymousField(TIFF *tif, ttag_t tag, TIFFDataType type);

#endif
