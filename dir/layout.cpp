// On-disk data types: widths, storage sizes, mask and shift tables.
#include "dir/layout.h"

namespace {

// Both tables are indexed by data type 0..13. They differ for type 0 and for the two rational
// types, 8 bytes on disk but 4 in memory.
constexpr int kWidth[14] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
constexpr int kStorage[14] = {0, 1, 1, 2, 4, 4, 1, 1, 2, 4, 4, 4, 8, 4};
static_assert(kWidth[TIFF_DOUBLE] == 8 && kWidth[TIFF_IFD] == 4);
static_assert(kStorage[TIFF_RATIONAL] == 4 && kStorage[TIFF_SRATIONAL] == 4);

} // namespace

int _TIFFTypeWidth(int type) { return type >= 0 && type <= TIFF_IFD ? kWidth[type] : 0; }

int _TIFFTypeStorageSize(int type) { return type >= 0 && type <= TIFF_IFD ? kStorage[type] : 0; }

// One entry fewer than the width tables: TIFF_IFD (13) must not index this.
const uint32 kadrin::kTypeMask[13] = {
    0,          0xff,       0xffffffff, 0xffff, 0xffffffff, 0xffffffff, 0xff,
    0xff,       0xffff,     0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff,
};
// A SHORT 5 read big-endian as 0x00050000 becomes 5 after the shift by 16.
const int32 kadrin::kBigEndianTypeShift[13] = {0, 24, 0, 16, 0, 0, 24, 24, 16, 0, 0, 0, 0};
const int32 kadrin::kLittleEndianTypeShift[13] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
