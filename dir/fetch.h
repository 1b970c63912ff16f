// Turning one directory entry (already in host order) into tag values.
//
// Every function here treats the entry as untrusted: values outside the
// entry are read only when count x width fits a 32-bit signed size and the
// whole range lies inside the file (or the mapped view), and a block is
// allocated for them only after that check.  Messages go under the file
// name.
#ifndef KADRIN_DIR_FETCH_H
#define KADRIN_DIR_FETCH_H

#include "core/handle.h"

// The single value held in the entry's value field (mask and shift tables
// of the handle); 0 for types outside the tables.
namespace kadrin {
uint32 extractValue(TIFF *tif, const TIFFDirEntry *dir);
} // namespace kadrin

// 1 when the entry holds at least `expected` values; a larger count is
// trimmed to `expected` with a warning, a smaller one is refused (0) with a
// warning.  When trimming brings out-of-line values into the value field's
// range, the leading values are loaded into the field so that the entry
// stays self-consistent.
int _TIFFCheckDirCount(TIFF *tif, TIFFDirEntry *dir, uint32 expected);

// True when the entry's values can be read: inline, or count x width fits a
// 32-bit signed size and the range lies inside the file.  Otherwise reports
// the fetch error.  Checked before a block is sized by the entry's count.
namespace kadrin {
bool checkDirData(TIFF *tif, const TIFFDirEntry *dir);
} // namespace kadrin

// Reads count x width bytes from the entry's offset into buf (which holds
// that many) and swaps them to host order; the byte size, or 0 (reported).
tsize_t _TIFFFetchData(TIFF *tif, TIFFDirEntry *dir, void *buf);
// count bytes (from the value field when they fit), without a terminator.
tsize_t _TIFFFetchString(TIFF *tif, TIFFDirEntry *dir, char *buf);
tsize_t _TIFFFetchByteArray(TIFF *tif, TIFFDirEntry *dir, uint8 *buf);
// count 16-bit values (from the value field when count <= 2).
tsize_t _TIFFFetchShortArray(TIFF *tif, TIFFDirEntry *dir, uint16 *buf);
// count 32-bit values (from the value field when count is 1).
namespace kadrin {
tsize_t fetchLongArray(TIFF *tif, TIFFDirEntry *dir, uint32 *buf);
} // namespace kadrin
// Sets the tag from the first two values of a byte or short entry.
int _TIFFFetchShortPair(TIFF *tif, TIFFDirEntry *dir);
// One rational as a float; 1.0 when it cannot be read or its denominator
// is 0 (reported).
float _TIFFFetchRational(TIFF *tif, TIFFDirEntry *dir);
// count rationals as floats into v; a zero denominator fails.
int _TIFFFetchRationalArray(TIFF *tif, TIFFDirEntry *dir, float *v);
// count values of any numeric type as doubles into v (count doubles).
int _TIFFFetchAnyArray(TIFF *tif, TIFFDirEntry *dir, double *v);
// One value per sample, all equal; the value goes to *out.
int _TIFFFetchPerSampleShorts(TIFF *tif, TIFFDirEntry *dir, uint16 *out);
int _TIFFFetchPerSampleLongs(TIFF *tif, TIFFDirEntry *dir, uint32 *out);
int _TIFFFetchPerSampleAnys(TIFF *tif, TIFFDirEntry *dir, double *out);
// Fills *array (allocated with n entries when null) with the entry's first
// n values, zeros after a short entry.
int _TIFFFetchStripArray(TIFF *tif, TIFFDirEntry *dir, uint32 n, uint32 **array);
int _TIFFFetchRefBlackWhite(TIFF *tif, TIFFDirEntry *dir);
// Fetches the entry's values and sets them through TIFFSetField in the
// form the tag's descriptor expects; the set's result.
int _TIFFFetchNormalTag(TIFF *tif, TIFFDirEntry *dir);

#endif
