// The ThunderScan decoder, driven through its method slots with byte
// streams built from its code table.
#include "support/diag_capture.h"
#include "tests/codecs/codec_harness.h"

namespace {

// Code bytes: the 2-bit code in the top bits, 6 bits of data.
constexpr uint8_t run(int n) { return uint8_t(n); }
constexpr uint8_t deltas2(int a, int b, int c) { return uint8_t(0x40 | a << 4 | b << 2 | c); }
constexpr uint8_t deltas3(int a, int b) { return uint8_t(0x80 | a << 3 | b); }
constexpr uint8_t raw(int pixel) { return uint8_t(0xc0 | pixel); }
constexpr int kSkip2 = 2, kSkip3 = 4; // fields that produce no pixel

struct Thunder : PackedCodecHandle {
    explicit Thunder(uint32 width, int bits = 4) : PackedCodecHandle(COMPRESSION_THUNDERSCAN, width, bits) {}
};

class ThunderScan : public DiagTest {};

TEST_F(ThunderScan, DecodesEachCodeKind) {
    const RowCase cases[] = {
        {"raw pixels", 3, {raw(1), raw(0xf), raw(7)}, {0x1f, 0x70}},
        {"run ending at the row end", 4, {raw(5), run(3)}, {0x55, 0x55}},
        {"run at an even position, odd length", 5, {raw(2), raw(3), run(3)}, {0x23, 0x33, 0x30}},
        {"run of 0 at an odd position changes nothing", 2, {raw(9), run(0), raw(4)}, {0x94}},
        {"2-bit deltas, the third field skipping", 3, {raw(5), deltas2(0, 1, kSkip2)}, {0x55, 0x60}},
        {"2-bit deltas wrap modulo 16", 3, {deltas2(0, 0, 3)}, {0x00, 0xf0}},
        {"3-bit deltas, the second field skipping", 2, {raw(8), deltas3(5, kSkip3)}, {0x85}},
        {"3-bit deltas up and down", 3, {deltas3(3, 3), deltas3(7, kSkip3)}, {0x36, 0x50}},
    };
    expectRowCases<Thunder>(cases, 0x00);
    EXPECT_TRUE(diag.errors.empty());
}

// A strip is decoded row after row, each from a last pixel of 0 and each
// at a multiple of the scanline size.
TEST_F(ThunderScan, StripRowsStartAfreshAtTheirScanline) {
    Thunder h(3);
    ASSERT_EQ(h.begin({raw(5), raw(6), raw(7), run(3), deltas2(1, 1, 1)}), 1);
    Bytes out;
    ASSERT_EQ(h.decode(out, 6, false, 0xEE), 1);
    EXPECT_EQ(out, Bytes({0x56, 0x70, 0x00, 0x00, 0x12, 0x30}));
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(ThunderScan, RowsOfTheWrongLengthFail) {
    const struct {
        Bytes in;
        Bytes out; // what the row holds afterwards
        const char *message;
    } cases[] = {
        // The run completes the byte and adds one more pixel: three of four.
        {{raw(5), run(2)}, {0x55, 0x50}, "ThunderDecode: Not enough data at scanline 0 (3 != 4)"},
        {{raw(5)}, {0x50, 0xEE}, "ThunderDecode: Not enough data at scanline 0 (1 != 4)"},
        {{}, {0xEE, 0xEE}, "ThunderDecode: Not enough data at scanline 0 (0 != 4)"},
        // A run beyond the row stores only the pixel completing the byte.
        {{raw(5), run(5)}, {0x55, 0xEE}, "ThunderDecode: Too much data at scanline 0 (6 != 4)"},
        {{raw(1), raw(2), raw(3), deltas2(1, 1, 1)}, {0x12, 0x34}, "ThunderDecode: Too much data at scanline 0 (6 != 4)"},
    };
    for (const auto &c : cases) {
        diag.clear();
        Thunder h(4);
        ASSERT_EQ(h.begin(c.in), 1);
        Bytes out;
        EXPECT_EQ(h.decode(out, 2, true), 0);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(diag.onlyError(), c.message);
    }
}

// Whatever the tags claim, nothing is stored outside the rows' bytes: a
// row wider than its scanline (1-bit samples) and a buffer ending inside
// a row.
TEST_F(ThunderScan, RowsNeverLeaveTheirBytes) {
    Thunder narrow(16, 1); // 2-byte scanlines for 8 bytes of pixels
    ASSERT_EQ(narrow.begin({raw(1), run(15)}), 1);
    Bytes out;
    EXPECT_EQ(narrow.decode(out, 2, true), 1);
    EXPECT_EQ(out, Bytes({0x11, 0x11}));

    Thunder h(4);
    ASSERT_EQ(h.begin({raw(3), run(3), raw(4), run(3)}), 1);
    EXPECT_EQ(h.decode(out, 3), 1);
    EXPECT_EQ(out, Bytes({0x33, 0x33, 0x44}));
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(ThunderScan, DecodesNoTiles) {
    Thunder h(4);
    EXPECT_EQ(h.tif->tif_decodetile, _TIFFNoTileDecode);
}

// The raw bound is two bytes a pixel: rows of one raw code a pixel, each
// after as many codes that yield nothing, decode in full within it; one
// idle code more and the last row comes up short.
TEST_F(ThunderScan, RawBoundHoldsTheDensestRowsAndTheirPadding) {
    const uint32 width = 5, rows = 3;
    const size_t scanline = 3;
    Bytes in, want;
    for (uint32 r = 0; r < rows; r++) {
        for (uint32 i = 0; i < width; i++)
            in.push_back(i % 2 ? run(0) : deltas2(kSkip2, kSkip2, kSkip2));
        for (uint32 i = 0; i < width; i++)
            in.push_back(raw(int(r + i) & 0xf));
        want.insert(want.end(), {uint8_t(r << 4 | (r + 1)), uint8_t((r + 2) << 4 | (r + 3)), uint8_t((r + 4) << 4)});
    }
    for (bool extra : {false, true}) {
        DiagCapture diag;
        Thunder h(width);
        const uint64_t bound = (*h.tif->tif_rawbound)(h.tif, rows * scanline);
        ASSERT_EQ(bound, 2 * width * rows);
        Bytes stream = in;
        if (extra)
            stream.insert(stream.begin(), run(0));
        stream.resize(size_t(bound));
        ASSERT_EQ(h.begin(stream), 1);
        Bytes out;
        EXPECT_EQ(h.decode(out, rows * scanline), extra ? 0 : 1);
        if (extra)
            EXPECT_EQ(diag.onlyError(), "ThunderDecode: Not enough data at scanline 0 (4 != 5)");
        else
            EXPECT_EQ(out, want);
    }
}

} // namespace
