// kadrin-copy over files built here: unknown tags on several pages, and
// pages whose size would not fit in memory at once.
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kadrin/kadrin.h"
#include "support/diag_capture.h"
#include "support/tiff_builder.h"
#include "tool_run.h"

namespace {

const std::string kTool = KADRIN_COPY_TOOL;
const std::string kScratch = KADRIN_SCRATCH_DIR;

void save(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

bool exists(const std::string &path) { return std::ifstream(path).good(); }

// The values of an unknown tag as the reader hands them out: a count and
// the values (its descriptor passes the count).
std::vector<uint8_t> unknownValue(TIFF *tif, ttag_t tag) {
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    uint16 n = 0;
    const uint8_t *v = nullptr;
    if (fip == nullptr || !TIFFGetField(tif, tag, &n, &v))
        return {};
    size_t width = fip->fi_type == TIFF_SHORT ? 2 : fip->fi_type == TIFF_LONG ? 4 : 1;
    return std::vector<uint8_t>(v, v + n * width);
}

// Pages of an input with tags the registry does not know: the copy gives
// the output descriptors of its own (both handles freeing the input's
// was a use-after-free, caught here under the sanitizers).
TEST(CopyTool, UnknownTagsOfEveryPageAreCarriedOver) {
    DiagCapture diag;
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        TiffBuilder b(order);
        for (int page = 0; page < 3; page++) {
            if (page > 0)
                b.newDirectory();
            b.image(4, 2).strips({TiffBuilder::Bytes(8, uint8_t(page))});
            b.longs(65000, {1, 2, uint32_t(page)});
            b.ascii(65001, "page " + std::to_string(page));
            if (page == 1)
                b.shorts(65002, {7, 8});
        }
        const std::string in = kScratch + "/unknown-tags.tif", out = kScratch + "/unknown-tags-copy.tif";
        save(in, b.build());
        for (const char *options : {"", "-c lzw -B", "-t 16x16"}) {
            SCOPED_TRACE(std::string(order == ByteOrder::Big ? "big-endian " : "little-endian ") + options);
            ToolRun r = runTool(kTool, std::string(options) + " \"" + in + "\" \"" + out + "\"");
            ASSERT_EQ(r.status, 0) << r.output();
            TIFF *want = TIFFOpen(in.c_str(), "r");
            TIFF *got = TIFFOpen(out.c_str(), "r");
            ASSERT_TRUE(want != nullptr && got != nullptr) << diag.listing();
            int pages = 0;
            do {
                ASSERT_EQ(TIFFCurrentDirectory(got), TIFFCurrentDirectory(want));
                for (ttag_t tag : {65000u, 65001u, 65002u})
                    EXPECT_EQ(unknownValue(got, tag), unknownValue(want, tag)) << "tag " << tag;
                pages++;
            } while (TIFFReadDirectory(want) && TIFFReadDirectory(got));
            EXPECT_EQ(pages, 3);
            EXPECT_FALSE(TIFFReadDirectory(got));
            TIFFClose(want);
            TIFFClose(got);
        }
    }
}

// A grey page of width x length in PackBits strips of 16 rows that all
// hold the same data: `runs` runs of 128 zero bytes.
std::vector<uint8_t> sharedStripPage(uint32_t width, uint32_t length, uint32_t runs) {
    TiffBuilder b;
    TiffBuilder::Bytes data;
    for (uint32_t i = 0; i < runs; i++)
        data.insert(data.end(), {0x81, 0x00});
    const uint32_t at = b.blob(data);
    const uint32_t strips = (length + 15) / 16;
    b.image(width, length).shorts(TIFFTAG_COMPRESSION, {COMPRESSION_PACKBITS}).longs(TIFFTAG_ROWSPERSTRIP, {16});
    b.longs(TIFFTAG_STRIPOFFSETS, std::vector<uint32_t>(strips, at));
    b.longs(TIFFTAG_STRIPBYTECOUNTS, std::vector<uint32_t>(strips, uint32_t(data.size())));
    return b.build();
}

// Without sanitizers, whose shadow memory needs far more address space,
// the copies run under an address-space limit of 160 MB.
std::string memoryLimit() {
#if defined(__SANITIZE_ADDRESS__)
    return "";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return "";
#endif
#endif
    return "ulimit -v 160000";
}

// 256 MB of pixels in a file of 4 MB: copied a band at a time, in a
// fraction of that memory.
TEST(CopyTool, LargePageCopiesInLittleMemory) {
    const std::string in = kScratch + "/large-page.tif", out = kScratch + "/large-page-copy.tif";
    save(in, sharedStripPage(16384, 16384, 16 * 16384 / 128));
    ToolRun r = runTool(kTool, "-c packbits \"" + in + "\" \"" + out + "\"", "", memoryLimit());
    ASSERT_EQ(r.status, 0) << r.output();
    DiagCapture diag;
    TIFF *tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr) << diag.listing();
    uint32 width = 0, length = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    EXPECT_EQ(width, 16384u);
    EXPECT_EQ(length, 16384u);
    std::vector<uint8_t> row(16384, 0xff);
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), length - 1, 0), 1) << diag.listing();
    EXPECT_EQ(row, std::vector<uint8_t>(16384, 0));
    TIFFClose(tif);
    std::remove(out.c_str());
}

// A 49 KB file claiming 65520 x 65520 pixels whose strips hold only a few
// rows: the copy fails at the first short strip, in little memory, and
// leaves nothing behind.
TEST(CopyTool, PageClaimingMoreThanItHoldsFailsInLittleMemory) {
    const std::string in = kScratch + "/claiming-page.tif", out = kScratch + "/claiming-page-copy.tif";
    const std::vector<uint8_t> file = sharedStripPage(65520, 65520, 64);
    EXPECT_LT(file.size(), 50000u);
    save(in, file);
    ToolRun r = runTool(kTool, "\"" + in + "\" \"" + out + "\"", "", memoryLimit());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kadrin-copy: " + in + ": PackBitsDecode: Not enough data for scanline 0\n");
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(out + ".kadrin-copy-partial"));
    // Strips of 4000 rows (262 MB) do not fit under the limit: the failed
    // allocation is an error like any other.
    if (memoryLimit().empty())
        GTEST_SKIP() << "no address-space limit under the sanitizers";
    r = runTool(kTool, "-s 4000 \"" + in + "\" \"" + out + "\"", "", memoryLimit());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kadrin-copy: " + out + ": cannot allocate 262080000 bytes for a band of rows\n");
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(out + ".kadrin-copy-partial"));
}

// The RGBA pixels of a file's first page.
std::vector<uint32> rgbaOf(const std::string &path) {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    uint32 w = 0, h = 0;
    if (tif == nullptr)
        return {};
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32> px(size_t(w) * h);
    if (!TIFFReadRGBAImage(tif, w, h, px.data(), 0))
        px.clear();
    TIFFClose(tif);
    return px;
}

// Pages whose tiles cannot be cut into rows of pixels or put together
// from them bytewise: 1-bit tiles 4 pixels wide, and subsampled YCbCr
// (blocks of 2 x 2 pixels and their chroma) in or out of tiles.  Both once
// ran past the band and tile buffers; now the copy is refused with the
// reason, leaving nothing behind.  YCbCr 4:2:0 in strips of other rows
// than the input's came out scrambled; it is refused too, and copies
// into strips of its own rows.
TEST(CopyTool, TilesAndSubsampledRowsItCannotCutAreRefused) {
    TiffBuilder narrow;
    narrow.image(100, 1, 1).longs(TIFFTAG_TILEWIDTH, {4}).longs(TIFFTAG_TILELENGTH, {16});
    narrow.tiles(std::vector<TiffBuilder::Bytes>(25, TiffBuilder::Bytes(16, 0xaa)));
    // 128 x 16 YCbCr 4:2:0: a 16 x 16 tile or a strip of 4 rows holds
    // 6 bytes for each block of 2 x 2 pixels.
    auto ycbcr = [](bool tiled) {
        TiffBuilder b;
        b.image(128, 16, 8, 3, PHOTOMETRIC_YCBCR).shorts(TIFFTAG_BITSPERSAMPLE, {8, 8, 8});
        b.shorts(TIFFTAG_YCBCRSUBSAMPLING, {2, 2});
        if (tiled) {
            b.longs(TIFFTAG_TILEWIDTH, {16}).longs(TIFFTAG_TILELENGTH, {16});
            b.tiles(std::vector<TiffBuilder::Bytes>(8, TiffBuilder::Bytes(8 * 8 * 6, 0x80)));
        } else {
            std::vector<TiffBuilder::Bytes> strips(4, TiffBuilder::Bytes(64 * 2 * 6));
            for (size_t k = 0; k < strips.size(); k++)
                for (size_t i = 0; i < strips[k].size(); i++)
                    strips[k][i] = uint8_t(i * 7 + k * 31);
            b.longs(TIFFTAG_ROWSPERSTRIP, {4});
            b.strips(strips);
        }
        return b.build();
    };
    const std::string out = kScratch + "/refused-copy.tif";
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        const char *options;
        const char *reason;
    } cases[] = {
        {"narrow-tiles.tif", narrow.build(), "",
         "tiles 4 wide of 1-bit pixels do not start on a byte: the page cannot be copied"},
        {"ycbcr-tiles.tif", ycbcr(true), "", "subsampled YCbCr cannot be copied from or into tiles"},
        {"ycbcr-strips.tif", ycbcr(false), "-t 16x16", "subsampled YCbCr cannot be copied from or into tiles"},
        {"ycbcr-strips.tif", ycbcr(false), "",
         "YCbCr subsampled down the rows copies only into strips of the input's 4 rows (-s 4)"},
        {"ycbcr-strips.tif", ycbcr(false), "-s 2",
         "YCbCr subsampled down the rows copies only into strips of the input's 4 rows (-s 4)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.options);
        const std::string in = kScratch + "/" + c.name;
        save(in, c.file);
        std::remove(out.c_str());
        ToolRun r = runTool(kTool, std::string(c.options) + " \"" + in + "\" \"" + out + "\"");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kadrin-copy: " + in + ": " + c.reason + "\n");
        EXPECT_FALSE(exists(out));
        EXPECT_FALSE(exists(out + ".kadrin-copy-partial"));
    }
    const std::string in = kScratch + "/ycbcr-strips.tif";
    ToolRun r = runTool(kTool, "-s 4 -c lzw \"" + in + "\" \"" + out + "\"");
    ASSERT_EQ(r.status, 0) << r.output();
    DiagCapture diag;
    const std::vector<uint32> want = rgbaOf(in);
    EXPECT_EQ(want.size(), 128u * 16u) << diag.listing();
    EXPECT_TRUE(rgbaOf(out) == want) << diag.listing();
    std::remove(out.c_str());
}

// An RGB page of 1536 x 1024 (4.5 MB, enough for worker threads) in
// uncompressed strips of 16 rows, of smooth ramps and noise.
std::vector<uint8_t> photoPage() {
    const uint32_t w = 1536, h = 1024;
    std::vector<TiffBuilder::Bytes> strips;
    uint32_t seed = 1;
    for (uint32_t y0 = 0; y0 < h; y0 += 16) {
        TiffBuilder::Bytes strip;
        for (uint32_t y = y0; y < y0 + 16; y++)
            for (uint32_t x = 0; x < w; x++) {
                seed = seed * 1103515245u + 12345u;
                const uint8_t noise = uint8_t((seed >> 16) & 7);
                strip.insert(strip.end(), {uint8_t(x / 6 + noise), uint8_t(y / 4 + noise), uint8_t((x + y) / 10)});
            }
        strips.push_back(strip);
    }
    TiffBuilder b;
    b.image(w, h, 8, 3, PHOTOMETRIC_RGB).shorts(TIFFTAG_BITSPERSAMPLE, {8, 8, 8}).longs(TIFFTAG_ROWSPERSTRIP, {16});
    b.strips(strips);
    return b.build();
}

std::vector<uint8_t> load(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Worker threads decode and encode, the output gets the same bytes in
// every layout, and a damaged strip fails the copy with the same message.
TEST(CopyTool, ThreadsWriteTheSameBytes) {
    const std::string photo = kScratch + "/photo.tif";
    save(photo, photoPage());
    const std::string in = kScratch + "/photo-in.tif", a = kScratch + "/photo-1.tif", b = kScratch + "/photo-4.tif";
    struct Case {
        const char *input;  // options making the input from the photo
        const char *output; // options of the copies compared
    } cases[] = {
        {"-c lzw", "-c lzw:2"},
        {"-c lzw -s 7", "-c packbits -s 5 -B"},
        {"-c lzw:2 -t 64x32", "-c lzw"},
        {"-c none -s 1024", "-t 48x16 -c lzw:2 -L"},
        {"-c lzw -t 32x32", "-t 32x32 -f lsb2msb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " then " + c.output);
        ASSERT_EQ(runTool(kTool, std::string(c.input) + " \"" + photo + "\" \"" + in + "\"").status, 0);
        ToolRun one = runTool(kTool, std::string("-threads 1 ") + c.output + " \"" + in + "\" \"" + a + "\"");
        ToolRun four = runTool(kTool, std::string("-threads 4 ") + c.output + " \"" + in + "\" \"" + b + "\"");
        ASSERT_EQ(one.status, 0) << one.output();
        ASSERT_EQ(four.status, 0) << four.output();
        EXPECT_TRUE(load(a) == load(b));
    }
    // LZW strips of 16 rows, one of them (in the middle) overwritten.
    ASSERT_EQ(runTool(kTool, "-c lzw -s 16 \"" + photo + "\" \"" + in + "\"").status, 0);
    std::vector<uint8_t> damaged = load(in);
    std::fill(damaged.begin() + long(damaged.size() / 2), damaged.begin() + long(damaged.size() / 2) + 64, 0xff);
    save(in, damaged);
    std::remove(a.c_str());
    std::remove(b.c_str());
    ToolRun one = runTool(kTool, "-threads 1 -c lzw:2 \"" + in + "\" \"" + a + "\"");
    ToolRun four = runTool(kTool, "-threads 4 -c lzw:2 \"" + in + "\" \"" + b + "\"");
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(four.status, 1);
    EXPECT_EQ(four.err, one.err);
    EXPECT_EQ(one.err.rfind("kadrin-copy: " + in + ": LZWDecode: ", 0), 0u) << one.err;
    EXPECT_FALSE(exists(a));
    EXPECT_FALSE(exists(b));
}

} // namespace
