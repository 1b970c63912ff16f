// The codec table, run-time registration and the default method slots.
#include <cstdarg>
#include <string>
#include <vector>

#include "support/diag_capture.h"
#include "tests/codecs/codec_harness.h"

namespace {

// Follows a compression scheme number to its codec record, then to that record's init routine and
// the method slots it leaves on a handle. Registration takes no handle, so a registered codec is
// visible to later tests too, and each test that registers one removes it before ending. Reports
// are checked through the fixture's diag, except in the test that needs raw format strings, which
// installs its own handler. These two globals carry what recordingInit saw back to the test that
// sets the scheme.
int g_initCalls = 0;
int g_initScheme = 0;
int recordingInit(TIFF *, int scheme) {
    g_initCalls++;
    g_initScheme = scheme;
    return 1;
}
int failingInit(TIFF *, int) { return 0; }

class CodecRegistry : public DiagTest {};

TEST(CodecTable, BuiltInSchemesHaveTheirNames) {
    const struct {
        uint16 scheme;
        const char *name;
    } cases[] = {
        {1, "None"},           {5, "LZW"},           {32773, "PackBits"},   {32809, "ThunderScan"},
        {32766, "NeXT"},       {7, "JPEG"},          {6, "Old-style JPEG"}, {2, "CCITT RLE"},
        {32771, "CCITT RLE/W"}, {3, "CCITT Group 3"}, {4, "CCITT Group 4"}, {34661, "ISO JBIG"},
        {32946, "Deflate"},    {8, "AdobeDeflate"},  {32909, "PixarLog"},   {34676, "OrvLog"},
        {34677, "OrvLog24"},
    };
    for (const auto &c : cases) {
        const TIFFCodec *codec = TIFFFindCODEC(c.scheme);
        ASSERT_NE(codec, nullptr) << c.scheme;
        EXPECT_STREQ(codec->name, c.name);
        EXPECT_EQ(codec->scheme, c.scheme);
    }
    // A number with no record yields null, yet a handle can still be created with scheme 12345, as
    // the missing-method tests below do.
    EXPECT_EQ(TIFFFindCODEC(0), nullptr);
    EXPECT_EQ(TIFFFindCODEC(12345), nullptr);
}

TEST_F(CodecRegistry, RegistrationsOverrideNewestFirstAndRemoveOneByOne) {
    // Kept so that the last lookup can be compared by address: the same built-in record must come
    // back once both overrides are gone.
    const TIFFCodec *builtin = TIFFFindCODEC(COMPRESSION_LZW);
    char name[] = "First";
    TIFFCodec *first = TIFFRegisterCODEC(COMPRESSION_LZW, name, recordingInit);
    ASSERT_NE(first, nullptr);
    name[0] = 'X'; // the registry keeps its own copy of the name
    TIFFCodec *second = TIFFRegisterCODEC(COMPRESSION_LZW, "Second", recordingInit);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first->name, "First");
    EXPECT_EQ(TIFFFindCODEC(COMPRESSION_LZW), second);

    TIFFUnRegisterCODEC(second);
    EXPECT_EQ(TIFFFindCODEC(COMPRESSION_LZW), first);
    TIFFUnRegisterCODEC(first);
    EXPECT_EQ(TIFFFindCODEC(COMPRESSION_LZW), builtin);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(CodecRegistry, BuiltInRecordCannotBeRemoved) {
    const TIFFCodec *lzw = TIFFFindCODEC(COMPRESSION_LZW);
    // The lookup returns a const record while unregistering takes a mutable pointer, hence the
    // cast.
    TIFFUnRegisterCODEC(const_cast<TIFFCodec *>(lzw));
    ASSERT_EQ(diag.errors.size(), 1u);
    EXPECT_EQ(diag.errors[0].module, "TIFFUnRegisterCODEC");
    EXPECT_EQ(diag.errors[0].text, "Cannot remove compression scheme LZW; not registered");
    EXPECT_EQ(TIFFFindCODEC(COMPRESSION_LZW), lzw);
}

TEST_F(CodecRegistry, SchemeInitIsCalledAndItsFailureFailsTheSetting) {
    TIFFCodec *ok = TIFFRegisterCODEC(40000, "Recording", recordingInit);
    TIFFCodec *bad = TIFFRegisterCODEC(40001, "Failing", failingInit);
    {
        // The inner block destroys the handle before the codecs it was set to are unregistered.
        CodecHandle h(COMPRESSION_NONE);
        // Reset after the handle exists, so that the count covers only the setting on the next
        // line.
        g_initCalls = 0;
        EXPECT_EQ(TIFFSetField(h.tif, TIFFTAG_COMPRESSION, 40000), 1);
        EXPECT_EQ(g_initCalls, 1);
        EXPECT_EQ(g_initScheme, 40000);
        // failingInit returns 0, so the setting fails and the tag must still read 40000, not
        // 40001.
        EXPECT_EQ(TIFFSetField(h.tif, TIFFTAG_COMPRESSION, 40001), 0);
        uint16 scheme = 0;
        TIFFGetField(h.tif, TIFFTAG_COMPRESSION, &scheme);
        EXPECT_EQ(scheme, 40000);
    }
    TIFFUnRegisterCODEC(ok);
    TIFFUnRegisterCODEC(bad);
}

TEST_F(CodecRegistry, NotConfiguredSchemeFailsBothSetups) {
    // Choosing an unconfigured scheme does not stop the handle from being made; both status fields
    // are already 0, and each setup call then adds one error, two in all.
    CodecHandle h(COMPRESSION_JPEG);
    EXPECT_EQ(h.tif->tif_decodestatus, 0);
    EXPECT_EQ(h.tif->tif_encodestatus, 0);
    EXPECT_EQ((*h.tif->tif_setupdecode)(h.tif), 0);
    EXPECT_EQ((*h.tif->tif_setupencode)(h.tif), 0);
    ASSERT_EQ(diag.errors.size(), 2u);
    for (const Report &r : diag.errors) {
        EXPECT_EQ(r.module, "codec.tif");
        EXPECT_EQ(r.text, "JPEG compression support is not configured");
    }
}

TEST_F(CodecRegistry, MissingMethodsReportSchemeAndUnit) {
    struct Case {
        int scheme;
        // A pointer to member lets one loop call a different method slot on each fresh handle.
        TIFFCodeMethod TIFF::*slot;
        // A scheme with a table record is reported by its name, as with ThunderScan; 12345 has no
        // record, so its number appears instead.
        const char *text;
    } cases[] = {
        {12345, &TIFF::tif_decoderow, "Compression scheme 12345 scanline decoding is not implemented"},
        {12345, &TIFF::tif_decodestrip, "Compression scheme 12345 strip decoding is not implemented"},
        {12345, &TIFF::tif_decodetile, "Compression scheme 12345 tile decoding is not implemented"},
        {12345, &TIFF::tif_encoderow, "Compression scheme 12345 scanline encoding is not implemented"},
        {12345, &TIFF::tif_encodestrip, "Compression scheme 12345 strip encoding is not implemented"},
        {12345, &TIFF::tif_encodetile, "Compression scheme 12345 tile encoding is not implemented"},
        {COMPRESSION_THUNDERSCAN, &TIFF::tif_encoderow, "ThunderScan scanline encoding is not implemented"},
        {COMPRESSION_JPEG, &TIFF::tif_decodetile, "JPEG tile decoding is not implemented"},
    };
    for (const Case &c : cases) {
        CodecHandle h(c.scheme);
        // The status is 1 even for 12345, which can decode nothing, so it does not tell whether
        // the methods exist.
        EXPECT_EQ(h.tif->tif_decodestatus, c.scheme == COMPRESSION_JPEG ? 0 : 1);
        // Drops anything reported while the handle was created, leaving only the slot's own error
        // to count.
        diag.clear();
        unsigned char byte = 0;
        EXPECT_EQ((h.tif->*c.slot)(h.tif, &byte, 1, 0), -1) << c.text;
        ASSERT_EQ(diag.errors.size(), 1u) << c.text;
        EXPECT_EQ(diag.errors[0].module, "codec.tif");
        EXPECT_EQ(diag.errors[0].text, c.text);
    }
}

// Handlers receive the format text itself; a handler that keys on it sees
// one fixed format per message and direction.
std::vector<std::string> g_formats;
// Copies the format and leaves the arguments unread, so that %u and %s are compared unexpanded.
void recordFormat(const char *, const char *fmt, va_list) { g_formats.push_back(fmt); }

TEST(CodecDefaults, NotImplementedReportsHaveTheirOwnFormats) {
    struct Case {
        int scheme;
        TIFFCodeMethod TIFF::*slot;
        const char *format;
    } cases[] = {
        {12345, &TIFF::tif_decodestrip, "Compression scheme %u %s decoding is not implemented"},
        {12345, &TIFF::tif_encoderow, "Compression scheme %u %s encoding is not implemented"},
        {COMPRESSION_THUNDERSCAN, &TIFF::tif_encoderow, "%s %s encoding is not implemented"},
        {COMPRESSION_JPEG, &TIFF::tif_decodetile, "%s %s decoding is not implemented"},
    };
    // The handlers are global, so the previous ones are saved here and put back after the loop.
    // The loop uses EXPECT, which does not return on failure; an ASSERT there would skip the
    // restoring.
    TIFFErrorHandler prevError = TIFFSetErrorHandler(recordFormat);
    TIFFErrorHandler prevWarning = TIFFSetWarningHandler(nullptr);
    for (const Case &c : cases) {
        CodecHandle h(c.scheme);
        g_formats.clear();
        unsigned char byte = 0;
        EXPECT_EQ((h.tif->*c.slot)(h.tif, &byte, 1, 0), -1) << c.format;
        // Comparing the whole vector also proves that exactly one error was reported.
        EXPECT_EQ(g_formats, std::vector<std::string>{c.format});
    }
    TIFFSetErrorHandler(prevError);
    TIFFSetWarningHandler(prevWarning);
}

TEST_F(CodecRegistry, DefaultsAcceptSetupAndRefuseSeeking) {
    CodecHandle h(COMPRESSION_NONE);
    // Set by hand first, so that the check below shows the reset clearing the flag.
    h.tif->tif_flags |= TIFF_NOBITREV;
    // COMPRESSION_NONE installs a seek method of its own, so without this reset the seek call
    // below would not reach the default that refuses.
    _TIFFSetDefaultCompressionState(h.tif);
    EXPECT_EQ(h.tif->tif_flags & TIFF_NOBITREV, 0u);
    EXPECT_EQ((*h.tif->tif_setupdecode)(h.tif), 1);
    EXPECT_EQ((*h.tif->tif_predecode)(h.tif, 0), 1);
    EXPECT_EQ((*h.tif->tif_setupencode)(h.tif), 1);
    EXPECT_EQ((*h.tif->tif_preencode)(h.tif, 0), 1);
    EXPECT_EQ((*h.tif->tif_postencode)(h.tif), 1);
    EXPECT_EQ((*h.tif->tif_seek)(h.tif, 3), 0);
    EXPECT_EQ(diag.onlyError(), "Compression algorithm does not support random access");
    EXPECT_EQ(diag.errors[0].module, "codec.tif");
}

TEST_F(CodecRegistry, OnlyNoneSeeksWithinAStrip) {
    const int schemes[] = {COMPRESSION_LZW, COMPRESSION_PACKBITS};
    for (int scheme : schemes) {
        CodecHandle h(scheme);
        EXPECT_EQ(h.tif->tif_seek, _TIFFNoSeek) << scheme;
    }
    CodecHandle none(COMPRESSION_NONE);
    EXPECT_NE(none.tif->tif_seek, _TIFFNoSeek);
}

} // namespace
