// Tile geometry: which tile holds a pixel, how many tiles there are, and
// the byte sizes of tile rows and tiles of the current directory.
#include "core/diag.h"
#include "data/geometry.h"

namespace {

// Tile extents, with 0xFFFFFFFF standing for the image's own extent.
struct TileExtent {
    uint32 dx, dy, dz;
    explicit TileExtent(const TIFFDirectory &td)
        : dx(td.td_tilewidth == 0xffffffffu ? td.td_imagewidth : td.td_tilewidth),
          dy(td.td_tilelength == 0xffffffffu ? td.td_imagelength : td.td_tilelength),
          dz(td.td_tiledepth == 0xffffffffu ? td.td_imagedepth : td.td_tiledepth) {}
    // The extents are used as divisors, so callers test this first.
    bool empty() const { return dx == 0 || dy == 0 || dz == 0; }
};

} // namespace

// Numbers tiles across, then down, then through the depth, then by sample plane. In a 100 x 100
// image of depth 1 with 32 x 32 tiles of depth 1 there are 4 tiles each way, so pixel (40, 70) is
// in tile 2 * 4 + 1 = 9; with separate planes, sample 1 adds 16, giving 25.
extern "C" ttile_t TIFFComputeTile(TIFF *tif, uint32 x, uint32 y, uint32 z, tsample_t sample) {
    const TIFFDirectory &td = tif->tif_dir;
    TileExtent t(td);
    if (td.td_imagedepth == 1)
        z = 0;
    if (t.empty())
        return 1;
    uint32 xpt = kadrin::howMany(td.td_imagewidth, t.dx);
    uint32 ypt = kadrin::howMany(td.td_imagelength, t.dy);
    uint32 zpt = kadrin::howMany(td.td_imagedepth, t.dz);
    // Coordinates are not validated here; TIFFCheckTile does that.
    if (td.td_planarconfig == PLANARCONFIG_SEPARATE)
        return ((zpt * sample + z / t.dz) * ypt + y / t.dy) * xpt + x / t.dx;
    return ((z / t.dz) * ypt + y / t.dy) * xpt + x / t.dx;
}

// Tests column, row, depth and sample in that order and reports just the first that fails. The
// sample matters only for separate planes, because TIFFComputeTile ignores it for contiguous data.
extern "C" int TIFFCheckTile(TIFF *tif, uint32 x, uint32 y, uint32 z, tsample_t sample) {
    const TIFFDirectory &td = tif->tif_dir;
    if (x >= td.td_imagewidth)
        TIFFReportError(tif->tif_name, "%lu: Col out of range, max %lu", (unsigned long)x,
                        (unsigned long)(td.td_imagewidth - 1));
    else if (y >= td.td_imagelength)
        TIFFReportError(tif->tif_name, "%lu: Row out of range, max %lu", (unsigned long)y,
                        (unsigned long)(td.td_imagelength - 1));
    else if (z >= td.td_imagedepth)
        TIFFReportError(tif->tif_name, "%lu: Depth out of range, max %lu", (unsigned long)z,
                        (unsigned long)(td.td_imagedepth - 1));
    else if (td.td_planarconfig == PLANARCONFIG_SEPARATE && sample >= td.td_samplesperpixel)
        TIFFReportError(tif->tif_name, "%lu: Sample out of range, max %lu",
                        (unsigned long)sample, (unsigned long)(uint32(td.td_samplesperpixel) - 1));
    else
        return 1;
    return 0;
}

extern "C" ttile_t TIFFNumberOfTiles(TIFF *tif) {
    const TIFFDirectory &td = tif->tif_dir;
    TileExtent t(td);
    if (t.empty())
        return 0;
    kadrin::SizeArith a(tif, "TIFFNumberOfTiles");
    // Partial tiles at the right, bottom and depth edges count as whole ones.
    uint32 n = a.mul(a.mul(kadrin::howMany(td.td_imagewidth, t.dx), kadrin::howMany(td.td_imagelength, t.dy)),
                     kadrin::howMany(td.td_imagedepth, t.dz));
    // Each sample has its own full set of tiles.
    if (td.td_planarconfig == PLANARCONFIG_SEPARATE)
        n = a.mul(n, td.td_samplesperpixel);
    return n;
}

extern "C" tsize_t TIFFTileRowSize(TIFF *tif) {
    const TIFFDirectory &td = tif->tif_dir;
    if (td.td_tilelength == 0 || td.td_tilewidth == 0)
        return 0;
    kadrin::SizeArith a(tif, "TIFFTileRowSize");
    uint32 bits = a.mul(td.td_bitspersample, td.td_tilewidth);
    // A contiguous row interleaves the samples, so the bits of all of them are summed before
    // rounding up to bytes.
    if (td.td_planarconfig == PLANARCONFIG_CONTIG)
        bits = a.mulSize(bits, td.td_samplesperpixel);
    return tsize_t(kadrin::howMany8(bits));
}

extern "C" tsize_t TIFFVTileSize(TIFF *tif, uint32 nrows) {
    const TIFFDirectory &td = tif->tif_dir;
    if (td.td_tilelength == 0 || td.td_tilewidth == 0 || td.td_tiledepth == 0)
        return 0;
    kadrin::SizeArith a(tif, "TIFFVTileSize");
    uint32 t;
    // Chroma is shared between rows, so the whole block is sized at once instead of row by row.
    if (kadrin::isPackedYCbCr(tif)) {
        t = kadrin::packedYCbCrSize(tif, a, td.td_tilewidth, nrows, td.td_ycbcrsubsampling[0],
                                    td.td_ycbcrsubsampling[1]);
    } else {
        t = a.mul(nrows, uint32(TIFFTileRowSize(tif)));
    }
    // Up to here t covers one slice of the tile; the depth multiplies it.
    return a.size(a.mulSize(t, td.td_tiledepth));
}

// Edge tiles get the full size too, unlike TIFFStripSize, which cuts the rows to the image length.
extern "C" tsize_t TIFFTileSize(TIFF *tif) { return TIFFVTileSize(tif, tif->tif_dir.td_tilelength); }

extern "C" void TIFFDefaultTileSize(TIFF *tif, uint32 *tw, uint32 *th) { (*tif->tif_deftilesize)(tif, tw, th); }

// 256 x 256 unless the caller asks otherwise; both multiples of 16.
extern "C" void _TIFFDefaultTileSize(TIFF *, uint32 *tw, uint32 *th) {
    // Both values are read as requests and overwritten with the result. The signed test treats 0
    // and anything above 0x7fffffff as no request.
    if (int32(*tw) < 1)
        *tw = 256;
    if (int32(*th) < 1)
        *th = 256;
    // Rounds up, so a request of 100 becomes 112, while 256 stays as it is.
    if (*tw & 0xf)
        *tw = (*tw + 15) & ~0xfu;
    if (*th & 0xf)
        *th = (*th + 15) & ~0xfu;
}
