// Strips written again in a file opened for update: a strip that grows past
// the bytes it had must not spill over what lies between it and the next
// strip (another page, its own directory and tag values).
#include <gtest/gtest.h>

#include <vector>

#include "core/handle.h"
#include "support/diag_capture.h"
#include "support/tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 64;

// One row of a PackBits image: a literal of distinct neighbouring bytes
// (65 bytes encoded) or a run of one value (2 bytes encoded).
struct Row {
    bool literal;
    uint8_t value;
};

Bytes Decoded(const std::vector<Row> &rows) {
    Bytes out;
    for (const Row &r : rows)
        for (uint32_t i = 0; i < kWidth; i++)
            out.push_back(r.literal ? uint8_t((r.value + i) % 251) : r.value);
    return out;
}

Bytes Encoded(const std::vector<Row> &rows) {
    Bytes out;
    for (const Row &r : rows) {
        if (r.literal) {
            out.push_back(uint8_t(kWidth - 1));
            for (uint32_t i = 0; i < kWidth; i++)
                out.push_back(uint8_t((r.value + i) % 251));
        } else {
            out.push_back(uint8_t(-int(kWidth - 1)));
            out.push_back(r.value);
        }
    }
    return out;
}

void PackBitsImage(TiffBuilder &b, uint32_t length) {
    b.image(kWidth, length).shorts(TIFFTAG_COMPRESSION, {COMPRESSION_PACKBITS}).longs(TIFFTAG_ROWSPERSTRIP, {4});
}

enum class Gap { OtherPage, OwnDirectory };

// Page 0 (64 x 8, two strips of 4 rows) and page 1 (64 x 4, one strip),
// with page 0's strip 0 first in the file and its strip 1 behind the gap:
// all of page 1 (its strip, values and directory), or page 0's own tag
// values and directory.
TiffBuilder TwoPages(ByteOrder order, Gap gap, const Bytes &p0s0, const Bytes &p0s1, const Bytes &p1s0,
                     uint32_t p0s1At = 0) {
    TiffBuilder b(order);
    const uint32_t first = b.blob(p0s0);
    const uint32_t counts[2] = {uint32_t(p0s0.size()), uint32_t(p0s1.size())};
    if (gap == Gap::OtherPage) {
        // Page 1 is laid out first; the chain starts at page 0.
        PackBitsImage(b, 4);
        b.strips({p1s0}).nextOffset(0);
        b.newDirectory();
        b.chunks({p0s1});
        PackBitsImage(b, 8);
        b.longs(TIFFTAG_STRIPOFFSETS, {first, b.chunkOffset(1, 0)}).longs(TIFFTAG_STRIPBYTECOUNTS, {counts[0], counts[1]});
        b.nextDirectory(0).firstDirOffset(b.directoryOffset(1));
        return b;
    }
    // Page 0's strip 1 is the first chunk stored with page 1, after page
    // 0's directory: where it lands depends on that directory's size, so a
    // first pass with a placeholder offset finds it.
    PackBitsImage(b, 8);
    b.longs(TIFFTAG_STRIPOFFSETS, {first, p0s1At}).longs(TIFFTAG_STRIPBYTECOUNTS, {counts[0], counts[1]});
    b.newDirectory();
    b.chunks({p0s1, p1s0});
    PackBitsImage(b, 4);
    b.longs(TIFFTAG_STRIPOFFSETS, {b.chunkOffset(1, 1)}).longs(TIFFTAG_STRIPBYTECOUNTS, {uint32_t(p1s0.size())});
    if (p0s1At == 0)
        return TwoPages(order, gap, p0s0, p0s1, p1s0, b.chunkOffset(1, 0));
    return b;
}

Bytes ReadStrip(TIFF *tif, tstrip_t s) {
    Bytes out(TIFFStripSize(tif));
    const tsize_t n = TIFFReadEncodedStrip(tif, s, out.data(), tsize_t(out.size()));
    out.resize(n < 0 ? 0 : size_t(n));
    return out;
}

class RewritePlacementTest : public DiagTest {};

// Page 0's strip 0 written again (whole, or row by row with a write buffer
// that fills once inside the old bytes, so that the rest continues from
// there); then both pages read back.
TEST_F(RewritePlacementTest, GrownStripDoesNotSpillIntoTheGap) {
    const std::vector<Row> lit3run1 = {{true, 1}, {true, 70}, {true, 140}, {false, 9}};
    const std::vector<Row> runs = {{false, 1}, {false, 2}, {false, 3}, {false, 4}};
    const struct {
        const char *name;
        Gap gap;
        std::vector<Row> before, after;
        bool byRows;
        bool moves;
    } cases[] = {
        {"grown over the other page", Gap::OtherPage, runs, {{true, 5}, {false, 6}, {false, 7}, {false, 8}}, false, true},
        {"grown over its own directory", Gap::OwnDirectory, runs, {{true, 5}, {false, 6}, {false, 7}, {false, 8}}, false,
         true},
        {"grown by rows over the other page", Gap::OtherPage, lit3run1,
         {{true, 2}, {true, 71}, {true, 141}, {true, 200}}, true, true},
        {"grown by rows over its own directory", Gap::OwnDirectory, lit3run1,
         {{true, 2}, {true, 71}, {true, 141}, {true, 200}}, true, true},
        {"the same size stays", Gap::OtherPage, lit3run1, {{true, 3}, {true, 72}, {true, 142}, {false, 10}}, false,
         false},
        {"the same size by rows stays", Gap::OwnDirectory, lit3run1,
         {{true, 3}, {true, 72}, {true, 142}, {false, 10}}, true, false},
    };
    const std::vector<Row> strip1 = {{false, 11}, {true, 12}, {false, 13}, {false, 14}};
    const std::vector<Row> page1 = {{true, 20}, {true, 90}, {true, 160}, {true, 230}};
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (order == ByteOrder::Little ? " (II)" : " (MM)"));
            diag.clear();
            MemStream s;
            TiffBuilder b = TwoPages(order, c.gap, Encoded(c.before), Encoded(strip1), Encoded(page1));
            TIFF *tif = OpenBuilt(s, b, "r+");
            ASSERT_NE(tif, nullptr) << diag.listing();
            const uint32_t first = tif->tif_dir.td_stripoffset[0];
            const uint32_t second = tif->tif_dir.td_stripoffset[1];
            Bytes data = Decoded(c.after);
            if (c.byRows) {
                // 200 bytes: three literal rows (195) fill it inside the 197
                // the strip had.
                ASSERT_EQ(TIFFWriteBufferSetup(tif, nullptr, 200), 1);
                for (uint32_t r = 0; r < 4; r++)
                    ASSERT_EQ(TIFFWriteScanline(tif, data.data() + r * kWidth, r, 0), 1) << diag.listing();
            } else {
                ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, data.data(), tsize_t(data.size())), tsize_t(data.size()));
            }
            TIFFClose(tif);
            EXPECT_TRUE(diag.errors.empty()) << diag.listing();

            s.pos = 0;
            tif = s.open("r");
            ASSERT_NE(tif, nullptr) << diag.listing();
            EXPECT_EQ(tif->tif_dir.td_stripoffset[0] != first, c.moves);
            EXPECT_EQ(tif->tif_dir.td_stripoffset[1], second);
            EXPECT_EQ(ReadStrip(tif, 0), data);
            EXPECT_EQ(ReadStrip(tif, 1), Decoded(strip1));
            ASSERT_EQ(TIFFReadDirectory(tif), 1) << diag.listing();
            EXPECT_EQ(ReadStrip(tif, 0), Decoded(page1));
            TIFFClose(tif);
            EXPECT_TRUE(diag.errors.empty()) << diag.listing();
        }
    }
}

} // namespace
