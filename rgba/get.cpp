// Raster assembly: the get routines that read the current directory's
// strips or tiles block by block and hand them to the put routine, and the
// RGBA reads of the whole image, one strip and one tile.
//
// Bounds kept here: the get routines convert only image rows and columns
// that exist (a raster larger than the image keeps its other pixels), and
// check before every put call that the block lies inside the buffer it is
// read from, so a put routine never reads past the block buffer nor writes
// outside the caller's raster.
#include <cstring>

#include "core/diag.h"
#include "core/memory.h"
#include "rgba/rgba.h"

namespace kadrin {
namespace {

// The skews passed to put routines are 32-bit: a raster row of this many
// pixels or more (16 GiB) cannot be assembled.
constexpr uint64_t kMaxRasterWidth = 0x3fffffff;

// What of a w x h raster the image fills, from the record's offsets on.
struct Extent {
    uint32 rows, cols;
};

bool extentOf(const TIFFRGBAImage *img, uint32 w, uint32 h, uint32 blockWidth, Extent &e) {
    if (img->ri_rowoffset < 0 || img->ri_coloffset < 0) {
        TIFFReportError(img->ri_tif->tif_name, "Negative raster offset");
        return false;
    }
    if (img->ri_width > kMaxRasterWidth) {
        TIFFReportError(img->ri_tif->tif_name, "Image width %u is too large",
                        unsigned(img->ri_width));
        return false;
    }
    if (uint64_t(w) + blockWidth > kMaxRasterWidth) {
        TIFFReportError(img->ri_tif->tif_name,
                        "Raster width %u with blocks of %u columns is too large", unsigned(w), unsigned(blockWidth));
        return false;
    }
    const uint32 ro = uint32(img->ri_rowoffset), co = uint32(img->ri_coloffset);
    const uint32 rowsLeft = ro < img->ri_height ? img->ri_height - ro : 0;
    const uint32 colsLeft = co < img->ri_width ? img->ri_width - co : 0;
    e.rows = h < rowsLeft ? h : rowsLeft;
    e.cols = w < colsLeft ? w : colsLeft;
    return true;
}

void flipRows(uint32 *raster, uint32 w, uint32 h) {
    for (uint32 y = 0; y < h; y++) {
        uint32 *left = raster + size_t(y) * w, *right = left + w - 1;
        for (; left < right; left++, right--) {
            const uint32 t = *left;
            *left = *right;
            *right = t;
        }
    }
}

// A zero-filled block buffer of `planes` planes of `size` bytes each.
bool allocPlanes(kadrin::OwnedBlock<unsigned char> &buf, tsize_t size, int planes) {
    if (size <= 0 || uint64_t(size) * planes > 0x7fffffffu)
        return false;
    if (!buf.allocate(uint32(size) * uint32(planes)))
        return false;
    _TIFFMemSet(buf.get(), 0, size * planes);
    return true;
}

// Rows of each band and where the raster rows go: the frame shared by the
// four get routines.
struct Frame {
    bool flipVert, flipHoriz;
    uint32 y;         // raster row of the next band's first row
    uint32 w, h;      // the raster
    void advance(uint32 nrow) { y = flipVert ? y - nrow : y + nrow; }
    uint32 *at(uint32 *raster, uint32 col) const { return raster + size_t(y) * w + col; }
};

Frame frameOf(const TIFFRGBAImage *img, uint32 w, uint32 h) {
    const int flips = orientationFlips(img);
    Frame f{(flips & FLIP_VERT) != 0, (flips & FLIP_HORIZ) != 0, 0, w, h};
    f.y = f.flipVert ? h - 1 : 0;
    return f;
}

// Rows of the band starting at image row r, blocks of `rows` rows, at most
// `left` wanted.
uint32 bandRows(uint32 r, uint32 rows, uint32 left) {
    const uint32 n = rows - r % rows;
    return n < left ? n : left;
}

bool fits(const TIFFRGBAImage *img, uint64_t pos, uint32 w, uint32 nrow, uint32 skew, tsize_t size,
          const char *what) {
    if (pos + putSourceBytes(img, w, nrow, skew) <= uint64_t(size))
        return true;
    TIFFReportError(img->ri_tif->tif_name,
                    "Block of %u x %u pixels does not fit the %s buffer", unsigned(w), unsigned(nrow), what);
    return false;
}

// Strips: the contiguous and the separate case differ only in the planes
// read and the put call.
int getStrips(TIFFRGBAImage *img, uint32 *raster, uint32 w, uint32 h, bool separate) {
    TIFF *tif = img->ri_tif;
    Extent e;
    if (!extentOf(img, w, h, 0, e))
        return 0;
    Frame f = frameOf(img, w, h);
    int ret = 1;
    if (e.rows > 0 && e.cols > 0) {
        const tsize_t stripsize = TIFFStripSize(tif);
        const int planes = separate ? 4 : 1;
        kadrin::OwnedBlock<unsigned char> buf;
        if (!allocPlanes(buf, stripsize, planes)) {
            TIFFReportError(tif->tif_name, "No space for strip buffer");
            return 0;
        }
        unsigned char *plane[4];
        for (int p = 0; p < 4; p++)
            plane[p] = buf.get() + (separate ? size_t(p) * size_t(stripsize) : 0);
        const int readPlanes = !separate ? 1 : img->ri_alpha ? 4 : 3;
        if (separate && !img->ri_alpha)
            _TIFFMemSet(plane[3], 255, stripsize);
        uint32 rps = 0;
        TIFFGetFieldWithDefault(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        if (rps == 0)
            rps = img->ri_height;
        const uint64_t sl = uint64_t(TIFFScanlineSize(tif));
        const uint32 cols = e.cols;
        // Raster rows are w pixels apart whichever way the bands go.
        const int32 toskew = int32(int64_t(w) - cols - (f.flipVert ? 2 * int64_t(w) : 0));
        const int32 fromskew = int32(img->ri_width - cols);
        for (uint32 row = 0; row < e.rows;) {
            const uint32 r = row + uint32(img->ri_rowoffset);
            const uint32 nrow = bandRows(r, rps, e.rows - row);
            const uint64_t pos = uint64_t(r % rps) * sl;
            if (!fits(img, pos, cols, nrow, uint32(fromskew), stripsize, "strip")) {
                ret = 0;
                break;
            }
            // Up to the band's last row, or the block the put routine reads
            // when that is more (subsampled chroma).
            uint64_t want = (uint64_t(r % rps) + nrow) * sl;
            const uint64_t need = pos + putSourceBytes(img, cols, nrow, uint32(fromskew));
            if (want < need)
                want = need;
            if (want > uint64_t(stripsize))
                want = uint64_t(stripsize);
            bool failed = false;
            for (int p = 0; p < readPlanes && !failed; p++) {
                if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, r, tsample_t(p)), plane[p], tsize_t(want)) < 0 &&
                    img->ri_stoponerror)
                    failed = true;
            }
            if (failed) {
                ret = 0;
                break;
            }
            if (separate)
                (*img->ri_put.separate)(img, f.at(raster, 0), 0, f.y, cols, nrow, fromskew, toskew, plane[0] + pos,
                                        plane[1] + pos, plane[2] + pos, plane[3] + pos);
            else
                (*img->ri_put.contig)(img, f.at(raster, 0), 0, f.y, cols, nrow, fromskew, toskew, plane[0] + pos);
            f.advance(nrow);
            row += nrow;
        }
    }
    if (f.flipHoriz)
        flipRows(raster, w, h);
    return ret;
}

int getTiles(TIFFRGBAImage *img, uint32 *raster, uint32 w, uint32 h, bool separate) {
    TIFF *tif = img->ri_tif;
    uint32 tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    Extent e;
    if (!extentOf(img, w, h, tw, e))
        return 0;
    Frame f = frameOf(img, w, h);
    int ret = 1;
    if (e.rows > 0 && e.cols > 0) {
        const tsize_t tilesize = TIFFTileSize(tif);
        const int planes = separate ? 4 : 1;
        kadrin::OwnedBlock<unsigned char> buf;
        if (tw == 0 || th == 0 || !allocPlanes(buf, tilesize, planes)) {
            TIFFReportError(tif->tif_name, "No space for tile buffer");
            return 0;
        }
        unsigned char *plane[4];
        for (int p = 0; p < 4; p++)
            plane[p] = buf.get() + (separate ? size_t(p) * size_t(tilesize) : 0);
        const int readPlanes = !separate ? 1 : img->ri_alpha ? 4 : 3;
        if (separate && !img->ri_alpha)
            _TIFFMemSet(plane[3], 255, tilesize);
        const uint64_t rowsize = uint64_t(TIFFTileRowSize(tif));
        const int32 toskew = int32(f.flipVert ? -(int64_t(tw) + w) : int64_t(w) - tw);
        for (uint32 row = 0; row < e.rows;) {
            const uint32 r = row + uint32(img->ri_rowoffset);
            const uint32 nrow = bandRows(r, th, e.rows - row);
            const uint64_t pos = uint64_t(r % th) * rowsize;
            bool skipBand = false;
            for (uint32 col = 0; col < e.cols; col += tw) {
                const uint32 x = col + uint32(img->ri_coloffset);
                bool failed = false;
                for (int p = 0; p < readPlanes && !failed; p++)
                    if (TIFFReadTile(tif, plane[p], x, r, 0, tsample_t(p)) < 0 && img->ri_stoponerror)
                        failed = true;
                if (failed) {
                    ret = 0;
                    break; // the next band is still read
                }
                const bool clipped = uint64_t(col) + tw > e.cols;
                const uint32 npix = clipped ? e.cols - col : tw;
                const int32 fromskew = int32(tw - npix);
                if (!fits(img, pos, npix, nrow, uint32(fromskew), tilesize, "tile")) {
                    ret = 0;
                    skipBand = true;
                    break;
                }
                uint32 *cp = f.at(raster, col);
                if (separate)
                    (*img->ri_put.separate)(img, cp, col, f.y, npix, nrow, fromskew, toskew + fromskew,
                                            plane[0] + pos, plane[1] + pos, plane[2] + pos, plane[3] + pos);
                else
                    (*img->ri_put.contig)(img, cp, col, f.y, npix, nrow, fromskew, toskew + fromskew,
                                          plane[0] + pos);
            }
            if (skipBand)
                break;
            f.advance(nrow);
            row += nrow;
        }
    }
    if (f.flipHoriz)
        flipRows(raster, w, h);
    return ret;
}

bool checkAndBegin(TIFFRGBAImage *img, TIFF *tif, int stop) {
    char emsg[1024] = "";
    if (TIFFRGBAImageCheck(tif, emsg) && TIFFRGBAImageBegin(img, tif, stop, emsg))
        return true;
    TIFFReportError(tif->tif_name, "%s", emsg);
    return false;
}

} // namespace

int getStripContig(TIFFRGBAImage *img, uint32 *raster, uint32 w, uint32 h) {
    return getStrips(img, raster, w, h, false);
}

int getStripSeparate(TIFFRGBAImage *img, uint32 *raster, uint32 w, uint32 h) {
    return getStrips(img, raster, w, h, true);
}

int getTileContig(TIFFRGBAImage *img, uint32 *raster, uint32 w, uint32 h) { return getTiles(img, raster, w, h, false); }

int getTileSeparate(TIFFRGBAImage *img, uint32 *raster, uint32 w, uint32 h) {
    return getTiles(img, raster, w, h, true);
}

int readRGBAImageOriented(TIFF *tif, uint32 rw, uint32 rh, uint32 *raster, int stop, int o) {
    TIFFRGBAImage img;
    if (!checkAndBegin(&img, tif, stop))
        return 0;
    int ok = 0;
    // The image fills the raster's last rows: one shorter than the image
    // would put them before its start.
    if (rh < img.ri_height) {
        TIFFReportError(tif->tif_name, "Raster height %u is less than the image height %u",
                        unsigned(rh), unsigned(img.ri_height));
    } else {
        img.ri_reqorientation = uint16(o);
        ok = TIFFRGBAImageGet(&img, raster + size_t(rh - img.ri_height) * rw, rw, img.ri_height);
    }
    TIFFRGBAImageEnd(&img);
    return ok;
}

} // namespace kadrin

extern "C" int TIFFRGBAImageGet(TIFFRGBAImage *img, uint32 *raster, uint32 w, uint32 h) {
    TIFF *tif = img->ri_tif;
    if (img->ri_get == nullptr) {
        TIFFReportError(tif->tif_name, "No \"get\" routine setup");
        return 0;
    }
    if (img->ri_put.contig == nullptr) {
        TIFFReportError(tif->tif_name,
                        "No \"put\" routine setupl; probably can not handle image format");
        return 0;
    }
    return (*img->ri_get)(img, raster, w, h);
}

extern "C" int TIFFReadRGBAImage(TIFF *tif, uint32 rw, uint32 rh, uint32 *raster, int stop) {
    return kadrin::readRGBAImageOriented(tif, rw, rh, raster, stop, ORIENTATION_BOTLEFT);
}

extern "C" int TIFFReadRGBAStrip(TIFF *tif, tstrip_t row, uint32 *raster) {
    if (TIFFIsTiled(tif)) {
        TIFFReportError(tif->tif_name, "Can't use TIFFReadRGBAStrip() with tiled file.");
        return 0;
    }
    uint32 rps = 0;
    TIFFGetFieldWithDefault(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || row % rps != 0) {
        TIFFReportError(tif->tif_name,
                        "Row passed to TIFFReadRGBAStrip() must be first in a strip.");
        return 0;
    }
    TIFFRGBAImage img;
    if (!kadrin::checkAndBegin(&img, tif, 0))
        return 0;
    int ok = 0;
    if (row >= img.ri_height) {
        TIFFReportError(tif->tif_name,
                        "Row %u passed to TIFFReadRGBAStrip() is past the image's last row %u.", unsigned(row),
                        unsigned(img.ri_height) - 1);
    } else {
        img.ri_rowoffset = int32(row);
        img.ri_coloffset = 0;
        const uint32 rows = uint64_t(row) + rps > img.ri_height ? img.ri_height - row : rps;
        ok = TIFFRGBAImageGet(&img, raster, img.ri_width, rows);
    }
    TIFFRGBAImageEnd(&img);
    return ok;
}

extern "C" int TIFFReadRGBATile(TIFF *tif, uint32 col, uint32 row, uint32 *raster) {
    if (!TIFFIsTiled(tif)) {
        TIFFReportError(tif->tif_name, "Can't use TIFFReadRGBATile() with stripped file.");
        return 0;
    }
    uint32 tw = 0, th = 0;
    TIFFGetFieldWithDefault(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetFieldWithDefault(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0 || col % tw != 0 || row % th != 0) {
        TIFFReportError(tif->tif_name,
                        "Row/col passed to TIFFReadRGBATile() must be topleft corner of a tile.");
        return 0;
    }
    TIFFRGBAImage img;
    if (!kadrin::checkAndBegin(&img, tif, 0))
        return 0;
    if (col >= img.ri_width || row >= img.ri_height) {
        TIFFReportError(tif->tif_name,
                        "Row/col passed to TIFFReadRGBATile() is outside the image of %u x %u pixels.",
                        unsigned(img.ri_width), unsigned(img.ri_height));
        TIFFRGBAImageEnd(&img);
        return 0;
    }
    const uint32 ys = uint64_t(row) + th > img.ri_height ? img.ri_height - row : th;
    const uint32 xs = uint64_t(col) + tw > img.ri_width ? img.ri_width - col : tw;
    img.ri_rowoffset = int32(row);
    img.ri_coloffset = int32(col);
    const int ok = TIFFRGBAImageGet(&img, raster, xs, ys);
    TIFFRGBAImageEnd(&img);
    if (xs == tw && ys == th)
        return ok;
    // Widen the xs x ys result in place to tw x th pixels, bottom-up: the
    // image rows end up in the last ys rows, padded with zeros.
    for (uint32 i = 0; i < ys; i++) {
        uint32 *dst = raster + size_t(th - i - 1) * tw;
        std::memmove(dst, raster + size_t(ys - i - 1) * xs, size_t(xs) * sizeof(uint32));
        std::memset(dst + xs, 0, size_t(tw - xs) * sizeof(uint32));
    }
    for (uint32 i = ys; i < th; i++)
        std::memset(raster + size_t(th - i - 1) * tw, 0, size_t(tw) * sizeof(uint32));
    return ok;
}
