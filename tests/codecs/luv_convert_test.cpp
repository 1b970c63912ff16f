// Log-luminance and chromaticity conversions: the worked examples in both
// directions, the out-of-gamut fallback, dithering and hostile values.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "codecs/luv_convert.h"

using namespace kadrin;

constexpr double kPi = 3.14159265358979323846;

namespace {

// Luminance from the code's definition, independently of the library's
// constants: 2^((Le + 0.5)/256 - 64) and 2^((L10 + 0.5)/64 - 12).
double l16Y(int le) { return le == 0 ? 0.0 : std::pow(2.0, (le + 0.5) / 256.0 - 64.0); }
double l10Y(int l) { return l == 0 ? 0.0 : std::pow(2.0, (l + 0.5) / 64.0 - 12.0); }

struct LumCase {
    const char *what;
    double Y;
    int l16, l10;       // codes without dithering
    double y16, y10;    // what the codes decode to (NaN: from the definition)
};

const double kDef = std::numeric_limits<double>::quiet_NaN();

const LumCase kLumCases[] = {
    {"one", 1.0, 0x4000, 768, 1.001354719892105, 1.0054299011128023},
    {"half", 0.5, 16128, 704, kDef, kDef},
    {"zero", 0.0, 0, 0, 0.0, 0.0},
    {"negative keeps its sign in 16 bits only", -1.0, 0xC000, 0, -1.001354719892105, 0.0},
    {"tiny", 1e-25, 0, 0, 0.0, 0.0},
    {"just above the 16-bit floor", 5.5e-20, 5, 0, kDef, 0.0},
    {"huge", 1e30, 0x7fff, 1023, kDef, kDef},
    {"huge negative", -1e30, 0xffff, 0, kDef, 0.0},
    {"top of the 10-bit range", 15.742, 17401, 1023, kDef, kDef},
    {"bright daylight", 30000.0, 20191, 1023, kDef, kDef},
};

TEST(LuvConvert, LuminanceWorkedExamplesBothWays) {
    for (const LumCase &c : kLumCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LogL16FromY(c.Y, LOGENCODE_NODITHER), c.l16);
        EXPECT_EQ(LogL10FromY(c.Y, LOGENCODE_NODITHER), c.l10);
        double y16 = std::isnan(c.y16) ? ((c.l16 & 0x8000) ? -1 : 1) * l16Y(c.l16 & 0x7fff) : c.y16;
        double y10 = std::isnan(c.y10) ? l10Y(c.l10) : c.y10;
        EXPECT_NEAR(LogL16ToY(c.l16), y16, std::fabs(y16) * 1e-14);
        EXPECT_NEAR(LogL10ToY(c.l10), y10, y10 * 1e-14);
        // Decoding lands in the code's own step: encoding it again gives the code.
        if (c.l16 != 0) {
            EXPECT_EQ(LogL16FromY(LogL16ToY(c.l16), LOGENCODE_NODITHER), c.l16);
        }
        if (c.l10 != 0) {
            EXPECT_EQ(LogL10FromY(LogL10ToY(c.l10), LOGENCODE_NODITHER), c.l10);
        }
    }
}

TEST(LuvConvert, NeutralPointChromaCodes) {
    EXPECT_EQ(uvEncode(U_NEUTRAL, V_NEUTRAL, LOGENCODE_NODITHER), 12266);
    EXPECT_EQ(uvRowTable[130].ncum + 57, 12266);
    double u, v;
    ASSERT_EQ(uvDecode(&u, &v, 12266), 0);
    EXPECT_EQ(u, 0.21026600594632328);
    EXPECT_EQ(v, 0.47369001363404095);
    // Equal-energy white has the neutral chromaticity.
    const float white[3] = {1, 1, 1};
    EXPECT_EQ(LogLuv32FromXYZ(white, LOGENCODE_NODITHER), 0x4000u << 16 | 86u << 8 | 194u);
    EXPECT_EQ(LogLuv24FromXYZ(white, LOGENCODE_NODITHER), 768u << 14 | 12266u);
    for (int c : {UV_CELLS, 16383, -1})
        EXPECT_EQ(uvDecode(&u, &v, c), -1) << c;
}

TEST(LuvConvert, EveryChromaCodeDecodesToItsCellAndBack) {
    for (int c = 0; c < UV_CELLS; c++) {
        double u, v;
        ASSERT_EQ(uvDecode(&u, &v, c), 0);
        ASSERT_EQ(uvEncode(u, v, LOGENCODE_NODITHER), c) << c;
    }
}

TEST(LuvConvert, OutOfGamutChromaGoesToAnEdgeCellOfTheSameHue) {
    struct Case {
        const char *what;
        double u, v;
    };
    const Case cases[] = {
        {"below the first row", 0.2, 0.0},        {"right of its row", 0.7, 0.5},
        {"left of its row", 0.0, 0.3},            {"above the last row", 0.2, 0.7},
        {"saturated spectral blue", 0.17, 0.005}, {"far outside", -3.0, 9.0},
    };
    auto angle = [](double u, double v) { return std::atan2(v - V_NEUTRAL, u - U_NEUTRAL); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int code = uvEncode(c.u, c.v, LOGENCODE_NODITHER);
        EXPECT_EQ(code, oogEncode(c.u, c.v));
        double u, v;
        ASSERT_EQ(uvDecode(&u, &v, code), 0);
        // The cell is the first or last of its row, or in the first or last row.
        int vi = 0;
        while (vi + 1 < UV_ROWS && uvRowTable[vi + 1].ncum <= code)
            vi++;
        int ui = code - uvRowTable[vi].ncum;
        EXPECT_TRUE(vi == 0 || vi == UV_ROWS - 1 || ui == 0 || ui == uvRowTable[vi].nus - 1) << vi << " " << ui;
        // Its hue lies within three of the table's hundred angle steps.
        double d = std::remainder(angle(u, v) - angle(c.u, c.v), 2 * kPi);
        EXPECT_LT(std::fabs(d), 3 * 2 * kPi / 100) << code;
    }
    // No hue falls into a hole: every angle step gives a valid code.
    for (int i = 0; i < 1000; i++) {
        double a = 2 * kPi * i / 1000;
        int code = oogEncode(U_NEUTRAL + std::cos(a), V_NEUTRAL + std::sin(a));
        EXPECT_TRUE(code >= 0 && code < UV_CELLS) << i;
    }
}

TEST(LuvConvert, XYZWorkedExamples) {
    // Black and negative luminance decode to black whatever the chroma bits.
    for (uint32_t p : {0x000056c2u, 0x0000ffffu, 0x80000000u | 0x4000u << 16 | 0x56c2u}) {
        float xyz[3] = {7, 7, 7};
        LogLuv32ToXYZ(p, xyz);
        EXPECT_EQ(xyz[0] + xyz[1] + xyz[2], 0.0f) << std::hex << p;
    }
    for (uint32_t p : {0x3fffu, 12266u}) {
        float xyz[3] = {7, 7, 7};
        LogLuv24ToXYZ(p, xyz);
        EXPECT_EQ(xyz[0] + xyz[1] + xyz[2], 0.0f) << std::hex << p;
    }
    // Black encodes with the neutral chroma.
    const float black[3] = {0.3f, 0, 0.2f};
    EXPECT_EQ(LogLuv32FromXYZ(black, LOGENCODE_NODITHER), 86u << 8 | 194u);
    EXPECT_EQ(LogLuv24FromXYZ(black, LOGENCODE_NODITHER), 12266u);

    // Decoding follows x = 9u / (6u - 16v + 12), y = 4v / (...), X = x/y Y.
    auto expectXYZ = [](const float xyz[3], double Y, double u, double v) {
        double d = 6 * u - 16 * v + 12, x = 9 * u / d, y = 4 * v / d;
        EXPECT_FLOAT_EQ(xyz[1], float(Y));
        EXPECT_FLOAT_EQ(xyz[0], float(x / y * Y));
        EXPECT_FLOAT_EQ(xyz[2], float((1 - x - y) / y * Y));
    };
    float xyz[3];
    LogLuv32ToXYZ(0x4000u << 16 | 86u << 8 | 194u, xyz);
    expectXYZ(xyz, 1.001354719892105, 86.5 / 410, 194.5 / 410);
    LogLuv24ToXYZ(768u << 14 | 12266u, xyz);
    expectXYZ(xyz, 1.0054299011128023, 0.21026600594632328, 0.47369001363404095);
    // A chroma code past the table is the neutral point.
    LogLuv24ToXYZ(768u << 14 | 16300u, xyz);
    expectXYZ(xyz, 1.0054299011128023, U_NEUTRAL, V_NEUTRAL);

    // Saturated and out-of-gamut colours survive as the nearest code.
    const float red[3] = {0.64f, 0.33f, 0.03f};
    uint32_t p = LogLuv32FromXYZ(red, LOGENCODE_NODITHER);
    LogLuv32ToXYZ(p, xyz);
    EXPECT_NEAR(xyz[0] / xyz[1], 0.64 / 0.33, 0.02);
    const float impossible[3] = {-0.5f, 1.0f, -0.2f}; // negative X and Z
    p = LogLuv24FromXYZ(impossible, LOGENCODE_NODITHER);
    EXPECT_EQ(p >> 14, 768u);
    EXPECT_LT(p & 0x3fff, uint32_t(UV_CELLS));
}

TEST(LuvConvert, HostileValuesHaveDefinedCodes) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float cases[][3] = {{nan, 1, 1}, {1, nan, 1}, {inf, 1, 1}, {1, inf, 1}, {-inf, 1, inf}, {1e38f, 1e-38f, -1e38f}};
    for (const auto &xyz : cases) {
        for (int m : {LOGENCODE_NODITHER, LOGENCODE_RANDITHER}) {
            uint32_t p24 = LogLuv24FromXYZ(xyz, m);
            EXPECT_LT(p24, 1u << 24);
            EXPECT_LT(p24 & 0x3fff, uint32_t(UV_CELLS));
            (void)LogLuv32FromXYZ(xyz, m);
        }
    }
    EXPECT_EQ(quantize(std::nan(""), 0), 0);
    EXPECT_EQ(quantize(1e300, 0), std::numeric_limits<int>::max());
    EXPECT_EQ(quantize(-1e300, 0), std::numeric_limits<int>::min());
    EXPECT_EQ(quantize(-2.7, 0), -2); // toward zero
}

TEST(LuvConvert, DitheringAddsAtMostOneStep) {
    srand(7);
    std::set<int> seen;
    for (int i = 0; i < 2000; i++)
        seen.insert(quantize(10.3, LOGENCODE_RANDITHER));
    EXPECT_EQ(seen, (std::set<int>{9, 10}));
    // Just above the smallest luminance dithering may round below 0, which
    // must stay 0 and not wrap to the largest magnitude.
    for (int i = 0; i < 2000; i++) {
        int p = LogL16FromY(5.4137e-20, LOGENCODE_RANDITHER);
        ASSERT_TRUE(p == 0 || p == 1) << p;
        p = LogL16FromY(-5.4137e-20, LOGENCODE_RANDITHER);
        ASSERT_TRUE(p == 0x8000 || p == 0x8001) << p;
        p = LogL10FromY(15.74, LOGENCODE_RANDITHER);
        ASSERT_TRUE(p == 1021 || p == 1022) << p;
    }
}

TEST(LuvConvert, RGBWorkedExamples) {
    struct Case {
        float xyz[3];
        uint8_t rgb[3];
    };
    const Case cases[] = {
        {{1, 1, 1}, {255, 255, 255}},
        {{0.5f, 0.5f, 0.5f}, {181, 181, 181}},
        {{0, 0, 0}, {0, 0, 0}},
        {{1e20f, 1e20f, 1e20f}, {255, 255, 255}},
        {{0, 0.2f, 0}, {0, 161, 0}},
    };
    for (const Case &c : cases) {
        uint8_t rgb[3];
        XYZToRGB24(c.xyz, rgb);
        EXPECT_EQ(rgb[0], c.rgb[0]);
        EXPECT_EQ(rgb[1], c.rgb[1]);
        EXPECT_EQ(rgb[2], c.rgb[2]);
    }
}

} // namespace
