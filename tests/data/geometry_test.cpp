// Strip and tile geometry: counts, positions and byte sizes of the current
// directory, with their overflow and range reports.
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_handle.h"
#include "support/diag_capture.h"

namespace {

// A directory described by the fields the geometry functions read.
struct Dir {
    // The defaults describe a 1 x 1 x 1 image, so a case names only the fields its result depends
    // on.
    uint32 width = 1, length = 1, depth = 1;
    // Rows are rounded up to whole bytes: 9 pixels of 1 bit take 2 bytes. Three such separate
    // planes make a raster row of 3 x 2 = 6 bytes, while contiguous data packs 27 bits into 4.
    // Photometric 1 is not YCbCr, so the packed sizes apply only where a case asks for them.
    uint16 bps = 8, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = 1;
    // A rps of 0xffffffff puts all rows in one strip. stripsPerImage is not derived from length
    // and rps here: a case that computes a strip on separate planes must set it itself, as with 7
    // for 100 rows in strips of 16.
    uint32 rps = 0xffffffffu, stripsPerImage = 1;
    // Cases that set tl but leave tw at 0 check the zero-width results: no tiles, tile number 1
    // and an empty row. With td 2, an image of depth 5 needs 3 layers, so 3 x 2 tiles a layer give
    // 18.
    uint32 tw = 0, tl = 0, td = 1;
    // Horizontal and vertical YCbCr subsampling. With 2 and 2, a block of 2 x 2 pixels holds 4
    // luma and 2 chroma samples. A factor of 0 is expected to be reported, not divided by.
    uint16 h = 2, v = 2;
    // Selects plain 3-sample sizes for YCbCr: 5 pixels take 15 bytes a row instead of the packed
    // 12.
    bool upsampled = false;
};

// Overwrites each directory field that Dir describes, so none of them carries over when one handle
// serves many cases. Values go straight into the directory with no setter to reject or adjust
// them, which is how zero factors and extents get in. Call it before the geometry function under
// test.
void apply(TIFF *tif, const Dir &d) {
    TIFFDirectory &td = tif->tif_dir;
    td.td_imagewidth = d.width;
    td.td_imagelength = d.length;
    td.td_imagedepth = d.depth;
    td.td_bitspersample = d.bps;
    td.td_samplesperpixel = d.spp;
    td.td_planarconfig = d.planar;
    td.td_photometric = d.photometric;
    td.td_rowsperstrip = d.rps;
    td.td_stripsperimage = d.stripsPerImage;
    td.td_tilewidth = d.tw;
    td.td_tilelength = d.tl;
    td.td_tiledepth = d.td;
    td.td_ycbcrsubsampling[0] = d.h;
    td.td_ycbcrsubsampling[1] = d.v;
    // The flag is cleared as well as set, because an upsampled case would otherwise change the
    // sizes of the packed YCbCr cases that follow it in the table.
    if (d.upsampled)
        tif->tif_flags |= TIFF_UPSAMPLED;
    else
        tif->tif_flags &= ~TIFF_UPSAMPLED;
}

// Couples a directory with one call and its outcome. The directory is stored as plain values and
// applied to the handle just before the call, so the table can be built before a handle exists.
struct Case {
    const char *name;
    Dir dir;
    // Gives functions with different parameters and return types one signature; the lambdas in the
    // table fix the remaining arguments.
    std::function<int64_t(TIFF *)> call;
    // Wide enough for both a uint32 count and a negative size, so a wrong result is not hidden by
    // a sign change. An expected 0 is not always a failure: a tile width of 0 gives 0 without a
    // report, so the error field has to tell the two apart.
    int64_t expected;
    // Null is checked too: such a case fails on any report. An overflow text names the function
    // that detects it, so cases calling TIFFTileSize expect TIFFVTileSize. The limit in a sample
    // message depends on the function: with 3 samples, TIFFComputeStrip gives the count, 3, and
    // TIFFCheckTile the last valid index, 2.
    const char *error; // the only report expected, or null
};

// Builds an 8-bit YCbCr image of 3 rows with the default 2 x 2 subsampling. The odd height forces
// rounding: at width 5 the data covers 6 x 4 pixels, which is 24 luma and 12 chroma bytes, the 36
// expected of the strip. The 12-byte scanline matches 6 luma bytes plus 3 for each of two chroma
// components.
Dir ycbcr420(uint32 width) {
    Dir d;
    // Packed data rounds the width up to the horizontal factor, which makes widths near the top of
    // the range edge cases: 0x7fffffff becomes 0x80000000, too large for a size, and 0xffffffff no
    // longer fits in 32 bits.
    d.width = width;
    d.length = 3;
    d.spp = 3;
    d.photometric = PHOTOMETRIC_YCBCR;
    return d;
}

// Takes the directory by value, so f edits a copy and the result can be written inline in a table
// row. Fields that f does not touch keep the values of the directory passed in.
template <typename F> Dir with(Dir d, F f) {
    f(d);
    return d;
}

// Row 50 in strips of 16 is strip 3, and plane 2 adds 2 x 7 for 17. An image of 1200 x 1000 has 3
// x 2 tiles of 512; position (600, 600) is tile 3 + 1 = 4, and the second plane adds 6 for 10.
// Sizes must stay below 2^31: 0x7fff rows of 0x10000 bytes pass, 0x8000 do not. Default rows are
// 8192 divided by the scanline, so 3000 bytes give 2, and 10000 bytes give the minimum of 1.
const Case kCases[] = {
    // Strips.
    {"one strip per plane", with(Dir{}, [](Dir &d) { d.width = 10, d.length = 20; }),
     [](TIFF *t) { return TIFFNumberOfStrips(t); }, 1, nullptr},
    {"one strip holds the whole plane", with(Dir{}, [](Dir &d) { d.width = 10, d.length = 20, d.spp = 3; }),
     [](TIFF *t) { return TIFFStripSize(t); }, 600, nullptr},
    {"separate planes multiply the strips",
     with(Dir{}, [](Dir &d) { d.length = 100, d.rps = 16, d.spp = 3, d.planar = PLANARCONFIG_SEPARATE; }),
     [](TIFF *t) { return TIFFNumberOfStrips(t); }, 21, nullptr},
    {"strip of a row of a separate plane",
     with(Dir{}, [](Dir &d) { d.length = 100, d.rps = 16, d.spp = 3, d.planar = PLANARCONFIG_SEPARATE, d.stripsPerImage = 7; }),
     [](TIFF *t) { return TIFFComputeStrip(t, 50, 2); }, 17, nullptr},
    {"sample out of range on separate planes",
     with(Dir{}, [](Dir &d) { d.length = 100, d.rps = 16, d.spp = 3, d.planar = PLANARCONFIG_SEPARATE, d.stripsPerImage = 7; }),
     [](TIFF *t) { return TIFFComputeStrip(t, 50, 3); }, 0, "3: Sample out of range, max 3"},
    {"sample ignored on contiguous data", with(Dir{}, [](Dir &d) { d.length = 100, d.rps = 16, d.spp = 3; }),
     [](TIFF *t) { return TIFFComputeStrip(t, 50, 9); }, 3, nullptr},
    {"strip count of the largest image length", with(Dir{}, [](Dir &d) { d.length = 0xffffffffu, d.rps = 16; }),
     [](TIFF *t) { return TIFFNumberOfStrips(t); }, 0x10000000, nullptr},
    {"short last strip does not change the full strip size", with(Dir{}, [](Dir &d) { d.width = 4, d.length = 100, d.rps = 16; }),
     [](TIFF *t) { return TIFFStripSize(t); }, 64, nullptr},
    {"rows per strip above the image length", with(Dir{}, [](Dir &d) { d.width = 4, d.length = 10, d.rps = 16; }),
     [](TIFF *t) { return TIFFStripSize(t); }, 40, nullptr},
    {"strip of all rows", with(Dir{}, [](Dir &d) { d.width = 4, d.length = 10, d.rps = 2; }),
     [](TIFF *t) { return TIFFVStripSize(t, 0xffffffffu); }, 40, nullptr},
    // Rows.
    {"1-bit width 9", with(Dir{}, [](Dir &d) { d.width = 9, d.bps = 1; }),
     [](TIFF *t) { return TIFFScanlineSize(t); }, 2, nullptr},
    {"1-bit width 8", with(Dir{}, [](Dir &d) { d.width = 8, d.bps = 1; }),
     [](TIFF *t) { return TIFFScanlineSize(t); }, 1, nullptr},
    {"separate planes store one sample a row",
     with(Dir{}, [](Dir &d) { d.width = 10, d.bps = 16, d.spp = 3, d.planar = PLANARCONFIG_SEPARATE; }),
     [](TIFF *t) { return TIFFScanlineSize(t); }, 20, nullptr},
    {"raster row of separate planes holds every sample",
     with(Dir{}, [](Dir &d) { d.width = 9, d.bps = 1, d.spp = 3, d.planar = PLANARCONFIG_SEPARATE; }),
     [](TIFF *t) { return TIFFRasterScanlineSize(t); }, 6, nullptr},
    {"raster row of contiguous data", with(Dir{}, [](Dir &d) { d.width = 9, d.bps = 1, d.spp = 3; }),
     [](TIFF *t) { return TIFFRasterScanlineSize(t); }, 4, nullptr},
    // Packed YCbCr.
    {"YCbCr 4:2:0 strip of 3 rows", ycbcr420(5), [](TIFF *t) { return TIFFVStripSize(t, 3); }, 36, nullptr},
    {"YCbCr 4:2:0 scanline", ycbcr420(5), [](TIFF *t) { return TIFFScanlineSize(t); }, 12, nullptr},
    {"upsampled YCbCr strip is plain 3-sample data", with(ycbcr420(5), [](Dir &d) { d.upsampled = true; }),
     [](TIFF *t) { return TIFFVStripSize(t, 3); }, 45, nullptr},
    {"upsampled YCbCr scanline", with(ycbcr420(5), [](Dir &d) { d.upsampled = true; }),
     [](TIFF *t) { return TIFFScanlineSize(t); }, 15, nullptr},
    {"YCbCr on separate planes is not packed", with(ycbcr420(5), [](Dir &d) { d.planar = PLANARCONFIG_SEPARATE; }),
     [](TIFF *t) { return TIFFScanlineSize(t); }, 5, nullptr},
    {"YCbCr 4:2:0 tile of 3 rows", with(ycbcr420(64), [](Dir &d) { d.tw = 5, d.tl = 16; }),
     [](TIFF *t) { return TIFFVTileSize(t, 3); }, 36, nullptr},
    {"YCbCr horizontal factor 0 in scanline", with(ycbcr420(5), [](Dir &d) { d.h = 0; }),
     [](TIFF *t) { return TIFFScanlineSize(t); }, 0, "Invalid YCbCr subsampling"},
    {"YCbCr vertical factor 0 in strip", with(ycbcr420(5), [](Dir &d) { d.v = 0; }),
     [](TIFF *t) { return TIFFVStripSize(t, 3); }, 0, "Invalid YCbCr subsampling"},
    {"YCbCr vertical factor 0 in tile", with(ycbcr420(64), [](Dir &d) { d.tw = 16, d.tl = 16, d.v = 0; }),
     [](TIFF *t) { return TIFFTileSize(t); }, 0, "Invalid YCbCr subsampling"},
    // Tiles.
    {"tile of a position", with(Dir{}, [](Dir &d) { d.width = 1200, d.length = 1000, d.tw = 512, d.tl = 512; }),
     [](TIFF *t) { return TIFFComputeTile(t, 600, 600, 0, 0); }, 4, nullptr},
    {"tile of a position in the second plane",
     with(Dir{}, [](Dir &d) { d.width = 1200, d.length = 1000, d.tw = 512, d.tl = 512, d.spp = 2, d.planar = PLANARCONFIG_SEPARATE; }),
     [](TIFF *t) { return TIFFComputeTile(t, 600, 600, 0, 1); }, 10, nullptr},
    {"z ignored when the image has depth 1", with(Dir{}, [](Dir &d) { d.width = 1200, d.length = 1000, d.tw = 512, d.tl = 512; }),
     [](TIFF *t) { return TIFFComputeTile(t, 0, 0, 5, 0); }, 0, nullptr},
    {"tiles of a 3-D image",
     with(Dir{}, [](Dir &d) { d.width = 1200, d.length = 1000, d.depth = 5, d.tw = 512, d.tl = 512, d.td = 2; }),
     [](TIFF *t) { return TIFFNumberOfTiles(t); }, 18, nullptr},
    {"tiles of separate planes",
     with(Dir{}, [](Dir &d) { d.width = 1200, d.length = 1000, d.tw = 512, d.tl = 512, d.spp = 3, d.planar = PLANARCONFIG_SEPARATE; }),
     [](TIFF *t) { return TIFFNumberOfTiles(t); }, 18, nullptr},
    {"tile extent 0xFFFFFFFF is the image extent",
     with(Dir{}, [](Dir &d) { d.width = 1200, d.length = 1000, d.tw = 0xffffffffu, d.tl = 512; }),
     [](TIFF *t) { return TIFFNumberOfTiles(t); }, 2, nullptr},
    {"tile width 0 gives no tiles", with(Dir{}, [](Dir &d) { d.width = 100, d.length = 100, d.tl = 16; }),
     [](TIFF *t) { return TIFFNumberOfTiles(t); }, 0, nullptr},
    {"tile width 0 gives tile 1", with(Dir{}, [](Dir &d) { d.width = 100, d.length = 100, d.tl = 16; }),
     [](TIFF *t) { return TIFFComputeTile(t, 5, 5, 0, 0); }, 1, nullptr},
    {"tile width 0 gives an empty row", with(Dir{}, [](Dir &d) { d.width = 100, d.length = 100, d.tl = 16; }),
     [](TIFF *t) { return TIFFTileRowSize(t); }, 0, nullptr},
    {"tile depth 0 gives an empty tile", with(Dir{}, [](Dir &d) { d.tw = 16, d.tl = 16, d.td = 0; }),
     [](TIFF *t) { return TIFFTileSize(t); }, 0, nullptr},
    {"contiguous tile", with(Dir{}, [](Dir &d) { d.spp = 3, d.tw = 16, d.tl = 16, d.td = 2; }),
     [](TIFF *t) { return TIFFTileSize(t); }, 1536, nullptr},
    {"tile row of a separate plane", with(Dir{}, [](Dir &d) { d.bps = 1, d.spp = 3, d.planar = PLANARCONFIG_SEPARATE, d.tw = 20, d.tl = 16; }),
     [](TIFF *t) { return TIFFTileRowSize(t); }, 3, nullptr},
    {"column out of range", with(Dir{}, [](Dir &d) { d.width = 100, d.length = 50; }),
     [](TIFF *t) { return TIFFCheckTile(t, 100, 0, 0, 0); }, 0, "100: Col out of range, max 99"},
    {"row out of range", with(Dir{}, [](Dir &d) { d.width = 100, d.length = 50; }),
     [](TIFF *t) { return TIFFCheckTile(t, 99, 50, 0, 0); }, 0, "50: Row out of range, max 49"},
    {"depth out of range", with(Dir{}, [](Dir &d) { d.width = 100, d.length = 50, d.depth = 4; }),
     [](TIFF *t) { return TIFFCheckTile(t, 0, 0, 4, 0); }, 0, "4: Depth out of range, max 3"},
    {"tile sample out of range", with(Dir{}, [](Dir &d) { d.spp = 3, d.planar = PLANARCONFIG_SEPARATE; }),
     [](TIFF *t) { return TIFFCheckTile(t, 0, 0, 0, 3); }, 0, "3: Sample out of range, max 2"},
    {"column reported before row", with(Dir{}, [](Dir &d) { d.width = 100, d.length = 50; }),
     [](TIFF *t) { return TIFFCheckTile(t, 200, 200, 9, 0); }, 0, "200: Col out of range, max 99"},
    {"tile sample ignored on contiguous data", with(Dir{}, [](Dir &d) { d.spp = 3; }),
     [](TIFF *t) { return TIFFCheckTile(t, 0, 0, 0, 7); }, 1, nullptr},
    // Overflow: one report naming the function, result 0.
    {"width x samples x bits", with(Dir{}, [](Dir &d) { d.width = 0x10000000, d.spp = 4, d.bps = 16; }),
     [](TIFF *t) { return TIFFScanlineSize(t); }, 0, "Integer overflow in TIFFScanlineSize"},
    {"width of a separate plane that is no size",
     with(Dir{}, [](Dir &d) { d.width = 0x80000000u, d.bps = 1, d.spp = 2, d.planar = PLANARCONFIG_SEPARATE; }),
     [](TIFF *t) { return TIFFScanlineSize(t); }, 0, "Integer overflow in TIFFScanlineSize"},
    {"raster row", with(Dir{}, [](Dir &d) { d.width = 0x40000000, d.bps = 8, d.spp = 1; }),
     [](TIFF *t) { return TIFFRasterScanlineSize(t); }, 0, "Integer overflow in TIFFRasterScanlineSize"},
    {"raster row of separate planes",
     with(Dir{}, [](Dir &d) { d.width = 0x10000000, d.bps = 8, d.spp = 16, d.planar = PLANARCONFIG_SEPARATE; }),
     [](TIFF *t) { return TIFFRasterScanlineSize(t); }, 0, "Integer overflow in TIFFRasterScanlineSize"},
    {"raster row of 2^31 bytes is no size",
     with(Dir{}, [](Dir &d) { d.width = 0x10000000, d.bps = 8, d.spp = 8, d.planar = PLANARCONFIG_SEPARATE; }),
     [](TIFF *t) { return TIFFRasterScanlineSize(t); }, 0, "Integer overflow in TIFFRasterScanlineSize"},
    {"raster row of 2^31 bits is no size", with(Dir{}, [](Dir &d) { d.width = 0x80000000u, d.bps = 1; }),
     [](TIFF *t) { return TIFFRasterScanlineSize(t); }, 0, "Integer overflow in TIFFRasterScanlineSize"},
    {"tile row of 2^31 bits is no size", with(Dir{}, [](Dir &d) { d.bps = 1, d.tw = 0x80000000u, d.tl = 1; }),
     [](TIFF *t) { return TIFFTileRowSize(t); }, 0, "Integer overflow in TIFFTileRowSize"},
    {"YCbCr rounded width of 2^31 is no size", with(ycbcr420(0x7fffffffu), [](Dir &d) { d.bps = 1; }),
     [](TIFF *t) { return TIFFScanlineSize(t); }, 0, "Integer overflow in TIFFScanlineSize"},
    {"YCbCr width rounded past 32 bits", with(ycbcr420(0xffffffffu), [](Dir &d) { d.bps = 1; }),
     [](TIFF *t) { return TIFFVStripSize(t, 2); }, 0, "Integer overflow in TIFFVStripSize"},
    {"YCbCr tile width rounded past 32 bits",
     with(ycbcr420(16), [](Dir &d) { d.bps = 1, d.tw = 0xfffffffeu, d.tl = 2, d.h = 4; }),
     [](TIFF *t) { return TIFFTileSize(t); }, 0, "Integer overflow in TIFFVTileSize"},
    {"rows x scanline", with(Dir{}, [](Dir &d) { d.width = 0x10000, d.length = 0x10000; }),
     [](TIFF *t) { return TIFFVStripSize(t, 0x10000); }, 0, "Integer overflow in TIFFVStripSize"},
    {"strip of 2^31 bytes is no size", with(Dir{}, [](Dir &d) { d.width = 0x10000, d.length = 0x10000; }),
     [](TIFF *t) { return TIFFVStripSize(t, 0x8000); }, 0, "Integer overflow in TIFFVStripSize"},
    {"largest strip", with(Dir{}, [](Dir &d) { d.width = 0x10000, d.length = 0x10000; }),
     [](TIFF *t) { return TIFFVStripSize(t, 0x7fff); }, 0x7fff0000, nullptr},
    {"YCbCr strip rows", with(ycbcr420(0x10000), [](Dir &d) { d.length = 0x20000; }),
     [](TIFF *t) { return TIFFVStripSize(t, 0x20000); }, 0, "Integer overflow in TIFFVStripSize"},
    {"strips of separate planes", with(Dir{}, [](Dir &d) { d.length = 0xffffffffu, d.rps = 1, d.spp = 2, d.planar = PLANARCONFIG_SEPARATE; }),
     [](TIFF *t) { return TIFFNumberOfStrips(t); }, 0, "Integer overflow in TIFFNumberOfStrips"},
    {"tile row", with(Dir{}, [](Dir &d) { d.bps = 16, d.spp = 4, d.tw = 0x10000000, d.tl = 1; }),
     [](TIFF *t) { return TIFFTileRowSize(t); }, 0, "Integer overflow in TIFFTileRowSize"},
    {"tile rows x depth", with(Dir{}, [](Dir &d) { d.tw = 0x10000, d.tl = 0x100, d.td = 0x100; }),
     [](TIFF *t) { return TIFFTileSize(t); }, 0, "Integer overflow in TIFFVTileSize"},
    {"tiles across x down", with(Dir{}, [](Dir &d) { d.width = 0xffffffffu, d.length = 0xffffffffu, d.tw = 16, d.tl = 16; }),
     [](TIFF *t) { return TIFFNumberOfTiles(t); }, 0, "Integer overflow in TIFFNumberOfTiles"},
    {"tiles x planes",
     with(Dir{}, [](Dir &d) { d.width = 0xffffffffu, d.length = 16, d.tw = 16, d.tl = 16, d.spp = 0x100, d.planar = PLANARCONFIG_SEPARATE; }),
     [](TIFF *t) { return TIFFNumberOfTiles(t); }, 0, "Integer overflow in TIFFNumberOfTiles"},
    // Default strip size: about 8 KiB, at least one row.
    {"default rows for a 3000-byte scanline", with(Dir{}, [](Dir &d) { d.width = 1000, d.spp = 3; }),
     [](TIFF *t) { return TIFFDefaultStripSize(t, 0); }, 2, nullptr},
    {"default rows for a 10000-byte scanline", with(Dir{}, [](Dir &d) { d.width = 10000; }),
     [](TIFF *t) { return TIFFDefaultStripSize(t, 0); }, 1, nullptr},
    {"default rows for an empty scanline", with(Dir{}, [](Dir &d) { d.width = 0; }),
     [](TIFF *t) { return TIFFDefaultStripSize(t, 0); }, 8192, nullptr},
    {"requested rows kept", with(Dir{}, [](Dir &d) { d.width = 10000; }),
     [](TIFF *t) { return TIFFDefaultStripSize(t, 7); }, 7, nullptr},
    {"negative request replaced", with(Dir{}, [](Dir &d) { d.width = 4096; }),
     [](TIFF *t) { return TIFFDefaultStripSize(t, 0x80000000u); }, 2, nullptr},
};

// Creates a fresh handle for each test, so directory fields and method slots changed by one test
// do not reach the next. No stream is attached here, as the cases work from directory fields
// alone.
class GeometryTest : public DiagTest {
  protected:
    // The name matters: the table test expects it as the module of each report.
    void SetUp() override { tif = createTestHandle("geom.tif", 0); }
    void TearDown() override { destroyTestHandle(tif); }
    TIFF *tif = nullptr;
};

TEST_F(GeometryTest, Cases) {
    // Stops the test here on a null handle, since apply would dereference it.
    ASSERT_NE(tif, nullptr);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Drops the reports of the previous case before the call; left in place, they would count
        // against this one.
        diag.clear();
        apply(tif, c.dir);
        EXPECT_EQ(c.call(tif), c.expected);
        if (c.error) {
            EXPECT_EQ(diag.onlyError(), c.error);
            // Guards the index below: when an expected report is absent, the test should fail on
            // its text and go on to the next case, not read from an empty list.
            if (!diag.errors.empty()) {
                EXPECT_EQ(diag.errors[0].module, "geom.tif");
            }
        } else {
            // The streamed text is evaluated only when the expectation fails, so front() is not
            // reached on an empty list.
            EXPECT_TRUE(diag.errors.empty()) << diag.errors.front().text;
        }
    }
}

// Handlers receive each range message as its own format with two numbers.
TEST_F(GeometryTest, RangeMessagesKeepTheirFormats) {
    // Static because the handler is a plain function pointer made from a lambda without captures,
    // which cannot reach an automatic variable. It outlives the test body, so it is cleared in
    // case the test is repeated in the same process.
    static std::vector<std::string> formats;
    formats.clear();
    // Stores the format string unexpanded and ignores the arguments, since the wording of the
    // format itself is under test.
    TIFFErrorHandler prev = TIFFSetErrorHandler([](const char *, const char *fmt, va_list) { formats.push_back(fmt); });
    Dir d;
    // Valid columns and rows are 0 to 9, depths 0 to 1 and samples 0 to 1, so each call below goes
    // one past the limit in a single coordinate. Planes must be separate, because the sample
    // number is not checked on contiguous data.
    d.width = 10, d.length = 10, d.depth = 2, d.spp = 2, d.planar = PLANARCONFIG_SEPARATE, d.rps = 5;
    apply(tif, d);
    EXPECT_EQ(TIFFCheckTile(tif, 10, 0, 0, 0), 0);
    EXPECT_EQ(TIFFCheckTile(tif, 0, 10, 0, 0), 0);
    EXPECT_EQ(TIFFCheckTile(tif, 0, 0, 2, 0), 0);
    EXPECT_EQ(TIFFCheckTile(tif, 0, 0, 0, 2), 0);
    EXPECT_EQ(TIFFComputeStrip(tif, 0, 2), 0u);
    // Puts the earlier handler back before the comparison. The checks above are non-fatal, so a
    // failure among them does not skip this line.
    TIFFSetErrorHandler(prev);
    // Comparing whole vectors also checks the order and that each call reported exactly once.
    EXPECT_EQ(formats, (std::vector<std::string>{
                           "%lu: Col out of range, max %lu", "%lu: Row out of range, max %lu",
                           "%lu: Depth out of range, max %lu", "%lu: Sample out of range, max %lu",
                           "%lu: Sample out of range, max %lu"}));
}

// A zero extent becomes 256 and others round up to a multiple of 16: 100 gives 112, 17 gives 32,
// while 16 and 32 stay. 0x80000000, negative as a signed 32-bit value, is replaced by 256, and the
// height of 1 beside it still becomes 16, so the two extents are handled independently.
TEST_F(GeometryTest, DefaultTileSizeRoundsToSixteen) {
    struct {
        uint32 w, h, ew, eh;
    } const cases[] = {{0, 0, 256, 256}, {100, 17, 112, 32}, {16, 32, 16, 32}, {0x80000000u, 1, 256, 16}};
    for (const auto &c : cases) {
        // Works on copies because the function replaces the requested sizes through its pointers,
        // and the originals are needed to label a failure.
        uint32 w = c.w, h = c.h;
        TIFFDefaultTileSize(tif, &w, &h);
        EXPECT_EQ(w, c.ew) << c.w;
        EXPECT_EQ(h, c.eh) << c.h;
    }
}

// The size functions go through the method slots, so a codec can replace
// the policy.
TEST_F(GeometryTest, DefaultSizesUseTheHandleMethods) {
    // The default policy keeps a positive request as it is, so 1005 for a request of 5 can come
    // only from this replacement.
    tif->tif_defstripsize = [](TIFF *, uint32 r) -> uint32 { return r + 1000; };
    // 7 is not a multiple of 16, so finding it unchanged shows that the default rounding was
    // neither used nor applied afterwards.
    tif->tif_deftilesize = [](TIFF *, uint32 *w, uint32 *h) { *w = *h = 7; };
    EXPECT_EQ(TIFFDefaultStripSize(tif, 5), 1005u);
    // Starting from 0 keeps the outcomes apart, as the default policy would turn both into 256.
    uint32 w = 0, h = 0;
    TIFFDefaultTileSize(tif, &w, &h);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(h, 7u);
}

} // namespace
