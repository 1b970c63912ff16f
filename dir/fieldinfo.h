// Field descriptor registry internals.
#ifndef KADRIN_DIR_FIELDINFO_H
#define KADRIN_DIR_FIELDINFO_H

#include <array>

#include "core/handle.h"

// Registry order: ascending tag, and for one tag the larger type first.
namespace kadrin {
constexpr bool fieldInfoBefore(const TIFFFieldInfo &a, const TIFFFieldInfo &b) {
    return a.fi_tag != b.fi_tag ? a.fi_tag < b.fi_tag : a.fi_type > b.fi_type;
}
} // namespace kadrin

// The built-in descriptors every registry starts from, in their table
// order (not sorted); rows of one tag with several types follow each other.
namespace kadrin {
constexpr size_t kBuiltinFieldCount = 166;
extern const TIFFFieldInfo kBuiltinFieldInfo[kBuiltinFieldCount];
// The same descriptors in registry order, sorted at compile time so that a
// new directory's registry is a copy rather than a sort.
extern const std::array<const TIFFFieldInfo *, kBuiltinFieldCount> kBuiltinFieldOrder;
} // namespace kadrin

// Frees the anonymous descriptors (bit FIELD_BIT_CUSTOM and a name
// beginning "Tag ") with their names, then the registry array; leaves the
// registry empty.  Used by registry reset and by handle release.
namespace kadrin {
void freeFieldRegistry(TIFF *tif);
} // namespace kadrin

// A descriptor for a tag the registry does not know, owned by the handle;
// null when memory is short.  The caller merges it with a count of 1.
TIFFFieldInfo *_TIFFCreateAnonymousField(TIFF *tif, ttag_t tag, TIFFDataType type);

// Creates an anonymous descriptor and merges it in one step; the merged
// descriptor, or null (nothing merged, nothing leaked) when memory is short.
namespace kadrin {
const TIFFFieldInfo *mergeAnonymousField(TIFF *tif, ttag_t tag, TIFFDataType type);
} // namespace kadrin

// _TIFFMergeFieldInfo with a result: 1 when the n descriptors were added,
// 0 (reported, registry unchanged) when the array could not grow.
// Descriptors are merged as they are, except anonymous ones that the
// handle did not make, or that are in its registry already: each of those
// is merged as a copy the handle owns (so no descriptor is ever owned, and
// freed, by two registries).
namespace kadrin {
int mergeFields(TIFF *tif, const TIFFFieldInfo info[], int n);
} // namespace kadrin

namespace kadrin {

// The registry search: the first position in tif_fieldinfo whose tag is
// not below tag (tif_nfields when there is none).  Binary search over the
// sorted array.
size_t fieldLowerBound(const TIFF *tif, ttag_t tag);

// kadrin::mergeFields for descriptors given by pointer (e.g. the anonymous
// descriptors of every unknown tag of a directory, merged at once).  A
// large merge is sorted and merged in one pass: merging n descriptors into
// a registry of N costs O(N + n log n), whatever their order, where n
// merges of one descriptor each would shift the array n times.  1, or 0
// (reported, registry unchanged) when memory is short.
int mergeFieldPointers(TIFF *tif, TIFFFieldInfo *const fields[], size_t n);

} // namespace kadrin

// True for an anonymous descriptor (made by _TIFFCreateAnonymousField);
// the registry it was merged into owns it.
namespace kadrin {
bool isAnonymousField(const TIFFFieldInfo *fip);
} // namespace kadrin

#endif
