// The custom values of a directory: tags without a member of their own
// (field bit FIELD_CUSTOM), each held as a TIFFTagValue.
//
// td_customValues lists the values in the order they were first set; that
// order is what TIFFCustomTagAt (and so the printer) walks.  Beside it
// td_customIndex keeps the values' tags in a few sorted runs, so that
// finding a value takes logarithmic time and adding one amortised
// logarithmic time, whatever the order in which tags arrive: a directory
// of tens of thousands of tags opens in milliseconds.
#ifndef KADRIN_DIR_CUSTOM_VALUES_H
#define KADRIN_DIR_CUSTOM_VALUES_H

#include "core/handle.h"

// Number of custom values of the current directory.
int TIFFCustomTagCount(TIFF *tif);
// The tag of custom value i (in the order the values were first set), or
// -1 when i is out of range.
ttag_t TIFFCustomTagAt(TIFF *tif, int i);

namespace kadrin {

// The custom-value part of the generic set and get (descriptor fip, found
// for tag with any type, may be null); the arguments are taken from *ap.
// Set stores a copy of the value, replacing one stored with the same
// descriptor; get hands out the first value stored for the tag.  1 on
// success, 0 (reported, directory unchanged) on failure.
int setCustomValue(TIFF *tif, ttag_t tag, const TIFFFieldInfo *fip, va_list *ap);
int getCustomValue(TIFF *tif, ttag_t tag, const TIFFFieldInfo *fip, va_list *ap);

// The value stored with exactly this descriptor, or null.
const TIFFTagValue *findCustomValue(const TIFFDirectory &td, const TIFFFieldInfo *fip);
// The first value (in the order values were first set) whose descriptor
// has this tag, or null.
const TIFFTagValue *findCustomValueByTag(const TIFFDirectory &td, ttag_t tag);

// Frees every value, the list and its index; the directory then has no
// custom values.
void freeCustomValues(TIFFDirectory &td);

} // namespace kadrin

#endif
