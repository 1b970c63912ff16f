// YCbCr and CIE L*a*b* conversion: the fixed-point factors, the worked
// values, clamping and degenerate reference ranges.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "rgba/colour.h"

namespace {

// The tests run the YCbCr and L*a*b* converters on tables they set up themselves, with no image
// involved. A wrapper for each colour space initialises its state in the constructor and expects
// that to return 0; its rgb() then converts one pixel through that state. Reference ranges and
// luma weights are therefore chosen at construction. Ordinary input is checked against exact table
// entries and colours, while extreme input need only give results that fit a byte.
const float kLuma[3] = {0.299f, 0.587f, 0.114f};
const float kRefBW[6] = {0.0f, 255.0f, 128.0f, 255.0f, 128.0f, 255.0f};

struct YCbCr {
    // The initialiser lays its tables out in the memory right behind the struct, so the state
    // needs kYCbCrStateSize bytes, not just sizeof(TIFFYCbCrToRGB). As a member initialiser, the
    // allocation is complete before the constructor body writes into it.
    std::vector<unsigned char> block = std::vector<unsigned char>(kYCbCrStateSize);
    TIFFYCbCrToRGB *state() { return reinterpret_cast<TIFFYCbCrToRGB *>(block.data()); }
    explicit YCbCr(const float *refbw = kRefBW, const float *luma = kLuma) {
        EXPECT_EQ(TIFFInitYCbCrToRGB(state(), luma, refbw), 0);
    }
    std::vector<uint32> rgb(uint32 y, int32 cb, int32 cr) {
        uint32 r, g, b;
        TIFFConvertYCbCrToRGB(state(), y, cb, cr, &r, &g, &b);
        return {r, g, b};
    }
};

// The factors come from the luma weights, scaled by 65536 and rounded. Red from Cr is 2 - 2 *
// 0.299 = 1.402, giving 91881; green from Cr is 1.402 * 0.299 / 0.587 = 0.71414, giving 46802.
TEST(YCbCrToRGB, DefaultTablesHoldTheFixedPointFactors) {
    YCbCr y;
    const TIFFYCbCrToRGB *s = y.state();
    // Entry 129 is the code x = 1: the factor itself.
    EXPECT_EQ(s->ycc_crgtab[129], -46802);
    // The rounding half for green sits in the Cb table alone, so the sum of one Cr and one Cb
    // entry is rounded once when shifted right by 16.
    EXPECT_EQ(s->ycc_cbgtab[129], -22553 + 32768);
    EXPECT_EQ(s->ycc_crrtab[255], (91881 * 127 + 32768) >> 16);
    // The shift rounds down, not toward zero: -14831872 / 65536 is -226.3 and the entry is -227.
    EXPECT_EQ(s->ycc_cbbtab[0], (116130 * -128 + 32768) >> 16);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(s->ycc_ytab[i], i) << "the default Y table is the identity";
    EXPECT_EQ(s->ycc_clamptab[-256], 0);
    EXPECT_EQ(s->ycc_clamptab[-1], 0);
    EXPECT_EQ(s->ycc_clamptab[200], 200);
    EXPECT_EQ(s->ycc_clamptab[767], 255);
}

TEST(YCbCrToRGB, WorkedValues) {
    YCbCr y;
    // For {100, 50, 200} the centred codes are Cb -78 and Cr 72: red is 100 + 101 = 201, green is
    // 100 - 25 = 75, and blue is 100 - 138, which clamps to 0.
    struct Case {
        uint32 Y;
        int32 cb, cr;
        std::vector<uint32> rgb;
    } const cases[] = {
        {128, 128, 128, {128, 128, 128}},
        {255, 128, 128, {255, 255, 255}},
        {100, 50, 200, {201, 75, 0}},
        // Out-of-range inputs act as the nearest end of the range.
        {100, -40, 999, y.rgb(100, 0, 255)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(y.rgb(c.Y, c.cb, c.cr), c.rgb) << c.Y << " " << c.cb << " " << c.cr;
    EXPECT_EQ(y.rgb(300, 50, 200), y.rgb(255, 50, 200));
}

TEST(YCbCrToRGB, ReferenceBlackWhiteScalesCodes) {
    // Studio range: Y 16..235, chroma centred on 128 reaching 240.
    const float studio[6] = {16.0f, 235.0f, 128.0f, 240.0f, 128.0f, 240.0f};
    YCbCr y(studio);
    const TIFFYCbCrToRGB *s = y.state();
    EXPECT_EQ(s->ycc_ytab[16], 0);
    EXPECT_EQ(s->ycc_ytab[235], 255);
    EXPECT_EQ(s->ycc_ytab[126], int32((126 - 16) * 255.0f / 219.0f));
    // Cr: black 128 - 128 = 0, white 240 - 128 = 112.
    EXPECT_EQ(s->ycc_crgtab[128 + 50], -46802 * int32(50.0f * 127.0f / 112.0f));
    EXPECT_EQ(y.rgb(16, 128, 128)[0], 0u);
    EXPECT_EQ(y.rgb(235, 128, 128), (std::vector<uint32>{255, 255, 255}));
}

TEST(YCbCrToRGB, EqualBlackAndWhiteDividesByOne) {
    const float flat[6] = {10.0f, 10.0f, 128.0f, 128.0f, 128.0f, 128.0f};
    YCbCr y(flat);
    // The entry is 510, more than a byte holds: the Y table is not clamped itself, so conversion
    // has to do it.
    EXPECT_EQ(y.state()->ycc_ytab[12], (12 - 10) * 255);
    EXPECT_EQ(y.state()->ycc_crgtab[128 + 1], -46802 * 127);
    // Extreme values saturate instead of overflowing.
    const float huge[6] = {-1e30f, 1e30f, 1e30f, -1e30f, 0.0f, 1e-30f};
    YCbCr z(huge);
    for (uint32 v : {0u, 77u, 255u})
        for (uint32 c : z.rgb(v, int32(v), int32(255 - v)))
            EXPECT_LE(c, 255u);
}

// Luma coefficients from a file can make the factors infinite or not a
// number: they saturate, and every result stays a byte.
TEST(YCbCrToRGB, DegenerateLumaCoefficients) {
    // Green's factors divide by the middle coefficient, so 0.0f and -0.0f cover division by zero
    // of either sign.
    const float lumas[][3] = {{0.299f, 0.0f, 0.114f}, {-1e30f, 1e-30f, 1e30f}, {NAN, NAN, NAN}, {1, -0.0f, 1}};
    for (const auto &luma : lumas) {
        YCbCr y(kRefBW, luma);
        for (uint32 v : {0u, 128u, 255u})
            for (uint32 c : y.rgb(v, int32(255 - v), int32(v)))
                EXPECT_LE(c, 255u);
    }
}

struct Lab {
    TIFFCIELabToRGB state;
    Lab() {
        const float white[3] = {96.425f, 100.0f, 82.468f};
        EXPECT_EQ(TIFFInitCIELabToRGB(&state, &TIFFBuiltinDisplay, white), 0);
    }
    std::vector<uint32> rgb(uint32 l, int32 a, int32 b) {
        float X, Y, Z;
        uint32 r, g, bl;
        TIFFConvertCIELabToXYZ(&state, l, a, b, &X, &Y, &Z);
        TIFFConvertXYZToRGB(&state, X, Y, Z, &r, &g, &bl);
        return {r, g, bl};
    }
};

TEST(CIELabToRGB, TablesAndWorkedValues) {
    Lab lab;
    EXPECT_EQ(lab.state.lab_range, 1500);
    EXPECT_FLOAT_EQ(lab.state.lab_rstep, 99.0f / 1500.0f);
    EXPECT_EQ(lab.state.lab_rtab[0], 0.0f);
    // lab_range is the last valid index, not the number of entries.
    EXPECT_EQ(lab.state.lab_gtab[1500], 255.0f);
    EXPECT_EQ(lab.rgb(255, 0, 0), (std::vector<uint32>{255, 252, 222}));
    EXPECT_EQ(lab.rgb(128, 0, 0), (std::vector<uint32>{133, 123, 107}));
    EXPECT_EQ(lab.rgb(0, 0, 0), (std::vector<uint32>{0, 0, 0}));
}

TEST(CIELabToRGB, LinearBranchAndLuminanceLimits) {
    Lab lab;
    float X, Y, Z;
    // 16/116 is 0.1379310, about 0.000001 above the constant subtracted from it, so X and Z are
    // tiny but positive while Y is exactly 0.
    TIFFConvertCIELabToXYZ(&lab.state, 0, 0, 0, &X, &Y, &Z);
    EXPECT_EQ(Y, 0.0f);
    EXPECT_GT(X, 0.0f); // 16/116 minus 0.13793
    EXPECT_GT(Z, 0.0f);
    TIFFConvertCIELabToXYZ(&lab.state, 255, 0, 0, &X, &Y, &Z);
    EXPECT_FLOAT_EQ(Y, 100.0f);
    uint32 r, g, b;
    TIFFConvertXYZToRGB(&lab.state, -50.0f, -50.0f, -50.0f, &r, &g, &b); // below the floor
    EXPECT_EQ(r + g + b, 0u);
    TIFFConvertXYZToRGB(&lab.state, 1e6f, 1e6f, 1e6f, &r, &g, &b); // above the ceiling where positive
    EXPECT_EQ(b, 255u);
    TIFFConvertXYZToRGB(&lab.state, NAN, NAN, NAN, &r, &g, &b);
    EXPECT_EQ(r + g + b, 0u);
}

} // namespace
