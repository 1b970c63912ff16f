// Sizes of the on-disk data types and the tables that pick small values
// out of a directory entry's value field.
#ifndef KADRIN_DIR_LAYOUT_H
#define KADRIN_DIR_LAYOUT_H

#include "kadrin/kadrin.h"

// Width of one value on disk: 1 for type 0, 0 for types above 13.
int _TIFFTypeWidth(int type);
// Size of one value as the library holds it (rationals as 32-bit floats).
int _TIFFTypeStorageSize(int type);

// Indexed by data type 0..12.
extern const uint32 _TIFFTypeMask[13];
extern const int32 _TIFFBigEndianTypeShift[13];
extern const int32 _TIFFLittleEndianTypeShift[13];

#endif
