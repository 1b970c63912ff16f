// Raster assembly: orientations, rasters larger or smaller than the image,
// strips and tiles with clipped edges, the strip and tile reads with their
// refusals, and failed reads with and without stop-on-error.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

#include <gtest/gtest.h>

#include "rgba/rgba_images.h"
#include "support/built_file_test.h"

namespace {

// A w x h grey image whose pixel (x, y) has value y * w + x + 1.
Bytes Numbers(uint32_t w, uint32_t h) {
    Bytes b(size_t(w) * h);
    std::iota(b.begin(), b.end(), uint8_t(1));
    return b;
}

std::vector<uint32_t> GreyOf(const Bytes &b) {
    std::vector<uint32_t> out;
    for (uint8_t v : b)
        out.push_back(Grey(v));
    return out;
}

// Tiles of a grey image, padded with 0xee.
std::vector<Bytes> Tiles(const Bytes &img, uint32_t w, uint32_t h, uint32_t t) {
    std::vector<Bytes> out;
    for (uint32_t ty = 0; ty < h; ty += t)
        for (uint32_t tx = 0; tx < w; tx += t) {
            Bytes tile(size_t(t) * t, 0xee);
            for (uint32_t y = 0; y < t && ty + y < h; y++)
                for (uint32_t x = 0; x < t && tx + x < w; x++)
                    tile[y * t + x] = img[(ty + y) * w + tx + x];
            out.push_back(tile);
        }
    return out;
}

std::vector<uint32_t> Mirror(const std::vector<uint32_t> &r, uint32_t w) {
    std::vector<uint32_t> out(r);
    for (size_t y = 0; y < r.size() / w; y++)
        std::reverse(out.begin() + long(y * w), out.begin() + long((y + 1) * w));
    return out;
}

class RGBAGet : public BuiltFileTest {
  protected:
    TIFF *grey(uint32_t w, uint32_t h, uint32_t rps = 0, uint16_t orientation = 0, uint32_t tile = 0) {
        ImageSpec s;
        s.width = w, s.length = h, s.rps = rps, s.orientation = orientation, s.tile = tile;
        const Bytes img = Numbers(w, h);
        return open(Build(s, tile ? Tiles(img, w, h, tile) : rps ? SplitRows(img, w, rps) : std::vector<Bytes>{img}));
    }
};

TEST_F(RGBAGet, OrientationsOfImageAndRaster) {
    const uint32_t w = 3, h = 4;
    const std::vector<uint32_t> top = GreyOf(Numbers(w, h)); // top-left, top row first
    // Image orientation, requested orientation, raster expected.
    struct Case {
        uint16_t image;
        int request;
        std::vector<uint32_t> want;
    } const cases[] = {
        {1, 4, FlipRows(top, w)},         // the default: the first image row lands in the last raster row
        {1, 1, top},                      // top-down raster
        {1, 2, Mirror(top, w)},           // every row mirrored
        {1, 3, Mirror(FlipRows(top, w), w)},
        {4, 4, top},                      // bottom-left image, bottom-left raster: no flip
        {3, 4, Mirror(top, w)},
        {2, 1, Mirror(top, w)},
        {5, 4, FlipRows(top, w)},         // 5-8 act as 1-4
        {8, 4, top},
        {0, 4, top},                      // no flip for a value outside 1-8
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.image << " -> " << c.request);
        // Orientation 0 cannot be stored: set it after reading.
        ASSERT_NE(grey(w, h, 2, c.image ? c.image : 1), nullptr) << firstError();
        if (c.image == 0)
            tif->tif_dir.td_orientation = 0;
        EXPECT_EQ(ReadOriented(tif, c.request), c.want);
    }
}

TEST_F(RGBAGet, RasterTallerOrWiderThanTheImage) {
    const uint32_t w = 3, h = 2;
    ASSERT_NE(grey(w, h), nullptr);
    const std::vector<uint32_t> bottomUp = FlipRows(GreyOf(Numbers(w, h)), w);
    // Two more rows: they stay as they were, the picture fills the last rows.
    std::vector<uint32_t> raster(w * (h + 2), 7);
    ASSERT_EQ(TIFFReadRGBAImage(tif, w, h + 2, raster.data(), 1), 1);
    EXPECT_EQ(std::vector<uint32_t>(raster.begin(), raster.begin() + 2 * w), std::vector<uint32_t>(2 * w, 7));
    EXPECT_EQ(std::vector<uint32_t>(raster.begin() + 2 * w, raster.end()), bottomUp);
    // Two more columns: only the image's columns are written.
    std::vector<uint32_t> wide((w + 2) * h, 7);
    ASSERT_EQ(TIFFReadRGBAImage(tif, w + 2, h, wide.data(), 1), 1);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w + 2; x++)
            EXPECT_EQ(wide[y * (w + 2) + x], x < w ? bottomUp[y * w + x] : 7u) << x << "," << y;
    // A narrower raster takes the left part of every row.
    std::vector<uint32_t> narrow(2 * h, 7);
    ASSERT_EQ(TIFFReadRGBAImage(tif, 2, h, narrow.data(), 1), 1);
    EXPECT_EQ(narrow, (std::vector<uint32_t>{Grey(4), Grey(5), Grey(1), Grey(2)}));
}

TEST_F(RGBAGet, RasterShorterThanTheImageIsRefused) {
    ASSERT_NE(grey(3, 4), nullptr);
    std::vector<uint32_t> raster(3 * 3, 7);
    EXPECT_EQ(TIFFReadRGBAImage(tif, 3, 3, raster.data(), 0), 0);
    EXPECT_EQ(diag.onlyError(), "Raster height 3 is less than the image height 4");
    EXPECT_EQ(raster, std::vector<uint32_t>(9, 7));
}

TEST_F(RGBAGet, StripsOfSeveralRowsAndTilesWithClippedEdges) {
    const uint32_t w = 20, h = 18;
    const std::vector<uint32_t> top = GreyOf(Numbers(w, h));
    for (uint32_t rps : {1u, 4u, 7u, 18u, 100u}) {
        SCOPED_TRACE(rps);
        ASSERT_NE(grey(w, h, rps), nullptr);
        EXPECT_EQ(ReadOriented(tif, 1), top);
        EXPECT_EQ(ReadOriented(tif, 4), FlipRows(top, w));
    }
    ASSERT_NE(grey(w, h, 0, 0, 16), nullptr) << firstError();
    EXPECT_EQ(ReadOriented(tif, 1), top);
    EXPECT_EQ(ReadOriented(tif, 4), FlipRows(top, w));
    EXPECT_EQ(ReadOriented(tif, 3), Mirror(FlipRows(top, w), w));
    EXPECT_TRUE(diag.errors.empty()) << firstError();
}

TEST_F(RGBAGet, ReadStrip) {
    const uint32_t w = 3, h = 7, rps = 3;
    ASSERT_NE(grey(w, h, rps), nullptr);
    const std::vector<uint32_t> top = GreyOf(Numbers(w, h));
    std::vector<uint32_t> raster(w * rps, 7);
    ASSERT_EQ(TIFFReadRGBAStrip(tif, 3, raster.data()), 1);
    EXPECT_EQ(raster, FlipRows(std::vector<uint32_t>(top.begin() + 9, top.begin() + 18), w));
    // The last strip holds one row: exactly w pixels are written.
    std::fill(raster.begin(), raster.end(), 7);
    ASSERT_EQ(TIFFReadRGBAStrip(tif, 6, raster.data()), 1);
    EXPECT_EQ(raster, (std::vector<uint32_t>{Grey(19), Grey(20), Grey(21), 7, 7, 7, 7, 7, 7}));

    EXPECT_EQ(TIFFReadRGBAStrip(tif, 4, raster.data()), 0);
    EXPECT_EQ(diag.onlyError(), "Row passed to TIFFReadRGBAStrip() must be first in a strip.");
    diag.clear();
    EXPECT_EQ(TIFFReadRGBAStrip(tif, 9, raster.data()), 0);
    EXPECT_EQ(diag.onlyError(), "Row 9 passed to TIFFReadRGBAStrip() is past the image's last row 6.");
    diag.clear();
    ASSERT_NE(grey(16, 16, 0, 0, 16), nullptr);
    EXPECT_EQ(TIFFReadRGBAStrip(tif, 0, raster.data()), 0);
    EXPECT_EQ(diag.onlyError(), "Can't use TIFFReadRGBAStrip() with tiled file.");
}

TEST_F(RGBAGet, ReadTileAtTheCorner) {
    const uint32_t w = 100, h = 70, t = 64;
    ImageSpec s;
    s.width = w, s.length = h, s.tile = t;
    // Pixel value: (x + 3y) mod 256, so that rows and columns both show.
    Bytes img(size_t(w) * h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            img[y * w + x] = uint8_t(x + 3 * y);
    ASSERT_NE(open(Build(s, Tiles(img, w, h, t))), nullptr) << firstError();
    std::vector<uint32_t> raster(t * t, 7);
    ASSERT_EQ(TIFFReadRGBATile(tif, 64, 64, raster.data()), 1) << firstError();
    // xs = 36, ys = 6: image rows 64-69 in the last six raster rows
    // (bottom-up), each padded with 28 zeros; the other 58 rows zero.
    for (uint32_t ry = 0; ry < t; ry++)
        for (uint32_t rx = 0; rx < t; rx++) {
            uint32_t want = 0;
            if (ry >= t - 6 && rx < 36) {
                const uint32_t y = 64 + (t - 1 - ry), x = 64 + rx;
                want = Grey(uint8_t(x + 3 * y));
            }
            ASSERT_EQ(raster[ry * t + rx], want) << rx << "," << ry;
        }
    // A full tile.
    ASSERT_EQ(TIFFReadRGBATile(tif, 0, 0, raster.data()), 1);
    EXPECT_EQ(raster[0], Grey(uint8_t(63 * 3)));
    EXPECT_EQ(raster[t * t - 1], Grey(63));

    EXPECT_EQ(TIFFReadRGBATile(tif, 32, 0, raster.data()), 0);
    EXPECT_EQ(diag.onlyError(), "Row/col passed to TIFFReadRGBATile() must be topleft corner of a tile.");
    diag.clear();
    EXPECT_EQ(TIFFReadRGBATile(tif, 128, 0, raster.data()), 0);
    EXPECT_EQ(diag.onlyError(), "Row/col passed to TIFFReadRGBATile() is outside the image of 100 x 70 pixels.");
    diag.clear();
    ASSERT_NE(grey(3, 3), nullptr);
    EXPECT_EQ(TIFFReadRGBATile(tif, 0, 0, raster.data()), 0);
    EXPECT_EQ(diag.onlyError(), "Can't use TIFFReadRGBATile() with stripped file.");
}

TEST_F(RGBAGet, RefusalsReachTheErrorHandler) {
    ImageSpec s;
    s.bits = 3;
    ASSERT_NE(open(Build(s, {Bytes(4, 0)})), nullptr);
    uint32_t px = 0;
    EXPECT_EQ(TIFFReadRGBAImage(tif, 1, 1, &px, 0), 0);
    EXPECT_EQ(diag.onlyError(), "Sorry, can not handle images with 3-bit samples");
    EXPECT_EQ(diag.errors[0].module, "mem.tif");
    TIFFRGBAImage img{};
    img.ri_tif = tif;
    diag.clear();
    EXPECT_EQ(TIFFRGBAImageGet(&img, &px, 1, 1), 0);
    EXPECT_EQ(diag.onlyError(), "No \"get\" routine setup");
    img.ri_get = kadrin::getStripContig;
    diag.clear();
    EXPECT_EQ(TIFFRGBAImageGet(&img, &px, 1, 1), 0);
    EXPECT_EQ(diag.onlyError(), "No \"put\" routine setupl; probably can not handle image format");
}

// The built file with chunk k's offset pointed past the end of the file:
// the offset array holds the chunk offsets in order, little-endian.
std::vector<uint8_t> WithChunkMissing(const TiffBuilder &b, size_t chunks, size_t k) {
    std::vector<uint8_t> file = b.build();
    std::vector<uint8_t> offsets;
    for (size_t c = 0; c < chunks; c++)
        for (int i = 0; i < 4; i++)
            offsets.push_back(uint8_t(b.chunkOffset(0, c) >> (8 * i)));
    auto at = std::search(file.begin(), file.end(), offsets.begin(), offsets.end());
    EXPECT_NE(at, file.end());
    if (at != file.end())
        for (int i = 0; i < 4; i++)
            at[long(4 * k) + i] = uint8_t(0x7fff0000u >> (8 * i));
    return file;
}

// The second of three strips lies past the end of the file.
TEST_F(RGBAGet, FailedStripWithAndWithoutStop) {
    ImageSpec s;
    s.width = 2, s.length = 3, s.rps = 1;
    stream = MemStream(WithChunkMissing(Build(s, {{1, 2}, {3, 4}, {5, 6}}), 3, 1));
    tif = stream.open("r");
    ASSERT_NE(tif, nullptr) << firstError();
    diag.clear();
    int ok = 1;
    std::vector<uint32_t> r = ReadOriented(tif, 1, &ok, 1);
    EXPECT_EQ(ok, 0);
    EXPECT_FALSE(diag.errors.empty());
    // The first band is converted, nothing after the failed strip.
    EXPECT_EQ(r, (std::vector<uint32_t>{Grey(1), Grey(2), 0xdeadbeef, 0xdeadbeef, 0xdeadbeef, 0xdeadbeef}));
    r = ReadOriented(tif, 1, &ok, 0);
    EXPECT_EQ(ok, 1);
    // Without stop the failed band comes from whatever the buffer held.
    EXPECT_EQ(r[0], Grey(1));
    EXPECT_EQ(r[4], Grey(5));
    EXPECT_EQ(r[5], Grey(6));
}

// The first of two bands of tiles fails: with stop the result is 0, but
// the next band is still converted.
TEST_F(RGBAGet, FailedTileGoesOnWithTheNextBand) {
    const uint32_t w = 16, h = 32;
    ImageSpec s;
    s.width = w, s.length = h, s.tile = 16;
    const Bytes img = Numbers(w, h);
    stream = MemStream(WithChunkMissing(Build(s, Tiles(img, w, h, 16)), 2, 0));
    tif = stream.open("r");
    ASSERT_NE(tif, nullptr) << firstError();
    diag.clear();
    int ok = 1;
    const std::vector<uint32_t> r = ReadOriented(tif, 1, &ok, 1);
    EXPECT_EQ(ok, 0);
    const std::vector<uint32_t> top = GreyOf(img);
    EXPECT_EQ(std::vector<uint32_t>(r.begin(), r.begin() + 16 * w), std::vector<uint32_t>(16 * w, 0xdeadbeef));
    EXPECT_EQ(std::vector<uint32_t>(r.begin() + 16 * w, r.end()), std::vector<uint32_t>(top.begin() + 16 * w, top.end()));
}

TEST_F(RGBAGet, OffsetsPastTheImageConvertNothing) {
    ASSERT_NE(grey(4, 4, 2), nullptr);
    TIFFRGBAImage img;
    char emsg[1024];
    ASSERT_EQ(TIFFRGBAImageBegin(&img, tif, 0, emsg), 1);
    std::vector<uint32_t> raster(16, 7);
    img.ri_rowoffset = 3;
    img.ri_reqorientation = 1;
    // Rows 3.. of the image: one exists; the raster's other rows stay.
    ASSERT_EQ(TIFFRGBAImageGet(&img, raster.data(), 4, 4), 1);
    EXPECT_EQ(raster[0], Grey(13));
    EXPECT_EQ(raster[4], 7u);
    img.ri_rowoffset = 9;
    ASSERT_EQ(TIFFRGBAImageGet(&img, raster.data(), 4, 4), 1);
    img.ri_rowoffset = -1;
    EXPECT_EQ(TIFFRGBAImageGet(&img, raster.data(), 4, 4), 0);
    EXPECT_EQ(diag.onlyError(), "Negative raster offset");
    TIFFRGBAImageEnd(&img);
}

// Raster widths whose 32-bit skews would overflow, and blocks that a
// caller's offsets push past the block buffer, are refused before any
// pixel is touched.
TEST_F(RGBAGet, RefusedGeometries) {
    ASSERT_NE(grey(4, 4), nullptr);
    TIFFRGBAImage img;
    char emsg[1024];
    ASSERT_EQ(TIFFRGBAImageBegin(&img, tif, 0, emsg), 1);
    uint32_t px = 7;
    EXPECT_EQ(TIFFRGBAImageGet(&img, &px, 0x40000000u, 1), 0);
    EXPECT_EQ(diag.onlyError(), "Raster width 1073741824 with blocks of 0 columns is too large");
    EXPECT_EQ(px, 7u);
    TIFFRGBAImageEnd(&img);
    diag.clear();

    // 2x2 YCbCr of 4 x 4 pixels in one strip of 24 bytes; a caller's row
    // offset of 3 places the band at byte 3 x 8 (the stored row size).
    ImageSpec s;
    s.width = 4, s.length = 4, s.spp = 3, s.photometric = PHOTOMETRIC_YCBCR;
    ASSERT_NE(open(Build(s, {Bytes(24, 128)})), nullptr);
    ASSERT_EQ(TIFFRGBAImageBegin(&img, tif, 0, emsg), 1);
    std::vector<uint32_t> raster(16, 7);
    img.ri_rowoffset = 3;
    EXPECT_EQ(TIFFRGBAImageGet(&img, raster.data(), 4, 4), 0);
    EXPECT_EQ(diag.onlyError(), "Block of 4 x 1 pixels does not fit the strip buffer");
    EXPECT_EQ(raster, std::vector<uint32_t>(16, 7));
    TIFFRGBAImageEnd(&img);
}

} // namespace
