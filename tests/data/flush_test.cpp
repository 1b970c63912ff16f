// Flushing the raw buffer: where a strip's bytes go in the file and how its
// offset and byte count are recorded.
#include <gtest/gtest.h>

#include "data/data_handle.h"
#include "data/write.h"

namespace {

class FlushTest : public DataTest {
  protected:
    void SetUp() override {
        mode = 2;
        DataTest::SetUp();
        raw.assign(256, 0);
        tif->tif_flags &= ~TIFF_MYBUFFER;
        tif->tif_rawdata = raw.data();
        tif->tif_rawdatasize = tsize_t(raw.size());
        tif->tif_rawcp = raw.data();
        tif->tif_row = 3;
        stream.data.assign(8, 0);
        layout({0, 0}, {0, 0});
    }
    // Encoded bytes waiting in the raw buffer, as an encoder leaves them.
    void put(const Bytes &b) {
        std::copy(b.begin(), b.end(), raw.begin());
        tif->tif_rawcc = tsize_t(b.size());
        tif->tif_rawcp = raw.data() + b.size();
    }
    uint32 offset(int i) const { return tif->tif_dir.td_stripoffset[i]; }
    uint32 count(int i) const { return tif->tif_dir.td_stripbytecount[i]; }
    Bytes at(uint32 off, size_t n) const { return Bytes(stream.data.begin() + off, stream.data.begin() + off + n); }

    Bytes raw;
};

TEST_F(FlushTest, StripsGoToTheEndOfTheFileAndGrowByAppending) {
    tif->tif_curstrip = 0;
    put(Pattern(10));
    ASSERT_EQ(TIFFFlushRawData(tif), 1);
    EXPECT_EQ(offset(0), 8u);
    EXPECT_EQ(count(0), 10u);
    EXPECT_EQ(tif->tif_curoff, 18u);
    EXPECT_EQ(tif->tif_rawcc, 0);
    EXPECT_EQ(tif->tif_rawcp, raw.data());

    // The next flush of the same strip continues it.
    put(Pattern(5, 50));
    ASSERT_EQ(TIFFFlushRawData(tif), 1);
    EXPECT_EQ(offset(0), 8u);
    EXPECT_EQ(count(0), 15u);
    EXPECT_EQ(at(18, 5), Pattern(5, 50));

    // A strip without an offset starts at the end of the file.
    stream.data.resize(40);
    tif->tif_curstrip = 1;
    put(Pattern(7, 90));
    ASSERT_EQ(TIFFFlushRawData(tif), 1);
    EXPECT_EQ(offset(1), 40u);
    EXPECT_EQ(count(1), 7u);
    EXPECT_EQ(at(40, 7), Pattern(7, 90));
    EXPECT_EQ(tif->tif_curoff, 47u);

    // Nothing waiting: nothing written.
    int writes = stream.writes;
    EXPECT_EQ(TIFFFlushRawData(tif), 1);
    EXPECT_EQ(stream.writes, writes);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(FlushTest, TiledImagesFlushTheCurrentTile) {
    tif->tif_flags |= TIFF_ISTILED;
    tif->tif_curstrip = 0;
    tif->tif_curtile = 1;
    put(Pattern(4));
    ASSERT_EQ(TIFFFlushRawData(tif), 1);
    EXPECT_EQ(offset(0), 0u);
    EXPECT_EQ(offset(1), 8u);
    EXPECT_EQ(count(1), 4u);
}

TEST_F(FlushTest, BitsReversedForTheOtherFillOrder) {
    tif->tif_curstrip = 0;
    tif->tif_dir.td_fillorder = FILLORDER_LSB2MSB;
    put({0x01, 0x0f});
    ASSERT_EQ(TIFFFlushRawData(tif), 1);
    EXPECT_EQ(at(8, 2), (Bytes{0x80, 0xf0}));
}

// A strip written again stays where it is only when its new bytes fit in
// the bytes it had and cannot run into another strip stored after it.
TEST_F(FlushTest, RewrittenStripPlacement) {
    const struct {
        const char *name;
        bool sorted;
        std::vector<uint32> offsets; // strips 0 and 1, 10 bytes each, file of 28 bytes
        int strip;
        size_t cc;
        uint32 expected;
        uint32 room = 10; // the bytes it had, remembered when its count was reset
        uint32 count = 0; // its byte count (raw data appended is not reset)
    } cases[] = {
        {"fits before the next strip", true, {8, 18}, 0, 10, 8},
        {"runs into the next strip", true, {8, 18}, 0, 11, 28},
        {"last strip", true, {8, 18}, 1, 5, 28},
        {"unsorted, fits", false, {18, 8}, 1, 10, 8},
        {"unsorted, runs into a later strip", false, {18, 8}, 1, 11, 28},
        // Stored last, with nothing after it to bound its room (in a file,
        // the directory often follows): moved, like the last sorted strip.
        {"unsorted, stored last, fits", false, {18, 8}, 0, 10, 28},
        {"unsorted, stored last, grows", false, {18, 8}, 0, 40, 28},
        // Shorter than the gap before the next strip: what follows its old
        // bytes is not known to be free.
        {"outgrows its old bytes before the next strip", true, {8, 18}, 0, 7, 28, 6},
        {"unsorted, outgrows its old bytes", false, {18, 8}, 1, 9, 28, 4},
        {"within its old bytes", true, {8, 18}, 0, 6, 8, 6},
        // Raw data keeps its byte count, the room it has, whatever the
        // handle remembered for another strip.
        {"raw, within its byte count", true, {8, 18}, 0, 6, 8, 0, 6},
        {"raw, outgrows its byte count", true, {8, 18}, 0, 7, 28, 10, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stream.data = Pattern(28);
        const Bytes before = stream.data;
        layout(c.offsets, {c.strip == 0 ? c.count : 0, c.strip == 1 ? c.count : 0});
        tif->tif_dir.td_stripbytecountsorted = c.sorted;
        tif->tif_curoff = 0;
        tif->tif_curroom = c.room;
        tif->tif_curstrip = uint32(c.strip);
        Bytes data(c.cc, 0xab);
        put(data);
        ASSERT_EQ(TIFFFlushRawData(tif), 1);
        EXPECT_EQ(offset(c.strip), c.expected);
        EXPECT_EQ(count(c.strip), c.count + c.cc);
        EXPECT_EQ(at(c.expected, c.cc), data);
        if (c.expected == 28) {
            EXPECT_EQ(at(0, 28), before); // the old bytes stay
        }
    }
    EXPECT_TRUE(diag.errors.empty());
}

// A failed append reports once and changes neither the strip's offset and
// byte count nor the write position, and the bytes stay in the buffer.
TEST_F(FlushTest, Failures) {
    const struct {
        const char *name;
        std::vector<uint32> offsets;
        uint32 curoff;
        TIFFSeekProc seek;
        TIFFReadWriteProc write;
        const char *error;
    } cases[] = {
        {"short write", {0, 0}, 0, MemStream::seekProc,
         [](thandle_t, tdata_t, tsize_t n) -> tsize_t { return n - 1; }, "mem.tif: Write error at scanline 3"},
        {"seek to a rewritten strip fails", {8, 100}, 0,
         [](thandle_t h, toff_t off, int whence) -> toff_t {
             return whence == SEEK_SET ? off + 1 : MemStream::seekProc(h, off, whence);
         },
         MemStream::writeProc, "mem.tif: Seek error at scanline 3"},
        {"data would end beyond 4 GiB", {8, 100}, 0xfffffff0u, MemStream::seekProc, MemStream::writeProc,
         "mem.tif: File offset overflow at scanline 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        diag.clear();
        layout(c.offsets, {5, 0});
        tif->tif_dir.td_stripbytecountsorted = 1;
        tif->tif_curoff = c.curoff;
        tif->tif_seekproc = c.seek;
        tif->tif_writeproc = c.write;
        tif->tif_curstrip = 0;
        put(Pattern(32));
        EXPECT_EQ(TIFFFlushRawData(tif), 0);
        EXPECT_EQ(diag.onlyError(), c.error);
        if (!diag.errors.empty()) {
            EXPECT_EQ(diag.errors[0].module, "TIFFAppendToStrip");
        }
        EXPECT_EQ(offset(0), c.offsets[0]);
        EXPECT_EQ(count(0), 5u);
        EXPECT_EQ(tif->tif_curoff, c.curoff);
        EXPECT_EQ(tif->tif_rawcc, 32);
    }
}

TEST_F(FlushTest, StripOutsideTheArrays) {
    tif->tif_curstrip = 2;
    put(Pattern(4));
    EXPECT_EQ(TIFFFlushRawData(tif), 0);
    EXPECT_EQ(diag.onlyError(), "2: Strip out of range, max 2");
    EXPECT_EQ(diag.errors[0].module, "TIFFAppendToStrip");
    EXPECT_EQ(stream.writes, 0);
}

TEST_F(FlushTest, AppendRecordsRawStripsDirectly) {
    Bytes a = Pattern(6), b = Pattern(3, 40);
    ASSERT_EQ(TIFFAppendToStrip(tif, 1, a.data(), 6), 1);
    ASSERT_EQ(TIFFAppendToStrip(tif, 1, b.data(), 3), 1);
    EXPECT_EQ(offset(1), 8u);
    EXPECT_EQ(count(1), 9u);
    EXPECT_EQ(at(8, 6), a);
    EXPECT_EQ(at(14, 3), b);
}

} // namespace
