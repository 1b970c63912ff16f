// YCbCr and CIE L*a*b* to RGB.  Single-precision steps are written one
// operation at a time in float, so that every intermediate rounds exactly
// as the tables and conversions are defined.
#include "rgba/colour.h"

#include <cmath>
#include <cstdint>

namespace {

// Truncation toward zero that saturates instead of overflowing: extreme
// ReferenceBlackWhite values make quotients far outside 32 bits.
int32 truncSaturate(double v) {
    // NaN fails both range tests below and would reach the integer cast, where the result is
    // undefined. It can come from 0/0, for example when the red and green luma shares are both
    // zero.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32(v);
}

// Magnitude past which a table value saturates every clamp lookup it takes
// part in; bounding it keeps the fixed-point products inside 32 bits.
constexpr int32 kCodeLimit = 1 << 14;

int32 limitCode(int32 v) { return v < -kCodeLimit ? -kCodeLimit : v > kCodeLimit ? kCodeLimit : v; }

// Products such as D1 * Cr can reach about 2^45, so they are formed in 64 bits and limited here
// before being narrowed to a 32-bit table entry.
int32 limit32(int64_t v) {
    constexpr int64_t lim = int64_t(1) << 30;
    return int32(v < -lim ? -lim : v > lim ? lim : v);
}

// Code c to a value on a black..white range of `scale` steps.
int32 codeToValue(int32 c, float black, float white, float scale) {
    // With black 16, white 235 and scale 255, w is 219: code 235 gives 255, code 16 gives 0, and
    // code 0 gives -18 (-18.6 truncated). Values outside the nominal range are kept, and the clamp
    // lookup deals with them later.
    float w = white - black;
    if (w == 0.0f)
        w = 1.0f;
    // The subtraction is 64-bit because a saturated black of INT32_MIN would overflow 32 bits.
    const float num = float(int64_t(c) - truncSaturate(black));
    const float scaled = num * scale;
    return limitCode(truncSaturate(scaled / w));
}

// A factor in 16.16 fixed point; limited to +-(2^31 - 1) so that it can
// be negated (YCbCrCoefficients with a zero or huge green share give
// infinite quotients).
int32 fixed16(float f) {
    const float scaled = f * 65536.0f;
    // Adding a half before truncation rounds non-negative factors to nearest: 1.402 becomes
    // 91881.47 and is stored as 91881.
    const int32 v = truncSaturate(double(scaled) + 0.5);
    return v == INT32_MIN ? -INT32_MAX : v;
}

} // namespace

const TIFFDisplay TIFFBuiltinDisplay = {
    {{3.2410f, -1.5374f, -0.4986f}, {-0.9692f, 1.8760f, 0.0416f}, {0.0556f, -0.2040f, 1.0570f}},
    100.0f, 100.0f, 100.0f,
    255, 255, 255,
    1.0f, 1.0f, 1.0f,
    2.4f, 2.4f, 2.4f,
};

// Copies the display model and the white point into the record, so conversions need neither
// argument again. Must run before TIFFConvertCIELabToXYZ and TIFFConvertXYZToRGB, which read the
// white point, steps and tables set here.
int TIFFInitCIELabToRGB(TIFFCIELabToRGB *cielab, const TIFFDisplay *display, const float *refWhite) {
    cielab->lab_range = LAB_TABLE_STEPS;
    cielab->lab_display = *display;
    const TIFFDisplay &d = cielab->lab_display;
    struct Channel {
        float maxlum, minlum, gamma;
        uint32 white;
        float *step, *tab;
    } const channels[3] = {
        {d.dsp_maxlumr, d.dsp_minlumr, d.dsp_gammar, d.dsp_whiter, &cielab->lab_rstep, cielab->lab_rtab},
        {d.dsp_maxlumg, d.dsp_minlumg, d.dsp_gammag, d.dsp_whiteg, &cielab->lab_gstep, cielab->lab_gtab},
        {d.dsp_maxlumb, d.dsp_minlumb, d.dsp_gammab, d.dsp_whiteb, &cielab->lab_bstep, cielab->lab_btab},
    };
    for (const Channel &c : channels) {
        const float span = c.maxlum - c.minlum;
        *c.step = span / float(LAB_TABLE_STEPS);
        // Each entry is the table fraction raised to 1/gamma, times the white pixel value. With
        // gamma 2.4 and white 255, entry 750 is about 191 and entry 1500 is 255; the loop includes
        // the last step because full luminance maps to it.
        const double inverse = 1.0 / double(c.gamma);
        for (int i = 0; i <= LAB_TABLE_STEPS; i++)
            c.tab[i] = float(pow(double(i) / double(LAB_TABLE_STEPS), inverse)) * float(c.white);
    }
    cielab->lab_whitex = refWhite[0];
    cielab->lab_whitey = refWhite[1];
    cielab->lab_whitez = refWhite[2];
    return 0;
}

void TIFFConvertCIELabToXYZ(const TIFFCIELabToRGB *cielab, uint32 l, int32 a, int32 b, float *X, float *Y,
                            float *Z) {
    const float X0 = cielab->lab_whitex, Y0 = cielab->lab_whitey, Z0 = cielab->lab_whitez;
    const float L = float(l) * 100.0f / 255.0f;
    float fy, y;
    // Dark colours use the linear part of the L* curve, the others the cubic one. For 8-bit l,
    // codes 0 to 22 are linear (22 gives L = 8.63) and 23 upwards cubic; l = 255 gives fy = 1 and
    // y = Y0.
    if (L < 8.856f) {
        y = L * Y0 / 903.292f;
        const float ratio = y / Y0;
        fy = ratio * 7.787f + 16.0f / 116.0f;
    } else {
        fy = (L + 16.0f) / 116.0f;
        y = fy * Y0 * fy * fy;
    }
    // X and Z undo the same curve from fy shifted by a and b, again linear for small t. With l =
    // 255 and a = b = 0, t is 1 both times and the result is the reference white itself.
    float t = float(a) / 500.0f + fy;
    *X = t < 0.2069f ? (t - 0.13793f) * X0 / 7.787f : t * X0 * t * t;
    t = fy - float(b) / 200.0f;
    *Z = t < 0.2069f ? (t - 0.13793f) * Z0 / 7.787f : t * Z0 * t * t;
    *Y = y;
}

namespace {

uint32 channelValue(const TIFFCIELabToRGB *cielab, const float m[3], float X, float Y, float Z, float minlum,
                    float maxlum, float step, const float *tab, uint32 white) {
    const float xy = X * m[0] + Y * m[1];
    float lum = xy + Z * m[2];
    // Written as a negated test so that a NaN luminance also becomes minlum.
    if (!(lum > minlum))
        lum = minlum;
    if (lum > maxlum)
        lum = maxlum;
    const float steps = (lum - minlum) / step;
    int32 i = truncSaturate(steps);
    // Float rounding in the division may land past the last step; the two limits keep the index
    // within the table's LAB_TABLE_STEPS + 1 entries.
    if (i > cielab->lab_range)
        i = cielab->lab_range;
    if (i < 0)
        i = 0;
    const float v = tab[i];
    const int64_t value = int64_t(v > 0 ? double(v) + 0.5 : double(v) - 0.5);
    return uint32(value) < white ? uint32(value) : white;
}

} // namespace

void TIFFConvertXYZToRGB(const TIFFCIELabToRGB *cielab, float X, float Y, float Z, uint32 *r, uint32 *g,
                         uint32 *b) {
    const TIFFDisplay &d = cielab->lab_display;
    *r = channelValue(cielab, d.dsp_matrix[0], X, Y, Z, d.dsp_minlumr, d.dsp_maxlumr, cielab->lab_rstep,
                      cielab->lab_rtab, d.dsp_whiter);
    *g = channelValue(cielab, d.dsp_matrix[1], X, Y, Z, d.dsp_minlumg, d.dsp_maxlumg, cielab->lab_gstep,
                      cielab->lab_gtab, d.dsp_whiteg);
    *b = channelValue(cielab, d.dsp_matrix[2], X, Y, Z, d.dsp_minlumb, d.dsp_maxlumb, cielab->lab_bstep,
                      cielab->lab_btab, d.dsp_whiteb);
}

// The caller provides the whole kYCbCrStateSize block, since everything past the record is written
// here. The order matters: the clamp area and the five tables must be filled before the packed
// parts and their flags are derived from them.
int TIFFInitYCbCrToRGB(TIFFYCbCrToRGB *ycbcr, const float *luma, const float *refBlackWhite) {
    unsigned char *clamp = reinterpret_cast<unsigned char *>(ycbcr + 1);
    for (int i = 0; i < 256; i++)
        clamp[i] = 0;
    for (int i = 0; i < 256; i++)
        clamp[256 + i] = static_cast<unsigned char>(i);
    for (int i = 512; i < 1024; i++)
        clamp[i] = 255;
    ycbcr->ycc_clamptab = clamp + 256;
    int32 *tables = reinterpret_cast<int32 *>(clamp + kYCbCrClampBytes);
    ycbcr->ycc_crrtab = tables;
    ycbcr->ycc_cbbtab = tables + 256;
    ycbcr->ycc_crgtab = tables + 2 * 256;
    ycbcr->ycc_cbgtab = tables + 3 * 256;
    ycbcr->ycc_ytab = tables + 4 * 256;

    // The factors solve the luma equation for RGB: red = Y + f1 Cr, blue = Y + f3 Cb, green = Y -
    // f2 Cr - f4 Cb. Luma 0.299, 0.587, 0.114 gives about 1.402, 1.772, 0.714 and 0.344.
    const float LR = luma[0], LG = luma[1], LB = luma[2];
    const float f1 = 2.0f - LR * 2.0f;
    const int32 D1 = fixed16(f1);
    const float lrf1 = LR * f1;
    const float f2 = lrf1 / LG;
    const int32 D2 = -fixed16(f2);
    const float f3 = 2.0f - LB * 2.0f;
    const int32 D3 = fixed16(f3);
    const float lbf3 = LB * f3;
    const float f4 = lbf3 / LG;
    const int32 D4 = -fixed16(f4);
    const float *rbw = refBlackWhite;
    for (int i = 0; i < 256; i++) {
        const int32 x = i - 128;
        // Reference chroma levels are shifted by 128 to match the centred code x; the pair 128,
        // 255 becomes 0, 127 and leaves x unchanged.
        const int32 Cr = codeToValue(x, rbw[4] - 128.0f, rbw[5] - 128.0f, 127.0f);
        const int32 Cb = codeToValue(x, rbw[2] - 128.0f, rbw[3] - 128.0f, 127.0f);
        ycbcr->ycc_crrtab[i] = limit32((int64_t(D1) * Cr + 32768) >> 16);
        ycbcr->ycc_cbbtab[i] = limit32((int64_t(D3) * Cb + 32768) >> 16);
        // Green terms keep their fraction, because the Cr and Cb parts are added before the shift.
        // The rounding half sits in the Cb table only, so that it counts once per sum.
        ycbcr->ycc_crgtab[i] = limit32(int64_t(D2) * Cr);
        ycbcr->ycc_cbgtab[i] = limit32(int64_t(D4) * Cb + 32768);
        ycbcr->ycc_ytab[i] = codeToValue(i, rbw[0], rbw[1], 255.0f);
    }
    auto *parts = reinterpret_cast<kadrin::YCbCrPixelParts *>(reinterpret_cast<unsigned char *>(ycbcr) +
                                                              kYCbCrTablesEnd);
    for (int k = 0; k < 1024; k++) {
        // Index k counts from the start of the clamp area, so a sum s is looked up at s + 256.
        // Alpha is carried by the blue part alone.
        const uint32 v = clamp[k];
        parts->red[k] = v;
        parts->green[k] = v << 8;
        parts->blue[k] = v << 16 | 0xff000000u;
    }
    auto range = [](const int32 *t, int64_t &lo, int64_t &hi) {
        lo = hi = t[0];
        for (int i = 1; i < 256; i++)
            lo = t[i] < lo ? t[i] : lo, hi = t[i] > hi ? t[i] : hi;
    };
    int64_t ylo, yhi, rlo, rhi, blo, bhi, gblo, gbhi, grlo, grhi;
    range(ycbcr->ycc_ytab, ylo, yhi);
    range(ycbcr->ycc_crrtab, rlo, rhi);
    range(ycbcr->ycc_cbbtab, blo, bhi);
    range(ycbcr->ycc_cbgtab, gblo, gbhi);
    range(ycbcr->ycc_crgtab, grlo, grhi);
    // The extremes are added before the shift, as ycbcrPack does per pixel, so these are the true
    // bounds of the green term.
    const int64_t glo = (gblo + grlo) >> 16, ghi = (gbhi + grhi) >> 16;
    auto inside = [&](int64_t lo, int64_t hi) { return ylo + lo >= -256 && yhi + hi <= 767; };
    // With an identity Y table and red terms from -179 to 178, red sums run from -179 to 433 and
    // pass.
    parts->direct = inside(rlo, rhi) && inside(glo, ghi) && inside(blo, bhi);
    parts->identityY = 1;
    for (int i = 0; i < 256; i++)
        parts->identityY &= ycbcr->ycc_ytab[i] == i;
    constexpr int64_t bias = int64_t(1) << 30;
    parts->packedTerms = parts->direct && parts->identityY;
    for (int i = 0; i < 256; i++) {
        const int64_t crg = ycbcr->ycc_crgtab[i], cbg = ycbcr->ycc_cbgtab[i];
        // limit32 lets entries reach exactly 2^30 in size; two such biased entries could add up to
        // 2^32 and carry into the blue field, so the packed form is switched off.
        if (crg <= -bias || crg >= bias || cbg <= -bias || cbg >= bias)
            parts->packedTerms = 0;
        // The 16-bit cast stops a negative term's sign bits from spilling into the green field:
        // -179 is stored as 65357.
        parts->crTerm[i] = uint64_t(uint16_t(ycbcr->ycc_crrtab[i])) | uint64_t(uint32(crg + bias)) << 16;
        parts->cbTerm[i] = uint64_t(uint32(cbg + bias)) << 16 | uint64_t(uint16_t(ycbcr->ycc_cbbtab[i])) << 48;
    }
    return 0;
}

void TIFFConvertYCbCrToRGB(const TIFFYCbCrToRGB *ycbcr, uint32 Y, int32 Cb, int32 Cr, uint32 *r, uint32 *g,
                           uint32 *b) {
    // Inputs are limited to 0-255 first because ycbcrPack uses them as indices into 256-entry
    // tables without checking.
    const uint32 y8 = Y < 255 ? Y : 255;
    const uint32 cb = uint32(Cb < 0 ? 0 : Cb > 255 ? 255 : Cb);
    const uint32 cr = uint32(Cr < 0 ? 0 : Cr > 255 ? 255 : Cr);
    // With the luma above and reference levels 0, 255, 128, 255, 128, 255, the input Y 128, Cb
    // 128, Cr 255 gives red 306 clamped to 255, green 128 - 91 = 37 and blue 128.
    const uint32 p = kadrin::ycbcrPack(ycbcr, y8, cb, cr);
    *r = p & 0xff;
    *g = (p >> 8) & 0xff;
    *b = (p >> 16) & 0xff;
}
