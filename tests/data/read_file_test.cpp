// Reading image data of whole files opened with TIFFClientOpen, through
// the mapped view ("r") and through the read procedure ("rm").
#include <string>

#include <gtest/gtest.h>

#include "core/handle.h"
#include "support/diag_capture.h"
#include "support/tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An LZW strip holding the given bytes as literal 9-bit codes between a
// clear code and an end code; with `clearEach`, a clear code before every
// byte (the most raw bits a decoded byte can cost).
Bytes LiteralLZW(const Bytes &data, bool clearEach = false) {
    std::vector<unsigned> codes = {256};
    for (uint8_t d : data) {
        if (clearEach && codes.size() > 1)
            codes.push_back(256);
        codes.push_back(d);
    }
    codes.push_back(257);
    Bytes out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned c : codes) {
        acc = (acc << 9) | c;
        bits += 9;
        while (bits >= 8) {
            out.push_back(uint8_t(acc >> (bits - 8)));
            bits -= 8;
        }
    }
    if (bits)
        out.push_back(uint8_t(acc << (8 - bits)));
    return out;
}

class ReadFileTest : public DiagTest, public ::testing::WithParamInterface<const char *> {
  protected:
    void TearDown() override {
        if (tif)
            TIFFClose(tif);
    }
    void open(const TiffBuilder &b) {
        tif = OpenBuilt(stream, b, GetParam());
        ASSERT_NE(tif, nullptr);
        ASSERT_EQ(isMapped(tif), std::string(GetParam()) == "r");
    }
    std::string firstError() const { return diag.errors.empty() ? "" : diag.errors[0].text; }
    MemStream stream;
    TIFF *tif = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Modes, ReadFileTest, ::testing::Values("r", "rm"),
                         [](const auto &info) { return std::string(info.param) == "r" ? "Mapped" : "File"; });

TEST_P(ReadFileTest, BigEndian16BitSamplesAreSwappedOnlyWhenDecoded) {
    TiffBuilder b(ByteOrder::Big);
    Bytes strip = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    b.image(2, 2, 16).strips({strip});
    open(b);
    uint16_t samples[4] = {};
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, samples, -1), 8);
    EXPECT_EQ(samples[0], 0x1234);
    EXPECT_EQ(samples[3], 0xdef0);
    ASSERT_EQ(TIFFReadScanline(tif, samples, 1, 0), 1);
    EXPECT_EQ(samples[0], 0x9abc);
    Bytes raw(8);
    ASSERT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), -1), 8);
    EXPECT_EQ(raw, strip);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_P(ReadFileTest, LZWScanlinesRestartButDoNotSkip) {
    Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    TiffBuilder b;
    b.image(4, 3).shorts(259, {5}).strips({LiteralLZW(pixels)});
    open(b);
    Bytes row(4);
    for (uint32 r : {0u, 1u, 2u}) {
        ASSERT_EQ(TIFFReadScanline(tif, row.data(), r, 0), 1) << r;
        EXPECT_EQ(row, Bytes(pixels.begin() + 4 * r, pixels.begin() + 4 * r + 4));
    }
    int reads = stream.reads;
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), 0, 0), 1);
    EXPECT_EQ(row, Bytes(pixels.begin(), pixels.begin() + 4));
    EXPECT_EQ(stream.reads, reads); // decoded again from the raw bytes in memory
    EXPECT_TRUE(diag.errors.empty());

    ASSERT_EQ(TIFFReadScanline(tif, row.data(), 1, 0), 1);
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), 2, 0), 1);
    EXPECT_EQ(TIFFReadScanline(tif, row.data(), 1, 0), -1);
    EXPECT_EQ(diag.onlyError(), "Compression algorithm does not support random access");
}

// The densest code streams decode completely although the read path reads
// no more of a strip than LZW can consume for its decoded size.
TEST_P(ReadFileTest, DensestLZWIsReadWhole) {
    // Literals until the codes would widen; a clear code before each byte.
    for (bool clearEach : {false, true}) {
        uint32 width = clearEach ? 64 : 250, rows = clearEach ? 64 : 1;
        Bytes pixels(width * rows);
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = uint8_t(i * 37 + 11);
        TiffBuilder b;
        Bytes strip = LiteralLZW(pixels, clearEach);
        strip.resize(strip.size() + 100000, 0xff); // a byte count claiming more
        b.image(width, rows).shorts(259, {5}).strips({strip});
        open(b);
        Bytes out(pixels.size());
        ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), tsize_t(out.size())) << firstError();
        EXPECT_EQ(out, pixels);
        Bytes row(width);
        for (uint32 r = 0; r < rows; r++) {
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), r, 0), 1) << firstError();
            EXPECT_EQ(row, Bytes(pixels.begin() + width * r, pixels.begin() + width * (r + 1)));
        }
        EXPECT_TRUE(diag.errors.empty());
        EXPECT_TRUE(diag.warnings.empty());
        TIFFClose(tif);
        tif = nullptr;
    }
}

TEST_P(ReadFileTest, LZWStripThenScanline) {
    Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    TiffBuilder b;
    b.image(4, 3).shorts(259, {5}).strips({LiteralLZW(pixels)});
    open(b);
    Bytes strip(12), row(4);
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, strip.data(), -1), 12);
    EXPECT_EQ(strip, pixels);
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), 0, 0), 1);
    EXPECT_EQ(row, Bytes(pixels.begin(), pixels.begin() + 4));
    EXPECT_TRUE(diag.errors.empty());
}

TEST_P(ReadFileTest, FillOrderOfTheFileIsReversed) {
    TiffBuilder b;
    b.image(16, 1, 1).shorts(266, {FILLORDER_LSB2MSB}).strips({Bytes{0x01, 0x0f}});
    open(b);
    Bytes out(2);
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), 2);
    EXPECT_EQ(out, (Bytes{0x80, 0xf0}));
}

TEST_P(ReadFileTest, Tiles) {
    // 40 x 20 in 16 x 16 tiles: 3 across, 2 down.
    std::vector<Bytes> tiles;
    for (int t = 0; t < 6; t++)
        tiles.push_back(Bytes(256, uint8_t(t + 1)));
    TiffBuilder b;
    b.image(40, 20).longs(322, {16}).longs(323, {16}).tiles(tiles);
    open(b);
    ASSERT_TRUE(TIFFIsTiled(tif));
    Bytes out(256);
    ASSERT_EQ(TIFFReadTile(tif, out.data(), 39, 19, 0, 0), 256);
    EXPECT_EQ(out, tiles[5]);
    EXPECT_EQ(tif->tif_col, 32u);
    EXPECT_EQ(tif->tif_row, 16u);
    ASSERT_EQ(TIFFReadRawTile(tif, 1, out.data(), 10), 10);
    EXPECT_EQ(out[0], 2);
    EXPECT_TRUE(diag.errors.empty());
}

} // namespace
