// The fax codec's tags and pseudo-tags: defaults per scheme, set and get,
// the scheme check of the options tags, the printed lines, and the hooks
// going away with the codec.
#include <cstdio>
#include <string>

#include "support/diag_capture.h"
#include "support/scratch_file.h"
#include "support/tiff_builder.h"
#include "tests/codecs/fax3_test_support.h"

namespace {

// What the codec's print hook writes, read back from a temporary file.
std::string printed(TIFF *tif) {
    // A handle without the codec has a null hook, which must not be called. An empty result can
    // therefore mean no hook or a hook that printed nothing, so a test that needs to tell them
    // apart checks the pointer itself.
    if (tif->tif_tagmethods.printdir == nullptr)
        return "";
    // Calling the hook directly keeps the generic directory listing out of the text, so callers
    // can compare whole strings.
    return capturePrinted([&](FILE *f) { (*tif->tif_tagmethods.printdir)(tif, f, 0); });
}

TEST(FaxTags, InitSetsTheModeOfEachScheme) {
    struct Case {
        int scheme;
        int faxmode;
        TIFFCodeMethod decode;
    } cases[] = {{COMPRESSION_CCITTFAX3, FAXMODE_NO_RTC, Fax3Decode1D},
                 {COMPRESSION_CCITTFAX4, FAXMODE_NO_RTC, Fax4Decode},
                 {COMPRESSION_CCITTRLE, FAXMODE_NO_RTC | FAXMODE_NO_EOL | FAXMODE_BYTE_ALIGN, Fax3DecodeRLE},
                 {COMPRESSION_CCITTRLEW, FAXMODE_NO_RTC | FAXMODE_NO_EOL | FAXMODE_WORD_ALIGN, Fax3DecodeRLE}};
    for (const Case &c : cases) {
        FaxHandle h(c.scheme, 8);
        // Starts at a value no scheme uses, so a get that reports success without storing anything
        // still fails the comparison.
        int mode = -1;
        ASSERT_EQ(TIFFGetField(h.tif, TIFFTAG_FAXMODE, &mode), 1);
        EXPECT_EQ(mode, c.faxmode);
        TIFFFaxFillProc fill = nullptr;
        ASSERT_EQ(TIFFGetField(h.tif, TIFFTAG_FAXFILLFUNC, &fill), 1);
        EXPECT_EQ(fill, FaxFillRuns);
        EXPECT_EQ(h.tif->tif_decodestrip, c.decode);
        // Group 4 has its own encoder; the other three schemes share FaxEncode and differ through
        // their mode bits.
        EXPECT_EQ(h.tif->tif_encodestrip, c.scheme == COMPRESSION_CCITTFAX4 ? FaxEncodeG4 : FaxEncode);
        EXPECT_NE((*h.tif->tif_rawbound)(h.tif, 100), kNoRawBound); // every scheme states a bound
        // Pseudo-tags set no field bit and are never printed.
        ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_FAXMODE, 0), 1);
        EXPECT_EQ(printed(h.tif), "");
    }
}

// The flag stops the library from reversing bits ahead of the decoder. It belongs to the codec on
// a read-only handle, so it must go when the compression changes, or the next codec would inherit
// it. The read-write handle at the end never gets it.
TEST(FaxTags, ReadOnlyHandlesInhibitBitReversal) {
    TIFF *tif = createTestHandle("r.tif", 0);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4), 1);
    EXPECT_TRUE(tif->tif_flags & TIFF_NOBITREV);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
    EXPECT_FALSE(tif->tif_flags & TIFF_NOBITREV);
    destroyTestHandle(tif);
    FaxHandle rw(COMPRESSION_CCITTFAX4, 8);
    EXPECT_FALSE(rw.tif->tif_flags & TIFF_NOBITREV);
}

TEST(FaxTags, ValuesRoundTripAndPrintInOrder) {
    FaxHandle h(COMPRESSION_CCITTFAX3, 8);
    char sub[] = "12#34", dcs[] = "dcs-bits";
    // The tags are set in exactly the reverse of the order in which they are expected to print, so
    // the printed order can only come from the hook and not from the order of the calls.
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_FAXDCS, dcs), 1);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_FAXRECVTIME, 42u), 1);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_FAXSUBADDRESS, sub), 1);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_FAXRECVPARAMS, 0xabcu), 1);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_CONSECUTIVEBADFAXLINES, 3u), 1);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_BADFAXLINES, 7u), 1);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_REGENERATED), 1);
    // 5 is 1 + 4, the 2-D bit and the fill bit, so the printed line names those two and leaves out
    // uncompressed data, bit 2.
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_GROUP3OPTIONS, 5u), 1);
    EXPECT_TRUE(h.tif->tif_flags & TIFF_DIRTYDIRECT);

    uint32 u = 0;
    // The get writes through an untyped variadic pointer, so the variable must have the tag's own
    // width: CleanFaxData is 16 bits wide, the counts and options 32.
    uint16 s16 = 0;
    char *text = nullptr;
    EXPECT_EQ(TIFFGetField(h.tif, TIFFTAG_GROUP3OPTIONS, &u), 1);
    EXPECT_EQ(u, 5u);
    EXPECT_EQ(TIFFGetField(h.tif, TIFFTAG_BADFAXLINES, &u), 1);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(TIFFGetField(h.tif, TIFFTAG_CLEANFAXDATA, &s16), 1);
    EXPECT_EQ(s16, 1);
    EXPECT_EQ(TIFFGetField(h.tif, TIFFTAG_FAXSUBADDRESS, &text), 1);
    EXPECT_STREQ(text, "12#34");
    EXPECT_NE(text, sub); // a copy
    EXPECT_EQ(TIFFGetField(h.tif, TIFFTAG_FAXRECVTIME, &u), 1);
    EXPECT_EQ(u, 42u);

    // The receive parameters print as eight hex digits with leading zeros and no 0x, so 0xabc
    // becomes 00000abc.
    EXPECT_EQ(printed(h.tif), "  Group 3 Options: 2-d encoding+EOL padding (5 = 0x5)\n"
                              "  Fax Data: receiver regenerated (1 = 0x1)\n"
                              "  Bad Fax Lines: 7\n"
                              "  Consecutive Bad Fax Lines: 3\n"
                              "  Fax Receive Parameters: 00000abc\n"
                              "  Fax SubAddress: 12#34\n"
                              "  Fax Receive Time: 42 secs\n"
                              "  Fax DCS: dcs-bits\n");
}

// With options 7 the names follow the hook's order, bit 1, bit 4, then bit 2, not ascending bit
// values. A value without a name, such as options 0 or clean 7, still prints its number in both
// bases.
TEST(FaxTags, PrintedOptionAndCleanFaxDataForms) {
    struct Case {
        int scheme;
        uint32 options;
        int clean;
        const char *text;
    } cases[] = {
        {COMPRESSION_CCITTFAX3, 0, 0, "  Group 3 Options: (0 = 0x0)\n  Fax Data: clean (0 = 0x0)\n"},
        {COMPRESSION_CCITTFAX3, 7, 2,
         "  Group 3 Options: 2-d encoding+EOL padding+uncompressed data (7 = 0x7)\n"
         "  Fax Data: uncorrected errors (2 = 0x2)\n"},
        {COMPRESSION_CCITTFAX3, 2, 7, "  Group 3 Options: uncompressed data (2 = 0x2)\n  Fax Data: (7 = 0x7)\n"},
        {COMPRESSION_CCITTFAX4, 2, 0, "  Group 4 Options: uncompressed data (2 = 0x2)\n  Fax Data: clean (0 = 0x0)\n"},
        {COMPRESSION_CCITTFAX4, 0, 0, "  Group 4 Options: (0 = 0x0)\n  Fax Data: clean (0 = 0x0)\n"},
    };
    for (const Case &c : cases) {
        FaxHandle h(c.scheme, 8);
        // The tag has to match the scheme, since the codec drops the value of the other scheme's
        // options tag.
        ttag_t tag = c.scheme == COMPRESSION_CCITTFAX4 ? TIFFTAG_GROUP4OPTIONS : TIFFTAG_GROUP3OPTIONS;
        ASSERT_EQ(TIFFSetField(h.tif, tag, c.options), 1);
        // A 16-bit value passes through variadic arguments as int, so the int member can be handed
        // over as it is.
        ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_CLEANFAXDATA, c.clean), 1);
        EXPECT_EQ(printed(h.tif), c.text);
    }
}

TEST(FaxTags, OptionsOfTheOtherSchemeAreDroppedButMarked) {
    DiagCapture diag;
    FaxHandle h(COMPRESSION_CCITTFAX3, 8);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_GROUP3OPTIONS, 4u), 1);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4), 1);
    // The directory still knows Group3Options from the earlier scheme.
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_GROUP3OPTIONS, 1u), 1);
    // Differs from 0 and from both values set above, so neither a leaked 4 or 1 nor an untouched
    // variable can pass as the expected 0.
    uint32 u = 99;
    ASSERT_EQ(TIFFGetField(h.tif, TIFFTAG_GROUP4OPTIONS, &u), 1);
    EXPECT_EQ(u, 0u);
    // The options line appears although Group4Options was never set: the field counts as set while
    // its value is 0.
    EXPECT_EQ(printed(h.tif), "  Group 4 Options: (0 = 0x0)\n");
    EXPECT_TRUE(diag.errors.empty());
}

TEST(FaxTags, OptionsTagIsUnknownWithoutItsScheme) {
    DiagCapture diag;
    FaxHandle h(COMPRESSION_CCITTRLE, 8);
    // Unlike in the previous test, no earlier scheme has made an options tag known to this handle,
    // so the set fails with 0 and reports the tag by its number, 293.
    EXPECT_EQ(TIFFSetField(h.tif, TIFFTAG_GROUP4OPTIONS, 0u), 0);
    EXPECT_EQ(diag.onlyError(), "codec.tif: Unknown tag 293");
}

TEST(FaxTags, ChangingTheSchemeRemovesTheHooks) {
    FaxHandle h(COMPRESSION_CCITTFAX3, 8);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_GROUP3OPTIONS, 1u), 1);
    // Copied by value, so the old hooks can still be compared after the compression change has
    // replaced those in the handle.
    TIFFTagMethods before = h.tif->tif_tagmethods;
    EXPECT_NE(before.printdir, nullptr);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
    EXPECT_EQ(h.tif->tif_tagmethods.printdir, nullptr);
    EXPECT_NE(h.tif->tif_tagmethods.vsetfield, before.vsetfield);
    // The codec's state is gone too, so a hook left behind would run without the data it works on.
    EXPECT_EQ(h.tif->tif_data, nullptr);
}

} // namespace

namespace {

TEST(FaxTags, ReadFromAFileWithItsData) {
    // Group 3 2-D, 8 x 2: EOL, 1-D tag, white 2, black 6; EOL, 2-D tag, V0, V0.
    TiffBuilder b(ByteOrder::Big);
    b.image(8, 2, 1, 1, 0).shorts(TIFFTAG_COMPRESSION, {3}).longs(TIFFTAG_GROUP3OPTIONS, {1});
    b.shorts(TIFFTAG_BADFAXLINES, {1}).shorts(TIFFTAG_CLEANFAXDATA, {2}).longs(TIFFTAG_FAXRECVPARAMS, {0x12345678});
    b.ascii(TIFFTAG_FAXSUBADDRESS, "12#34").longs(TIFFTAG_FAXRECVTIME, {30}).ascii(TIFFTAG_FAXDCS, "dcs");
    // The first row is 2 white and 6 black pixels, 00111111 or 3f. The second repeats both colour
    // changes of the row above through two V0 codes, giving 3f again.
    b.strips({bitsToBytes("000000000001 1 0111 0010 000000000001 0 1 1")});
    DiagCapture diag;
    MemStream stream;
    TIFF *tif = OpenBuilt(stream, b);
    ASSERT_NE(tif, nullptr);
    Bytes out(2);
    // A size of -1 asks for the whole strip, here two rows of one byte each.
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), 2);
    EXPECT_EQ(hex(out), "3f3f");
    uint32 bad = 0;
    // The count comes from the directory; decoding two good rows leaves it at 1.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_BADFAXLINES, &bad), 1);
    EXPECT_EQ(bad, 1u);
    EXPECT_EQ(printed(tif), "  Group 3 Options: 2-d encoding (1 = 0x1)\n"
                            "  Fax Data: uncorrected errors (2 = 0x2)\n"
                            "  Bad Fax Lines: 1\n"
                            "  Fax Receive Parameters: 12345678\n"
                            "  Fax SubAddress: 12#34\n"
                            "  Fax Receive Time: 30 secs\n"
                            "  Fax DCS: dcs\n");
    TIFFClose(tif);
    // Checked after the close, so messages raised while closing count as well.
    EXPECT_TRUE(diag.errors.empty() && diag.warnings.empty()) << (diag.warnings.empty() ? "" : diag.warnings[0].text);
}

} // namespace

namespace {

// Regression (found by fuzzing): in an unsorted directory, fax tags ahead of
// Compression get anonymous descriptors, which take a count and a pointer;
// the codec's hooks must leave such values to the generic ones instead of
// reading them as their own (a count taken for a text pointer crashed).
TEST(FaxTags, AnonymousDescriptorsAheadOfTheCodecAreLeftToTheGenericHooks) {
    TiffBuilder b;
    // In ascending order Compression, tag 259, would precede all three fax tags, and the codec
    // would be in place before they were read.
    b.unsorted();
    b.ascii(TIFFTAG_FAXDCS, "d").ascii(TIFFTAG_FAXSUBADDRESS, "s").longs(TIFFTAG_BADFAXLINES, {4});
    b.image(8, 1, 1, 1, 0).shorts(TIFFTAG_COMPRESSION, {4});
    // Horizontal mode, white 2, black 6 fills the 8-pixel row and gives 3f, with no end-of-block
    // code after it.
    b.strips({bitsToBytes("001 0111 0010")});
    DiagCapture diag;
    MemStream stream;
    TIFF *tif = OpenBuilt(stream, b);
    ASSERT_NE(tif, nullptr);
    Bytes out(1);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), 1);
    EXPECT_EQ(hex(out), "3f");
    // The message is evaluated only on failure, when errors has a first element. Warnings are not
    // checked, as the library may warn about the unsorted directory.
    EXPECT_TRUE(diag.errors.empty()) << diag.errors[0].text;
    TIFFClose(tif);
}

} // namespace
