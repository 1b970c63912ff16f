// The directory record's lifecycle: a fresh directory's defaults, freeing
// and creating directories, the tag ignore list and the array setters.
#include <gtest/gtest.h>

#include "dir/set_get.h"
#include "support/diag_capture.h"
#include "support/test_handle.h"

namespace {

// Follows a directory record from its defaults through setting, freeing and creating it again,
// looking at the members of tif_dir and at the field bits. Each fixture test starts from the
// handle made in SetUp, whose directory already holds its defaults. Freeing has to leave null
// pointers and clear bits, because the getters and a second free depend on them. The ignore list
// and the array setters need no handle and are tested apart from the fixture.
class DirectoryTest : public DiagTest {
  protected:
    void SetUp() override {
        tif = createTestHandle("t.tif", 2);
        ASSERT_NE(tif, nullptr);
    }
    void TearDown() override { destroyTestHandle(tif); }
    bool bitSet(unsigned bit) const { return TIFFFieldSet(tif, bit); }
    TIFF *tif = nullptr;
};

TEST_F(DirectoryTest, DefaultDirectory) {
    const TIFFDirectory &td = tif->tif_dir;
    EXPECT_EQ(td.td_bitspersample, 1);
    EXPECT_EQ(td.td_sampleformat, SAMPLEFORMAT_UINT);
    EXPECT_EQ(td.td_compression, COMPRESSION_NONE);
    EXPECT_EQ(td.td_threshholding, THRESHHOLD_BILEVEL);
    EXPECT_EQ(td.td_fillorder, FILLORDER_MSB2LSB);
    EXPECT_EQ(td.td_orientation, ORIENTATION_TOPLEFT);
    EXPECT_EQ(td.td_samplesperpixel, 1);
    EXPECT_EQ(td.td_rowsperstrip, 0xffffffffu);
    EXPECT_EQ(td.td_resolutionunit, RESUNIT_INCH);
    EXPECT_EQ(td.td_imagedepth, 1u);
    EXPECT_EQ(td.td_tiledepth, 1u);
    EXPECT_EQ(td.td_stripbytecountsorted, 1);
    EXPECT_EQ(td.td_ycbcrsubsampling[0], 2);
    EXPECT_EQ(td.td_ycbcrsubsampling[1], 2);
    EXPECT_EQ(td.td_ycbcrpositioning, YCBCRPOSITION_CENTERED);
    EXPECT_EQ(td.td_planarconfig, 0);
    // Compression is the one tag a fresh directory marks as set. The other defaults sit in their
    // members with their bits clear, so a plain TIFFGetField does not report them.
    EXPECT_EQ(td.td_fieldsset[0], 1u << FIELD_COMPRESSION);
    EXPECT_EQ(td.td_fieldsset[1] | td.td_fieldsset[2] | td.td_fieldsset[3], 0u);
    EXPECT_EQ(tif->tif_tagmethods.vsetfield, _TIFFVSetField);
    EXPECT_EQ(tif->tif_tagmethods.vgetfield, _TIFFVGetField);
    EXPECT_EQ(tif->tif_tagmethods.printdir, nullptr);
    EXPECT_EQ(tif->tif_postdecode, _TIFFNoPostDecode);

    // The flags are dirtied by hand to show that a second call on a used handle resets the
    // directory and tiling flags.
    tif->tif_flags |= TIFF_DIRTYDIRECT | TIFF_ISTILED | TIFF_BEENWRITING;
    EXPECT_EQ(TIFFDefaultDirectory(tif), 1);
    EXPECT_FALSE(tif->tif_flags & (TIFF_DIRTYDIRECT | TIFF_ISTILED));
    // The codec is installed even on a handle that has written data.
    EXPECT_TRUE(bitSet(FIELD_COMPRESSION));
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(DirectoryTest, FreeDirectoryReleasesEverythingAndClearsAllBits) {
    // Set first because the transfer function takes one table or three depending on the channel
    // count, and three are passed below.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    // At the default of one bit per sample each table has 2^1 = 2 entries, so t is long enough for
    // both the curves and the colour map.
    uint16 t[2] = {0, 1};
    uint16 info[1] = {EXTRASAMPLE_ASSOCALPHA};
    uint32 sub[1] = {8};
    TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, t, t, t);
    TIFFSetField(tif, TIFFTAG_COLORMAP, t, t, t);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, info);
    TIFFSetField(tif, TIFFTAG_SUBIFD, 1, sub);
    // Six bytes are three names with their terminators; the last one is the literal's own final
    // null.
    TIFFSetField(tif, TIFFTAG_INKNAMES, 6u, "a\0b\0c");
    TIFFSetField(tif, TIFFTAG_ARTIST, "me");
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    // These two arrays are placed by hand and must come from _TIFFAlloc, since TIFFFreeDirectory
    // releases them.
    tif->tif_dir.td_stripoffset = static_cast<uint32 *>(_TIFFAlloc(4));
    tif->tif_dir.td_stripbytecount = static_cast<uint32 *>(_TIFFAlloc(4));
    // If a setter had failed, the null checks after the free would pass without proving anything.
    ASSERT_TRUE(diag.errors.empty());

    TIFFFreeDirectory(tif);
    const TIFFDirectory &td = tif->tif_dir;
    for (uint32 w : td.td_fieldsset)
        EXPECT_EQ(w, 0u);
    EXPECT_EQ(td.td_colormap[0], nullptr);
    EXPECT_EQ(td.td_transferfunction[2], nullptr);
    EXPECT_EQ(td.td_sampleinfo, nullptr);
    EXPECT_EQ(td.td_subifd, nullptr);
    EXPECT_EQ(td.td_inknames, nullptr);
    EXPECT_EQ(td.td_stripoffset, nullptr);
    EXPECT_EQ(td.td_stripbytecount, nullptr);
    EXPECT_EQ(td.td_customValues, nullptr);
    EXPECT_EQ(td.td_customValueCount, 0);
    char *text = nullptr;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ARTIST, &text), 0);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_INKNAMES, &text), 0);
    TIFFFreeDirectory(tif); // twice is harmless
}

TEST_F(DirectoryTest, CreateDirectory) {
    // Nonzero positions make each reset below visible.
    tif->tif_diroff = 100;
    tif->tif_nextdiroff = 200;
    tif->tif_curoff = 300;
    tif->tif_row = 5;
    tif->tif_curstrip = 6;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 10u);
    TIFFFreeDirectory(tif);
    // Success is 0 here, unlike TIFFDefaultDirectory, which returns 1.
    EXPECT_EQ(TIFFCreateDirectory(tif), 0);
    EXPECT_EQ(tif->tif_diroff, 0u);
    EXPECT_EQ(tif->tif_nextdiroff, 0u);
    EXPECT_EQ(tif->tif_curoff, 0u);
    // Row 0 and strip 0 are real positions, so "none yet" is the largest uint32.
    EXPECT_EQ(tif->tif_row, 0xffffffffu);
    EXPECT_EQ(tif->tif_curstrip, 0xffffffffu);
    EXPECT_EQ(tif->tif_dir.td_imagewidth, 0u);
    EXPECT_TRUE(bitSet(FIELD_COMPRESSION));
}

TEST(TagIgnoreList, AddQueryClearAndCapacity) {
    // The first argument picks the task: 0 adds a tag, 1 asks for it and 2 clears the list. The
    // list belongs to no handle and outlives a test, so it is cleared before and after use.
    ASSERT_EQ(TIFFTagIgnoreList(2, 0), 1);
    EXPECT_EQ(TIFFTagIgnoreList(1, 300), 0);
    EXPECT_EQ(TIFFTagIgnoreList(0, 300), 1);
    EXPECT_EQ(TIFFTagIgnoreList(0, 300), 1); // already there
    EXPECT_EQ(TIFFTagIgnoreList(1, 300), 1);
    // Tags 1001 to 1125 join 300 and make 126 entries, the full capacity, so the add that follows
    // is refused.
    for (ttag_t t = 1; t < 126; t++)
        ASSERT_EQ(TIFFTagIgnoreList(0, 1000 + t), 1) << t;
    EXPECT_EQ(TIFFTagIgnoreList(0, 5000), 0); // full
    EXPECT_EQ(TIFFTagIgnoreList(0, 300), 0);  // full, even though present
    EXPECT_EQ(TIFFTagIgnoreList(1, 1125), 1);
    EXPECT_EQ(TIFFTagIgnoreList(3, 300), 0); // unknown task
    EXPECT_EQ(TIFFTagIgnoreList(2, 0), 1);
    EXPECT_EQ(TIFFTagIgnoreList(1, 300), 0);
}

TEST(SetArrayHelpers, CopyReplaceAndRefuse) {
    uint16 s[3] = {1, 2, 3};
    uint16 *ds = nullptr;
    _TIFFSetShortArray(&ds, s, 3);
    ASSERT_NE(ds, nullptr);
    EXPECT_NE(ds, s);
    EXPECT_EQ(ds[2], 3);
    _TIFFSetShortArray(&ds, nullptr, 3); // frees, leaves null
    EXPECT_EQ(ds, nullptr);

    double d[1] = {2.5};
    double *dd = nullptr;
    _TIFFSetDoubleArray(&dd, d, 1);
    EXPECT_EQ(dd[0], 2.5);
    // 2^28 doubles are 2^31 bytes: nothing allocated, nothing read.
    _TIFFSetDoubleArray(&dd, d, 0x10000000u);
    // The refused size still drops the old copy: the setter leaves null, not the previous 2.5.
    EXPECT_EQ(dd, nullptr);
    uint32 l[1] = {7}, *dl = nullptr;
    // 2^29 longs of four bytes reach the same 2^31 bytes. The count is far beyond the one element
    // of l, so the refusal has to come before any copying.
    _TIFFSetLongArray(&dl, l, 0x20000000u);
    EXPECT_EQ(dl, nullptr);
    _TIFFSetLongArray(&dl, l, 1);
    EXPECT_EQ(dl[0], 7u);
    float f[2] = {1, 2}, *df = nullptr;
    _TIFFSetFloatArray(&df, f, 2);
    EXPECT_EQ(df[1], 2.0f);
    unsigned char b[2] = {9, 8};
    void *db = nullptr;
    _TIFFSetByteArray(&db, b, 2);
    EXPECT_EQ(static_cast<unsigned char *>(db)[1], 8);
    char *str = nullptr;
    _TIFFSetString(&str, const_cast<char *>("text"));
    EXPECT_STREQ(str, "text");
    // The setters' copies belong to the caller. ds and dd are already null at this point, so four
    // blocks remain to be freed.
    _TIFFFree(dl);
    _TIFFFree(df);
    _TIFFFree(db);
    _TIFFFree(str);
}

} // namespace
