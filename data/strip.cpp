// Strip geometry: which strip holds a row, how many strips there are, and
// the byte sizes of rows and strips of the current directory.
#include "data/geometry.h"

// Works out strip counts and byte sizes from the current directory's fields. TIFFStripSize picks a
// row count for TIFFVStripSize, which multiplies it by TIFFScanlineSize unless the samples are
// packed YCbCr. Multiplications go through a SizeArith object that carries the name of the
// function doing the sum.
extern "C" tstrip_t TIFFComputeStrip(TIFF *tif, uint32 row, tsample_t sample) {
    tstrip_t strip;
    // Strip 0 is also a valid answer; a caller that must notice failure uses stripOfRow directly,
    // as seekRow does.
    return kadrin::stripOfRow(tif, row, sample, &strip) ? strip : 0;
}

extern "C" tstrip_t TIFFNumberOfStrips(TIFF *tif) {
    const TIFFDirectory &td = tif->tif_dir;
    // Both 0 and 0xffffffff mean one strip for the whole image, which also keeps 0 from being a
    // divisor.
    uint32 n = (td.td_rowsperstrip == 0xffffffffu || td.td_rowsperstrip == 0)
                   ? 1
                   : kadrin::howMany(td.td_imagelength, td.td_rowsperstrip);
    if (td.td_planarconfig == PLANARCONFIG_SEPARATE)
        n = kadrin::SizeArith(tif, "TIFFNumberOfStrips").mul(n, td.td_samplesperpixel);
    return n;
}

extern "C" tsize_t TIFFScanlineSize(TIFF *tif) {
    const TIFFDirectory &td = tif->tif_dir;
    kadrin::SizeArith a(tif, "TIFFScanlineSize");
    if (kadrin::isPackedYCbCr(tif)) {
        // One stored row: a row of luma plus its share of the chroma.
        return a.size(kadrin::packedYCbCrSize(tif, a, td.td_imagewidth, 1, td.td_ycbcrsubsampling[0], 1));
    }
    uint32 n = td.td_planarconfig == PLANARCONFIG_CONTIG ? a.mul(td.td_imagewidth, td.td_samplesperpixel)
                                                         : td.td_imagewidth;
    return a.size(kadrin::howMany8(a.mulSize(n, td.td_bitspersample)));
}

extern "C" tsize_t TIFFRasterScanlineSize(TIFF *tif) {
    const TIFFDirectory &td = tif->tif_dir;
    kadrin::SizeArith a(tif, "TIFFRasterScanlineSize");
    uint32 bits = a.mul(td.td_bitspersample, td.td_imagewidth);
    if (td.td_planarconfig == PLANARCONFIG_CONTIG)
        return a.size(kadrin::howMany8(a.mulSize(bits, td.td_samplesperpixel)));
    // Each plane's row is padded to a byte on its own: 10 one-bit pixels of 3 samples take 3 * 2 =
    // 6 bytes here, but 4 when interleaved.
    return a.size(a.mul(kadrin::howMany8(bits), td.td_samplesperpixel));
}

extern "C" tsize_t TIFFVStripSize(TIFF *tif, uint32 nrows) {
    const TIFFDirectory &td = tif->tif_dir;
    if (nrows == 0xffffffffu)
        nrows = td.td_imagelength;
    kadrin::SizeArith a(tif, "TIFFVStripSize");
    // Rows share chroma here, so the size cannot be one row's size times nrows.
    if (kadrin::isPackedYCbCr(tif))
        return a.size(kadrin::packedYCbCrSize(tif, a, td.td_imagewidth, nrows, td.td_ycbcrsubsampling[0],
                                              td.td_ycbcrsubsampling[1]));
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
    // The signed test sends 0 and requests above 0x7fffffff to the default.
    if (int32(s) >= 1)
        return s;
    uint32 scanline = uint32(TIFFScanlineSize(tif));
    // A 3000-byte scanline gives 2 rows; a 10000-byte one gives 0, raised to 1 below.
    uint32 rows = 8192 / (scanline ? scanline : 1);
    return rows ? rows : 1;
}
