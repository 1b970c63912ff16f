// Setting and getting tag values: every argument form of the built-in
// tags, their bad values, custom values of every type and count kind, the
// write-state check, codec hooks, directory lifecycle and the helpers.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_handle.h"
#include "core/swab.h"
#include "data/read.h"
#include "dir/fieldinfo.h"
#include "dir/set_get.h"
#include "support/diag_capture.h"

namespace {

// Checks how tag values are stored in and read back from a TIFF handle that has no file behind it.
// A fresh handle is opened for each test; values go in through TIFFSetField and come out through
// TIFFGetField, and the tests also look at the directory members, the field bits and the captured
// messages. Order matters in many tests: BitsPerSample sets the length of the tables and
// SamplesPerPixel the number of channels, names or values, so they are set first. Expected errors
// are consumed as they are checked, so one test can provoke several in a row.
class SetGetTest : public DiagTest {
  protected:
    void SetUp() override { open(2); }
    void TearDown() override { destroyTestHandle(tif); }
    // Replaces the current handle, so a test can switch to another mode; SetUp uses 2, read and
    // write, and 0 is read-only. The first call passes the initial null to destroyTestHandle. A
    // failed ASSERT here leaves this function only, not the calling test.
    void open(int mode) {
        destroyTestHandle(tif);
        tif = createTestHandle("t.tif", mode);
        ASSERT_NE(tif, nullptr);
    }
    bool bitSet(unsigned bit) const { return TIFFFieldSet(tif, bit); }
    // Demands exactly one captured error and then clears the capture for the next check. If the
    // number is wrong the ASSERT returns before the clear, so later calls in the same test fail as
    // well.
    void expectError(const char *module, const std::string &text) {
        ASSERT_EQ(diag.errors.size(), 1u) << text;
        EXPECT_EQ(diag.errors[0].module, module);
        EXPECT_EQ(diag.errors[0].text, text);
        diag.clear();
    }
    TIFF *tif = nullptr;
};

// --- built-in scalar tags -------------------------------------------------

TEST_F(SetGetTest, ThirtyTwoBitTagsRoundTrip) {
    struct Case {
        ttag_t tag;
        uint32 value;
        unsigned bit;
    };
    // Values such as 0x10001 and 0xfedcba98 would change if they passed through 16 bits or a
    // signed type. The tile sizes are multiples of 16, as a writable handle requires: 0x100010 is
    // 16 x 65537.
    const Case cases[] = {
        {TIFFTAG_SUBFILETYPE, FILETYPE_PAGE, FIELD_SUBFILETYPE},
        {TIFFTAG_IMAGEWIDTH, 0x12345678, FIELD_IMAGEDIMENSIONS},
        {TIFFTAG_IMAGELENGTH, 0xfedcba98u, FIELD_IMAGEDIMENSIONS},
        {TIFFTAG_IMAGEDEPTH, 7, FIELD_IMAGEDEPTH},
        {TIFFTAG_ROWSPERSTRIP, 0x10001, FIELD_ROWSPERSTRIP},
        {TIFFTAG_TILEWIDTH, 0x100010, FIELD_TILEDIMENSIONS},
        {TIFFTAG_TILELENGTH, 32, FIELD_TILEDIMENSIONS},
        {TIFFTAG_TILEDEPTH, 3, FIELD_TILEDEPTH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        uint32 got = 0;
        // Width and length share one field bit, for the image and for the tile alike. Once the
        // width is set, the length counts as set too and the get returns 1, which is why the
        // lengths come after the widths in the table.
        EXPECT_EQ(TIFFGetField(tif, c.tag, &got), c.tag == TIFFTAG_IMAGELENGTH || c.tag == TIFFTAG_TILELENGTH);
        // Cleared so that the check below proves this very set marked the directory as changed.
        tif->tif_flags &= ~TIFF_DIRTYDIRECT;
        ASSERT_EQ(TIFFSetField(tif, c.tag, c.value), 1);
        EXPECT_TRUE(bitSet(c.bit));
        EXPECT_TRUE(tif->tif_flags & TIFF_DIRTYDIRECT);
        ASSERT_EQ(TIFFGetField(tif, c.tag, &got), 1);
        EXPECT_EQ(got, c.value);
    }
    EXPECT_TRUE(diag.errors.empty() && diag.warnings.empty());
}

TEST_F(SetGetTest, SixteenBitTagsRoundTrip) {
    struct Case {
        ttag_t tag;
        int value;
        unsigned bit;
    };
    // Passed as int (the promoted form of a 16-bit argument), read back
    // through a 16-bit pointer.
    const Case cases[] = {
        {TIFFTAG_BITSPERSAMPLE, 12, FIELD_BITSPERSAMPLE},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED, FIELD_PHOTOMETRIC},
        {TIFFTAG_THRESHHOLDING, THRESHHOLD_HALFTONE, FIELD_THRESHHOLDING},
        {TIFFTAG_MINSAMPLEVALUE, 3, FIELD_MINSAMPLEVALUE},
        {TIFFTAG_MAXSAMPLEVALUE, 0xfffe, FIELD_MAXSAMPLEVALUE},
        {TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED, FIELD_YCBCRPOSITIONING},
        {TIFFTAG_FILLORDER, FILLORDER_LSB2MSB, FIELD_FILLORDER},
        {TIFFTAG_ORIENTATION, ORIENTATION_LEFTBOT, FIELD_ORIENTATION},
        {TIFFTAG_SAMPLESPERPIXEL, 0xffff, FIELD_SAMPLESPERPIXEL},
        {TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE, FIELD_PLANARCONFIG},
        {TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER, FIELD_RESOLUTIONUNIT},
        {TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_COMPLEXIEEEFP, FIELD_SAMPLEFORMAT},
        {TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS, FIELD_COMPRESSION},
    };
    // The cases run on one handle, so each set meets the values left by those before it. 0xffff is
    // the largest SamplesPerPixel accepted; 0x10000 is among the bad values further down.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        ASSERT_EQ(TIFFSetField(tif, c.tag, c.value), 1);
        EXPECT_TRUE(bitSet(c.bit));
        // The second element is a guard: a getter that stored 32 bits would overwrite it.
        uint16 got[2] = {0, 0xbeef};
        ASSERT_EQ(TIFFGetField(tif, c.tag, &got[0]), 1);
        EXPECT_EQ(got[0], c.value);
        EXPECT_EQ(got[1], 0xbeef); // nothing written past 16 bits
    }
    EXPECT_TRUE(diag.errors.empty() && diag.warnings.empty());
}

TEST_F(SetGetTest, FloatingTagsRoundTrip) {
    const ttag_t floats[] = {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_XPOSITION, TIFFTAG_YPOSITION};
    for (ttag_t tag : floats) {
        // A float argument is promoted to double in a variadic call, so the setter takes a double,
        // while the getter needs a float pointer. 72.5 has an exact binary form, so the comparison
        // can be exact.
        ASSERT_EQ(TIFFSetField(tif, tag, 72.5), 1);
        float f = 0;
        ASSERT_EQ(TIFFGetField(tif, tag, &f), 1);
        EXPECT_EQ(f, 72.5f);
    }
    EXPECT_TRUE(bitSet(FIELD_RESOLUTION) && bitSet(FIELD_POSITION));
    // Out of float range saturates instead of converting undefinedly.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1e300), 1);
    EXPECT_EQ(tif->tif_dir.td_xresolution, HUGE_VALF);

    for (ttag_t tag : {ttag_t(TIFFTAG_SMINSAMPLEVALUE), ttag_t(TIFFTAG_SMAXSAMPLEVALUE)}) {
        // These two tags are kept as double. The value -1e100 lies outside the range of float, so
        // it would not come back if it were narrowed on the way.
        ASSERT_EQ(TIFFSetField(tif, tag, -1.0e100), 1);
        double d = 0;
        ASSERT_EQ(TIFFGetField(tif, tag, &d), 1);
        EXPECT_EQ(d, -1.0e100);
    }
    EXPECT_TRUE(bitSet(FIELD_SMINSAMPLEVALUE) && bitSet(FIELD_SMAXSAMPLEVALUE));
}

TEST_F(SetGetTest, TagsWithTwoValues) {
    const ttag_t tags[] = {TIFFTAG_PAGENUMBER, TIFFTAG_HALFTONEHINTS, TIFFTAG_YCBCRSUBSAMPLING};
    const unsigned bits[] = {FIELD_PAGENUMBER, FIELD_HALFTONEHINTS, FIELD_YCBCRSUBSAMPLING};
    for (int i = 0; i < 3; i++) {
        // The second argument is 0x10009, of which the low 16 bits, 9, are kept. The first takes
        // the values 4, 5 and 6, so that a mix-up between the tags would show.
        ASSERT_EQ(TIFFSetField(tif, tags[i], 4 + i, 0x10000 + 9), 1);
        EXPECT_TRUE(bitSet(bits[i]));
        uint16 a = 0, b = 0;
        ASSERT_EQ(TIFFGetField(tif, tags[i], &a, &b), 1);
        EXPECT_EQ(a, 4 + i);
        EXPECT_EQ(b, 9);
    }
}

TEST_F(SetGetTest, BadValuesAreRefusedWithNothingChanged) {
    struct Case {
        ttag_t tag;
        uint32 value;
        const char *text;
    };
    // The cases sit just outside the accepted ranges, such as 7 for SampleFormat, whose last value
    // is 6. Tile sizes must be multiples of 16 on a writable handle: 100 is 6 x 16 + 4, and 8 is
    // below the smallest.
    const Case cases[] = {
        {TIFFTAG_FILLORDER, 3, "t.tif: Bad value 3 for \"FillOrder\""},
        {TIFFTAG_FILLORDER, 0, "t.tif: Bad value 0 for \"FillOrder\""},
        {TIFFTAG_SAMPLESPERPIXEL, 0, "t.tif: Bad value 0 for \"SamplesPerPixel\""},
        {TIFFTAG_SAMPLESPERPIXEL, 0x10000, "t.tif: Bad value 65536 for \"SamplesPerPixel\""},
        {TIFFTAG_ROWSPERSTRIP, 0, "t.tif: Bad value 0 for \"RowsPerStrip\""},
        {TIFFTAG_PLANARCONFIG, 3, "t.tif: Bad value 3 for \"PlanarConfiguration\""},
        {TIFFTAG_RESOLUTIONUNIT, 0, "t.tif: Bad value 0 for \"ResolutionUnit\""},
        {TIFFTAG_RESOLUTIONUNIT, 4, "t.tif: Bad value 4 for \"ResolutionUnit\""},
        {TIFFTAG_SAMPLEFORMAT, 0, "t.tif: Bad value 0 for \"SampleFormat\""},
        {TIFFTAG_SAMPLEFORMAT, 7, "t.tif: Bad value 7 for \"SampleFormat\""},
        {TIFFTAG_DATATYPE, 4, "t.tif: Bad value 4 for \"DataType\""},
        {TIFFTAG_TILEDEPTH, 0, "t.tif: Bad value 0 for \"TileDepth\""},
        {TIFFTAG_TILEWIDTH, 100, "t.tif: Bad value 100 for \"TileWidth\""},
        {TIFFTAG_TILELENGTH, 8, "t.tif: Bad value 8 for \"TileLength\""},
        // The 32-bit form prints the value as a 32-bit signed number, as a
        // 32-bit long does on the Windows target.
        {TIFFTAG_TILEWIDTH, 0xfffffff1u, "t.tif: Bad value -15 for \"TileWidth\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The copy is shallow, so the memcmp below compares the pointer members as addresses. A
        // table replaced by a refused set would be noticed too, as would any change to a field
        // bit.
        TIFFDirectory before = tif->tif_dir;
        uint32 flags = tif->tif_flags;
        EXPECT_EQ(TIFFSetField(tif, c.tag, c.value), 0);
        expectError("_TIFFVSetField", c.text);
        EXPECT_EQ(memcmp(&before, &tif->tif_dir, sizeof before), 0);
        EXPECT_EQ(tif->tif_flags, flags);
    }
}

TEST_F(SetGetTest, BadOrientationWarnsAndKeepsTheDefault) {
    // Orientations run from 1 to 8. Unlike the bad values above, 9 is reported as a warning and
    // the call returns 1. The field bit is set all the same, so the default, top left, now reads
    // back as a set value.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ORIENTATION, 9), 1);
    ASSERT_EQ(diag.warnings.size(), 1u);
    EXPECT_EQ(diag.warnings[0].module, "t.tif");
    EXPECT_EQ(diag.warnings[0].text, "Bad value 9 for \"Orientation\" tag ignored");
    EXPECT_TRUE(bitSet(FIELD_ORIENTATION));
    uint16 o = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ORIENTATION, &o), 1);
    EXPECT_EQ(o, ORIENTATION_TOPLEFT);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(SetGetTest, RowsPerStripFillsUnsetTileDimensions) {
    // The image width has to be set before RowsPerStrip, because it is copied into the tile width:
    // a strip is handled as a tile as wide as the image, here 640 by 16. The tile bit stays off,
    // so the image still counts as stripped.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 640u);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u), 1);
    EXPECT_EQ(tif->tif_dir.td_tilewidth, 640u);
    EXPECT_EQ(tif->tif_dir.td_tilelength, 16u);
    EXPECT_FALSE(bitSet(FIELD_TILEDIMENSIONS));
    EXPECT_FALSE(TIFFIsTiled(tif));

    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 32u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 48u);
    EXPECT_TRUE(TIFFIsTiled(tif));
    // With the tile dimensions set explicitly, a new strip height must leave them alone.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u), 1);
    EXPECT_EQ(tif->tif_dir.td_tilewidth, 32u);
    EXPECT_EQ(tif->tif_dir.td_tilelength, 48u);
}

TEST_F(SetGetTest, NonstandardTileSizeIsAcceptedReadOnly) {
    // Read-only mode is what turns the refusal into a warning: 100 and 20 are not multiples of 16,
    // but a file that already exists has to be readable as it is.
    open(0);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TILEWIDTH, 100u), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TILELENGTH, 20u), 1);
    ASSERT_EQ(diag.warnings.size(), 2u);
    EXPECT_EQ(diag.warnings[0].module, "t.tif");
    EXPECT_EQ(diag.warnings[0].text, "Nonstandard tile width 100, convert file");
    EXPECT_EQ(diag.warnings[1].text, "Nonstandard tile length 20, convert file");
    EXPECT_EQ(tif->tif_dir.td_tilewidth, 100u);
    EXPECT_EQ(tif->tif_dir.td_tilelength, 20u);
    EXPECT_TRUE(TIFFIsTiled(tif));
    EXPECT_TRUE(diag.errors.empty());
}

// --- compression, swapping and the write state ----------------------------

int g_cleanups = 0;
void countingCleanup(TIFF *) { g_cleanups++; }

TEST_F(SetGetTest, CompressionChangeCleansUpTheOldCodec) {
    EXPECT_TRUE(bitSet(FIELD_COMPRESSION)); // set by the default directory
    g_cleanups = 0;
    // Stands in for a codec in use: the cleanup hook counts its calls, and the flag says that the
    // coder has been set up.
    tif->tif_cleanup = countingCleanup;
    tif->tif_flags |= TIFF_CODERSETUP;
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
    EXPECT_EQ(g_cleanups, 0); // same scheme: nothing happens
    EXPECT_TRUE(tif->tif_flags & TIFF_CODERSETUP);

    // A real change of scheme runs the old hook once and clears the setup flag, so that the new
    // codec is set up before it is used.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS), 1);
    EXPECT_EQ(g_cleanups, 1);
    EXPECT_FALSE(tif->tif_flags & TIFF_CODERSETUP);
    EXPECT_EQ(tif->tif_dir.td_compression, COMPRESSION_PACKBITS);
    EXPECT_NE(tif->tif_cleanup, countingCleanup); // the new codec's methods

    // An unknown scheme is accepted; it fails only when data is coded.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, 12345), 1);
    EXPECT_EQ(tif->tif_dir.td_compression, 12345);

    // A codec whose init fails leaves the old number.
    TIFFCodec *failing = TIFFRegisterCODEC(40000, "Failing", [](TIFF *, int) { return 0; });
    ASSERT_NE(failing, nullptr);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, 40000), 0);
    EXPECT_EQ(tif->tif_dir.td_compression, 12345);
    // Registration takes no handle, so the codec would stay visible to later tests if it were not
    // removed.
    TIFFUnRegisterCODEC(failing);
}

TEST_F(SetGetTest, SampleWidthChoosesThePostDecodeSwap) {
    struct Case {
        int bits;
        TIFFPostMethod swap;
    };
    // Widths that are not whole groups of bytes with a swap routine, such as 12, get no swap. 128
    // bits are swapped as two halves of 64.
    const Case cases[] = {
        {8, _TIFFNoPostDecode},     {16, _TIFFSwap16BitData}, {24, _TIFFSwap24BitData},
        {32, _TIFFSwap32BitData},   {64, _TIFFSwap64BitData}, {128, _TIFFSwap64BitData},
        {12, _TIFFNoPostDecode},
    };
    for (const Case &c : cases) {
        // A default directory before each case keeps the routine chosen for the previous width
        // from passing as the result of this one.
        TIFFDefaultDirectory(tif);
        // The flag has to be on before BitsPerSample is set, since the swap routine is chosen
        // during that set.
        tif->tif_flags |= TIFF_SWAB;
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
        EXPECT_EQ(tif->tif_postdecode, c.swap) << c.bits;
        tif->tif_flags &= ~TIFF_SWAB;
    }
    TIFFDefaultDirectory(tif);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    EXPECT_EQ(tif->tif_postdecode, _TIFFNoPostDecode); // same byte order: no swap

    // Complex samples swap per component.
    struct Complex {
        int bits, format;
        TIFFPostMethod swap;
    };
    // A complex sample is a pair, so 64 bits are swapped as two 32-bit parts and 32 bits of
    // complex integers as two of 16. The 32-bit complex float case keeps the 32-bit swap, and a
    // plain 64-bit float is swapped whole.
    const Complex complexCases[] = {
        {32, SAMPLEFORMAT_COMPLEXINT, _TIFFSwap16BitData},
        {32, SAMPLEFORMAT_COMPLEXIEEEFP, _TIFFSwap32BitData},
        {64, SAMPLEFORMAT_COMPLEXINT, _TIFFSwap32BitData},
        {64, SAMPLEFORMAT_COMPLEXIEEEFP, _TIFFSwap32BitData},
        {64, SAMPLEFORMAT_IEEEFP, _TIFFSwap64BitData},
    };
    for (const Complex &c : complexCases) {
        TIFFDefaultDirectory(tif);
        tif->tif_flags |= TIFF_SWAB;
        // The width goes first and picks a routine from the size alone, 64-bit for 64 bits; the
        // sample format set after it then corrects that to 32-bit for complex data.
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, c.format);
        EXPECT_EQ(tif->tif_postdecode, c.swap) << c.bits << "/" << c.format;
    }
}

TEST_F(SetGetTest, OnlyChangeableTagsAfterDataWasWritten) {
    // The flag is set by hand in place of writing image data. From then on a tag can be changed if
    // its descriptor allows it, with ImageLength as the exception that is let through.
    tif->tif_flags |= TIFF_BEENWRITING;
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 99u), 1); // always allowed
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_ARTIST, "me"), 1);     // changeable
    EXPECT_TRUE(diag.errors.empty());
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS), 0);
    expectError("TIFFSetField", "t.tif: Cannot modify tag \"Compression\" while writing");
    EXPECT_EQ(tif->tif_dir.td_compression, COMPRESSION_NONE);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 5u), 0);
    expectError("TIFFSetField", "t.tif: Cannot modify tag \"ImageWidth\" while writing");
}

TEST_F(SetGetTest, UnknownTags) {
    EXPECT_EQ(TIFFSetField(tif, 9999, 1), 0);
    expectError("TIFFSetField", "t.tif: Unknown tag 9999");
    // Numbers above 65535 cannot occur in a file, whose tags have 16 bits. They serve as
    // pseudo-tags, and the message calls them so.
    EXPECT_EQ(TIFFSetField(tif, 70000, 1), 0);
    expectError("TIFFSetField", "t.tif: Unknown pseudo-tag 70000");
    int untouched = 7;
    EXPECT_EQ(TIFFGetField(tif, 9999, &untouched), 0); // silently
    EXPECT_EQ(TIFFGetField(tif, 70000, &untouched), 0);
    EXPECT_EQ(untouched, 7);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(SetGetTest, UnsetTagsGiveNothing) {
    uint32 v32 = 0xdeadbeef;
    uint16 v16 = 0xbeef;
    // A recognisable address that is compared but not dereferenced; it must still be there after
    // the failed gets.
    char *text = reinterpret_cast<char *>(&v32);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &v32), 0);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &v16), 0);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ARTIST, &text), 0);
    TIFFSetField(tif, TIFFTAG_MAKE, "maker"); // the custom bit is now set
    // Make and Artist share the custom bit, so the bit alone does not say that Artist has a value.
    // The getter must look for the tag in the list of custom values as well.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ARTIST, &text), 0);
    EXPECT_EQ(v32, 0xdeadbeef);
    EXPECT_EQ(v16, 0xbeef);
    EXPECT_EQ(text, reinterpret_cast<char *>(&v32));
    EXPECT_TRUE(diag.errors.empty());
}

// --- array tags -----------------------------------------------------------

TEST_F(SetGetTest, TransferFunctionWithOneAndThreeChannels) {
    // Sets the table length: 2 bits give 2^2 = 4 entries. The setter gets bare pointers and reads
    // that many values from them, so the width has to be in place first.
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 2);
    std::vector<uint16> a = {1, 2, 3, 4}, b = {5, 6, 7, 8}, c = {9, 10, 11, 12};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, a.data()), 1);
    a[0] = 100; // copied, not kept
    // Starting from null shows which pointers the getter wrote: with one sample t1 must remain
    // null, although three pointers are passed.
    uint16 *t0 = nullptr, *t1 = nullptr, *t2 = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &t0, &t1, &t2), 1);
    EXPECT_EQ(std::vector<uint16>(t0, t0 + 4), (std::vector<uint16>{1, 2, 3, 4}));
    EXPECT_EQ(t1, nullptr); // one channel: one pointer written
    EXPECT_TRUE(bitSet(FIELD_TRANSFERFUNCTION));

    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    // With three samples the setter reads three pointers. The first table now starts with the 100
    // stored above, and the comparison with a below expects exactly that.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, a.data(), b.data(), c.data()), 1);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &t0, &t1, &t2), 1);
    EXPECT_EQ(std::vector<uint16>(t0, t0 + 4), a);
    EXPECT_EQ(std::vector<uint16>(t1, t1 + 4), b);
    EXPECT_EQ(std::vector<uint16>(t2, t2 + 4), c);

    // Three samples of which two are extra: one channel again.
    uint16 info[2] = {0, 0};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 2, info);
    t1 = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &t0, &t1), 1);
    EXPECT_EQ(t1, nullptr);
}

TEST_F(SetGetTest, TransferFunctionSetForOneChannelServesThree) {
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    uint16 a[2] = {0, 65535};
    TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, a);
    // The sample count is raised after the table was stored, so tables for the second and third
    // channel were never given. The getter then returns the first one for each channel.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    uint16 *t[3] = {};
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &t[0], &t[1], &t[2]), 1);
    EXPECT_NE(t[0], nullptr);
    EXPECT_EQ(t[1], t[0]);
    EXPECT_EQ(t[2], t[0]);
}

TEST_F(SetGetTest, ColorMap) {
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 4);
    std::vector<uint16> r(16), g(16), b(16);
    for (int i = 0; i < 16; i++) {
        // The three channels follow different patterns, so swapped or repeated tables would show
        // in the comparisons.
        r[i] = uint16(i);
        g[i] = uint16(i * 256);
        b[i] = uint16(65535 - i);
    }
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data()), 1);
    uint16 *pr, *pg, *pb;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &pr, &pg, &pb), 1);
    // The tables are copies owned by the handle, so the vectors may go away after the call.
    EXPECT_NE(pr, r.data());
    EXPECT_EQ(std::vector<uint16>(pr, pr + 16), r);
    EXPECT_EQ(std::vector<uint16>(pg, pg + 16), g);
    EXPECT_EQ(std::vector<uint16>(pb, pb + 16), b);
}

// 2^31 entries do not fit a 32-bit size: the set fails instead of leaving
// the bit set over null tables.
TEST_F(SetGetTest, TablesTooLargeForTheSampleWidthAreRefused) {
    // A width of 31 bits asks for 2^31 entries of 2 bytes, which is 2^32 bytes and wraps to 0 in
    // 32 bits. The four-entry array is far too short for that, so the refusal must come before any
    // copying.
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 31);
    uint16 small[4] = {};
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_COLORMAP, small, small, small), 0);
    expectError("t.tif", "No space for \"ColorMap\" tag");
    EXPECT_FALSE(bitSet(FIELD_COLORMAP));
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, small), 0);
    expectError("t.tif", "No space for \"TransferFunction\" tag");
    EXPECT_FALSE(bitSet(FIELD_TRANSFERFUNCTION));
    EXPECT_EQ(tif->tif_dir.td_colormap[0], nullptr);
}

TEST_F(SetGetTest, SubIFD) {
    uint32 offsets[3] = {100, 200, 300};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SUBIFD, 3, offsets), 1);
    // Changed after the set to prove that the offsets were copied.
    offsets[0] = 0;
    uint16 n = 0;
    uint32 *got = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &got), 1);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(got[0], 100u);
    EXPECT_EQ(got[2], 300u);
    EXPECT_TRUE(bitSet(FIELD_SUBIFD));

    // The count arrives as an int, so a negative number can be told from a large one. A null array
    // with a count above zero is refused too.
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_SUBIFD, -1, offsets), 0);
    expectError("_TIFFVSetField", "t.tif: Bad value -1 for \"SubIFD\"");
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_SUBIFD, 2, static_cast<uint32 *>(nullptr)), 0);
    expectError("_TIFFVSetField", "t.tif: Bad value 2 for \"SubIFD\"");
    // A count the 16-bit member cannot hold is refused, not truncated.
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_SUBIFD, 0x10000, offsets), 0);
    expectError("_TIFFVSetField", "t.tif: Bad value 65536 for \"SubIFD\"");

    // The flag says that the handle is busy with the subdirectories of another directory, where a
    // further level is not accepted. The three offsets stored earlier must survive this and the
    // refusals above.
    tif->tif_flags |= TIFF_INSUBIFD;
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_SUBIFD, 1, offsets), 0);
    expectError("_TIFFVSetField", "t.tif: Sorry, cannot nest SubIFDs");
    EXPECT_EQ(tif->tif_dir.td_nsubifd, 3);
}

TEST_F(SetGetTest, InkNames) {
    const char names[] = "abcd\0efgh"; // two names of four letters: 10 bytes
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 2);
    // The length covers the terminators: 4 + 1 + 4 + 1 = 10, the last one being the terminator the
    // compiler adds to the literal. The number of names must match SamplesPerPixel, set just
    // before.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_INKNAMES, 10u, names), 1);
    EXPECT_EQ(tif->tif_dir.td_inknameslen, 10);
    char *got = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_INKNAMES, &got), 1);
    EXPECT_EQ(memcmp(got, names, 10), 0);
    EXPECT_TRUE(bitSet(FIELD_INKNAMES));

    // Extra bytes after the last expected name are not kept.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // One sample needs one name, so counting stops after "abcd" and its terminator and 5 bytes are
    // kept.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_INKNAMES, 10u, names), 1);
    EXPECT_EQ(tif->tif_dir.td_inknameslen, 5);

    struct Case {
        int spp;
        uint32 length;
        int found;
    };
    // A name counts when its terminator lies within the given length. Of 10 bytes there are two
    // names, where three are wanted; 9 bytes cut off the last terminator and leave one; 4 bytes
    // hold no terminator at all.
    const Case bad[] = {{3, 10, 2}, {2, 0, 0}, {2, 9, 1}, {1, 4, 0}};
    for (const Case &c : bad) {
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.spp);
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_INKNAMES, c.length, names), 0);
        expectError("TIFFSetField", "t.tif: Invalid InkNames value; expecting " + std::to_string(c.spp) +
                                        " names, found " + std::to_string(c.found));
    }
    EXPECT_EQ(tif->tif_dir.td_inknameslen, 5);

    // A name that runs to the end of the given bytes is not read past them.
    std::vector<char> exact(4, 'x');
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_INKNAMES, 4u, exact.data()), 0);
    expectError("TIFFSetField", "t.tif: Invalid InkNames value; expecting 1 names, found 0");
}

TEST_F(SetGetTest, ExtraSamplesAndMatteing) {
    // The number of extra samples may not exceed this, so 2 is accepted here and 5 is refused
    // below.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    uint16 info[2] = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 2, info), 1);
    uint16 n = 0, *got = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &n, &got), 1);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(got[0], EXTRASAMPLE_UNASSALPHA);
    EXPECT_EQ(got[1], EXTRASAMPLE_UNSPECIFIED);
    uint16 matte = 9;
    // Matteing has no storage of its own and is worked out from the extra samples. The two samples
    // here give 0; a single one of associated alpha gives 1, as shown further down.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_MATTEING, &matte), 1); // shares the bit
    EXPECT_EQ(matte, 0);

    uint16 three[1] = {3};
    struct Case {
        int count;
        uint16 *values;
        const char *text;
    };
    // In order: more extra samples than samples, a negative count, a count without values, and a
    // sample kind of 3, where the known kinds end at 2.
    const Case bad[] = {
        {5, info, "t.tif: Bad value 5 for \"ExtraSamples\""},
        {-1, info, "t.tif: Bad value -1 for \"ExtraSamples\""},
        {1, nullptr, "t.tif: Bad value 1 for \"ExtraSamples\""},
        {1, three, "t.tif: Bad value 1 for \"ExtraSamples\""},
    };
    for (const Case &c : bad) {
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, c.count, c.values), 0);
        expectError("_TIFFVSetField", c.text);
    }
    EXPECT_EQ(tif->tif_dir.td_extrasamples, 2);
    // A null pointer is accepted when the count is 0, since there is nothing to read; this clears
    // the extra samples.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 0, static_cast<uint16 *>(nullptr)), 1);
    EXPECT_EQ(tif->tif_dir.td_extrasamples, 0);

    // Setting Matteing to 1 stores one extra sample of associated alpha, and setting it to 0
    // removes the extra samples.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_MATTEING, 1), 1);
    EXPECT_EQ(tif->tif_dir.td_extrasamples, 1);
    EXPECT_EQ(tif->tif_dir.td_sampleinfo[0], EXTRASAMPLE_ASSOCALPHA);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_MATTEING, &matte), 1);
    EXPECT_EQ(matte, 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_MATTEING, 0), 1);
    EXPECT_EQ(tif->tif_dir.td_extrasamples, 0);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_MATTEING, &matte), 1);
    EXPECT_EQ(matte, 0);
}

TEST_F(SetGetTest, DataTypeMapsToSampleFormat) {
    const uint32 dataType[] = {0, 1, 2, 3};
    // The two numberings differ, so the values are translated on the way in and back on the way
    // out. SampleFormat and DataType share one member and one field bit.
    const uint16 format[] = {SAMPLEFORMAT_VOID, SAMPLEFORMAT_INT, SAMPLEFORMAT_UINT, SAMPLEFORMAT_IEEEFP};
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_DATATYPE, dataType[i]), 1);
        EXPECT_EQ(tif->tif_dir.td_sampleformat, format[i]);
        uint16 back = 99;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DATATYPE, &back), 1);
        EXPECT_EQ(back, dataType[i]);
    }
    EXPECT_TRUE(bitSet(FIELD_SAMPLEFORMAT));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_COMPLEXINT);
    uint16 back = 99;
    // The bit is set, so the call returns 1, but a complex format has no DataType number and
    // nothing is written: the 99 remains. Callers cannot rely on the return value alone here.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DATATYPE, &back), 1); // no data type for complex
    EXPECT_EQ(back, 99);
}

TEST_F(SetGetTest, StripArraysAreReturnedByPointer) {
    uint32 *p = nullptr;
    // Room for two 32-bit values, allocated with the library's own allocator because the directory
    // takes ownership and the test does not free them. The contents are never read; only the
    // addresses are compared.
    tif->tif_dir.td_stripoffset = static_cast<uint32 *>(_TIFFAlloc(8));
    tif->tif_dir.td_stripbytecount = static_cast<uint32 *>(_TIFFAlloc(8));
    // The members are filled directly, so their field bits must be set by hand, or the getter
    // would treat the tags as unset.
    TIFFSetFieldBit(tif, FIELD_STRIPOFFSETS);
    TIFFSetFieldBit(tif, FIELD_STRIPBYTECOUNTS);
    for (ttag_t tag : {ttag_t(TIFFTAG_STRIPOFFSETS), ttag_t(TIFFTAG_TILEOFFSETS)}) {
        ASSERT_EQ(TIFFGetField(tif, tag, &p), 1);
        EXPECT_EQ(p, tif->tif_dir.td_stripoffset);
    }
    for (ttag_t tag : {ttag_t(TIFFTAG_STRIPBYTECOUNTS), ttag_t(TIFFTAG_TILEBYTECOUNTS)}) {
        ASSERT_EQ(TIFFGetField(tif, tag, &p), 1);
        EXPECT_EQ(p, tif->tif_dir.td_stripbytecount);
    }
}

// --- custom values --------------------------------------------------------

TEST_F(SetGetTest, CustomTextTags) {
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ARTIST, "first"), 1);
    // Replacing a value keeps its place in the list: the count below is 2, not 3, and Artist is
    // still at index 0. An index outside the list, on either side, gives ttag_t(-1).
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ARTIST, "second one"), 1); // replaces
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_DATETIME, "2024:01:02 03:04:05"), 1);
    EXPECT_TRUE(bitSet(FIELD_CUSTOM));
    EXPECT_EQ(TIFFCustomTagCount(tif), 2);
    EXPECT_EQ(TIFFCustomTagAt(tif, 0), ttag_t(TIFFTAG_ARTIST));
    EXPECT_EQ(TIFFCustomTagAt(tif, 1), ttag_t(TIFFTAG_DATETIME));
    EXPECT_EQ(TIFFCustomTagAt(tif, 2), ttag_t(-1));
    EXPECT_EQ(TIFFCustomTagAt(tif, -1), ttag_t(-1));
    char *text = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ARTIST, &text), 1);
    EXPECT_STREQ(text, "second one");
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DATETIME, &text), 1);
    EXPECT_STREQ(text, "2024:01:02 03:04:05");

    // A null text is refused before an entry is made, so the count stays at 2.
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_MAKE, static_cast<char *>(nullptr)), 0);
    expectError("_TIFFVSetField", "t.tif: No value given for \"Make\"");
    EXPECT_EQ(TIFFCustomTagCount(tif), 2);
}

// One value of each storage form, set as its promoted argument and read
// back through a pointer of its storage width.
TEST_F(SetGetTest, CustomSingleValuesOfEveryType) {
    struct Case {
        ttag_t tag;
        TIFFDataType type;
    };
    // The counts of 1 together with the 0 before the name mean a single value with no count
    // argument, so the set takes the value itself and the get one pointer.
    static const TIFFFieldInfo fields[] = {
        {60001, 1, 1, TIFF_BYTE, FIELD_CUSTOM, 1, 0, const_cast<char *>("B")},
        {60002, 1, 1, TIFF_SBYTE, FIELD_CUSTOM, 1, 0, const_cast<char *>("SB")},
        {60003, 1, 1, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 0, const_cast<char *>("U")},
        {60004, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char *>("S")},
        {60005, 1, 1, TIFF_SSHORT, FIELD_CUSTOM, 1, 0, const_cast<char *>("SS")},
        {60006, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char *>("L")},
        {60007, 1, 1, TIFF_SLONG, FIELD_CUSTOM, 1, 0, const_cast<char *>("SL")},
        {60008, 1, 1, TIFF_IFD, FIELD_CUSTOM, 1, 0, const_cast<char *>("I")},
        {60009, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char *>("R")},
        {60010, 1, 1, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char *>("SR")},
        {60011, 1, 1, TIFF_FLOAT, FIELD_CUSTOM, 1, 0, const_cast<char *>("F")},
        {60012, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 0, const_cast<char *>("D")},
    };
    _TIFFMergeFieldInfo(tif, fields, 12);
    // Narrow types keep the low bits of the promoted int: 0x1ff becomes 0xff here, and 0x1fffe
    // becomes 0xfffe for the short below.
    ASSERT_EQ(TIFFSetField(tif, 60001, 0x1ff), 1);
    ASSERT_EQ(TIFFSetField(tif, 60002, -5), 1);
    ASSERT_EQ(TIFFSetField(tif, 60003, 0xab), 1);
    ASSERT_EQ(TIFFSetField(tif, 60004, 0x1fffe), 1);
    ASSERT_EQ(TIFFSetField(tif, 60005, -300), 1);
    ASSERT_EQ(TIFFSetField(tif, 60006, 0xfffffff0u), 1);
    ASSERT_EQ(TIFFSetField(tif, 60007, uint32(-70000)), 1);
    ASSERT_EQ(TIFFSetField(tif, 60008, 0x12345678u), 1);
    // Rationals are passed as double and held as float, so they are read back as 4 bytes. The
    // values chosen are exact in float, which allows exact comparison.
    ASSERT_EQ(TIFFSetField(tif, 60009, 0.5), 1);
    ASSERT_EQ(TIFFSetField(tif, 60010, -0.25), 1);
    ASSERT_EQ(TIFFSetField(tif, 60011, 3.5), 1);
    ASSERT_EQ(TIFFSetField(tif, 60012, 1.0 / 3.0), 1);
    EXPECT_TRUE(diag.errors.empty());

    // Each getter writes exactly its width into a guarded buffer.
    auto get = [&](ttag_t tag, size_t width) {
        unsigned char buf[16];
        memset(buf, 0xcc, sizeof buf);
        EXPECT_EQ(TIFFGetField(tif, tag, buf), 1) << tag;
        for (size_t i = width; i < sizeof buf; i++)
            EXPECT_EQ(buf[i], 0xcc) << tag;
        return std::vector<unsigned char>(buf, buf + width);
    };
    // The second argument supplies the type to return, and its value is overwritten. memcpy avoids
    // reading a typed value from a byte array that may not be aligned for it.
    auto as = [](const std::vector<unsigned char> &b, auto v) {
        memcpy(&v, b.data(), sizeof v);
        return v;
    };
    EXPECT_EQ(as(get(60001, 1), uint8(0)), 0xff);
    EXPECT_EQ(as(get(60002, 1), int8(0)), -5);
    EXPECT_EQ(as(get(60003, 1), uint8(0)), 0xab);
    EXPECT_EQ(as(get(60004, 2), uint16(0)), 0xfffe);
    EXPECT_EQ(as(get(60005, 2), int16(0)), -300);
    EXPECT_EQ(as(get(60006, 4), uint32(0)), 0xfffffff0u);
    EXPECT_EQ(as(get(60007, 4), int32(0)), -70000);
    EXPECT_EQ(as(get(60008, 4), uint32(0)), 0x12345678u);
    EXPECT_EQ(as(get(60009, 4), 0.0f), 0.5f);
    EXPECT_EQ(as(get(60010, 4), 0.0f), -0.25f);
    EXPECT_EQ(as(get(60011, 4), 0.0f), 3.5f);
    EXPECT_EQ(as(get(60012, 8), 0.0), 1.0 / 3.0);
    EXPECT_EQ(TIFFCustomTagCount(tif), 12);
}

// Arrays of every storage width with a passed count; V gives a 16-bit
// count on get, V32 a 32-bit one.
TEST_F(SetGetTest, CustomArraysWithPassedCounts) {
    // The 1 before each name says that the count is passed, so set takes a count and an array, and
    // get a count pointer and an array pointer. The element sizes are 1, 2, 4 and 8 bytes.
    static const TIFFFieldInfo fields[] = {
        {60101, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SBYTE, FIELD_CUSTOM, 1, 1, const_cast<char *>("A1")},
        {60102, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SSHORT, FIELD_CUSTOM, 1, 1, const_cast<char *>("A2")},
        {60103, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char *>("A4")},
        {60104, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char *>("A8")},
    };
    _TIFFMergeFieldInfo(tif, fields, 4);
    int8 b[3] = {1, -2, 3};
    int16 s[2] = {-1, 2};
    float f[2] = {0.5f, -1.5f};
    double d[3] = {1, 2, 3};
    ASSERT_EQ(TIFFSetField(tif, 60101, 3, b), 1);
    ASSERT_EQ(TIFFSetField(tif, 60102, 2, s), 1);
    // Arrays of rationals are given and returned as floats, so the result can be compared byte for
    // byte with f.
    ASSERT_EQ(TIFFSetField(tif, 60103, 2, f), 1);
    ASSERT_EQ(TIFFSetField(tif, 60104, 3, d), 1);
    b[0] = 9; // copied
    uint16 n16 = 0;
    uint32 n32 = 0;
    void *p = nullptr;
    ASSERT_EQ(TIFFGetField(tif, 60101, &n16, &p), 1);
    EXPECT_EQ(n16, 3);
    EXPECT_EQ(static_cast<int8 *>(p)[0], 1);
    EXPECT_EQ(static_cast<int8 *>(p)[1], -2);
    ASSERT_EQ(TIFFGetField(tif, 60102, &n16, &p), 1);
    EXPECT_EQ(n16, 2);
    EXPECT_EQ(memcmp(p, s, sizeof s), 0);
    ASSERT_EQ(TIFFGetField(tif, 60103, &n16, &p), 1);
    EXPECT_EQ(memcmp(p, f, sizeof f), 0);
    // The variable type of this descriptor returns a 32-bit count; a 16-bit variable here would be
    // overrun.
    ASSERT_EQ(TIFFGetField(tif, 60104, &n32, &p), 1);
    EXPECT_EQ(n32, 3u);
    EXPECT_EQ(memcmp(p, d, sizeof d), 0);
}

TEST_F(SetGetTest, BuiltinCustomTagsOfEachCountKind) {
    // Passed counts: V (16-bit on get), V32 (32-bit), and ClipPath whose
    // read count is V while its write count is V32.
    uint16 lin[3] = {1, 2, 3};
    // The last byte is a terminator that is counted in the length of 5, which lets the value be
    // compared as a string. ClipPath below takes the first 4 bytes without it.
    unsigned char xml[5] = {'<', 'a', '/', '>', 0};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_LINEARIZATIONTABLE, 3, lin), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_XMLPACKET, 5u, xml), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_CLIPPATH, 4u, xml), 1);
    uint16 n16 = 0;
    uint32 n32 = 0;
    void *p = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_LINEARIZATIONTABLE, &n16, &p), 1);
    EXPECT_EQ(n16, 3);
    EXPECT_EQ(static_cast<uint16 *>(p)[2], 3);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_XMLPACKET, &n32, &p), 1);
    EXPECT_EQ(n32, 5u);
    EXPECT_STREQ(static_cast<char *>(p), "<a/>");
    n16 = 0;
    // The getter follows the read count of the descriptor and writes 16 bits, although the set
    // took a 32-bit count.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_CLIPPATH, &n16, &p), 1);
    EXPECT_EQ(n16, 4);

    // Fixed counts above one: a pointer both ways.
    float white[2] = {0.3f, 0.4f};
    float matrix[16];
    for (int i = 0; i < 16; i++)
        matrix[i] = float(i);
    unsigned char version[4] = {1, 4, 0, 0};
    // A fixed count above one is known from the descriptor, so the call passes just a pointer and
    // the library copies 2 floats here, 16 for the matrix and 4 bytes for the version.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_WHITEPOINT, white), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PIXAR_MATRIX_WORLDTOSCREEN, matrix), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_DNGVERSION, version), 1);
    float *fp = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_WHITEPOINT, &fp), 1);
    EXPECT_EQ(fp[1], 0.4f);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_PIXAR_MATRIX_WORLDTOSCREEN, &fp), 1);
    EXPECT_EQ(fp[15], 15.0f);
    unsigned char *bp = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DNGVERSION, &bp), 1);
    EXPECT_EQ(memcmp(bp, version, 4), 0);

    // One value per sample.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    uint32 white3[3] = {1000, 2000, 3000};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_WHITELEVEL, white3), 1);
    uint32 *lp = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_WHITELEVEL, &lp), 1);
    EXPECT_EQ(lp[2], 3000u);

    // DotRange: two values as two arguments, back through two pointers.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_DOTRANGE, 2, 250), 1);
    uint16 lo = 0, hi = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DOTRANGE, &lo, &hi), 1);
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 250);

    // Single values of the multi-type tags take the largest type.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_XCLIPPATHUNITS, uint32(-4)), 1);
    int32 units = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_XCLIPPATHUNITS, &units), 1);
    EXPECT_EQ(units, -4);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_STONITS, 0.125), 1);
    double nits = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STONITS, &nits), 1);
    EXPECT_EQ(nits, 0.125);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(SetGetTest, AnonymousTextKeepsEveryPassedByte) {
    const TIFFFieldInfo *fip = kadrin::mergeAnonymousField(tif, 65000, TIFF_ASCII);
    ASSERT_NE(fip, nullptr);
    // The terminator in the middle would end the value if its length were measured as text. The
    // passed count of 6 rules instead, and the stored copy has one more zero after those bytes,
    // which the count does not include.
    const char text[6] = {'a', 'b', 0, 'c', 'd', 0};
    ASSERT_EQ(TIFFSetField(tif, 65000, 6, text), 1);
    uint16 n = 0;
    char *p = nullptr;
    ASSERT_EQ(TIFFGetField(tif, 65000, &n, &p), 1);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(memcmp(p, text, 6), 0);
    EXPECT_EQ(p[6], 0);
}

TEST_F(SetGetTest, CustomValueErrors) {
    // Four descriptors that lead to a refusal: one without a type, one whose field bit belongs to
    // a codec, one pseudo-tag, and a counted one for bad arguments. The generic setter has no
    // storage for the second and third.
    static const TIFFFieldInfo fields[] = {
        {60201, 1, 1, TIFF_NOTYPE, FIELD_CUSTOM, 1, 0, const_cast<char *>("Typeless")},
        {60202, 1, 1, TIFF_SHORT, FIELD_CODEC, 1, 0, const_cast<char *>("CodecTag")},
        {70001, 0, 0, TIFF_SHORT, FIELD_BIT_IGNORE, 1, 0, const_cast<char *>("MyPseudo")},
        {60203, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char *>("Counted")},
    };
    _TIFFMergeFieldInfo(tif, fields, 4);
    EXPECT_EQ(TIFFSetField(tif, 60201, 1), 0);
    expectError("_TIFFVSetField", "t.tif: Bad field type 0 for \"Typeless\"");
    EXPECT_EQ(TIFFSetField(tif, 60202, 1), 0);
    expectError("_TIFFVSetField", "t.tif: Invalid tag \"CodecTag\" (not supported by codec)");
    EXPECT_EQ(TIFFSetField(tif, 70001, 1), 0);
    expectError("_TIFFVSetField", "t.tif: Invalid pseudo-tag \"MyPseudo\" (not supported by codec)");
    // Pseudo-tags always reach the get hook, whose generic part has no value.
    uint16 v;
    EXPECT_EQ(TIFFGetField(tif, 70001, &v), 0);
    expectError("_TIFFVGetField", "t.tif: Invalid pseudo-tag \"MyPseudo\" (not supported by codec)");
    // The ignored built-in tags are never kept.
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_CELLWIDTH, 3), 0);
    expectError("_TIFFVSetField", "t.tif: Invalid tag \"CellWidth\" (not supported by codec)");

    EXPECT_EQ(TIFFSetField(tif, 60203, 2u, static_cast<uint32 *>(nullptr)), 0);
    expectError("_TIFFVSetField", "t.tif: No value given for \"Counted\"");
    uint32 one = 1;
    // 0x80000000 values of 4 bytes are 2^33 bytes, which no 32-bit size can hold. A single value
    // is supplied, so the failure has to come before anything is copied.
    EXPECT_EQ(TIFFSetField(tif, 60203, 0x80000000u, &one), 0);
    expectError("t.tif", "No space for custom tag value");
    // A refused set must leave no half-made entry behind and must not turn on the custom bit.
    EXPECT_EQ(TIFFCustomTagCount(tif), 0);
    EXPECT_FALSE(bitSet(FIELD_CUSTOM));
}

// --- codec hooks and the extender -----------------------------------------

constexpr ttag_t kPseudo = 70010;
// Within the 16-bit range, so this is an ordinary tag whose field bit decides whether the getter
// is asked, unlike the pseudo-tag above it.
constexpr ttag_t kCodecTag = 60300;
constexpr unsigned kCodecBit = FIELD_CODEC + 3;
// The hooks that were in place before ours. They are kept at namespace scope because a hook is a
// plain function and can reach no other state.
TIFFVSetMethod g_parentSet;
TIFFVGetMethod g_parentGet;
int g_pseudoValue, g_codecValue;

// Takes its own two tags and hands other tags to the previous hook. No argument may be read from
// ap before that hand-over, or the parent would start at the wrong one. The codec tag also sets
// its field bit; without it a later get would return 0 before reaching hookGet.
int hookSet(TIFF *tif, ttag_t tag, va_list ap) {
    if (tag == kPseudo) {
        g_pseudoValue = va_arg(ap, int);
    } else if (tag == kCodecTag) {
        g_codecValue = va_arg(ap, int);
        TIFFSetFieldBit(tif, kCodecBit);
    } else {
        return g_parentSet(tif, tag, ap);
    }
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return 1;
}

// The width written depends on the tag: an int for the pseudo-tag and 16 bits for the codec tag,
// so callers must pass a matching pointer. Whether the codec tag is set is not checked here, since
// TIFFGetField looks at the field bit first.
int hookGet(TIFF *tif, ttag_t tag, va_list ap) {
    if (tag == kPseudo)
        *va_arg(ap, int *) = g_pseudoValue;
    else if (tag == kCodecTag)
        *va_arg(ap, uint16 *) = uint16(g_codecValue);
    else
        return g_parentGet(tif, tag, ap);
    return 1;
}

const TIFFFieldInfo kHookFields[] = {
    {kPseudo, 0, 0, TIFF_ANY, FIELD_BIT_IGNORE, 1, 0, const_cast<char *>("HookPseudo")},
    {kCodecTag, 1, 1, TIFF_SHORT, kCodecBit, 0, 0, const_cast<char *>("HookTag")},
};

int g_extenderCalls;
// Runs while a default directory is being set up. The old hooks must be saved before they are
// replaced; saved afterwards, the parent pointers would lead back to our own hooks and recurse
// without end.
void extender(TIFF *tif) {
    g_extenderCalls++;
    _TIFFMergeFieldInfo(tif, kHookFields, 2);
    g_parentSet = tif->tif_tagmethods.vsetfield;
    g_parentGet = tif->tif_tagmethods.vgetfield;
    tif->tif_tagmethods.vsetfield = hookSet;
    tif->tif_tagmethods.vgetfield = hookGet;
}

TEST_F(SetGetTest, HooksChainedByAnExtender) {
    g_extenderCalls = 0;
    EXPECT_EQ(TIFFSetTagExtender(extender), nullptr);
    TIFFDefaultDirectory(tif);
    // The extender is global, so it is removed at once to keep it away from handles made later.
    // The hooks it installed on this handle stay until the next default directory.
    EXPECT_EQ(TIFFSetTagExtender(nullptr), extender);
    EXPECT_EQ(g_extenderCalls, 1);
    EXPECT_EQ(g_parentSet, _TIFFVSetField);

    ASSERT_EQ(TIFFSetField(tif, kPseudo, 42), 1);
    int pseudo = 0;
    ASSERT_EQ(TIFFGetField(tif, kPseudo, &pseudo), 1); // no bit needed
    EXPECT_EQ(pseudo, 42);

    uint16 v = 0;
    // The descriptor is known, but its field bit is off, so the getter returns 0 and v is not
    // written.
    EXPECT_EQ(TIFFGetField(tif, kCodecTag, &v), 0); // bit not yet set
    ASSERT_EQ(TIFFSetField(tif, kCodecTag, 7), 1);
    ASSERT_EQ(TIFFGetField(tif, kCodecTag, &v), 1);
    EXPECT_EQ(v, 7);

    // Other tags pass through to the generic hooks.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 9u), 1);
    uint32 w = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w), 1);
    EXPECT_EQ(w, 9u);
    EXPECT_TRUE(bitSet(FIELD_COMPRESSION)); // set through the hook chain

    // A new directory drops the hooks and the descriptors.
    TIFFDefaultDirectory(tif);
    EXPECT_EQ(tif->tif_tagmethods.vsetfield, _TIFFVSetField);
    EXPECT_EQ(TIFFSetField(tif, kPseudo, 1), 0);
    expectError("TIFFSetField", "t.tif: Unknown pseudo-tag 70010");
}

} // namespace
