// The directory reader on small files built byte by byte.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/handle.h"
#include "support/test_handle.h"
#include "dir/dirlist.h"
#include "support/built_file_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds small TIFF files in memory, opens them through the library and checks the tag values,
// warnings and errors that come back. A test describes a directory with a TiffBuilder, open()
// leaves the resulting handle in tif, the helpers here read fields from it, and diag holds the
// captured messages. One test may open several files in turn, so pointers fetched from tif must be
// fetched again after a reopen. Loops that count messages clear diag first, so that a count
// belongs to a single case.
class DirReadTest : public BuiltFileTest {
  protected:
    // The start value shows up in the failure text when the tag is absent and nothing is written.
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    uint32 u32(ttag_t tag) {
        uint32 v = 0xdeadbeef;
        EXPECT_EQ(TIFFGetField(tif, tag, &v), 1) << tag;
        return v;
    }
    // The getter writes through a pointer of the tag's own width, so a 16-bit tag has to be read
    // here: through u32() only two of the four bytes would be replaced and the rest of the start
    // value would remain.
    uint16 u16(ttag_t tag) {
        uint16 v = 0xbeef;
        EXPECT_EQ(TIFFGetField(tif, tag, &v), 1) << tag;
        return v;
    }
    // The library hands out a pointer to its own array and no length, so the length comes from
    // td_nstrips. The values are copied into a vector, which stays valid after the test opens
    // another file; a null pointer gives an empty vector.
    std::vector<uint32> strips(ttag_t tag) {
        uint32 *a = nullptr;
        EXPECT_EQ(TIFFGetField(tif, tag, &a), 1);
        return a ? std::vector<uint32>(a, a + tif->tif_dir.td_nstrips) : std::vector<uint32>{};
    }

};

// ---------------------------------------------------------------------------
// Both byte orders through both read paths.

struct PathCase {
    ByteOrder order;
    // Open mode: "r" lets the library map the file into memory, "rm" turns mapping off, so that
    // the directory is fetched with read calls.
    const char *mode;
};

// The fixture already derives from a test class, so the parameter is mixed in through
// WithParamInterface; TestWithParam would bring in a second test base.
class ReadPathTest : public DirReadTest, public ::testing::WithParamInterface<PathCase> {};

// The same expectations hold for the four parameter sets. A value sits inline when it fits the
// entry's four bytes, which two shorts or "ab" with its terminator do; three shorts (6 bytes) or a
// rational (8 bytes) go elsewhere and the entry holds their offset. Both placements must survive
// byte swapping.
TEST_P(ReadPathTest, ReadsEveryKindOfValue) {
    TiffBuilder b(GetParam().order);
    b.shorts(256, {16})               // SHORT width, inline
        .longs(257, {8})              // LONG length
        .shorts(258, {8, 8, 8})       // per-sample, out of line
        .shorts(262, {2})
        .shorts(277, {3})
        .rationals(282, {{300, 1}})   // rational, always out of line
        .ascii(270, "ab")             // text inline
        .ascii(305, "kadrin test")    // text out of line
        .shorts(297, {2, 5})          // pair inline
        .strips({Bytes(384, 1)});
    // ASSERT stops the test here on failure, since the lines below dereference tif. The first
    // captured error is printed as the reason.
    ASSERT_NE(open(b, GetParam().mode), nullptr) << (diag.errors.empty() ? "" : diag.errors[0].text);
    EXPECT_TRUE(diag.warnings.empty());
    EXPECT_EQ(u32(TIFFTAG_IMAGEWIDTH), 16u);
    EXPECT_EQ(u32(TIFFTAG_IMAGELENGTH), 8u);
    EXPECT_EQ(u16(TIFFTAG_BITSPERSAMPLE), 8);
    EXPECT_EQ(u16(TIFFTAG_SAMPLESPERPIXEL), 3);
    float xres = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres), 1);
    EXPECT_EQ(xres, 300.0f);
    const char *text = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text), 1);
    EXPECT_STREQ(text, "ab");
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SOFTWARE, &text), 1);
    EXPECT_STREQ(text, "kadrin test");
    uint16 page = 0, pages = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages), 1);
    EXPECT_EQ(page, 2);
    EXPECT_EQ(pages, 5);
    EXPECT_EQ(strips(TIFFTAG_STRIPOFFSETS), std::vector<uint32>{b.chunkOffset(0, 0)});
    EXPECT_EQ(strips(TIFFTAG_STRIPBYTECOUNTS), std::vector<uint32>{384});
    // The expectation holds on a little-endian host, where the big-endian file is the one that
    // needs swapping.
    EXPECT_EQ(TIFFIsByteSwapped(tif), GetParam().order == ByteOrder::Big ? 1 : 0);
    // 16 pixels of 3 samples of 8 bits make 48 bytes a row; 8 such rows give the 384 bytes of the
    // strip.
    EXPECT_EQ(tif->tif_scanlinesize, 48);
    EXPECT_EQ(TIFFCurrentDirectory(tif), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, ReadPathTest,
                         ::testing::Values(PathCase{ByteOrder::Little, "r"}, PathCase{ByteOrder::Little, "rm"},
                                           PathCase{ByteOrder::Big, "r"}, PathCase{ByteOrder::Big, "rm"}));

// ---------------------------------------------------------------------------
// Repairs of the directory itself.

TEST_F(DirReadTest, UnsortedTagsWarnOnceAndAreAllRead) {
    TiffBuilder c;
    // unsorted() keeps the entries in the order written: 256, 258, 257, 262, 279, 273. The order
    // falls twice, at 257 and at 273, yet one warning is expected. The strip count 64 is 16 pixels
    // of 4 bits, 8 bytes a row, times 8 rows.
    c.unsorted().longs(256, {16}).shorts(258, {4}).longs(257, {8}).shorts(262, {1});
    c.chunks({Bytes(64, 0)}).longs(279, {64}).chunkOffsets(273);
    ASSERT_NE(open(c), nullptr);
    ASSERT_EQ(diag.warnings.size(), 1u);
    EXPECT_EQ(diag.warnings[0].module, "TIFFReadDirectory");
    EXPECT_EQ(diag.warnings[0].text, "mem.tif: invalid TIFF directory; tags are not sorted in ascending order");
    EXPECT_EQ(u32(TIFFTAG_IMAGEWIDTH), 16u);
    EXPECT_EQ(u32(TIFFTAG_IMAGELENGTH), 8u);
    EXPECT_EQ(u16(TIFFTAG_BITSPERSAMPLE), 4);
    EXPECT_EQ(strips(TIFFTAG_STRIPOFFSETS), std::vector<uint32>{c.chunkOffset(0, 0)});
}

TEST_F(DirReadTest, UnknownTagGetsAnAnonymousDescriptorAndKeepsItsValue) {
    TiffBuilder b = GreyStrip();
    b.shorts(65000, {7, 8, 9});
    ASSERT_NE(open(b), nullptr);
    EXPECT_EQ(diag.onlyWarning(), "mem.tif: unknown field with tag 65000 (0xfde8) encountered");
    // TIFF_ANY matches a descriptor of whatever type, so the lookup finds the one the reader added
    // for this tag while the file was being opened.
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, 65000, TIFF_ANY);
    ASSERT_NE(fip, nullptr);
    EXPECT_STREQ(fip->fi_name, "Tag 65000");
    uint16 count = 0;
    uint16 *v = nullptr;
    // An anonymous descriptor passes its count, so the get call takes a 16-bit count pointer ahead
    // of the value pointer. Leaving the count out would make the library store it through the
    // wrong argument.
    ASSERT_EQ(TIFFGetField(tif, 65000, &count, &v), 1);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(v[0], 7);
    EXPECT_EQ(v[2], 9);
}

TEST_F(DirReadTest, WrongTypeIsDroppedWithAWarning) {
    TiffBuilder b = GreyStrip();
    // ImageDescription is a text tag, and shorts are type 3, the number in the warning. The open
    // still succeeds; the entry is skipped, so the later get returns 0.
    b.shorts(TIFFTAG_IMAGEDESCRIPTION, {1, 2});
    ASSERT_NE(open(b), nullptr);
    ASSERT_EQ(diag.warnings.size(), 1u);
    EXPECT_EQ(diag.warnings[0].module, "TIFFReadDirectory");
    EXPECT_EQ(diag.warnings[0].text, "mem.tif: wrong data type 3 for \"ImageDescription\"; tag ignored");
    const char *text = nullptr;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text), 0);
}

TEST_F(DirReadTest, EntriesAfterAWrongTypeAtTheEndOfTheRegistryAreStillChecked) {
    // The second 65500 entry has a type no descriptor of its tag has, which
    // leaves the registry position past the end; 65501 after it is still
    // recognised as unknown and kept.
    TiffBuilder b = GreyStrip();
    // The first entry creates a descriptor of shorts for 65500. The second is a LONG, type 4,
    // which that descriptor does not take, so it is dropped. 65501 must then still get a
    // descriptor of its own, which gives three warnings in entry order.
    b.shorts(65500, {1}).longs(65500, {2}).shorts(65501, {3});
    ASSERT_NE(open(b), nullptr) << firstError();
    EXPECT_TRUE(diag.errors.empty()) << firstError();
    ASSERT_EQ(diag.warnings.size(), 3u);
    EXPECT_EQ(diag.warnings[0].text, "mem.tif: unknown field with tag 65500 (0xffdc) encountered");
    EXPECT_EQ(diag.warnings[1].text, "mem.tif: wrong data type 4 for \"Tag 65500\"; tag ignored");
    EXPECT_EQ(diag.warnings[2].text, "mem.tif: unknown field with tag 65501 (0xffdd) encountered");
    uint16 count = 0;
    uint16 *v = nullptr;
    ASSERT_EQ(TIFFGetField(tif, 65501, &count, &v), 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(v[0], 3);
}

TEST_F(DirReadTest, WrongCountsAreTrimmedOrIgnored) {
    TiffBuilder b = GreyStrip(ByteOrder::Big);
    // Too many values and too few are treated differently: PageNumber has three where two are
    // expected and keeps 3 and 9, while Orientation has none where one is expected and is dropped.
    // The warnings come in tag order, 274 before 297, although the entries are added the other way
    // round.
    b.shorts(TIFFTAG_PAGENUMBER, {3, 9, 11}) // out of line; the first two are kept
        .raw(TIFFTAG_ORIENTATION, TIFF_SHORT, 0, 0);
    ASSERT_NE(open(b), nullptr);
    ASSERT_EQ(diag.warnings.size(), 2u);
    EXPECT_EQ(diag.warnings[0].module, "mem.tif");
    EXPECT_EQ(diag.warnings[0].text, "incorrect count for field \"Orientation\" (0, expecting 1); tag ignored");
    EXPECT_EQ(diag.warnings[1].text, "incorrect count for field \"PageNumber\" (3, expecting 2); tag trimmed");
    uint16 page = 0, pages = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages), 1);
    EXPECT_EQ(page, 3);
    EXPECT_EQ(pages, 9);
    uint16 o;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ORIENTATION, &o), 0);
}

TEST_F(DirReadTest, SamplesPerPixelOfSeveralValuesTakesTheFirst) {
    TiffBuilder b;
    // The values 3, 1, 1 differ, which would be an error for BitsPerSample; here the first one is
    // taken and the rest trimmed. With three samples the 2 by 2 image fills the 12 bytes of the
    // strip.
    b.longs(256, {2}).longs(257, {2}).shorts(258, {8, 8, 8}).shorts(262, {2}).shorts(277, {3, 1, 1});
    b.strips({Bytes(12, 0)});
    ASSERT_NE(open(b), nullptr) << (diag.errors.empty() ? "" : diag.errors[0].text);
    EXPECT_EQ(diag.onlyWarning(), "incorrect count for field \"SamplesPerPixel\" (3, expecting 1); tag trimmed");
    EXPECT_EQ(u16(TIFFTAG_SAMPLESPERPIXEL), 3);
}

TEST_F(DirReadTest, SmallIntegersOfOtherTypesReachTheSetPathInItsForm) {
    // ExtraSamples as bytes (the set path takes 16-bit values) and
    // BlackLevel as shorts (its first descriptor holds floats).
    TiffBuilder b;
    // Five samples less the three of RGB leave two extra ones, matching the two bytes given. The
    // strip holds 2 x 2 x 5 = 20 bytes.
    b.image(2, 2, 8, 5, PHOTOMETRIC_RGB).bytes(TIFFTAG_EXTRASAMPLES, {1, 2});
    b.shorts(TIFFTAG_BLACKLEVEL, {10, 20, 30, 40}).strips({Bytes(20, 0)});
    ASSERT_NE(open(b), nullptr) << (diag.errors.empty() ? "" : diag.errors[0].text);
    uint16 n = 0;
    uint16 *info = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &n, &info), 1);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[1], 2);
    uint16 count = 0;
    float *levels = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_BLACKLEVEL, &count, &levels), 1);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(levels[0], 10.0f);
    EXPECT_EQ(levels[3], 40.0f);
}

// ---------------------------------------------------------------------------
// Required fields.

struct MissingCase {
    // Selects the branch that builds the file and also becomes the suffix of the test name, so it
    // must be unique and made of letters, digits or underscores.
    const char *name;
    // The field name as the error message spells it. "Colormap" here differs in case from the
    // descriptor name "ColorMap" that the count warnings print.
    const char *field;
};

class DirMissingTest : public DirReadTest, public ::testing::WithParamInterface<MissingCase> {};

// Each branch builds a directory that lacks one thing the reader insists on, and the open must
// fail with a single error naming it. The tile case carries tile dimensions, which is why
// TileOffsets is named there and not StripOffsets.
TEST_P(DirMissingTest, FailsNamingTheField) {
    std::string which = GetParam().name;
    TiffBuilder b;
    if (which == "length") {
        b.shorts(258, {8}).strips({Bytes(8, 0)});
    } else if (which == "offsets") {
        b.image(16, 8).longs(279, {128});
    } else if (which == "tileoffsets") {
        b.image(16, 16).longs(322, {16}).longs(323, {16}).longs(325, {256});
    } else if (which == "colormap") {
        b.image(16, 8, 8, 1, PHOTOMETRIC_PALETTE).strips({Bytes(128, 0)});
    } else if (which == "bytecounts") {
        // Two strips are needed here: 8 rows at 4 rows a strip. With a single strip the missing
        // byte counts would be calculated and the file would open with a warning.
        b.image(16, 8).longs(278, {4}).chunks({Bytes(64, 0), Bytes(64, 0)}).chunkOffsets(273);
    }
    EXPECT_EQ(open(b), nullptr);
    ASSERT_EQ(diag.errors.size(), 1u);
    EXPECT_EQ(diag.errors[0].module, "MissingRequired");
    EXPECT_EQ(diag.errors[0].text,
              std::string("mem.tif: TIFF directory is missing required \"") + GetParam().field + "\" field");
}

INSTANTIATE_TEST_SUITE_P(Fields, DirMissingTest,
                         ::testing::Values(MissingCase{"length", "ImageLength"}, MissingCase{"offsets", "StripOffsets"},
                                           MissingCase{"tileoffsets", "TileOffsets"},
                                           MissingCase{"colormap", "Colormap"},
                                           MissingCase{"bytecounts", "StripByteCounts"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Strip byte counts.

TEST_F(DirReadTest, MissingByteCountOfOneStripIsCalculated) {
    TiffBuilder b;
    // Without RowsPerStrip the image is one strip of 8 rows, and 16 bytes a row give the
    // calculated count of 128. The offset is still present, since that one cannot be worked out.
    b.image(16, 8).chunks({Bytes(128, 0)}).chunkOffsets(273);
    ASSERT_NE(open(b), nullptr);
    EXPECT_EQ(diag.onlyWarning(),
              "mem.tif: TIFF directory is missing required \"StripByteCounts\" field, calculating from imagelength");
    EXPECT_EQ(strips(TIFFTAG_STRIPBYTECOUNTS), std::vector<uint32>{128});
    EXPECT_EQ(tif->tif_dir.td_rowsperstrip, 8u);
}

TEST_F(DirReadTest, BogusByteCountsOfOneStripAreCalculated) {
    // A zero count, and a count past the end of the file.
    for (uint32 count : {0u, 100000u}) {
        // Warnings of the previous count must go first, because onlyWarning() looks for a single
        // one.
        diag.clear();
        TiffBuilder b;
        b.image(16, 8).chunks({Bytes(128, 0)}).chunkOffsets(273).longs(279, {count});
        ASSERT_NE(open(b), nullptr) << count;
        EXPECT_EQ(diag.onlyWarning(),
                  "mem.tif: Bogus \"StripByteCounts\" field, ignoring and calculating from imagelength");
        EXPECT_EQ(strips(TIFFTAG_STRIPBYTECOUNTS), std::vector<uint32>{128});
    }
}

TEST_F(DirReadTest, DifferingFirstByteCountsAreRecalculated) {
    TiffBuilder b;
    b.image(16, 6).longs(278, {2}).chunks({Bytes(32, 0), Bytes(32, 0), Bytes(32, 0)}).chunkOffsets(273);
    // Strips of two 16-byte rows take 32 bytes each without compression. The second count, 30,
    // differs from the first, and that makes the reader replace the whole array with calculated
    // values.
    b.longs(279, {32, 30, 32});
    ASSERT_NE(open(b), nullptr);
    EXPECT_EQ(diag.onlyWarning(), "mem.tif: Wrong \"StripByteCounts\" field, ignoring and calculating from imagelength");
    EXPECT_EQ(strips(TIFFTAG_STRIPBYTECOUNTS), (std::vector<uint32>{32, 32, 32}));
}

TEST_F(DirReadTest, CompressedByteCountsAreEstimatedFromTheFileSize) {
    TiffBuilder b;
    b.image(16, 8).shorts(TIFFTAG_COMPRESSION, {COMPRESSION_PACKBITS}).chunks({Bytes(40, 0)}).chunkOffsets(273);
    Bytes file = b.build();
    ASSERT_NE(open(b), nullptr);
    // Header, directory (6 entries of which the 4-byte ones stay inline)
    // and next offset are not image data.
    uint32 expected = uint32(file.size()) - (8 + 2 + 12 * 6 + 4);
    uint32 off = b.chunkOffset(0, 0);
    // The estimate is a difference of sizes and takes no account of where the data starts. For
    // example, 40 bytes of data and no other values give a file of 86 + 40 = 126 bytes and an
    // estimate of 40. If the start plus the estimate passes the end of the file, the count is cut
    // to what lies after the start.
    if (off + expected > file.size())
        expected = uint32(file.size()) - off;
    EXPECT_EQ(strips(TIFFTAG_STRIPBYTECOUNTS), std::vector<uint32>{expected});
}

TEST_F(DirReadTest, CountOfAStripPastTheEndOfTheFileIsLeftToTheDataReader) {
    // The room after such an offset wraps in 32 bits, so the count is not
    // taken for bogus; it covers the image, so nothing else questions it.
    TiffBuilder b;
    // The offset is 256 below 2^32, so file size minus offset wraps to file size plus 256, and a
    // count of 200 is within it. The image needs 16 x 8 = 128 bytes, which 200 covers.
    b.image(16, 8).raw(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 1, 0xffffff00u).longs(TIFFTAG_STRIPBYTECOUNTS, {200});
    ASSERT_NE(open(b), nullptr) << firstError();
    EXPECT_TRUE(diag.warnings.empty()) << diag.warnings[0].text;
    EXPECT_EQ(strips(TIFFTAG_STRIPBYTECOUNTS), std::vector<uint32>{200});
}

TEST_F(DirReadTest, CompressedEstimateOfADirectoryClaimingMoreThanTheFileEndsAtTheFileEnd) {
    // An unreadable entry claims 64 KiB of values: the room left for image
    // data wraps, and the last (only) strip is cut at the end of the file.
    TiffBuilder b;
    b.image(16, 8).shorts(TIFFTAG_COMPRESSION, {COMPRESSION_PACKBITS}).chunks({Bytes(40, 0)}).chunkOffsets(273);
    // 0x4000 longs of 4 bytes are 65536 bytes, more than the whole file, so subtracting them from
    // the file size wraps to a huge number. Their offset lies far past the end, so fetching them
    // fails with an error, but the open goes on.
    b.raw(65001, TIFF_LONG, 0x4000, 0xfffffff0u);
    Bytes file = b.build();
    ASSERT_NE(open(b), nullptr) << firstError();
    EXPECT_EQ(diag.onlyError(), "Error fetching data for field \"Tag 65001\"");
    // The first warning is about the unknown tag 65001; the one about the byte counts follows it.
    ASSERT_EQ(diag.warnings.size(), 2u);
    EXPECT_EQ(diag.warnings[1].text,
              "mem.tif: TIFF directory is missing required \"StripByteCounts\" field, calculating from imagelength");
    EXPECT_EQ(strips(TIFFTAG_STRIPBYTECOUNTS), std::vector<uint32>{uint32(file.size()) - b.chunkOffset(0, 0)});
}

TEST_F(DirReadTest, UncompressedEstimatePastFourGigabytesIsRefused) {
    TiffBuilder b;
    // 65536 rows of 65536 bytes are exactly 2^32 bytes, one more than a 32-bit count can hold. A
    // wrapped result would be 0, so the estimate has to fail instead.
    b.image(65536, 65536).chunks({Bytes(16, 0)}).chunkOffsets(273);
    EXPECT_EQ(open(b), nullptr);
    EXPECT_EQ(diag.onlyError(), "Integer overflow in EstimateStripByteCounts");
    EXPECT_EQ(diag.errors[0].module, "mem.tif");
}

// ---------------------------------------------------------------------------
// Strip chopping.

TEST_F(DirReadTest, OneLargeUncompressedStripIsChopped) {
    TiffBuilder b;
    // One strip of 1000 rows of 1000 bytes is split into strips of 8 rows: 8 x 1000 = 8000 bytes
    // each and 1000 / 8 = 125 strips, with no shorter strip at the end.
    b.image(1000, 1000).longs(278, {1000}).strips({Bytes(1000 * 1000, 0)});
    ASSERT_NE(open(b), nullptr);
    auto offsets = strips(TIFFTAG_STRIPOFFSETS);
    auto counts = strips(TIFFTAG_STRIPBYTECOUNTS);
    ASSERT_EQ(offsets.size(), 125u);
    EXPECT_EQ(u32(TIFFTAG_ROWSPERSTRIP), 8u);
    EXPECT_EQ(TIFFNumberOfStrips(tif), 125u);
    for (size_t s = 0; s < 125; s++) {
        EXPECT_EQ(counts[s], 8000u);
        // The pieces lie one after another inside the original strip; chopping changes the arrays
        // in memory and moves no data.
        EXPECT_EQ(offsets[s], b.chunkOffset(0, 0) + 8000 * s);
    }
    EXPECT_EQ(tif->tif_dir.td_stripbytecountsorted, 1);

    // The "c" in the mode turns chopping off, so the same file shows its single strip as stored.
    // The vectors above are copies and are not touched by the reopen.
    ASSERT_NE(open(b, "rc"), nullptr);
    EXPECT_EQ(tif->tif_dir.td_nstrips, 1u);
    EXPECT_EQ(u32(TIFFTAG_ROWSPERSTRIP), 1000u);
}

// ---------------------------------------------------------------------------
// Tags with their own reading rules.

TEST_F(DirReadTest, OldSubfileTypeSetsSubfileType) {
    // The old tag numbers its kinds from 1, while the new one uses bits: old 2, a reduced image,
    // becomes bit value 1, and old 3, a page, becomes 2.
    for (auto [old, now] : {std::pair<uint16, uint32>{2, 1}, {3, 2}}) {
        TiffBuilder b = GreyStrip();
        b.shorts(TIFFTAG_OSUBFILETYPE, {old});
        ASSERT_NE(open(b), nullptr);
        EXPECT_EQ(u32(TIFFTAG_SUBFILETYPE), now);
    }
    TiffBuilder b = GreyStrip();
    // Old value 1 is a plain full-size image. It has no counterpart bit, so SubfileType stays
    // unset and the get returns 0.
    b.shorts(TIFFTAG_OSUBFILETYPE, {1});
    ASSERT_NE(open(b), nullptr);
    uint32 v;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &v), 0);
}

TEST_F(DirReadTest, TransferFunctionOfOneTableIsSharedByAllChannels) {
    TiffBuilder b;
    // Samples of 2 bits need a table of 2^2 = 4 entries. The file has exactly one such table, so
    // the three pointers must show the same values.
    b.image(2, 2, 2, 3, PHOTOMETRIC_RGB).shorts(TIFFTAG_TRANSFERFUNCTION, {0, 100, 200, 300}).strips({Bytes(2, 0)});
    ASSERT_NE(open(b), nullptr) << (diag.errors.empty() ? "" : diag.errors[0].text);
    uint16 *r = nullptr, *g = nullptr, *bl = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &bl), 1);
    EXPECT_EQ(r[3], 300);
    EXPECT_EQ(g[3], 300);
    EXPECT_EQ(bl[1], 100);

    TiffBuilder c;
    c.image(2, 2, 2, 3, PHOTOMETRIC_RGB);
    // Twelve values are three tables of four laid end to end: g starts at index 4 and bl at index
    // 8, so g[1] is 11 and bl[3] is 23.
    c.shorts(TIFFTAG_TRANSFERFUNCTION, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}).strips({Bytes(2, 0)});
    ASSERT_NE(open(c), nullptr);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &bl), 1);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(g[1], 11);
    EXPECT_EQ(bl[3], 23);
}

TEST_F(DirReadTest, ColorMapBeforeBitsPerSampleHasTheSizeOfTheImage) {
    std::vector<uint16> map(3 * 256);
    for (size_t i = 0; i < map.size(); i++)
        map[i] = uint16(i);
    TiffBuilder b;
    // unsorted() puts ColorMap ahead of BitsPerSample, so the reader must learn the sample width
    // before it can check the size: 3 x 2^8 = 768 entries. The order draws a warning of its own,
    // which is not checked here.
    b.unsorted().shorts(TIFFTAG_COLORMAP, map).image(4, 2, 8, 1, PHOTOMETRIC_PALETTE).strips({Bytes(8, 0)});
    ASSERT_NE(open(b), nullptr) << (diag.errors.empty() ? "" : diag.errors[0].text);
    uint16 *r = nullptr, *g = nullptr, *bl = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &bl), 1);
    // Each map value equals its index, so the last entry of each channel shows where the map was
    // split: 255, 256 + 255 = 511 and 512 + 255 = 767.
    EXPECT_EQ(r[255], 255);
    EXPECT_EQ(g[255], 511);
    EXPECT_EQ(bl[255], 767);
}

TEST_F(DirReadTest, ColorMapOfTooFewEntriesIsDropped) {
    TiffBuilder b;
    b.image(4, 2, 8, 1, PHOTOMETRIC_PALETTE).shorts(TIFFTAG_COLORMAP, std::vector<uint16>(10, 1)).strips({Bytes(8, 0)});
    // Two steps lead to the failure: the short map is dropped with a warning, and the palette
    // image is then left without the map it requires.
    EXPECT_EQ(open(b), nullptr);
    EXPECT_EQ(diag.onlyWarning(), "incorrect count for field \"ColorMap\" (10, expecting 768); tag ignored");
    EXPECT_EQ(diag.onlyError(), "mem.tif: TIFF directory is missing required \"Colormap\" field");
}

TEST_F(DirReadTest, PerSampleValuesMustAgree) {
    TiffBuilder b;
    // Compression is given once for each of the three samples. Equal values collapse into one
    // setting; in the second file, 8, 8 and 16 bits cannot, and the open fails.
    b.image(2, 2, 8, 3, PHOTOMETRIC_RGB).shorts(TIFFTAG_COMPRESSION, {1, 1, 1}).strips({Bytes(12, 0)});
    ASSERT_NE(open(b), nullptr);
    EXPECT_EQ(u16(TIFFTAG_COMPRESSION), COMPRESSION_NONE);
    EXPECT_EQ(u16(TIFFTAG_BITSPERSAMPLE), 8);

    TiffBuilder c;
    c.longs(256, {2}).longs(257, {2}).shorts(258, {8, 8, 16}).shorts(277, {3}).strips({Bytes(14, 0)});
    EXPECT_EQ(open(c), nullptr);
    EXPECT_EQ(diag.onlyError(), "Cannot handle different per-sample values for field \"BitsPerSample\"");
    EXPECT_EQ(diag.errors[0].module, "mem.tif");
}

// ---------------------------------------------------------------------------
// The directory chain.

TEST_F(DirReadTest, ChainIsWalkedAndALoopEndsItSilently) {
    TiffBuilder b = GreyStrip();
    b.newDirectory();
    // nextDirectory(0) links the second directory back to the first. The open has already read
    // directory 0, so the first explicit read gives directory 1, and the next one meets an offset
    // already seen and returns 0 without a message.
    b.image(4, 4).strips({Bytes(16, 1)}).nextDirectory(0);
    ASSERT_NE(open(b), nullptr);
    EXPECT_EQ(u32(TIFFTAG_IMAGEWIDTH), 16u);
    ASSERT_EQ(TIFFReadDirectory(tif), 1);
    EXPECT_EQ(u32(TIFFTAG_IMAGEWIDTH), 4u);
    EXPECT_EQ(TIFFCurrentDirectory(tif), 1);
    EXPECT_EQ(TIFFReadDirectory(tif), 0);
    EXPECT_TRUE(diag.errors.empty());
    EXPECT_TRUE(diag.warnings.empty());

    // The shortest loop: a directory that names itself as its successor.
    TiffBuilder self = GreyStrip();
    self.nextDirectory(0);
    ASSERT_NE(open(self), nullptr);
    EXPECT_EQ(TIFFReadDirectory(tif), 0);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(DirReadTest, ChainLongerThanTheDirectoryListIsRefused) {
    TiffBuilder b = GreyStrip();
    b.newDirectory();
    b.image(4, 4).strips({Bytes(16, 1)});
    ASSERT_NE(open(b), nullptr);
    // Pretend the list already holds the most directories it can count.
    while (tif->tif_dirnumber < 0xffff)
        ASSERT_EQ(kadrin::rememberDirectory(tif, 0x80000000u + tif->tif_dirnumber), kadrin::DirMark::Added);
    // A known offset must be recognised even when the list is full; otherwise a loop at that point
    // would be reported as a chain that is too long.
    EXPECT_EQ(kadrin::rememberDirectory(tif, 0x80000001u), kadrin::DirMark::Seen);
    // The second directory of the file is new to the full list, so it is refused. The number must
    // stay at 0xffff and not wrap to 0.
    EXPECT_EQ(TIFFReadDirectory(tif), 0);
    ASSERT_EQ(diag.errors.size(), 1u);
    EXPECT_EQ(diag.errors[0].module, "TIFFReadDirectory");
    EXPECT_EQ(diag.errors[0].text, "mem.tif: Too many directories in the chain (more than 65535)");
    EXPECT_EQ(tif->tif_dirnumber, 0xffff);
}

// ---------------------------------------------------------------------------
// Damaged files: every failure is clean and reported.

TEST_F(DirReadTest, DirectoryPastTheEndIsReportedOnBothPaths) {
    struct Case {
        int first; // first-directory offset: 0 end of file, 1 one byte before, 2 a large count, 3 huge
        const char *mode;
        const char *text;
    };
    for (const Case &c : {Case{0, "r", "mem.tif: Can not read TIFF directory count"},
                          Case{1, "rm", "mem.tif: Can not read TIFF directory count"},
                          Case{2, "r", "mem.tif: Can not read TIFF directory"},
                          Case{2, "rm", "mem.tif: Can not read TIFF directory"},
                          Case{3, "r", "mem.tif: Can not read TIFF directory count"},
                          Case{3, "rm", "mem.tif: Can not read TIFF directory count"}}) {
        diag.clear();
        TiffBuilder b = GreyStrip();
        // A bare count of 1000 entries placed in the file as a false directory. At 12 bytes an
        // entry it claims 12000 bytes, more than the file has, so the count is read but the
        // entries are not.
        uint32 bigCount = b.blob(b.u16({1000}));
        uint32 size = uint32(b.build().size());
        // Taken after the blob is added, so that size is the true end of the file. At size - 1 one
        // byte of the 2-byte count is left, at size none.
        const uint32 offsets[] = {size, size - 1, bigCount, 0xfffffff0u};
        b.firstDirOffset(offsets[c.first]);
        EXPECT_EQ(open(b, c.mode), nullptr) << c.first << c.mode;
        ASSERT_EQ(diag.errors.size(), 1u) << c.first << c.mode;
        EXPECT_EQ(diag.errors[0].module, "TIFFReadDirectory");
        EXPECT_EQ(diag.errors[0].text, c.text) << c.first << c.mode;
    }
}

TEST_F(DirReadTest, TruncatedFilesFailCleanlyAtEveryLength) {
    TiffBuilder b(ByteOrder::Big);
    b.image(8, 4, 8, 3, PHOTOMETRIC_RGB).ascii(TIFFTAG_SOFTWARE, "truncated file").rationals(282, {{72, 1}});
    b.shorts(TIFFTAG_COLORMAP, std::vector<uint16>(3 * 256, 7)).strips({Bytes(96, 3)});
    const Bytes full = b.build();
    // Everything the directory needs lies before its 4-byte next offset,
    // which may be missing.
    const size_t needed = full.size() - 4;
    for (const char *mode : {"r", "rm"}) {
        for (size_t n = 0; n < full.size(); n++) {
            diag.clear();
            // The handle reads from stream, so it is closed before stream is replaced by the next
            // shorter or longer copy.
            close();
            stream = MemStream(Bytes(full.begin(), full.begin() + long(n)));
            tif = stream.open(mode);
            // Cuts inside the last four bytes lose only part of the next-directory offset and must
            // still open. Any shorter file must fail and leave at least one error.
            if (n < needed) {
                EXPECT_EQ(tif, nullptr) << n << mode;
                EXPECT_FALSE(diag.errors.empty()) << n << mode;
            } else {
                EXPECT_NE(tif, nullptr) << n << mode;
            }
        }
    }
}

TEST_F(DirReadTest, DimensionsNeedingMoreStripsThanTheFileCanHoldAreRefused) {
    TiffBuilder b;
    // One row a strip and 0xfffffff0 rows ask for 4294967280 strips, while the directory describes
    // one. Arrays of 4 bytes a strip would take about 16 GiB, so the number is checked against the
    // file size.
    b.longs(256, {1}).longs(257, {0xfffffff0u}).longs(278, {1}).longs(273, {8}).longs(279, {1});
    EXPECT_EQ(open(b), nullptr);
    ASSERT_EQ(diag.errors.size(), 1u);
    EXPECT_EQ(diag.errors[0].module, "TIFFReadDirectory");
    EXPECT_EQ(diag.errors[0].text, "mem.tif: Too many strips (4294967280) for a file of " +
                                       std::to_string(stream.data.size()) + " bytes");
}

TEST_F(DirReadTest, ZeroStripsTilesAndSizesAreRefused) {
    struct Case {
        const char *what;
        const char *text;
    };
    for (const Case &c : {Case{"tiles", "mem.tif: cannot handle zero number of tiles"},
                          Case{"scanline", "mem.tif: cannot handle zero scanline size"}}) {
        diag.clear();
        TiffBuilder b;
        // A tile width of 0 leads to no tiles, and an image width of 0 to empty rows. The last
        // error is compared because others may come before it.
        if (std::string(c.what) == "tiles")
            b.image(16, 16).longs(322, {0}).longs(323, {16}).longs(324, {8}).longs(325, {1});
        else
            b.image(0, 16).strips({Bytes(4, 0)});
        EXPECT_EQ(open(b), nullptr) << c.what;
        ASSERT_FALSE(diag.errors.empty()) << c.what;
        EXPECT_EQ(diag.errors.back().text, c.text);
    }
}

// ---------------------------------------------------------------------------
// The reader on a bare test handle, without TIFFClientOpen.

TEST(ReadOnTestHandle, ReadsAnAttachedStream) {
    DiagCapture diag;
    MemStream stream(GreyStrip(ByteOrder::Big).build());
    // There is no fixture here, so the test makes its own capture and handle and must destroy the
    // handle itself, while the stream it reads from still exists.
    TIFF *tif = createTestHandle("mem.tif", 0);
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(AttachStream(tif, stream, false));
    EXPECT_EQ(TIFFReadDirectory(tif), 1);
    EXPECT_EQ(tif->tif_dir.td_imagewidth, 16u);
    EXPECT_EQ(tif->tif_dir.td_stripbytecount[0], 128u);
    // The file has a single directory; reaching the end of the chain returns 0 and is not an
    // error.
    EXPECT_EQ(TIFFReadDirectory(tif), 0);
    EXPECT_TRUE(diag.errors.empty());
    destroyTestHandle(tif);
}

} // namespace
