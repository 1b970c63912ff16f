// Reading image data through the read procedure and through the mapped
// view: raw and decoded strips and tiles, scanlines, the raw buffer,
// fill-order reversal and post-decode swaps.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "data/data_handle.h"
#include "core/swab.h"
#include "data/read.h"

namespace {

// Every test runs on both read paths.
class ReadTest : public DataTest, public ::testing::WithParamInterface<bool> {
  protected:
    bool mapped() const { return GetParam(); }
    void store(const std::vector<Bytes> &chunks) {
        DataTest::store(chunks);
        if (mapped())
            map();
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, ReadTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Mapped" : "File"; });

TEST_P(ReadTest, RawStripAmountIsTheByteCountOrLess) {
    stripImage(10, 10, 10);
    Bytes strip = Pattern(100);
    store({strip});
    const struct {
        tsize_t size, expected;
    } cases[] = {{10, 10}, {-1, 100}, {1000, 100}, {100, 100}, {0, 0}};
    for (const auto &c : cases) {
        Bytes buf(1000, 0xee);
        EXPECT_EQ(TIFFReadRawStrip(tif, 0, buf.data(), c.size), c.expected) << c.size;
        EXPECT_TRUE(std::equal(strip.begin(), strip.begin() + c.expected, buf.begin())) << c.size;
        EXPECT_EQ(buf[size_t(c.expected)], 0xee) << c.size;
    }
    EXPECT_TRUE(diag.errors.empty());
}

// A byte count beyond what the codec can consume for the strip's decoded
// size is neither read nor given a buffer; the decoded bytes are the same.
TEST_P(ReadTest, BytesDecodingCannotUseAreNotRead) {
    struct Case {
        const char *name;
        int (*init)(TIFF *, int);
        Bytes data;     // what the strip starts with; the rest is padding
        uint64_t usable; // raw bytes the codec may consume for 10 bytes
    } cases[] = {
        {"None", TIFFInitDumpMode, Pattern(10), 10},
        {"PackBits", TIFFInitPackBits, [] {
             Bytes b = Pattern(10);
             b.insert(b.begin(), 9); // one literal of 10 bytes
             return b;
         }(), 2 * 10 + 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stripImage(10, 1, 1);
        ASSERT_EQ(c.init(tif, 0), 1);
        Bytes strip = c.data;
        strip.resize(300000, 0xee);
        store({strip});
        Bytes out(10);
        ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), 10);
        EXPECT_EQ(out, Pattern(10));
        EXPECT_EQ(uint64_t(tif->tif_rawcc) + uint64_t(tif->tif_rawcp - tif->tif_rawdata), c.usable);
        if (!mapped()) {
            EXPECT_EQ(tif->tif_rawdatasize, 1024);
        }
        EXPECT_TRUE(diag.errors.empty());
        (*tif->tif_cleanup)(tif);
    }
}

// A codec without a bound gets all of a large strip, which arrives in
// pieces that grow the buffer without losing a byte.
TEST_P(ReadTest, StripOfACodecWithoutABoundArrivesWhole) {
    stripImage(300000, 1, 1);
    tif->tif_rawbound = [](TIFF *, uint64_t) { return kNoRawBound; };
    Bytes strip = Pattern(300000, 7);
    store({strip});
    Bytes out(300000);
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), 300000);
    EXPECT_EQ(out, strip);
    if (!mapped()) {
        EXPECT_EQ(tif->tif_rawdatasize, 300032); // the last piece, rounded to 1 KiB
    }
    EXPECT_TRUE(diag.errors.empty());
}

TEST_P(ReadTest, LastStripOfEachPlaneHoldsTheRemainingRows) {
    // 100 rows at 16 rows a strip: 6 strips of 16 rows and one of 4, per plane.
    stripImage(4, 100, 16, 2, PLANARCONFIG_SEPARATE);
    std::vector<Bytes> chunks;
    for (int s = 0; s < 14; s++)
        chunks.push_back(Pattern(s % 7 == 6 ? 16 : 64, uint8_t(s)));
    store(chunks);
    for (uint32 s = 0; s < 14; s++) {
        Bytes buf(64, 0);
        tsize_t n = TIFFReadEncodedStrip(tif, s, buf.data(), -1);
        ASSERT_EQ(n, s % 7 == 6 ? TIFFVStripSize(tif, 4) : 64) << s;
        EXPECT_TRUE(std::equal(chunks[s].begin(), chunks[s].end(), buf.begin())) << s;
    }
    // A smaller size is honoured; a larger one is cut to the strip.
    Bytes buf(64, 0);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 2, buf.data(), 10), 10);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 6, buf.data(), 64), 16);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_P(ReadTest, ZeroByteCount) {
    stripImage(4, 4, 2);
    store({Pattern(8), {}});
    Bytes buf(8);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 1, buf.data(), -1), -1);
    EXPECT_EQ(diag.onlyError(), "0: Invalid strip byte count, strip 1");
    diag.clear();
    EXPECT_EQ(TIFFReadRawStrip(tif, 1, buf.data(), -1), -1);
    EXPECT_EQ(diag.onlyError(), "0: Invalid strip byte count, strip 1");
    EXPECT_EQ(diag.errors[0].module, "mem.tif");

    diag.clear();
    tileImage(32, 16, 16, 16);
    store({Pattern(256), {}});
    if (mapped())
        map();
    EXPECT_EQ(TIFFReadRawTile(tif, 1, buf.data(), -1), 0);
    EXPECT_TRUE(diag.errors.empty());
    Bytes tile(256);
    EXPECT_EQ(TIFFReadEncodedTile(tif, 1, tile.data(), -1), -1);
    EXPECT_EQ(diag.onlyError(), "0: Invalid tile byte count, tile 1");
}

// Offsets and byte counts that point outside the file, including sums that
// wrap past 2^32 and counts far larger than the file.
TEST_P(ReadTest, ChunksOutsideTheFile) {
    const struct {
        uint32 offset, count;
        const char *fill;    // TIFFReadEncodedStrip's report, mapped
        const char *rawMap;  // TIFFReadRawStrip's, mapped
        const char *rawFile; // both reports through the read procedure
    } cases[] = {
        {100, 100, "mem.tif: Read error on strip 0; got 10 bytes, expected 100",
         "mem.tif: Read error at scanline 0, strip 0; got 10 bytes, expected 100",
         "mem.tif: Read error at scanline 0; got 10 bytes, expected 100"},
        {0xffffff00u, 0x200, "mem.tif: Read error on strip 0; got 0 bytes, expected 512",
         "mem.tif: Read error at scanline 0, strip 0; got 0 bytes, expected 512",
         "mem.tif: Read error at scanline 0; got 0 bytes, expected 512"},
        {8, 0x7ffffff0u, "mem.tif: Read error on strip 0; got 102 bytes, expected 2147483632",
         "mem.tif: Read error at scanline 0, strip 0; got 102 bytes, expected 2147483632",
         "mem.tif: Read error at scanline 0; got 102 bytes, expected 2147483632"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offset);
        stripImage(100, 1, 1);
        stream.data = Pattern(110);
        layout({c.offset}, {c.count});
        if (mapped())
            map();
        Bytes buf(256);
        diag.clear();
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), -1);
        EXPECT_EQ(diag.onlyError(), mapped() ? c.fill : c.rawFile);
        EXPECT_EQ(diag.errors.back().module, "TIFFFillStrip");
        // No buffer was grown for bytes the file does not hold.
        EXPECT_LE(tif->tif_rawdatasize, 0);
        EXPECT_EQ(tif->tif_curstrip, 0xffffffffu);
        diag.clear();
        EXPECT_EQ(TIFFReadRawStrip(tif, 0, buf.data(), -1), -1);
        EXPECT_EQ(diag.onlyError(), mapped() ? c.rawMap : c.rawFile);
        EXPECT_EQ(diag.errors.back().module, "TIFFReadRawStrip");
    }
}

// A tile outside the mapping fails without a report; through the read
// procedure the short read is reported.
TEST_P(ReadTest, TilesOutsideTheFile) {
    tileImage(16, 16, 16, 16);
    stream.data = Pattern(110);
    layout({100}, {256});
    if (mapped())
        map();
    Bytes buf(256);
    EXPECT_EQ(TIFFReadEncodedTile(tif, 0, buf.data(), -1), -1);
    if (mapped()) {
        EXPECT_TRUE(diag.errors.empty());
    } else {
        EXPECT_EQ(diag.onlyError(), "mem.tif: Read error at row 0, col 0; got 10 bytes, expected 256");
        EXPECT_EQ(diag.errors.back().module, "TIFFFillTile");
    }
    EXPECT_EQ(tif->tif_curtile, 0xffffffffu);
    EXPECT_LE(tif->tif_rawdatasize, 0);
    diag.clear();
    tif->tif_row = 3, tif->tif_col = 5;
    EXPECT_EQ(TIFFReadRawTile(tif, 0, buf.data(), -1), -1);
    EXPECT_EQ(diag.onlyError(), mapped() ? "mem.tif: Read error at row 3, col 5, tile 0; got 10 bytes, expected 256"
                                         : "mem.tif: Read error at row 3, col 5; got 10 bytes, expected 256");
    EXPECT_EQ(diag.errors.back().module, "TIFFReadRawTile");
}

// A chunk that must be bit-reversed is read into a buffer even when the
// file is mapped; one outside the mapping gets the mapped short-read report
// and no buffer.
TEST_F(DataTest, MappedChunkOutsideTheFileNeedingReversal) {
    stripImage(100, 1, 1);
    stream.data = Pattern(110);
    layout({100}, {100});
    map();
    tif->tif_dir.td_fillorder = FILLORDER_LSB2MSB;
    Bytes buf(100);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Read error at scanline 0, strip 0; got 10 bytes, expected 100");
    EXPECT_EQ(diag.errors.back().module, "TIFFFillStrip");
    EXPECT_LE(tif->tif_rawdatasize, 0);

    diag.clear();
    tileImage(16, 16, 16, 16);
    layout({100}, {256});
    tif->tif_row = 3, tif->tif_col = 5;
    EXPECT_EQ(TIFFReadEncodedTile(tif, 0, buf.data(), -1), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Read error at row 3, col 5, tile 0; got 10 bytes, expected 256");
    EXPECT_EQ(diag.errors.back().module, "TIFFFillTile");
}

// A failed in-place load leaves no buffer; a later strip that must be read
// into one (here: after the fill order changed) gets one of the library's.
TEST_F(DataTest, MappedLoadFailureLeavesNoCallerBuffer) {
    stripImage(2, 2, 1);
    store({{0x01, 0x0f}, {0x03, 0x07}});
    tif->tif_dir.td_stripoffset[0] = 1000;
    map();
    Bytes out(2);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Read error on strip 0; got 0 bytes, expected 2");
    diag.clear();
    tif->tif_dir.td_fillorder = FILLORDER_LSB2MSB;
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 1, out.data(), -1), 2);
    EXPECT_EQ(out, (Bytes{0xc0, 0xe0}));
    EXPECT_TRUE(tif->tif_flags & TIFF_MYBUFFER);
    EXPECT_TRUE(diag.errors.empty());
}

// A raw tile byte count of 2^31 or more cannot be returned as a size.
TEST_P(ReadTest, RawTileByteCountBeyondASize) {
    tileImage(16, 16, 16, 16);
    store({Pattern(256)});
    tif->tif_dir.td_stripbytecount[0] = 0x80000000u;
    Bytes buf(256);
    EXPECT_EQ(TIFFReadRawTile(tif, 0, buf.data(), -1), -1);
    EXPECT_EQ(diag.onlyError(), "2147483648: Invalid tile byte count, tile 0");
    EXPECT_EQ(diag.errors.back().module, "mem.tif");
    // A caller's size below it is honoured.
    diag.clear();
    EXPECT_EQ(TIFFReadRawTile(tif, 0, buf.data(), 16), 16);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_P(ReadTest, TilePositionBookkeeping) {
    // 3 tiles across, 2 down; tile 4 starts at column 16, row 16.
    tileImage(40, 20, 16, 16);
    std::vector<Bytes> chunks;
    for (int t = 0; t < 6; t++)
        chunks.push_back(Pattern(256, uint8_t(t * 10)));
    store(chunks);
    Bytes buf(256);
    ASSERT_EQ(TIFFReadTile(tif, buf.data(), 20, 17, 0, 0), 256);
    EXPECT_EQ(buf, chunks[4]);
    EXPECT_EQ(TIFFCurrentTile(tif), 4u);
    EXPECT_EQ(tif->tif_col, 16u);
    EXPECT_EQ(tif->tif_row, 16u);
    ASSERT_EQ(TIFFReadEncodedTile(tif, 2, buf.data(), 10), 10);
    EXPECT_EQ(tif->tif_col, 32u);
    EXPECT_EQ(tif->tif_row, 0u);
    EXPECT_TRUE(diag.errors.empty());

    EXPECT_EQ(TIFFReadTile(tif, buf.data(), 40, 0, 0, 0), -1);
    EXPECT_EQ(diag.onlyError(), "40: Col out of range, max 39");
}

TEST_P(ReadTest, TilePositionOfLargeTiles) {
    // 512 x 512 tiles on 1200 x 1000: tile 4 is the second of the second row.
    tileImage(1200, 1000, 512, 512);
    std::vector<Bytes> chunks(6, Pattern(16));
    store(chunks);
    Bytes buf(16);
    ASSERT_EQ(TIFFReadEncodedTile(tif, 4, buf.data(), 16), 16);
    EXPECT_EQ(tif->tif_col, 512u);
    EXPECT_EQ(tif->tif_row, 512u);
}

TEST_P(ReadTest, BigEndianSamplesComeBackInMachineOrder) {
    stripImage(4, 1, 1, 1, PLANARCONFIG_CONTIG, 16);
    Bytes strip = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    store({strip});
    tif->tif_postdecode = _TIFFSwap16BitData;
    Bytes buf(8);
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), 8);
    EXPECT_EQ(buf, (Bytes{0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07}));
    ASSERT_EQ(TIFFReadScanline(tif, buf.data(), 0, 0), 1);
    EXPECT_EQ(buf, (Bytes{0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07}));
    // Raw data is as stored, and so is the file.
    ASSERT_EQ(TIFFReadRawStrip(tif, 0, buf.data(), -1), 8);
    EXPECT_EQ(buf, strip);
    EXPECT_TRUE(std::equal(strip.begin(), strip.end(), stream.data.begin() + 8));
}

TEST_P(ReadTest, FillOrderReversal) {
    stripImage(2, 1, 1);
    Bytes strip = {0x01, 0x0f};
    const struct {
        uint16 fillorder;
        bool noBitRev;
        Bytes expected;
    } cases[] = {
        {FILLORDER_LSB2MSB, false, {0x80, 0xf0}},
        {FILLORDER_LSB2MSB, true, {0x01, 0x0f}},
        {FILLORDER_MSB2LSB, false, {0x01, 0x0f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fillorder * 10 + c.noBitRev);
        store({strip});
        tif->tif_dir.td_fillorder = c.fillorder;
        tif->tif_flags = (tif->tif_flags & ~TIFF_NOBITREV) | (c.noBitRev ? TIFF_NOBITREV : 0);
        Bytes buf(2);
        ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), 2);
        EXPECT_EQ(buf, c.expected);
        ASSERT_EQ(TIFFReadRawStrip(tif, 0, buf.data(), -1), 2);
        EXPECT_EQ(buf, strip);
        // Reversal never happens in the file's own bytes (or its mapping).
        EXPECT_EQ(stream.data[8], 0x01);
    }
}

TEST_P(ReadTest, ReadChecks) {
    stripImage(4, 20, 8);
    store({Pattern(32), Pattern(32), Pattern(16)});
    Bytes buf(64);
    const struct {
        std::function<tsize_t()> call;
        const char *error;
    } stripped[] = {
        {[&] { return TIFFReadEncodedTile(tif, 0, buf.data(), -1); }, "Can not read tiles from a stripped image"},
        {[&] { return TIFFReadRawTile(tif, 0, buf.data(), -1); }, "Can not read tiles from a stripped image"},
        {[&] { return TIFFReadTile(tif, buf.data(), 0, 0, 0, 0); }, "Can not read tiles from a stripped image"},
        {[&] { return TIFFReadEncodedStrip(tif, 3, buf.data(), -1); }, "3: Strip out of range, max 3"},
        {[&] { return TIFFReadRawStrip(tif, 5, buf.data(), -1); }, "5: Strip out of range, max 3"},
        {[&] { return TIFFReadScanline(tif, buf.data(), 20, 0); }, "20: Row out of range, max 20"},
    };
    for (const auto &c : stripped) {
        SCOPED_TRACE(c.error);
        diag.clear();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(diag.onlyError(), c.error);
        EXPECT_EQ(diag.errors.back().module, "mem.tif");
    }

    stripImage(4, 20, 20, 2, PLANARCONFIG_SEPARATE);
    diag.clear();
    EXPECT_EQ(TIFFReadScanline(tif, buf.data(), 0, 2), -1);
    EXPECT_EQ(diag.onlyError(), "2: Sample out of range, max 2");

    tileImage(32, 16, 16, 16);
    store({Pattern(256), Pattern(256)});
    if (mapped())
        map();
    const struct {
        std::function<tsize_t()> call;
        const char *error;
    } tiled[] = {
        {[&] { return tsize_t(TIFFReadScanline(tif, buf.data(), 0, 0)); }, "Can not read scanlines from a tiled image"},
        {[&] { return TIFFReadEncodedStrip(tif, 0, buf.data(), -1); }, "Can not read scanlines from a tiled image"},
        {[&] { return TIFFReadRawStrip(tif, 0, buf.data(), -1); }, "Can not read scanlines from a tiled image"},
        {[&] { return TIFFReadEncodedTile(tif, 2, buf.data(), 16); }, "2: Tile out of range, max 2"},
        {[&] { return TIFFReadRawTile(tif, 7, buf.data(), 16); }, "7: Tile out of range, max 2"},
    };
    for (const auto &c : tiled) {
        SCOPED_TRACE(c.error);
        diag.clear();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(diag.onlyError(), c.error);
        EXPECT_EQ(diag.errors.back().module, "mem.tif");
    }
}

TEST_P(ReadTest, SchemeWithoutDecoderFails) {
    tileImage(16, 16, 16, 16);
    store({Pattern(256)});
    _TIFFSetDefaultCompressionState(tif);
    Bytes buf(256);
    EXPECT_EQ(TIFFReadEncodedTile(tif, 0, buf.data(), -1), -1);
    EXPECT_EQ(TIFFReadTile(tif, buf.data(), 0, 0, 0, 0), -1);
    EXPECT_EQ(diag.errors.size(), 2u);
}

// A scheme known by name but not configured fails before a byte of the
// chunk is read, or the raw buffer pointed into the mapped view.
TEST_P(ReadTest, NotConfiguredSchemeFailsBeforeTheChunkIsRead) {
    for (bool tiles : {false, true}) {
        SCOPED_TRACE(tiles ? "tiles" : "strips");
        diag.clear();
        if (tiles)
            tileImage(16, 16, 16, 16);
        else
            stripImage(16, 16, 16);
        store({Pattern(256)});
        tif->tif_dir.td_compression = COMPRESSION_JPEG;
        ASSERT_EQ(TIFFSetCompressionScheme(tif, COMPRESSION_JPEG), 1);
        tif->tif_flags &= ~TIFF_CODERSETUP;
        Bytes buf(256);
        Bytes line(16);
        EXPECT_EQ(tiles ? TIFFReadEncodedTile(tif, 0, buf.data(), -1) : TIFFReadEncodedStrip(tif, 0, buf.data(), -1),
                  -1);
        if (!tiles) {
            EXPECT_EQ(TIFFReadScanline(tif, line.data(), 0, 0), -1);
        }
        ASSERT_EQ(diag.errors.size(), tiles ? 1u : 2u);
        EXPECT_EQ(diag.errors[0].text, "JPEG compression support is not configured");
        EXPECT_EQ(tif->tif_rawdata, nullptr);
        EXPECT_EQ(tif->tif_rawcc, 0);
        (*tif->tif_cleanup)(tif);
    }
}

// --- Scanlines -----------------------------------------------------------

// A codec that decodes rows sequentially and cannot skip: it counts the
// times a strip's decoding is started.
int g_predecodes = 0;
int SequentialDecode(TIFF *tif, tidata_t buf, tsize_t cc, tsample_t) {
    if (tif->tif_rawcc < cc)
        return 0;
    memcpy(buf, tif->tif_rawcp, size_t(cc));
    tif->tif_rawcp += cc;
    tif->tif_rawcc -= cc;
    return 1;
}
int CountingPreDecode(TIFF *, tsample_t) {
    ++g_predecodes;
    return 1;
}

class ScanlineTest : public ReadTest {
  protected:
    void SetUp() override {
        ReadTest::SetUp();
        // 4 bytes a row, 16 rows a strip, 40 rows.
        stripImage(4, 40, 16);
        store({Pattern(64, 0), Pattern(64, 100), Pattern(32, 200)});
        g_predecodes = 0;
    }
    void sequential() {
        tif->tif_decoderow = SequentialDecode;
        tif->tif_predecode = CountingPreDecode;
        tif->tif_seek = _TIFFNoSeek;
    }
    // Row r as stored.
    Bytes row(uint32 r) const {
        const Bytes &d = stream.data;
        size_t strip = r / 16;
        size_t off = 8 + strip * 64 + (r % 16) * 4;
        return Bytes(d.begin() + long(off), d.begin() + long(off) + 4);
    }
    Bytes read(uint32 r) {
        Bytes buf(4);
        EXPECT_EQ(TIFFReadScanline(tif, buf.data(), r, 0), 1) << r;
        return buf;
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, ScanlineTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Mapped" : "File"; });

TEST_P(ScanlineTest, ReadingBackwardsRestartsTheLoadedStrip) {
    sequential();
    for (uint32 r : {0u, 1u, 2u})
        EXPECT_EQ(read(r), row(r));
    int reads = stream.reads;
    EXPECT_EQ(read(0), row(0));
    // Decoding started again from the raw bytes in memory, without reading.
    EXPECT_EQ(g_predecodes, 2);
    EXPECT_EQ(stream.reads, reads);
    EXPECT_EQ(TIFFCurrentRow(tif), 1u);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_P(ScanlineTest, SkippingNeedsRandomAccess) {
    sequential();
    for (uint32 r : {0u, 1u, 2u})
        read(r);
    Bytes buf(4);
    EXPECT_EQ(TIFFReadScanline(tif, buf.data(), 1, 0), -1);
    EXPECT_EQ(diag.onlyError(), "Compression algorithm does not support random access");
}

TEST_P(ScanlineTest, NoneSkipsForwardAndBack) {
    for (uint32 r : {0u, 1u, 2u, 1u, 15u, 20u, 3u, 39u, 17u})
        EXPECT_EQ(read(r), row(r)) << r;
    EXPECT_EQ(TIFFCurrentStrip(tif), 1u);
    EXPECT_TRUE(diag.errors.empty());
}

// Replacing the raw buffer drops the loaded strip with it: the next row is
// read from the file again, not from the released memory.
TEST_P(ScanlineTest, BufferSetupForgetsTheLoadedStrip) {
    EXPECT_EQ(read(0), row(0));
    ASSERT_EQ(TIFFReadBufferSetup(tif, nullptr, 4096), 1);
    EXPECT_EQ(tif->tif_rawdatasize, 4096);
    EXPECT_EQ(read(1), row(1));
    EXPECT_TRUE(diag.errors.empty());
}

// --- The raw buffer ------------------------------------------------------

TEST_F(DataTest, CallerBufferTooSmall) {
    stripImage(10, 10, 10);
    store({Pattern(100)});
    Bytes small(50), large(200), out(100);
    ASSERT_EQ(TIFFReadBufferSetup(tif, small.data(), 50), 1);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Data buffer too small to hold strip 0");
    EXPECT_EQ(diag.errors.back().module, "TIFFFillStrip");
    EXPECT_EQ(tif->tif_rawdata, small.data());

    diag.clear();
    ASSERT_EQ(TIFFReadBufferSetup(tif, large.data(), 200), 1);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), 100);
    EXPECT_EQ(out, Pattern(100));
    EXPECT_EQ(tif->tif_rawdata, large.data());
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(DataTest, CallerTileBufferTooSmall) {
    tileImage(16, 16, 16, 16);
    store({Pattern(256)});
    Bytes small(50), out(256);
    ASSERT_EQ(TIFFReadBufferSetup(tif, small.data(), 50), 1);
    EXPECT_EQ(TIFFReadEncodedTile(tif, 0, out.data(), -1), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Data buffer too small to hold tile 0");
    EXPECT_EQ(diag.errors.back().module, "TIFFFillTile");
}

TEST_F(DataTest, OwnBufferGrowsInKilobytesAndNeverShrinks) {
    // Rows as wide as the largest strip: decoding can use all of its bytes.
    stripImage(1500, 3, 1);
    store({Pattern(10), Pattern(1500), Pattern(20)});
    Bytes out(1500);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), 10), 10);
    EXPECT_EQ(tif->tif_rawdatasize, 1024);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 1, out.data(), 10), 10);
    EXPECT_EQ(tif->tif_rawdatasize, 2048);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 2, out.data(), 10), 10);
    EXPECT_EQ(tif->tif_rawdatasize, 2048);
    EXPECT_TRUE(tif->tif_flags & TIFF_MYBUFFER);
}

TEST_F(DataTest, BufferSetupWithoutSizeFails) {
    EXPECT_EQ(TIFFReadBufferSetup(tif, nullptr, -5), 0);
    EXPECT_EQ(diag.onlyError(), "mem.tif: No space for data buffer at scanline 0");
    EXPECT_EQ(diag.errors.back().module, "TIFFReadBufferSetup");
    EXPECT_EQ(tif->tif_rawdatasize, 0);
}

TEST_F(DataTest, MappedStripIsReadInPlace) {
    stripImage(10, 1, 1);
    store({Pattern(10)});
    map();
    Bytes out(10);
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), 10);
    EXPECT_EQ(tif->tif_rawdata, stream.data.data() + 8);
    EXPECT_FALSE(tif->tif_flags & TIFF_MYBUFFER);
    EXPECT_EQ(stream.reads, 0);
}

// A window into the mapping is read-only: when a later strip needs bit
// reversal it is read into a buffer of the library's own instead.
TEST_F(DataTest, MappedWindowIsNeverWrittenTo) {
    stripImage(2, 2, 1);
    store({{0x01, 0x0f}, {0x03, 0x07}});
    map();
    const Bytes file = stream.data;
    Bytes out(2);
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), 2);
    tif->tif_dir.td_fillorder = FILLORDER_LSB2MSB;
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 1, out.data(), -1), 2);
    EXPECT_EQ(out, (Bytes{0xc0, 0xe0}));
    EXPECT_EQ(stream.data, file);
    EXPECT_TRUE(tif->tif_flags & TIFF_MYBUFFER);
}

TEST_F(DataTest, SeekFailures) {
    stripImage(10, 1, 1);
    store({Pattern(10)});
    tif->tif_seekproc = [](thandle_t, toff_t, int) -> toff_t { return 0xffffffffu; };
    Bytes out(10);
    EXPECT_EQ(TIFFReadRawStrip(tif, 0, out.data(), -1), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Seek error at scanline 0, strip 0");
    EXPECT_EQ(diag.errors.back().module, "TIFFReadRawStrip");
    diag.clear();
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Seek error at scanline 0, strip 0");
    EXPECT_EQ(diag.errors.back().module, "TIFFFillStrip");

    tileImage(16, 16, 16, 16);
    store({Pattern(256)});
    diag.clear();
    EXPECT_EQ(TIFFReadRawTile(tif, 0, out.data(), 10), -1);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Seek error at row 0, col 0, tile 0");
    EXPECT_EQ(diag.errors.back().module, "TIFFReadRawTile");
}

// --- Post-decode swaps -----------------------------------------------------

TEST(PostDecodeSwap, SwapsWholeSamplesOfUnalignedBuffers) {
    using Swap = void (*)(TIFF *, unsigned char *, tsize_t);
    const struct {
        Swap swap;
        tsize_t cc;
        Bytes expected; // of bytes 1..9
    } cases[] = {
        {_TIFFSwap16BitData, 9, {2, 1, 4, 3, 6, 5, 8, 7, 9}},
        {_TIFFSwap24BitData, 9, {3, 2, 1, 6, 5, 4, 9, 8, 7}},
        {_TIFFSwap24BitData, 8, {3, 2, 1, 6, 5, 4, 7, 8, 9}},
        {_TIFFSwap32BitData, 9, {4, 3, 2, 1, 8, 7, 6, 5, 9}},
        {_TIFFSwap64BitData, 9, {8, 7, 6, 5, 4, 3, 2, 1, 9}},
        {_TIFFSwap64BitData, 7, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {_TIFFSwap32BitData, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto &c : cases) {
        Bytes buf = {0xaa, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xbb};
        c.swap(nullptr, buf.data() + 1, c.cc);
        EXPECT_EQ(Bytes(buf.begin() + 1, buf.end() - 1), c.expected) << c.cc;
        EXPECT_EQ(buf.front(), 0xaa);
        EXPECT_EQ(buf.back(), 0xbb);
    }
}

} // namespace
