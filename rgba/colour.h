// Colour conversions of the RGBA layer: YCbCr to RGB through fixed-point
// tables, and CIE L*a*b* (8-bit, 1976) to display RGB through CIE XYZ and a
// display model with gamma tables.  Internal to the library.
#ifndef KADRIN_RGBA_COLOUR_H
#define KADRIN_RGBA_COLOUR_H

#include "kadrin/kadrin.h"

// A display model: XYZ to channel luminance, luminance range and gamma.
struct TIFFDisplay {
    float dsp_matrix[3][3];                   // row 0 red, row 1 green, row 2 blue
    float dsp_maxlumr, dsp_maxlumg, dsp_maxlumb; // light output for the reference white
    uint32 dsp_whiter, dsp_whiteg, dsp_whiteb;   // pixel value for the reference white
    float dsp_minlumr, dsp_minlumg, dsp_minlumb; // residual light of a black pixel
    float dsp_gammar, dsp_gammag, dsp_gammab;
};

extern const TIFFDisplay TIFFBuiltinDisplay;

constexpr int LAB_TABLE_STEPS = 1500;

struct TIFFCIELabToRGB {
    int32 lab_range; // LAB_TABLE_STEPS
    float lab_rstep, lab_gstep, lab_bstep;    // luminance per table step
    float lab_whitex, lab_whitey, lab_whitez; // reference white
    TIFFDisplay lab_display;
    float lab_rtab[LAB_TABLE_STEPS + 1]; // table step to channel value
    float lab_gtab[LAB_TABLE_STEPS + 1];
    float lab_btab[LAB_TABLE_STEPS + 1];
};

// The record and its tables are one allocation of kYCbCrStateSize bytes:
// the record, 1024 bytes of clamp area (256 zeros, the identity, 512 times
// 255; ycc_clamptab points at the identity), then the five 256-entry tables
// in the order of the fields.
struct TIFFYCbCrToRGB {
    unsigned char *ycc_clamptab; // valid for indices -256 to 767
    int32 *ycc_crrtab;           // Cr to red offset
    int32 *ycc_cbbtab;           // Cb to blue offset
    int32 *ycc_crgtab;           // Cr's green term, 16.16 fixed point
    int32 *ycc_cbgtab;           // Cb's green term, 16.16, rounding half included
    int32 *ycc_ytab;             // Y to luminance
};

namespace kadrin {

// Behind the five tables the block holds the clamp area once more as
// packed-pixel parts: the clamped value of index k in the red, green and
// blue position (blue with alpha 255), so that the put routines make a
// pixel from three lookups and two ors.  `direct` tells whether every sum
// of a Y table entry and a chroma term lies inside the clamp area (it
// does unless ReferenceBlackWhite is extreme); otherwise the put routines
// clamp each sum themselves.  With identityY the Y lookup is skipped.
//
// For the vector put routines the chroma terms of a block come as one
// 64-bit word, crTerm[Cr] + cbTerm[Cb]: bits 0-15 the red term, bits 16-47
// the green sum cbgtab[Cb] + crgtab[Cr] + 2^31 (each table entry biased by
// 2^30, so the 32-bit field never carries), whose upper half (bits 32-47)
// is the green term plus 2^15, and bits 48-63 the blue term, each modulo
// 2^16.  With `packedTerms` (direct, identityY, and every green entry
// below 2^30 in size) 16-bit lanes then give every sum of luma and term
// exactly: the true sums lie in the clamp area, well inside 16 bits.
struct YCbCrPixelParts {
    uint64_t crTerm[256], cbTerm[256];
    uint32 red[1024], green[1024], blue[1024];
    int32 direct;
    int32 identityY; // the Y table maps every code to itself
    int32 packedTerms;
};

} // namespace kadrin

constexpr size_t kYCbCrClampBytes = 1024;
constexpr size_t kYCbCrTablesEnd = sizeof(TIFFYCbCrToRGB) + kYCbCrClampBytes + 5 * 256 * sizeof(int32);
constexpr size_t kYCbCrStateSize = kYCbCrTablesEnd + sizeof(kadrin::YCbCrPixelParts);
static_assert(sizeof(TIFFYCbCrToRGB) % alignof(int32) == 0 && kYCbCrClampBytes % alignof(int32) == 0 &&
                  kYCbCrTablesEnd % alignof(kadrin::YCbCrPixelParts) == 0,
              "the tables behind the YCbCr record stay aligned");

int TIFFInitCIELabToRGB(TIFFCIELabToRGB *cielab, const TIFFDisplay *display, const float *refWhite);
void TIFFConvertCIELabToXYZ(const TIFFCIELabToRGB *cielab, uint32 l, int32 a, int32 b, float *X, float *Y, float *Z);
void TIFFConvertXYZToRGB(const TIFFCIELabToRGB *cielab, float X, float Y, float Z, uint32 *r, uint32 *g, uint32 *b);

// Lays out the tables of a block of kYCbCrStateSize bytes and fills them.
int TIFFInitYCbCrToRGB(TIFFYCbCrToRGB *ycbcr, const float *luma, const float *refBlackWhite);
void TIFFConvertYCbCrToRGB(const TIFFYCbCrToRGB *ycbcr, uint32 Y, int32 Cb, int32 Cr, uint32 *r, uint32 *g, uint32 *b);

namespace kadrin {

inline const YCbCrPixelParts *ycbcrParts(const TIFFYCbCrToRGB *ycc) {
    return reinterpret_cast<const YCbCrPixelParts *>(reinterpret_cast<const unsigned char *>(ycc) +
                                                     kYCbCrTablesEnd);
}

// The clamp table limited to its valid index range.
inline uint32 ycbcrClamp(const TIFFYCbCrToRGB *ycc, int64_t k) {
    if (k < -256)
        k = -256;
    else if (k > 767)
        k = 767;
    return ycc->ycc_clamptab[k];
}

// One conversion with in-range inputs (Y, Cb, Cr all 0-255): the form the
// put routines call per pixel, packed with alpha 255.
inline uint32 ycbcrPack(const TIFFYCbCrToRGB *ycc, uint32 Y, uint32 Cb, uint32 Cr) {
    const int64_t y = ycc->ycc_ytab[Y];
    const uint32 r = ycbcrClamp(ycc, y + ycc->ycc_crrtab[Cr]);
    const uint32 g = ycbcrClamp(ycc, y + ((int64_t(ycc->ycc_cbgtab[Cb]) + ycc->ycc_crgtab[Cr]) >> 16));
    const uint32 b = ycbcrClamp(ycc, y + ycc->ycc_cbbtab[Cb]);
    return r | g << 8 | b << 16 | 0xff000000u;
}

} // namespace kadrin

#endif
