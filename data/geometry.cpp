// Geometry rules shared by the strip and tile functions: checked size
// arithmetic, the strip of a row, the packed YCbCr size.
#include "data/geometry.h"

#include "core/diag.h"

uint32 kadrin::SizeArith::overflow() {
    TIFFReportError(tif_->tif_name, "Integer overflow in %s", where_);
    return 0;
}

uint32 kadrin::multiply32(TIFF *tif, uint32 a, uint32 b, const char *where) {
    return kadrin::SizeArith(tif, where).mul(a, b);
}

uint32 kadrin::add32(TIFF *tif, uint32 a, uint32 b, const char *where) {
    return kadrin::SizeArith(tif, where).add(a, b);
}

namespace kadrin {

bool stripOfRow(TIFF *tif, uint32 row, tsample_t sample, tstrip_t *strip) {
    const TIFFDirectory &td = tif->tif_dir;
    tstrip_t s = td.td_rowsperstrip ? row / td.td_rowsperstrip : 0;
    if (td.td_planarconfig == PLANARCONFIG_SEPARATE) {
        if (sample >= td.td_samplesperpixel) {
            TIFFReportError(tif->tif_name, "%lu: Sample out of range, max %lu",
                            (unsigned long)sample, (unsigned long)td.td_samplesperpixel);
            return false;
        }
        s += uint32(sample) * td.td_stripsperimage;
    }
    *strip = s;
    return true;
}

uint32 packedYCbCrSize(TIFF *tif, kadrin::SizeArith &a, uint32 width, uint32 rows, uint32 h, uint32 v) {
    // h and v are 16-bit members: their product fits.
    uint32 area = h * v;
    if (area == 0) {
        TIFFReportError(tif->tif_name, "Invalid YCbCr subsampling");
        return 0;
    }
    const TIFFDirectory &td = tif->tif_dir;
    uint32 row = kadrin::howMany8(a.mulSize(a.roundUp(width, h), td.td_bitspersample));
    uint32 luma = a.mulSize(a.roundUp(rows, v), row);
    return a.add(luma, a.mul(2, luma / area));
}

} // namespace kadrin
