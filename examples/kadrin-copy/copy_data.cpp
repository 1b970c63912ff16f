// The data of a page travels in bands of rows of one plane, each band as
// tall as an output strip or row of tiles.  A band is filled from the
// input's strips or tiles and then written out; the bytes of every strip
// and tile are those of the whole-image copy this replaces (tiles padded
// with zeros).
#include "copy_data.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "copy_error.h"

namespace kadrin_copy {
namespace {

// An input strip or row of tiles at most this large is decoded once and
// held while the bands it feeds are filled; a larger one is read straight
// into each band (row by row, or each tile once per band), so that a page
// claiming huge strips costs memory in proportion to one band.
constexpr uint64_t kHeldChunkLimit = uint64_t(64) << 20;

// Sizes handed to the read and write functions are signed 32-bit.
constexpr uint64_t kMaxChunkBytes = 0x7fffffffu;

struct Buffer {
    uint8_t *p = nullptr;
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { free(p); }
    // Zeroed when first obtained.
    bool obtain(uint64_t bytes, const char *what) {
        if (p == nullptr && (p = static_cast<uint8_t *>(allocate(size_t(bytes), what))) != nullptr)
            memset(p, 0, size_t(bytes));
        return p != nullptr;
    }
};

struct Page {
    uint32 width = 0, length = 0;
    uint16 planes = 1;
    size_t rowBytes = 0; // one row of one plane
};

// Part of a row of tiles: the columns at x of tile rows [from, to) of the
// image, from tile (tile rows of tileRow bytes) into full rows (rowBytes a
// row) starting at image row dstY.
void tileToRows(const Page &pg, const uint8_t *tile, size_t tileRow, size_t from, uint32 tileY, uint32 rowFrom,
                uint32 rowTo, uint8_t *dst, uint32 dstY) {
    const size_t bytes = std::min(tileRow, pg.rowBytes - from);
    for (uint32 r = rowFrom; r < rowTo; r++)
        memcpy(dst + size_t(r - dstY) * pg.rowBytes + from, tile + size_t(r - tileY) * tileRow, bytes);
}

// The input side: rows of a plane, in order.
class Source {
  public:
    Source(TIFF *in, const Page &pg) : in_(in), pg_(pg) {}

    bool init() {
        working(TIFFFileName(in_));
        if (!TIFFIsTiled(in_)) {
            rps_ = pg_.length;
            TIFFGetFieldWithDefault(in_, TIFFTAG_ROWSPERSTRIP, &rps_);
            if (rps_ == 0 || rps_ > pg_.length)
                rps_ = pg_.length;
            chunkRows_ = rps_;
        } else {
            TIFFGetField(in_, TIFFTAG_TILEWIDTH, &tw_);
            TIFFGetField(in_, TIFFTAG_TILELENGTH, &tl_);
            tileRow_ = size_t(TIFFTileRowSize(in_));
            tileBytes_ = size_t(TIFFTileSize(in_));
            if (tw_ == 0 || tl_ == 0 || tileRow_ == 0 || tileBytes_ == 0)
                return fail("%s: unusable tile size", TIFFFileName(in_));
            pixelBits_ = tileRow_ * 8 / tw_;
            chunkRows_ = tl_;
        }
        holdChunks_ = uint64_t(chunkRows_) * pg_.rowBytes <= kHeldChunkLimit;
        return true;
    }

    // Rows [y, y + n) of plane s into dst (rowBytes a row).
    bool rows(uint16 s, uint32 y, uint32 n, uint8_t *dst) {
        working(TIFFFileName(in_));
        for (uint32 cy = y - y % chunkRows_; cy < y + n; cy += chunkRows_) {
            const uint32 chunkEnd = std::min(pg_.length, cy + chunkRows_);
            const uint32 from = std::max(y, cy), to = std::min(y + n, chunkEnd);
            if (from == cy && to == chunkEnd) {
                // The whole chunk: straight into the band.
                if (!readChunk(s, cy, dst + size_t(cy - y) * pg_.rowBytes))
                    return false;
            } else if (holdChunks_) {
                if (!holdChunk(s, cy))
                    return false;
                memcpy(dst + size_t(from - y) * pg_.rowBytes, held_.p + size_t(from - cy) * pg_.rowBytes,
                       size_t(to - from) * pg_.rowBytes);
            } else if (!readPart(s, cy, from, to, dst, y)) {
                return false;
            }
        }
        return true;
    }

  private:
    // Every row of the strip or row of tiles at cy into dst.  Decoders
    // need not write the bits past the last pixel of a row: those stay
    // zero, as in a fresh buffer.
    bool readChunk(uint16 s, uint32 cy, uint8_t *dst) {
        const uint32 rows = std::min(chunkRows_, pg_.length - cy);
        memset(dst, 0, rows * pg_.rowBytes);
        if (tl_ == 0)
            return TIFFReadEncodedStrip(in_, TIFFComputeStrip(in_, cy, s), dst, tsize_t(rows * pg_.rowBytes)) >= 0;
        return readPart(s, cy, cy, cy + rows, dst, cy);
    }

    bool holdChunk(uint16 s, uint32 cy) {
        if (heldY_ == int64_t(cy) && heldPlane_ == s)
            return true;
        heldY_ = -1;
        if (!held_.obtain(uint64_t(chunkRows_) * pg_.rowBytes, "an input strip") || !readChunk(s, cy, held_.p))
            return false;
        heldY_ = cy;
        heldPlane_ = s;
        return true;
    }

    // Rows [from, to) of the chunk at cy into dst, whose first row is
    // image row dstY.
    bool readPart(uint16 s, uint32 cy, uint32 from, uint32 to, uint8_t *dst, uint32 dstY) {
        if (tl_ == 0) {
            memset(dst + size_t(from - dstY) * pg_.rowBytes, 0, size_t(to - from) * pg_.rowBytes);
            for (uint32 r = from; r < to; r++)
                if (TIFFReadScanline(in_, dst + size_t(r - dstY) * pg_.rowBytes, r, s) < 0)
                    return false;
            return true;
        }
        if (!tile_.obtain(tileBytes_, "an input tile"))
            return false;
        for (uint32 x = 0; x < pg_.width; x += tw_) {
            if (TIFFReadTile(in_, tile_.p, x, cy, 0, s) < 0)
                return false;
            tileToRows(pg_, tile_.p, tileRow_, x * pixelBits_ / 8, cy, from, to, dst, dstY);
        }
        return true;
    }

    TIFF *in_;
    const Page &pg_;
    uint32 rps_ = 0;
    uint32 tw_ = 0, tl_ = 0; // tl_ == 0: strips
    size_t tileRow_ = 0, tileBytes_ = 0, pixelBits_ = 0;
    uint32 chunkRows_ = 1;
    bool holdChunks_ = true;
    Buffer held_;
    int64_t heldY_ = -1;
    uint16 heldPlane_ = 0;
    Buffer tile_;
};

// The output side: sets the layout tags, then takes bands of rows.
class Sink {
  public:
    Sink(TIFF *out, const Page &pg) : out_(out), pg_(pg) {}

    bool init(const OutputLayout &layout) {
        working(TIFFFileName(out_));
        if (layout.tileWidth == 0) {
            uint32 rps = layout.rowsPerStrip ? layout.rowsPerStrip : TIFFDefaultStripSize(out_, 0);
            if (!TIFFSetField(out_, TIFFTAG_ROWSPERSTRIP, rps))
                return false;
            TIFFGetField(out_, TIFFTAG_ROWSPERSTRIP, &rps);
            bandRows_ = std::min(rps, pg_.length);
        } else {
            tw_ = layout.tileWidth;
            if (!TIFFSetField(out_, TIFFTAG_TILEWIDTH, layout.tileWidth) ||
                !TIFFSetField(out_, TIFFTAG_TILELENGTH, layout.tileLength))
                return false;
            tileRow_ = size_t(TIFFTileRowSize(out_));
            tileBytes_ = size_t(TIFFTileSize(out_));
            if (tileRow_ == 0 || tileBytes_ == 0)
                return fail("%s: unusable tile size", TIFFFileName(out_));
            pixelBits_ = tileRow_ * 8 / tw_;
            bandRows_ = std::min(layout.tileLength, pg_.length);
            if (!tile_.obtain(tileBytes_, "an output tile"))
                return false;
        }
        if (uint64_t(bandRows_) * pg_.rowBytes > kMaxChunkBytes)
            return fail("%s: a strip of %u rows of %zu bytes is too large", TIFFFileName(out_), bandRows_,
                        pg_.rowBytes);
        return true;
    }

    uint32 bandRows() const { return bandRows_; }

    // Rows [y, y + n) of plane s, a band (the writers may change its bytes).
    bool write(uint16 s, uint32 y, uint32 n, uint8_t *band) {
        working(TIFFFileName(out_));
        if (tw_ == 0)
            return TIFFWriteEncodedStrip(out_, TIFFComputeStrip(out_, y, s), band, tsize_t(n * pg_.rowBytes)) >= 0;
        for (uint32 x = 0; x < pg_.width; x += tw_) {
            memset(tile_.p, 0, tileBytes_);
            const size_t from = x * pixelBits_ / 8;
            const size_t bytes = std::min(tileRow_, pg_.rowBytes - from);
            for (uint32 r = 0; r < n; r++)
                memcpy(tile_.p + r * tileRow_, band + size_t(r) * pg_.rowBytes + from, bytes);
            if (TIFFWriteTile(out_, tile_.p, x, y, 0, s) < 0)
                return false;
        }
        return true;
    }

  private:
    TIFF *out_;
    const Page &pg_;
    uint32 bandRows_ = 0;
    uint32 tw_ = 0;
    size_t tileRow_ = 0, tileBytes_ = 0, pixelBits_ = 0;
    Buffer tile_;
};

} // namespace

bool copyImage(TIFF *in, TIFF *out, const OutputLayout &layout) {
    Page pg;
    uint16 planar = PLANARCONFIG_CONTIG, spp = 1;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &pg.width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &pg.length);
    TIFFGetFieldWithDefault(in, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldWithDefault(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    pg.planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    pg.rowBytes = size_t(TIFFScanlineSize(in));
    if (pg.rowBytes == 0 || pg.length == 0)
        return fail("%s: an image without rows cannot be copied", TIFFFileName(in));
    Source src(in, pg);
    Sink sink(out, pg);
    if (!src.init() || !sink.init(layout))
        return false;
    Buffer band;
    if (!band.obtain(uint64_t(sink.bandRows()) * pg.rowBytes, "a band of rows"))
        return false;
    for (uint16 s = 0; s < pg.planes; s++)
        for (uint32 y = 0; y < pg.length; y += sink.bandRows()) {
            const uint32 n = std::min(sink.bandRows(), pg.length - y);
            if (!src.rows(s, y, n, band.p) || !sink.write(s, y, n, band.p))
                return false;
        }
    return true;
}

} // namespace kadrin_copy
