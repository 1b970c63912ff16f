// Geometry rules shared by the strip and tile functions and the read and
// write paths: checked 32-bit size arithmetic, the strip of a row, the
// packed YCbCr size.
#ifndef KADRIN_DATA_GEOMETRY_H
#define KADRIN_DATA_GEOMETRY_H

#include "core/arith.h"
#include "core/handle.h"

// Arithmetic of one size computation.  A product or sum that does not fit
// in 32 unsigned bits reports "Integer overflow in <where>" (module: the
// file name) and becomes 0; the computation then goes on with 0, so one
// computation reports at most once.  Sizes are signed 32-bit byte counts:
// an intermediate size of 2^31 or more entering a product, or a final
// size that large, counts as an overflow as well.
namespace kadrin {
class SizeArith {
  public:
    SizeArith(TIFF *tif, const char *where) : tif_(tif), where_(where) {}

    uint32 mul(uint32 a, uint32 b) { return fit(uint64_t(a) * b); }
    // a is an intermediate result (a bit or byte count, or a rounded
    // extent) that must itself be a valid size.
    uint32 mulSize(uint32 a, uint32 b) { return a > 0x7fffffffu ? overflow() : mul(a, b); }
    uint32 add(uint32 a, uint32 b) { return fit(uint64_t(a) + b); }
    // ((x + m - 1) / m) * m; a multiple past 32 bits is an overflow, not a
    // wrapped (and silently tiny) extent.
    uint32 roundUp(uint32 x, uint32 m) { return m == 0 ? x : fit((uint64_t(x) + m - 1) / m * m); }
    tsize_t size(uint32 v) { return v > 0x7fffffffu ? tsize_t(overflow()) : tsize_t(v); }

  private:
    uint32 fit(uint64_t v) { return v > 0xffffffffu ? overflow() : uint32(v); }
    uint32 overflow();

    TIFF *tif_;
    const char *where_;
};
} // namespace kadrin

// Checked product and sum for other modules, with the same report.
namespace kadrin {
uint32 multiply32(TIFF *tif, uint32 a, uint32 b, const char *where);
uint32 add32(TIFF *tif, uint32 a, uint32 b, const char *where);
} // namespace kadrin

// Packed YCbCr: contiguous YCbCr whose chroma the codec does not upsample.
namespace kadrin {
inline bool isPackedYCbCr(const TIFF *tif) {
    const TIFFDirectory &td = tif->tif_dir;
    return td.td_planarconfig == PLANARCONFIG_CONTIG && td.td_photometric == PHOTOMETRIC_YCBCR &&
           !isUpSampled(tif);
}
} // namespace kadrin

namespace kadrin {

// Stores in *strip the strip that holds row of sample's plane.  A
// rows-per-strip of 0 is never stored; it counts as one strip per plane.
// With separate planes a sample beyond the samples per pixel is reported
// ("%lu: Sample out of range, max %lu", module: the file name) and false
// returned.  The row itself is not checked.
bool stripOfRow(TIFF *tif, uint32 row, tsample_t sample, tstrip_t *strip);

// Bytes of `rows` rows of `width` pixels of packed YCbCr with h x v
// subsampling: the luma rounded up to whole blocks plus one Cb and one Cr
// sample per block.  A subsampling of 0 reports "Invalid YCbCr
// subsampling" (module: the file name) and gives 0; an overflow is
// reported through a and gives 0.
uint32 packedYCbCrSize(TIFF *tif, kadrin::SizeArith &a, uint32 width, uint32 rows, uint32 h, uint32 v);

} // namespace kadrin

#endif
