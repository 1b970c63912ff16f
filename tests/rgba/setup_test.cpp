// RGBA setup: the refusals of the check and of Begin with their exact
// texts, the alpha kind and photometric Begin settles on, the lookup
// tables, the orientation flips and the release of the record.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "rgba/colour.h"
#include "rgba/rgba_images.h"
#include "support/built_file_test.h"

namespace {

class RGBASetup : public BuiltFileTest {
  protected:
    // The strip holds zero bytes whose number need not match the image, since these tests look at
    // setup and don't read pixels. open() closes the previous handle first, so a loop may call
    // this repeatedly.
    TIFF *openSpec(const ImageSpec &s, size_t bytes = 64) { return open(Build(s, {Bytes(bytes, 0)})); }
    // Returns the refusal text, or an empty string when the check accepts. The buffer is filled
    // beforehand so that the text compared is what the check wrote.
    std::string check() {
        char emsg[1024];
        std::memset(emsg, 'x', sizeof emsg);
        return TIFFRGBAImageCheck(tif, emsg) ? "" : emsg;
    }
    // Same convention as check(), but success leaves img owning its tables, so the caller must
    // then pass it to TIFFRGBAImageEnd.
    std::string begin(TIFFRGBAImage &img) {
        char emsg[1024] = "";
        return TIFFRGBAImageBegin(&img, tif, 0, emsg) ? "" : emsg;
    }
};

struct Refusal {
    const char *name;
    ImageSpec spec;
    const char *text;
    bool beginAgrees; // Begin refuses with the same text
};

// Takes the spec by value, so f edits a private copy. A table row can thus start from the default
// 1 x 1, 8-bit, one-sample image and name just the tags it changes.
ImageSpec With(ImageSpec s, void (*f)(ImageSpec &)) {
    f(s);
    return s;
}

// Colour channels are the samples less the extra ones: four samples with extras {2, 0} leave 4 - 2
// = 2, hence the same text as plain RGB of two samples. Where beginAgrees is false the test
// compares just the check's text, and Begin may succeed or fail.
const Refusal kRefusals[] = {
    {"not configured", With({}, [](ImageSpec &s) { s.compression = COMPRESSION_JPEG; }),
     "Sorry, requested compression method is not configured", false},
    {"3-bit samples", With({}, [](ImageSpec &s) { s.bits = 3; }),
     "Sorry, can not handle images with 3-bit samples", true},
    {"no photometric, 2 channels", With({}, [](ImageSpec &s) { s.noPhotometric = true, s.spp = 2; }),
     "Missing needed PhotometricInterpretation tag", true},
    {"4-bit grey, 2 samples", With({}, [](ImageSpec &s) { s.bits = 4, s.spp = 2; }),
     "Sorry, can not handle contiguous data with PhotometricInterpretation=1, and Samples/pixel=2 and "
     "Bits/Sample=4",
     true},
    {"RGB of 2 channels", With({}, [](ImageSpec &s) { s.photometric = 2, s.spp = 2; }),
     "Sorry, can not handle RGB image with Color channels=2", true},
    {"RGB of 4 samples, 2 extra", With({}, [](ImageSpec &s) { s.photometric = 2, s.spp = 4, s.extras = {2, 0}; }),
     "Sorry, can not handle RGB image with Color channels=2", true},
    {"multi-ink", With({}, [](ImageSpec &s) { s.photometric = 5, s.spp = 4, s.inkset = 2; }),
     "Sorry, can not handle separated image with InkSet=2", true},
    {"CMY", With({}, [](ImageSpec &s) { s.photometric = 5, s.spp = 3; }),
     "Sorry, can not handle separated image with Samples/pixel=3", true},
    {"YCbCr planes", With({}, [](ImageSpec &s) { s.photometric = 6, s.spp = 3, s.planar = 2; }),
     "Sorry, can not handle YCbCr images with Planarconfiguration=2", true},
    {"LogL uncompressed", With({}, [](ImageSpec &s) { s.photometric = PHOTOMETRIC_LOGL; }),
     "Sorry, LogL data must have Compression=34676", true},
    {"LogLuv uncompressed", With({}, [](ImageSpec &s) { s.photometric = PHOTOMETRIC_LOGLUV, s.spp = 3; }),
     "Sorry, LogLuv data must have Compression=34676 or 34677", true},
    {"mask", With({}, [](ImageSpec &s) { s.photometric = PHOTOMETRIC_MASK; }),
     "Sorry, can not handle image with PhotometricInterpretation=4", true},
};

TEST_F(RGBASetup, RefusalsOfCheckAndBegin) {
    for (const Refusal &r : kRefusals) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(openSpec(r.spec), nullptr) << firstError();
        EXPECT_EQ(check(), r.text);
        TIFFRGBAImage img;
        const std::string b = begin(img);
        if (r.beginAgrees) {
            EXPECT_EQ(b, r.text);
        }
        // Whatever Begin says, it leaves nothing allocated.
        if (!b.empty())
            EXPECT_TRUE(!img.ri_graymap && !img.ri_palettemap && !img.ri_samplemap && !img.ri_redcmap);
        else
            TIFFRGBAImageEnd(&img);
    }
    // Refusals travel through emsg, not the error handler. diag isn't cleared between rows, so
    // this covers the whole table; the message after << is evaluated just when the list isn't
    // empty, which keeps the index valid.
    EXPECT_TRUE(diag.errors.empty()) << diag.errors[0].text;
}

// Extra-sample values 0, 1 and 2 mean unspecified, associated and unassociated alpha. An
// unspecified extra counts as associated alpha when there are more than three samples, so {2, 4,
// {0}} has alpha and {1, 3, {0}} has none.
TEST_F(RGBASetup, AlphaKinds) {
    struct Case {
        uint16_t photometric, spp;
        std::vector<uint16_t> extras;
        int alpha;
    } const cases[] = {
        {2, 4, {}, ALPHA_ASSOCIATED},  // RGB + one unlabelled sample
        {2, 4, {0}, ALPHA_ASSOCIATED}, // unspecified extra of four samples
        {1, 3, {0}, ALPHA_NONE},       // ... of three
        {2, 4, {1}, ALPHA_ASSOCIATED},
        {2, 4, {2}, ALPHA_UNASSOCIATED},
        {2, 5, {0, 2}, ALPHA_ASSOCIATED}, // the first extra sample decides
        {2, 3, {}, ALPHA_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.photometric << "/" << c.spp << "/" << c.extras.size());
        ImageSpec s;
        s.photometric = c.photometric, s.spp = c.spp, s.extras = c.extras;
        ASSERT_NE(openSpec(s), nullptr) << firstError();
        TIFFRGBAImage img;
        ASSERT_EQ(begin(img), "");
        EXPECT_EQ(img.ri_alpha, c.alpha);
        EXPECT_EQ(img.ri_contig, 1);
        EXPECT_EQ(img.ri_reqorientation, ORIENTATION_BOTLEFT);
        TIFFRGBAImageEnd(&img);
    }
}

// With no photometric tag, Begin derives one: a CCITT compression gives min-is-white, an
// uncompressed one-sample image min-is-black, and three samples RGB.
TEST_F(RGBASetup, MissingPhotometricFollowsTheCompression) {
    struct Case {
        uint16_t compression, spp;
        uint16_t photometric;
    } const cases[] = {
        {COMPRESSION_NONE, 1, PHOTOMETRIC_MINISBLACK},      {COMPRESSION_CCITTFAX3, 1, PHOTOMETRIC_MINISWHITE},
        {COMPRESSION_CCITTFAX4, 1, PHOTOMETRIC_MINISWHITE}, {COMPRESSION_CCITTRLE, 1, PHOTOMETRIC_MINISWHITE},
        {COMPRESSION_CCITTRLEW, 1, PHOTOMETRIC_MINISWHITE}, {COMPRESSION_NONE, 3, PHOTOMETRIC_RGB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.compression);
        ImageSpec s;
        s.noPhotometric = true, s.compression = c.compression, s.spp = c.spp, s.bits = c.spp == 1 ? 1 : 8;
        ASSERT_NE(openSpec(s), nullptr);
        TIFFRGBAImage img;
        ASSERT_EQ(begin(img), "");
        EXPECT_EQ(img.ri_photometric, c.photometric);
        TIFFRGBAImageEnd(&img);
    }
}

// A grey map has one row per byte value and, in each row, one packed pixel per sample in that
// byte, the leftmost from the high bits. s is carried from block to block, so each block sets just
// the fields that differ from the one before.
TEST_F(RGBASetup, GreyMapsFromTheSampleMap) {
    ImageSpec s;
    s.bits = 1, s.photometric = PHOTOMETRIC_MINISWHITE;
    ASSERT_NE(openSpec(s), nullptr);
    TIFFRGBAImage img;
    ASSERT_EQ(begin(img), "");
    EXPECT_EQ(img.ri_samplemap, nullptr); // folded into the grey map
    ASSERT_NE(img.ri_graymap, nullptr);
    // Byte 0x80: sample 1 (black) then seven samples 0 (white).
    EXPECT_EQ(img.ri_graymap[0x80][0], Grey(0));
    for (int k = 1; k < 8; k++)
        EXPECT_EQ(img.ri_graymap[0x80][k], Grey(255));
    TIFFRGBAImageEnd(&img);

    s.bits = 4, s.photometric = PHOTOMETRIC_MINISBLACK;
    ASSERT_NE(openSpec(s), nullptr);
    ASSERT_EQ(begin(img), "");
    // Four-bit samples scale by 255 / 15 = 17, so nibble 15 gives 255 and nibble 1 gives 17.
    EXPECT_EQ(img.ri_graymap[0xf1][0], Grey(255));
    EXPECT_EQ(img.ri_graymap[0xf1][1], Grey(17));
    TIFFRGBAImageEnd(&img);

    s.bits = 2;
    ASSERT_NE(openSpec(s), nullptr);
    ASSERT_EQ(begin(img), "");
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(img.ri_graymap[0x1b][k], Grey(85 * k)); // 00 01 10 11
    TIFFRGBAImageEnd(&img);

    // RGB of 16 bits keeps a 256-entry sample map; 8 bits need none.
    s.bits = 16, s.photometric = PHOTOMETRIC_RGB, s.spp = 3;
    ASSERT_NE(openSpec(s), nullptr);
    ASSERT_EQ(begin(img), "");
    ASSERT_NE(img.ri_samplemap, nullptr);
    EXPECT_EQ(img.ri_samplemap[255], 255);
    TIFFRGBAImageEnd(&img);
    EXPECT_EQ(img.ri_samplemap, nullptr);
}

// The map lists all reds, then all greens, then all blues, 2^bits of each: a 1-bit image needs 3 *
// 2 = 6 entries.
ImageSpec Palette(uint16_t bits, std::vector<uint16_t> map) {
    ImageSpec s;
    s.bits = bits, s.photometric = PHOTOMETRIC_PALETTE, s.colormap = std::move(map);
    return s;
}

TEST_F(RGBASetup, PaletteEntriesOfEightOrSixteenBits) {
    // 1-bit: red, green, blue of colours 0 and 1.
    ASSERT_NE(openSpec(Palette(1, {10, 200, 20, 210, 30, 220})), nullptr);
    TIFFRGBAImage img;
    ASSERT_EQ(begin(img), "");
    EXPECT_EQ(diag.onlyWarning(), "Assuming 8-bit colormap");
    EXPECT_EQ(diag.warnings[0].module, "mem.tif");
    // 0x40 is 01000000 in binary, so its first pixel is colour 0 and its second is colour 1.
    EXPECT_EQ(img.ri_palettemap[0x40][0], Pack(10, 20, 30));
    EXPECT_EQ(img.ri_palettemap[0x40][1], Pack(200, 210, 220));
    TIFFRGBAImageEnd(&img);
    diag.clear();

    // One entry of 256 or more: every entry's high byte.
    ASSERT_NE(openSpec(Palette(1, {0x0aff, 0xc801, 0x1400, 0xd2ff, 0x1e00, 0x100})), nullptr);
    ASSERT_EQ(begin(img), "");
    EXPECT_TRUE(diag.warnings.empty());
    EXPECT_EQ(img.ri_palettemap[0x40][0], Pack(10, 20, 30));
    // Here the values are shifted down by eight bits: 0xc801 gives 200, 0xd2ff gives 210 and 0x100
    // gives 1.
    EXPECT_EQ(img.ri_palettemap[0x40][1], Pack(200, 210, 1));
    // The handle's own colormap is unchanged.
    uint16 *r = nullptr, *g = nullptr, *b = nullptr;
    // The pointers fetched here are the handle's own tables; scaling them in place would show as
    // 0x0a.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b), 1);
    EXPECT_EQ(r[0], 0x0aff);
    TIFFRGBAImageEnd(&img);

    // 16-bit palettes pass the check but have no put routine.
    ASSERT_NE(openSpec(Palette(16, std::vector<uint16_t>(3 << 16, 0x1234))), nullptr);
    EXPECT_EQ(check(), "");
    EXPECT_EQ(begin(img), "Sorry, can not handle image");
    EXPECT_EQ(img.ri_redcmap, nullptr);
}

TEST_F(RGBASetup, BeginWithoutColormap) {
    ASSERT_NE(openSpec({}), nullptr);
    // The file itself is grey; changing the photometric on the open handle gives Begin a palette
    // image that has no ColorMap to fetch.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE), 1);
    TIFFRGBAImage img;
    EXPECT_EQ(begin(img), "Missing required \"Colormap\" tag");
}

// JPEG-compressed YCbCr is handed out as RGB by the JPEG codec; without
// it the set of its colour-mode tag fails, and Begin goes on with RGB.
TEST_F(RGBASetup, JpegYCbCrBecomesRGB) {
    ImageSpec s;
    s.photometric = PHOTOMETRIC_YCBCR, s.spp = 3, s.compression = COMPRESSION_JPEG;
    ASSERT_NE(openSpec(s), nullptr);
    TIFFRGBAImage img;
    ASSERT_EQ(begin(img), "");
    EXPECT_EQ(img.ri_photometric, PHOTOMETRIC_RGB);
    // The photometric is RGB in both builds; what differs is the report. When the JPEG codec
    // hasn't registered its tag, setting it fails with exactly one error, which onlyError() also
    // checks.
    if (_TIFFFindFieldInfo(tif, 65538, TIFF_ANY) == nullptr) {
        EXPECT_EQ(diag.onlyError(), "mem.tif: Unknown pseudo-tag 65538");
        EXPECT_EQ(diag.errors[0].module, "TIFFSetField");
    }
    TIFFRGBAImageEnd(&img);
}

TEST_F(RGBASetup, YCbCrSubsamplingWithoutRoutine) {
    // The first pair spells out its type, because braces alone would give the loop no element type
    // to deduce.
    for (std::vector<uint16_t> sub : {std::vector<uint16_t>{1, 2}, {2, 4}, {4, 4}, {2, 2}}) {
        ImageSpec s;
        s.photometric = PHOTOMETRIC_YCBCR, s.spp = 3, s.subsampling = sub;
        ASSERT_NE(openSpec(s), nullptr);
        TIFFRGBAImage img;
        // Among these pairs a put routine exists when the horizontal factor is at least the
        // vertical one: 4x4 and 2x2 are accepted, 1x2 and 2x4 are refused.
        const bool known = sub[0] >= sub[1];
        EXPECT_EQ(begin(img), known ? "" : "Sorry, can not handle image") << sub[0] << "x" << sub[1];
        if (known) {
            EXPECT_NE(img.ri_ycbcr, nullptr);
            TIFFRGBAImageEnd(&img);
        }
    }
}

TEST_F(RGBASetup, CIELabNeedsThreeSamples) {
    ImageSpec s;
    s.photometric = PHOTOMETRIC_CIELAB, s.spp = 1;
    ASSERT_NE(openSpec(s), nullptr);
    EXPECT_EQ(check(), "");
    TIFFRGBAImage img;
    EXPECT_EQ(begin(img), "Sorry, can not handle image");
    s.spp = 3;
    ASSERT_NE(openSpec(s), nullptr);
    ASSERT_EQ(begin(img), "");
    ASSERT_NE(img.ri_cielab, nullptr);
    // The file has no white point tag, so these are the X and Z of the default white.
    EXPECT_NEAR(img.ri_cielab->lab_whitex, 96.425f, 1e-3);
    EXPECT_NEAR(img.ri_cielab->lab_whitez, 82.468f, 1e-3);
    TIFFRGBAImageEnd(&img);
}

// Without the LogLuv codec its data-format tag is unknown and Begin
// refuses; with it, Begin asks the codec for 8-bit data.
TEST_F(RGBASetup, LogLuminanceAsksForEightBits) {
    for (uint16_t photometric : {PHOTOMETRIC_LOGL, PHOTOMETRIC_LOGLUV}) {
        ImageSpec s;
        s.photometric = photometric, s.bits = 16, s.spp = photometric == PHOTOMETRIC_LOGL ? 1 : 3;
        s.compression = COMPRESSION_ORVLOG;
        ASSERT_NE(openSpec(s), nullptr);
        TIFFRGBAImage img;
        const std::string text = begin(img);
        if (_TIFFFindFieldInfo(tif, 65560, TIFF_ANY) == nullptr) {
            EXPECT_EQ(text, "Sorry, can not handle image");
            continue;
        }
        ASSERT_EQ(text, "");
        EXPECT_EQ(img.ri_photometric, photometric == PHOTOMETRIC_LOGL ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        EXPECT_EQ(img.ri_bitspersample, 8);
        int fmt = 0;
        EXPECT_EQ(TIFFGetField(tif, 65560, &fmt), 1);
        EXPECT_EQ(fmt, 3);
        TIFFRGBAImageEnd(&img);
    }
}

TEST(RGBAOrientation, FlipsForEveryPair) {
    // Rows: image orientation 1-4; columns: requested 1-4.
    const int H = FLIP_HORIZ, V = FLIP_VERT, B = FLIP_HORIZ | FLIP_VERT;
    // For example, a top-left image (1) wanted bottom-left (4) needs V, and a top-right one (2)
    // wanted bottom-right (3) also needs V. The table is symmetric because each flip undoes
    // itself.
    const int want[4][4] = {{0, H, B, V}, {H, 0, V, B}, {B, V, 0, H}, {V, B, H, 0}};
    TIFFRGBAImage img{};
    for (int o = 0; o <= 9; o++)
        for (int q = 0; q <= 9; q++) {
            img.ri_orientation = uint16_t(o);
            img.ri_reqorientation = uint16_t(q);
            // Also guards the table lookup: for o = 0 the index (0 - 1) % 4 would be -1.
            // Orientation 5 maps to (5 - 1) % 4 = 0, the row of orientation 1.
            const bool valid = o >= 1 && o <= 8 && q >= 1 && q <= 8;
            // 5-8 count as 1-4: no transposition is ever done.
            const int expect = valid ? want[(o - 1) % 4][(q - 1) % 4] : 0;
            EXPECT_EQ(kadrin::orientationFlips(&img), expect) << o << " -> " << q;
        }
}

// End must leave null pointers behind, or the second call would free the same maps twice. It must
// also accept a record whose Begin failed.
TEST_F(RGBASetup, EndTwiceAndAfterAFailedBegin) {
    ASSERT_NE(openSpec(Palette(1, {1, 2, 3, 4, 5, 6})), nullptr);
    TIFFRGBAImage img;
    ASSERT_EQ(begin(img), "");
    TIFFRGBAImageEnd(&img);
    TIFFRGBAImageEnd(&img);
    EXPECT_EQ(img.ri_palettemap, nullptr);
    EXPECT_EQ(img.ri_redcmap, nullptr);
    ImageSpec s;
    s.bits = 3;
    ASSERT_NE(openSpec(s), nullptr);
    EXPECT_NE(begin(img), "");
    TIFFRGBAImageEnd(&img);
}

} // namespace
