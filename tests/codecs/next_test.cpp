// The NeXT decoder, driven through its method slots with byte streams
// built from its row codes.
#include "support/diag_capture.h"
#include "tests/codecs/codec_harness.h"

namespace {

constexpr uint8_t kLiteralRow = 0x00;
constexpr uint8_t kLiteralSpan = 0x40;
// A run code: 2-bit pixel value, 6-bit count.
constexpr uint8_t run(int value, int count) { return uint8_t(value << 6 | count); }

struct NeXT : PackedCodecHandle {
    explicit NeXT(uint32 width) : PackedCodecHandle(COMPRESSION_NEXT, width, 2) {}
};

class NeXTDecoder : public DiagTest {};

TEST_F(NeXTDecoder, DecodesEachRowKind) {
    const RowCase cases[] = {
        {"literal row", 8, {kLiteralRow, 0x12, 0x34}, {0x12, 0x34}},
        {"literal span, rest white", 8, {kLiteralSpan, 0, 0, 0, 1, 0x00}, {0x00, 0xff}},
        {"literal span at an offset", 12, {kLiteralSpan, 0, 1, 0, 2, 0x12, 0x34}, {0xff, 0x12, 0x34}},
        {"empty literal span", 4, {kLiteralSpan, 0, 0, 0, 0}, {0xff}},
        {"runs", 8, {run(3, 4), run(1, 4)}, {0xff, 0x55}},
        {"runs across bytes", 7, {run(2, 3), run(0, 2), run(1, 2)}, {0xa8, 0x14}},
        {"run codes of 0 pixels", 4, {run(2, 0), run(1, 0), run(2, 4)}, {0xaa}},
        // Pixels past the row's width are counted, not stored; the next
        // row starts with a code byte of its own.
        {"run crossing the row end", 6, {run(3, 8)}, {0xff, 0xf0}},
    };
    expectRowCases<NeXT>(cases, 0xEE);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(NeXTDecoder, StripsAndTilesDecodeRowAfterRow) {
    const Bytes in{run(1, 10), kLiteralRow, 0xab, 0xcd, 0xef, kLiteralSpan, 0, 2, 0, 1, 0x00};
    const Bytes want{0x55, 0x55, 0x50, 0xab, 0xcd, 0xef, 0xff, 0xff, 0x00};
    for (TIFFCodeMethod TIFF::*m : {&TIFF::tif_decodestrip, &TIFF::tif_decodetile}) {
        NeXT h(10);
        ASSERT_EQ(h.begin(in), 1);
        Bytes out(9, 0);
        ASSERT_EQ((h.tif->*m)(h.tif, out.data(), 9, 0), 1);
        EXPECT_EQ(out, want);
    }
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(NeXTDecoder, ShortDataFails) {
    const Bytes cases[] = {
        {},
        {kLiteralRow, 0x12},
        {kLiteralSpan, 0, 0},
        {kLiteralSpan, 0, 0, 0, 2, 0x12},
        {kLiteralSpan, 0, 1, 0, 2, 0x12, 0x34}, // the span ends past the row
        {kLiteralSpan, 0xff, 0xff, 0xff, 0xff},
        {run(3, 4)},
        {run(3, 4), run(0, 0)},
    };
    for (const Bytes &in : cases) {
        diag.clear();
        NeXT h(8);
        ASSERT_EQ(h.begin(in), 1);
        Bytes out;
        EXPECT_EQ(h.decode(out, 2, true), 0);
        EXPECT_EQ(diag.onlyError(), "NeXTDecode: Not enough data for scanline 0");
        EXPECT_EQ(h.rawOffset(), 0u); // the raw position is not stored back
    }
}

// A buffer ending inside a row gets only the bytes it has.
TEST_F(NeXTDecoder, RowsNeverLeaveTheBuffer) {
    const Bytes cases[] = {{kLiteralRow, 1, 2, 3, 4}, {kLiteralSpan, 0, 0, 0, 4, 1, 2, 3, 4}, {run(1, 16)}};
    for (const Bytes &in : cases) {
        NeXT h(16);
        ASSERT_EQ(h.begin(in), 1);
        Bytes out;
        EXPECT_EQ(h.decode(out, 1), 1);
        EXPECT_EQ(out, Bytes(1, in[0] == run(1, 16) ? 0x55 : 1));
    }
    EXPECT_TRUE(diag.errors.empty());
}

// The raw bound is twice the longest row: a literal span of a whole
// scanline, or one run code a pixel.  Rows of 1-pixel runs after as many
// run codes of 0 pixels decode in full within it; one idle code more and
// the last row comes up short.
TEST_F(NeXTDecoder, RawBoundHoldsTheDensestRowsAndTheirPadding) {
    const uint32 rows = 3;
    {
        NeXT narrow(6); // 2-byte scanlines: a span row is the longest
        EXPECT_EQ((*narrow.tif->tif_rawbound)(narrow.tif, 2 * rows), 2 * (2 + 5) * rows);
    }
    const uint32 width = 16;
    const size_t scanline = 4;
    Bytes in, want;
    for (uint32 r = 0; r < rows; r++) {
        in.insert(in.end(), width, run(2, 0));
        for (uint32 i = 0; i < width; i++)
            in.push_back(run(int(i + r) % 4, 1));
        for (uint32 i = 0; i < width; i += 4)
            want.push_back(uint8_t((i + r) % 4 << 6 | (i + r + 1) % 4 << 4 | (i + r + 2) % 4 << 2 | (i + r + 3) % 4));
    }
    for (bool extra : {false, true}) {
        DiagCapture diag;
        NeXT h(width);
        const uint64_t bound = (*h.tif->tif_rawbound)(h.tif, rows * scanline);
        ASSERT_EQ(bound, 2 * width * rows);
        Bytes stream = in;
        if (extra)
            stream.insert(stream.begin(), run(3, 0));
        stream.resize(size_t(bound));
        ASSERT_EQ(h.begin(stream), 1);
        Bytes out;
        EXPECT_EQ(h.decode(out, rows * scanline), extra ? 0 : 1);
        if (extra)
            EXPECT_EQ(diag.onlyError(), "NeXTDecode: Not enough data for scanline 0");
        else
            EXPECT_EQ(out, want);
    }
}

} // namespace
