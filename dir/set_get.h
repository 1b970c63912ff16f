// The generic tag set and get of the directory record, which codec hooks
// chain to, and the helpers the set, get and defaulted-get paths share.
#ifndef KADRIN_DIR_SET_GET_H
#define KADRIN_DIR_SET_GET_H

#include "core/handle.h"
#include "dir/custom_values.h" // TIFFCustomTagCount, TIFFCustomTagAt
#include "dir/members.h"

// The hooks TIFFDefaultDirectory installs: every built-in tag and the
// custom values.  1 on success, 0 (reported) on failure.
int _TIFFVSetField(TIFF *tif, ttag_t tag, va_list ap);
int _TIFFVGetField(TIFF *tif, ttag_t tag, va_list ap);

namespace kadrin {

// Writes the value of member m through the pointers of ap, as
// TIFFGetField hands it out, whether or not its field bit is set; 1, or 0
// when there is nothing to hand out.  ap is consumed: the caller does not
// use it again.
int getMember(TIFF *tif, const DirectoryMember &m, va_list ap);

// "pseudo-" for codec pseudo-tags (above 0xFFFF), else nothing: the
// prefix of the tag messages.
inline const char *pseudoPrefix(ttag_t tag) { return isPseudoTag(tag) ? "pseudo-" : ""; }

// The descriptor's name, or "Unknown" without one.
inline const char *fieldName(const TIFFFieldInfo *fip) { return fip ? fip->fi_name : "Unknown"; }

// A double as a 32-bit float; values out of float range become
// infinities instead of an undefined conversion.
float toFloat(double d);

} // namespace kadrin

#endif
