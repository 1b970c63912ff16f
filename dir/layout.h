// Sizes of the on-disk data types and the tables that pick small values
// out of a directory entry's value field.
#ifndef KADRIN_DIR_LAYOUT_H
#define KADRIN_DIR_LAYOUT_H

#include "kadrin/kadrin.h"

// Width of one value on disk: 1 for type 0, 0 for types above 13.
int _TIFFTypeWidth(int type);
// Size of one value as the library holds it (rationals as 32-bit floats).
int _TIFFTypeStorageSize(int type);

namespace kadrin {

// How values of a data type are held in memory, and so passed through the
// set and get paths: one storage form per class.
enum class StorageClass { None, Text, Byte, Short, Long, Float, Double };

// The class of a data type: ASCII text; BYTE, SBYTE and UNDEFINED as
// bytes; SHORT and SSHORT as 16 bits; LONG, SLONG and IFD as 32 bits;
// RATIONAL, SRATIONAL and FLOAT as 32-bit floats; DOUBLE as 64-bit floats;
// None for NOTYPE and numbers outside the format.
constexpr StorageClass storageClassOf(int type) {
    switch (type) {
    case TIFF_ASCII:
        return StorageClass::Text;
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        return StorageClass::Byte;
    case TIFF_SHORT:
    case TIFF_SSHORT:
        return StorageClass::Short;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD:
        return StorageClass::Long;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
        return StorageClass::Float;
    case TIFF_DOUBLE:
        return StorageClass::Double;
    default:
        return StorageClass::None;
    }
}

} // namespace kadrin

// Indexed by data type 0..12.
namespace kadrin {
extern const uint32 kTypeMask[13];
extern const int32 kBigEndianTypeShift[13];
extern const int32 kLittleEndianTypeShift[13];
} // namespace kadrin

#endif
