// Strip geometry: which strip holds a row, how many strips there are, and
// the byte sizes of rows and strips of the current directory.
#include "core/diag.h"
#include "data/geometry.h"

uint32 TIFFSizeArith::overflow() {
    TIFFReportError(tif_->tif_clientdata, tif_->tif_name, "Integer overflow in %s", where_);
    return 0;
}

uint32 _TIFFMultiply32(TIFF *tif, uint32 a, uint32 b, const char *where) {
    return TIFFSizeArith(tif, where).mul(a, b);
}

uint32 _TIFFAdd32(TIFF *tif, uint32 a, uint32 b, const char *where) {
    return TIFFSizeArith(tif, where).add(a, b);
}

extern "C" tstrip_t TIFFComputeStrip(TIFF *tif, uint32 row, tsample_t sample) {
    const TIFFDirectory &td = tif->tif_dir;
    // A rows-per-strip of 0 is never stored; it counts as one strip per plane.
    tstrip_t strip = td.td_rowsperstrip ? row / td.td_rowsperstrip : 0;
    if (td.td_planarconfig == PLANARCONFIG_SEPARATE) {
        if (sample >= td.td_samplesperpixel) {
            TIFFReportError(tif->tif_clientdata, tif->tif_name, "%lu: Sample out of range, max %lu",
                            (unsigned long)sample, (unsigned long)td.td_samplesperpixel);
            return 0;
        }
        strip += uint32(sample) * td.td_stripsperimage;
    }
    return strip;
}

extern "C" tstrip_t TIFFNumberOfStrips(TIFF *tif) {
    const TIFFDirectory &td = tif->tif_dir;
    uint32 n = (td.td_rowsperstrip == 0xffffffffu || td.td_rowsperstrip == 0)
                   ? 1
                   : _TIFFHowMany(td.td_imagelength, td.td_rowsperstrip);
    if (td.td_planarconfig == PLANARCONFIG_SEPARATE)
        n = TIFFSizeArith(tif, "TIFFNumberOfStrips").mul(n, td.td_samplesperpixel);
    return n;
}

namespace {

bool invalidSubsampling(TIFF *tif) {
    TIFFReportError(tif->tif_clientdata, tif->tif_name, "Invalid YCbCr subsampling");
    return false;
}

} // namespace

extern "C" tsize_t TIFFScanlineSize(TIFF *tif) {
    const TIFFDirectory &td = tif->tif_dir;
    TIFFSizeArith a(tif, "TIFFScanlineSize");
    if (_TIFFIsPackedYCbCr(tif)) {
        // One stored row: a row of luma plus its share of the chroma.
        uint32 h = td.td_ycbcrsubsampling[0];
        if (h == 0)
            return invalidSubsampling(tif);
        uint32 s = _TIFFHowMany8(a.mulSize(a.roundUp(td.td_imagewidth, h), td.td_bitspersample));
        return a.size(a.add(s, a.mul(2, s / h)));
    }
    uint32 n = td.td_planarconfig == PLANARCONFIG_CONTIG ? a.mul(td.td_imagewidth, td.td_samplesperpixel)
                                                         : td.td_imagewidth;
    return a.size(_TIFFHowMany8(a.mulSize(n, td.td_bitspersample)));
}

extern "C" tsize_t TIFFRasterScanlineSize(TIFF *tif) {
    const TIFFDirectory &td = tif->tif_dir;
    TIFFSizeArith a(tif, "TIFFRasterScanlineSize");
    uint32 bits = a.mul(td.td_bitspersample, td.td_imagewidth);
    if (td.td_planarconfig == PLANARCONFIG_CONTIG)
        return a.size(_TIFFHowMany8(a.mulSize(bits, td.td_samplesperpixel)));
    return a.size(a.mul(_TIFFHowMany8(bits), td.td_samplesperpixel));
}

extern "C" tsize_t TIFFVStripSize(TIFF *tif, uint32 nrows) {
    const TIFFDirectory &td = tif->tif_dir;
    if (nrows == 0xffffffffu)
        nrows = td.td_imagelength;
    TIFFSizeArith a(tif, "TIFFVStripSize");
    if (_TIFFIsPackedYCbCr(tif)) {
        // Each h x v block of luma carries one Cb and one Cr sample.
        uint32 h = td.td_ycbcrsubsampling[0], v = td.td_ycbcrsubsampling[1];
        uint32 area = h * v;
        if (area == 0)
            return invalidSubsampling(tif);
        uint32 s = _TIFFHowMany8(a.mulSize(a.roundUp(td.td_imagewidth, h), td.td_bitspersample));
        s = a.mulSize(a.roundUp(nrows, v), s);
        return a.size(a.add(s, a.mul(2, s / area)));
    }
    return a.size(a.mul(nrows, uint32(TIFFScanlineSize(tif))));
}

extern "C" tsize_t TIFFStripSize(TIFF *tif) {
    const TIFFDirectory &td = tif->tif_dir;
    uint32 rps = td.td_rowsperstrip;
    return TIFFVStripSize(tif, rps < td.td_imagelength ? rps : td.td_imagelength);
}

extern "C" uint32 TIFFDefaultStripSize(TIFF *tif, uint32 request) { return (*tif->tif_defstripsize)(tif, request); }

// Aims at strips of about 8 KiB, at least one row.
extern "C" uint32 _TIFFDefaultStripSize(TIFF *tif, uint32 s) {
    if (int32(s) >= 1)
        return s;
    uint32 scanline = uint32(TIFFScanlineSize(tif));
    uint32 rows = 8192 / (scanline ? scanline : 1);
    return rows ? rows : 1;
}
