// The data write path: the write check and its messages, buffers, growing
// images, where strips go when written again, tiles, flushing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/handle.h"
#include "dir/write_helpers.h"
#include "support/diag_capture.h"
#include "support/tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test starts with an empty file open for writing in the memory stream s. The bytes in s
// outlive a TIFFClose, so a test can close the handle and open the same file again to check what
// was really stored.
class WriteDataTest : public DiagTest {
  protected:
    void SetUp() override { tif = s.open(mode); }
    // A test that closes tif itself must open another file or set tif to null, otherwise the
    // handle would be closed twice.
    void TearDown() override {
        if (tif)
            TIFFClose(tif);
    }
    // The ASSERT macros return from this helper only, so a tag that fails here marks the test as
    // failed but does not stop its body. Strip, tile, sample and planar tags stay unset for the
    // test to choose.
    void grey(uint32_t w, uint32_t h, uint16_t bps = 8) {
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w));
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h));
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps));
    }
    // Closing a file open for writing also writes out buffered data and a pending directory, so
    // the new handle sees the finished file even if the test never called TIFFWriteDirectory.
    void reopen(const char *m) {
        TIFFClose(tif);
        tif = s.open(m);
        ASSERT_NE(tif, nullptr);
    }
    // A new empty file for writing, with the reports of closing the old
    // one dropped.
    void restart() {
        TIFFClose(tif);
        // The bytes are dropped after the close, since closing may still write to the stream.
        s.data.clear();
        diag.clear();
        tif = s.open("w");
        ASSERT_NE(tif, nullptr);
    }

    const char *mode = "w";
    MemStream s;
    TIFF *tif = nullptr;
};

TEST_F(WriteDataTest, WriteCheckMessages) {
    uint8_t row[64] = {};
    EXPECT_EQ(TIFFWriteScanline(tif, row, 0, 0), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Must set \"ImageWidth\" before writing data");
    EXPECT_EQ(diag.errors[0].module, "TIFFWriteScanline");

    diag.clear();
    grey(4, 4);
    // With more than one sample the planar layout matters and has to be set. The 48 bytes are the
    // whole 4 x 4 x 3 image, so the size is not what makes the call fail.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3));
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, row, 48), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Must set \"PlanarConfiguration\" before writing data");
    EXPECT_EQ(diag.errors[0].module, "TIFFWriteEncodedStrip");

    diag.clear();
    // PlanarConfiguration is still unset here, yet the report is about tiles: the strip or tile
    // check comes before the one for the planar layout.
    EXPECT_EQ(TIFFWriteEncodedTile(tif, 0, row, 48), -1);
    EXPECT_EQ(diag.onlyError(), "Can not write tiles to a stripped image");
    EXPECT_EQ(diag.errors[0].module, "mem.tif");

    diag.clear();
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1));
    // Separate planes mean nothing for a single sample, so the first write turns the stored value
    // into contiguous instead of refusing it.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE));
    EXPECT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1) << "one sample is stored as contiguous";
    EXPECT_EQ(tif->tif_dir.td_planarconfig, PLANARCONFIG_CONTIG);

    reopen("r");
    diag.clear();
    EXPECT_EQ(TIFFWriteRawStrip(tif, 0, row, 4), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: File not open for writing");
    EXPECT_EQ(diag.errors[0].module, "TIFFWriteRawStrip");
}

TEST_F(WriteDataTest, ScanlinesOnATiledImageAndTilesOutOfRange) {
    // 32 x 32 pixels in 16 x 16 tiles give 2 x 2 = 4 tiles, numbered 0 to 3, so tile 4 is the
    // first one outside.
    grey(32, 32);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILELENGTH, 16));
    uint8_t buf[256] = {};
    EXPECT_EQ(TIFFWriteScanline(tif, buf, 0, 0), -1);
    EXPECT_EQ(diag.onlyError(), "Can not write scanlines to a tiled image");
    diag.clear();
    EXPECT_EQ(TIFFWriteEncodedTile(tif, 4, buf, -1), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Tile 4 out of range, max 4");
    EXPECT_EQ(diag.errors[0].module, "TIFFWriteEncodedTile");
    diag.clear();
    EXPECT_EQ(TIFFWriteRawTile(tif, 9, buf, 1), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Tile 9 out of range, max 4");
    EXPECT_EQ(diag.errors[0].module, "TIFFWriteRawTile");
    diag.clear();
    // Column 32 is the first outside the image. This report names the largest valid column, 31,
    // while the tile reports above name the tile count.
    EXPECT_EQ(TIFFWriteTile(tif, buf, 32, 0, 0, 0), -1);
    EXPECT_EQ(diag.onlyError(), "32: Col out of range, max 31");
}

TEST_F(WriteDataTest, EncodedTileSizes) {
    grey(32, 16);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILELENGTH, 16));
    uint8_t buf[256] = {};
    // A size of -1 or 0 stands for the whole tile, 16 x 16 = 256 bytes. A smaller size is taken as
    // given.
    EXPECT_EQ(TIFFWriteEncodedTile(tif, 0, buf, -1), 256);
    EXPECT_EQ(TIFFWriteEncodedTile(tif, 1, buf, 0), 256);
    EXPECT_EQ(TIFFWriteEncodedTile(tif, 1, buf, 10), 10);
    // The second write of tile 1 replaced the first: the count is 10, not 256 + 10.
    EXPECT_EQ(tif->tif_dir.td_stripbytecount[1], 10u);
    // A size above the tile size is cut to 256, so nothing is read past the end of buf.
    EXPECT_EQ(TIFFWriteEncodedTile(tif, 0, buf, 1000), 256);
}

TEST_F(WriteDataTest, GrowingImageByScanlines) {
    // ImageLength is left unset on purpose: it has to follow the highest row written.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 5));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16));
    for (uint32_t row = 0; row < 100; row++) {
        // The first byte holds the row number, so the row read back at the end can be told from
        // its neighbours.
        uint8_t line[5] = {uint8_t(row), 1, 2, 3, 4};
        ASSERT_EQ(TIFFWriteScanline(tif, line, row, 0), 1);
    }
    EXPECT_EQ(tif->tif_dir.td_imagelength, 100u);
    // 100 rows at 16 per strip make six full strips and a seventh with 4 rows.
    EXPECT_EQ(tif->tif_dir.td_nstrips, 7u);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    reopen("r");
    uint32_t *offsets = nullptr;
    // A full strip takes 16 x 5 = 80 bytes and the first starts behind the 8-byte header, so strip
    // n lies at 8 + 80n, up to 488 for strip 6.
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
    // Each strip went to the end of the file when its first bytes were
    // flushed: right after the strip before it.
    EXPECT_EQ(std::vector<uint32_t>(offsets, offsets + 7), (std::vector<uint32_t>{8, 88, 168, 248, 328, 408, 488}));
    uint8_t line[5];
    // Row 99 is the fourth row of the last, short strip: 99 - 6 x 16 = 3, counted from 0.
    ASSERT_EQ(TIFFReadScanline(tif, line, 99, 0), 1);
    EXPECT_EQ(line[0], 99);
}

// A strip number too large for the arrays fails that call only: the
// strips written before stay recorded, and the image length is unchanged.
TEST_F(WriteDataTest, FailedGrowthKeepsTheStripsWritten) {
    grey(3, 1);
    // With one row per strip, the row number is also the strip number, so the scanline and raw
    // strip calls below ask for the same growth. At four bytes an entry, 0x40000001 offsets need 4
    // bytes more than 32 bits can count.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1));
    uint8_t row[3] = {7, 8, 9};
    ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
    EXPECT_EQ(TIFFWriteScanline(tif, row, 0x40000000u, 0), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: No space to expand strip arrays");
    EXPECT_EQ(diag.errors[0].module, "TIFFWriteScanline");
    EXPECT_EQ(tif->tif_dir.td_imagelength, 1u);
    diag.clear();
    EXPECT_EQ(TIFFWriteRawStrip(tif, 0x40000000u, row, 3), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: No space to expand strip arrays");
    EXPECT_EQ(tif->tif_dir.td_nstrips, 1u);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    reopen("r");
    uint8_t back[3] = {};
    // Reading row 0 back shows that its offset and byte count survived both failed calls and
    // reached the directory.
    ASSERT_EQ(TIFFReadScanline(tif, back, 0, 0), 1);
    EXPECT_EQ(back[2], 9);
}

TEST_F(WriteDataTest, SeparatePlanesDoNotGrow) {
    grey(4, 2);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 2));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE));
    uint8_t line[4] = {};
    // Row 2 is the first past the length of 2. Strips are numbered plane after plane, so more
    // strips in the first plane would shift the numbers of those in the second.
    EXPECT_EQ(TIFFWriteScanline(tif, line, 2, 0), -1);
    EXPECT_EQ(diag.onlyError(), "Can not change \"ImageLength\" when using separate planes");
    diag.clear();
    EXPECT_EQ(TIFFWriteScanline(tif, line, 0, 2), -1);
    EXPECT_EQ(diag.onlyError(), "2: Sample out of range, max 2");
    diag.clear();
    // Each plane is a single strip here, so strips 0 and 1 exist and 2 would be a new one.
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 2, line, 4), -1);
    EXPECT_EQ(diag.onlyError(), "Can not grow image by strips when using separate planes");
    diag.clear();
    EXPECT_EQ(TIFFWriteRawStrip(tif, 2, line, 4), -1);
    EXPECT_EQ(diag.onlyError(), "Can not grow image by strips when using separate planes");
}

TEST_F(WriteDataTest, RowsOfAStripGoInOrder) {
    grey(4, 8);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8));
    uint8_t line[4] = {};
    ASSERT_EQ(TIFFWriteScanline(tif, line, 0, 0), 1);
    // All 8 rows share strip 0 and are encoded one after another, so rows 1 and 2 cannot be left
    // out.
    EXPECT_EQ(TIFFWriteScanline(tif, line, 3, 0), -1);
    EXPECT_EQ(diag.onlyError(), "3: Scanline out of order, the next row of strip 0 is 1");
}

// A codec without random access refuses rows out of order with its seek
// message: a first row that is not the strip's first, a skipped row, a
// row again.
TEST_F(WriteDataTest, RowsOutOfOrderWithoutRandomAccess) {
    struct Case {
        uint16_t compression;
        std::vector<uint32_t> rows; // the last one is refused
    };
    const Case cases[] = {
        {COMPRESSION_LZW, {1}},          {COMPRESSION_LZW, {0, 1, 3}},
        {COMPRESSION_LZW, {0, 1, 1}},    {COMPRESSION_PACKBITS, {0, 2}},
        {COMPRESSION_CCITTRLE, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "compression " << c.compression << ", " << c.rows.size() << " rows");
        restart();
        grey(8, 8, c.compression == COMPRESSION_CCITTRLE ? 1 : 8);
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8));
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression));
        uint8_t line[8] = {};
        for (size_t i = 0; i + 1 < c.rows.size(); i++)
            ASSERT_EQ(TIFFWriteScanline(tif, line, c.rows[i], 0), 1);
        EXPECT_EQ(TIFFWriteScanline(tif, line, c.rows.back(), 0), -1);
        EXPECT_EQ(diag.onlyError(), "Compression algorithm does not support random access");
        EXPECT_EQ(diag.errors[0].module, "mem.tif");
    }
}

// A strip written again stays in place only when it cannot run into the
// next strip.
TEST_F(WriteDataTest, RewrittenStripPlacement) {
    grey(4, 2);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1));
    uint8_t a[4] = {1, 1, 1, 1}, b[4] = {2, 2, 2, 2};
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, a, 4), 4);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 1, a, 4), 4);
    const uint32_t first = tif->tif_dir.td_stripoffset[0];
    // Four bytes fit exactly between the start of strip 0 and strip 1, which follows directly, so
    // the strip is overwritten where it is. Its count starts again and stays 4.
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, b, 4), 4);
    EXPECT_EQ(tif->tif_dir.td_stripoffset[0], first);
    EXPECT_EQ(tif->tif_dir.td_stripbytecount[0], 4u);
    // Raw data appended to it outgrows its room: the strip moves to the
    // end of the file with what it held, strip 1 untouched.
    uint8_t more[8] = {3, 3, 3, 3, 3, 3, 3, 3};
    // A raw write adds to what the strip already holds in this session: 4 + 8 = 12 bytes, where
    // only 4 fit before strip 1.
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, more, 8), 8);
    const uint32_t moved = tif->tif_dir.td_stripoffset[0];
    EXPECT_GT(moved, first);
    EXPECT_EQ(tif->tif_dir.td_stripbytecount[0], 12u);
    EXPECT_EQ(Bytes(s.data.begin() + moved, s.data.begin() + moved + 12),
              (Bytes{2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3}));
    EXPECT_EQ(Bytes(s.data.begin() + first + 4, s.data.begin() + first + 8), (Bytes{1, 1, 1, 1}));
    // Strip 0 now lies after strip 1: strip 1 written again fits before
    // it and stays; one byte more would run into it.
    const uint32_t second = tif->tif_dir.td_stripoffset[1];
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 1, b, 4), 4);
    EXPECT_EQ(tif->tif_dir.td_stripoffset[1], second);
    uint8_t five[5] = {5, 5, 5, 5, 5};
    // These five bytes are added to the four already there, so strip 1 needs 9 bytes and has to
    // move behind strip 0.
    ASSERT_EQ(TIFFWriteRawStrip(tif, 1, five, 5), 5);
    EXPECT_GT(tif->tif_dir.td_stripoffset[1], moved);
    EXPECT_EQ(Bytes(s.data.begin() + moved, s.data.begin() + moved + 4), (Bytes{2, 2, 2, 2}));
}

// A file whose strips are not in offset order (strip 1 stored before
// strip 0, the directory right after strip 0), opened for update: strip 0
// written again and grown must not run over the directory behind it.
TEST_F(WriteDataTest, RewrittenLastStripOfUnsortedFileMovesToTheEnd) {
    grey(4, 2);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1));
    uint8_t a[4] = {1, 1, 1, 1}, b[4] = {2, 2, 2, 2};
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 1, b, 4), 4);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, a, 4), 4);
    reopen("r+");
    // The rest of the test depends on the offsets being recognised as unsorted, so this is checked
    // first.
    ASSERT_EQ(tif->tif_dir.td_stripbytecountsorted, 0);
    const uint32_t first = tif->tif_dir.td_stripoffset[0];
    uint8_t c[4] = {3, 3, 3, 3}, d[8] = {4, 4, 4, 4, 4, 4, 4, 4};
    // The first raw write after reopening replaces the old bytes of the strip, and the second adds
    // to it. The strip ends with 4 + 8 = 12 bytes, and none of the old 1s remain.
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, c, 4), 4);
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, d, 8), 8);
    EXPECT_GT(tif->tif_dir.td_stripoffset[0], first);
    reopen("r");
    ASSERT_EQ(TIFFNumberOfStrips(tif), 2u);
    Bytes raw(12);
    ASSERT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), 12), 12);
    EXPECT_EQ(raw, (Bytes{3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4}));
    // raw is used again and keeps 12 bytes, of which this call fills 4, so only those are compared
    // below.
    ASSERT_EQ(TIFFReadRawStrip(tif, 1, raw.data(), 4), 4);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 4), (Bytes{2, 2, 2, 2}));
}

// Strips written out of order, or moved to the end when written again,
// leave the offsets out of order: a later rewrite must still find every
// strip stored after it, whatever order the strips were first stored in.
TEST_F(WriteDataTest, RewriteAfterStripsLeftOffsetOrderKeepsTheOthers) {
    // Comparing with the next strip number alone is not enough. In the last case strips 0, 3 and 1
    // lie at 8, 12 and 16: eight bytes at 8 end just before strip 1 but cover strip 3. In the
    // first case strip 1 has moved to the end, so ten bytes at 8 would pass it unnoticed and run
    // into strip 2 at 16.
    const struct {
        const char *name;
        std::vector<int> first;  // strips written in this order (4 bytes each)
        bool update;             // then reopened for update
        std::vector<int> again;  // strips written again with `size` bytes each
        size_t size;
    } cases[] = {
        {"a middle strip moved, then the one before it grown", {0, 1, 2, 3}, true, {1, 0}, 10},
        {"written with a gap, the first grown", {0, 3, 1, 2}, false, {0}, 10},
        {"the first written before the two after its neighbour", {0, 2, 3, 1}, false, {0}, 10},
        {"the last written second, the first grown over it", {0, 3, 1}, false, {0}, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        grey(4, 4);
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1));
        for (int st : c.first) {
            // The high digit tells the first write (1) from the rewrite (2) and the low digit
            // gives the strip, so a wrong byte shows which write put it there.
            Bytes v(4, uint8_t(0x10 + st));
            ASSERT_EQ(TIFFWriteRawStrip(tif, tstrip_t(st), v.data(), 4), 4);
        }
        if (c.update)
            reopen("r+");
        for (int st : c.again) {
            Bytes v(c.size, uint8_t(0x20 + st));
            // A whole-strip write takes all the bytes given, even more than the 4 that a row of
            // this image needs, which lets the strip outgrow its place.
            ASSERT_EQ(TIFFWriteEncodedStrip(tif, tstrip_t(st), v.data(), tsize_t(c.size)), tsize_t(c.size));
        }
        // The bytes at each strip's final offset (the reader would cut the
        // longer strips of this uncompressed image to 4 bytes).
        std::vector<uint32_t> offsets(tif->tif_dir.td_stripoffset, tif->tif_dir.td_stripoffset + 4);
        // The offsets were copied because the arrays go away with the handle. The close also
        // completes the file, so the bytes compared below are final.
        reopen("r");
        for (int st = 0; st < 4; st++) {
            const bool again = std::find(c.again.begin(), c.again.end(), st) != c.again.end();
            if (!again && std::find(c.first.begin(), c.first.end(), st) == c.first.end())
                continue; // never written
            const Bytes want(again ? c.size : 4, uint8_t((again ? 0x20 : 0x10) + st));
            ASSERT_EQ(tif->tif_dir.td_stripoffset[st], offsets[st]);
            // Checked before the bytes are compared, as the iterators below would otherwise run
            // past the end of the stream.
            ASSERT_LE(offsets[st] + want.size(), s.data.size());
            EXPECT_EQ(Bytes(s.data.begin() + offsets[st], s.data.begin() + offsets[st] + want.size()), want)
                << "strip " << st;
        }
    }
}

// A codec that cannot be set up for the image fails every write of the
// strip, each time with its report, and no row reaches its encoder:
// neither after a failed row, nor after a failed whole-strip write, nor
// after the strip was written raw.
TEST_F(WriteDataTest, RowsOfAStripWhoseCodecCannotBeSetUpFailEachTime) {
    const char *const kReport = "Horizontal differencing \"Predictor\" not supported with 1-bit samples";
    for (int first = 0; first < 3; first++) {
        SCOPED_TRACE(first);
        restart();
        grey(8, 4, 1);
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW));
        // Setting the tag succeeds although the samples have 1 bit. The combination is refused
        // only when a write first needs the encoder.
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_PREDICTOR, 2));
        uint8_t row[4] = {0x5a, 0x5a, 0x5a, 0x5a};
        if (first == 2) {
            // Raw data bypasses the codec, so this write succeeds. It must not leave the strip
            // looking ready for encoding, or the row below would reach an encoder that was never
            // set up.
            EXPECT_EQ(TIFFWriteRawStrip(tif, 0, row, 4), 4);
            EXPECT_TRUE(diag.errors.empty()) << diag.listing();
        } else {
            EXPECT_EQ(first == 0 ? TIFFWriteScanline(tif, row, 0, 0) : TIFFWriteEncodedStrip(tif, 0, row, 4), -1);
            EXPECT_EQ(diag.onlyError(), kReport) << diag.listing();
            diag.clear();
        }
        EXPECT_EQ(TIFFWriteScanline(tif, row, 0, 0), -1);
        EXPECT_EQ(diag.onlyError(), kReport);
        diag.clear();
    }
}

TEST_F(WriteDataTest, DefaultWriteBufferSizes) {
    grey(10, 10);
    uint8_t strip[100] = {};
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, strip, 100), 100);
    // The strip needs only 100 bytes, but the buffer does not go below 8192.
    EXPECT_EQ(tif->tif_rawdatasize, 8192);
    TIFFClose(tif);
    MemStream t;
    tif = t.open("w");
    grey(256, 256);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILEWIDTH, 256));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILELENGTH, 256));
    Bytes tile(65536, 1);
    // The tile of 256 x 256 = 65536 bytes is above that minimum, so the buffer takes the size of
    // the tile.
    ASSERT_EQ(TIFFWriteEncodedTile(tif, 0, tile.data(), -1), 65536);
    EXPECT_EQ(tif->tif_rawdatasize, 65536);
    // The stream t is local and gone before TearDown runs, so the handle is closed here and set to
    // null.
    TIFFClose(tif);
    tif = nullptr;
}

TEST_F(WriteDataTest, CallerSuppliedBuffer) {
    grey(4, 4);
    uint8_t own[3];
    ASSERT_EQ(TIFFWriteBufferSetup(tif, own, 3), 1);
    // The clear flag records that the library does not own the buffer and must not free it.
    EXPECT_EQ(tif->tif_flags & TIFF_MYBUFFER, 0u);
    uint8_t strip[16] = {9};
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, strip, 16), 16) << "the None codec flushes a full buffer";
    // Sixteen bytes pass through a 3-byte buffer in several flushes, five full ones and a last
    // byte, and the count has to add up over all of them.
    EXPECT_EQ(tif->tif_dir.td_stripbytecount[0], 16u);
}

TEST_F(WriteDataTest, FlushBeforeAnyDataReturnsZero) {
    EXPECT_EQ(TIFFFlush(tif), 0);
    grey(2, 1);
    // The tags are now set, yet the result is still 0: what counts is whether data was written. No
    // error is reported either, as the last check shows.
    EXPECT_EQ(TIFFFlush(tif), 0);
    uint8_t row[2] = {5, 6};
    ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
    EXPECT_EQ(TIFFFlush(tif), 1);
    // Bytes 4 to 7 of the header hold the offset of the first directory, so a nonzero value shows
    // that the flush wrote the directory as well as the data.
    EXPECT_EQ(Get32(s.data, 4, false) != 0, true);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(WriteDataTest, CodecWithoutEncoderReportsAndReturnsZero) {
    grey(2, 1);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_THUNDERSCAN));
    uint8_t row[2] = {};
    // The result is 0 and not -1: the write check passed and the encoder failed.
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, row, 2), 0);
    EXPECT_EQ(diag.onlyError(), "ThunderScan strip encoding is not implemented");
}

TEST_F(WriteDataTest, BigEndianSixteenBitSamplesAreSwappedInTheCallersBuffer) {
    TIFFClose(tif);
    tif = s.open("wb");
    grey(2, 1, 16);
    uint16_t row[2] = {0x0102, 0x0304};
    ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
    // The bytes are swapped in place before encoding, so a caller that needs its samples
    // afterwards must keep a copy. The check expects a little-endian host, where a big-endian file
    // needs the swap.
    EXPECT_EQ(row[0], 0x0201);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    reopen("r");
    uint16_t back[2];
    ASSERT_EQ(TIFFReadScanline(tif, back, 0, 0), 1);
    EXPECT_EQ(back[0], 0x0102);
    EXPECT_EQ(back[1], 0x0304);
}

// What the write procedure is handed for uncompressed data, and what is
// left in the caller's buffer: a strip or tile of at least the write
// buffer's size goes to the write procedure as the caller's own bytes;
// smaller ones, and bits reversed for the fill order, through the raw
// buffer.  The caller's data changes only by the byte swap of a file of
// the other byte order.
std::vector<const void *> handedToWrite;
tsize_t recordingWrite(thandle_t h, tdata_t buf, tsize_t size) {
    handedToWrite.push_back(buf);
    return MemStream::writeProc(h, buf, size);
}

TEST_F(WriteDataTest, UncompressedDataReachesTheWriteProcedureUncopied) {
    struct Case {
        const char *name, *mode;
        uint16_t bps, fillorder;
        bool tiled;
        uint32_t side;     // image width and length (and tile size)
        bool handedAsIs;   // the write procedure gets the caller's bytes
        bool swapped;      // the caller's buffer holds swapped samples after
    };
    const Case cases[] = {
        {"large strip", "w", 8, FILLORDER_MSB2LSB, false, 128, true, false},
        {"small strip", "w", 8, FILLORDER_MSB2LSB, false, 16, false, false},
        {"large tile", "w", 8, FILLORDER_MSB2LSB, true, 128, true, false},
        {"small tile", "w", 8, FILLORDER_MSB2LSB, true, 16, false, false},
        {"other byte order", "wb", 16, FILLORDER_MSB2LSB, false, 128, true, true},
        {"other byte order, tile", "wb", 16, FILLORDER_MSB2LSB, true, 128, true, true},
        {"bits reversed", "w", 8, FILLORDER_LSB2MSB, false, 128, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        TIFFClose(tif);
        tif = s.open(c.mode);
        ASSERT_NE(tif, nullptr);
        grey(c.side, c.side, c.bps);
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_FILLORDER, c.fillorder));
        if (c.tiled) {
            ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILEWIDTH, c.side));
            ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILELENGTH, c.side));
        } else {
            ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.side));
        }
        const size_t bytes = size_t(c.side) * c.side * c.bps / 8;
        Bytes image(bytes);
        for (size_t i = 0; i < bytes; i++)
            image[i] = uint8_t(i * 37 + i / 251);
        Bytes data = image;
        tif->tif_writeproc = recordingWrite;
        handedToWrite.clear();
        const tsize_t n = tsize_t(bytes);
        ASSERT_EQ(c.tiled ? TIFFWriteEncodedTile(tif, 0, data.data(), n) : TIFFWriteEncodedStrip(tif, 0, data.data(), n),
                  n);
        ASSERT_EQ(handedToWrite.size(), 1u);
        EXPECT_EQ(handedToWrite[0] == data.data(), c.handedAsIs);
        Bytes expect = image;
        if (c.swapped)
            for (size_t i = 0; i + 1 < bytes; i += 2)
                std::swap(expect[i], expect[i + 1]);
        EXPECT_EQ(data, expect) << "the caller's buffer";
        const uint32_t at = tif->tif_dir.td_stripoffset[0];
        Bytes stored(s.data.begin() + at, s.data.begin() + at + bytes);
        if (c.fillorder == FILLORDER_LSB2MSB)
            TIFFReverseBits(stored.data(), uint32_t(bytes));
        EXPECT_EQ(stored, expect) << "the file's bytes";
    }
    EXPECT_TRUE(diag.errors.empty());
}

// A write procedure that fails on a large strip leaves the handle as it
// did when the strip was copied first: the same report, the same result,
// and the bytes held for the flush at the end, which fails again.
TEST_F(WriteDataTest, FailedWriteOfALargeStrip) {
    grey(128, 128);
    Bytes data(128 * 128, 7);
    tif->tif_writeproc = [](thandle_t, tdata_t, tsize_t) -> tsize_t { return 0; };
    ASSERT_EQ(TIFFWriteBufferSetup(tif, nullptr, -1), 1);
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, data.data(), tsize_t(data.size())), 0);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Write error at scanline 0");
    EXPECT_EQ(tif->tif_rawcc, tsize_t(data.size()));
    EXPECT_EQ(tif->tif_dir.td_stripbytecount[0], 0u);
    diag.clear();
    EXPECT_EQ(TIFFFlushData(tif), 0);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Write error at scanline 0");
    diag.clear();
    tif->tif_writeproc = MemStream::writeProc;
}

// Every codec that encodes, through every write call, read back.
TEST_F(WriteDataTest, EncodingCodecsRoundTrip) {
    for (uint16_t scheme : {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW}) {
        // Call 0 writes row by row, call 1 whole strips, and call 2 whole strips followed by a
        // rewrite of each.
        for (int call = 0; call < 3; call++) {
            SCOPED_TRACE(testing::Message() << "scheme " << scheme << " call " << call);
            MemStream m;
            TIFF *w = m.open("w");
            ASSERT_TRUE(TIFFSetField(w, TIFFTAG_IMAGEWIDTH, 33));
            ASSERT_TRUE(TIFFSetField(w, TIFFTAG_IMAGELENGTH, 20));
            ASSERT_TRUE(TIFFSetField(w, TIFFTAG_BITSPERSAMPLE, 8));
            ASSERT_TRUE(TIFFSetField(w, TIFFTAG_COMPRESSION, scheme));
            // 20 rows at 7 per strip give strips of 7, 7 and 6 rows, that is 231, 231 and 198
            // bytes.
            ASSERT_TRUE(TIFFSetField(w, TIFFTAG_ROWSPERSTRIP, 7));
            Bytes img(33 * 20);
            // Each byte is 1 or 2 above the one before it, modulo 256, so no two neighbours are
            // equal and PackBits finds no runs to shorten.
            for (size_t i = 0; i < img.size(); i++)
                img[i] = uint8_t(i * 7 / 5);
            // Writes may change the buffer of the caller, so they get a copy and img stays as the
            // reference.
            Bytes copy = img;
            if (call == 0) {
                for (uint32_t r = 0; r < 20; r++)
                    ASSERT_EQ(TIFFWriteScanline(w, copy.data() + 33 * r, r, 0), 1);
            } else {
                for (tstrip_t st = 0; st < 3; st++) {
                    tsize_t n = tsize_t(33 * (st < 2 ? 7 : 6));
                    ASSERT_EQ(TIFFWriteEncodedStrip(w, st, copy.data() + 33 * 7 * st, n), n);
                }
                if (call == 2) { // the same strips again, in place or moved
                    // The test comes before the decrement, so the body sees 2, 1 and 0 and the
                    // unsigned counter still ends the loop. In this order, each strip but the last
                    // is rewritten while another is stored behind it.
                    for (tstrip_t st = 3; st-- > 0;) {
                        tsize_t n = tsize_t(33 * (st < 2 ? 7 : 6));
                        ASSERT_EQ(TIFFWriteEncodedStrip(w, st, copy.data() + 33 * 7 * st, n), n);
                    }
                }
            }
            TIFFClose(w);
            TIFF *r = m.open("r");
            ASSERT_NE(r, nullptr);
            Bytes back(img.size());
            for (tstrip_t st = 0; st < 3; st++)
                ASSERT_GT(TIFFReadEncodedStrip(r, st, back.data() + 33 * 7 * st, -1), 0)
                    << (diag.errors.empty() ? "" : diag.errors[0].text);
            EXPECT_EQ(back, img);
            TIFFClose(r);
        }
    }
    EXPECT_TRUE(diag.errors.empty());
}

} // namespace
