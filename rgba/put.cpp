// Pixel put routines: one block of decoded samples (a strip band or a
// tile, possibly clipped) into packed RGBA pixels, one routine per kind of
// input, and the choice of routine for an image.
//
// Every routine has the same frame: h rows of w pixels; after each row the
// source moves by the source skew (given in pixels, converted here into the
// routine's own units) and the raster by the raster skew.  Near-copies are
// templates over what varies: bits per sample, the pixel rule, the samples
// per pixel, the chroma subsampling.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#endif

#include "core/host.h"
#include "rgba/colour.h"
#include "rgba/rgba.h"

namespace kadrin {
namespace {

using Source = const unsigned char *;

// Samples per pixel in the source: a single colour channel stored in
// separate planes is converted from plane 0, which holds one sample per
// pixel whatever the extra samples.
uint32 sampleStride(const TIFFRGBAImage *img) {
    return img->ri_tif->tif_dir.td_planarconfig == PLANARCONFIG_SEPARATE ? 1u : img->ri_samplesperpixel;
}

inline uint32 load32(Source s) {
    uint32 v;
    std::memcpy(&v, s, 4);
    return v;
}

inline uint16 load16(Source s, size_t i) {
    uint16 v;
    std::memcpy(&v, s + 2 * i, 2);
    return v;
}

// ---- grey and palette, 1, 2 and 4 bits --------------------------------

// Source rows of packed samples start on byte boundaries: a row of
// w + skew pixels takes howmany(w + skew, 8 / bits) bytes, of which the
// block uses the first howmany(w, 8 / bits).
template <int Bits> int64_t packedRowBytes(uint32 w, int32 fromskew) {
    constexpr int64_t npb = 8 / Bits;
    const int64_t used = (int64_t(w) + npb - 1) / npb;
    if (fromskew < 0)
        return used + fromskew / npb;
    return (int64_t(w) + fromskew + npb - 1) / npb;
}

template <int Bits, bool Palette>
void putPacked(TIFFRGBAImage *img, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew, int32 toskew,
               unsigned char *pp) {
    constexpr uint32 npb = 8 / Bits;
    uint32 *const *map = Palette ? img->ri_palettemap : img->ri_graymap;
    const int64_t rowBytes = packedRowBytes<Bits>(w, fromskew);
    for (; h > 0; h--) {
        Source s = pp;
        uint32 x = w;
        for (; x >= npb; x -= npb) {
            std::memcpy(cp, map[*s++], npb * sizeof(uint32));
            cp += npb;
        }
        if (x > 0) {
            std::memcpy(cp, map[*s], x * sizeof(uint32));
            cp += x;
        }
        cp += toskew;
        pp += rowBytes;
    }
}

// ---- contiguous 8- and 16-bit samples ----------------------------------

// The frame of the model routine: N samples per pixel (0: n at run time).
template <size_t N, typename Make>
inline void contigRows(uint32 *cp, uint32 w, uint32 h, int32 fromskew, int32 toskew, Source pp, size_t n,
                       size_t sampleBytes, Make make) {
    const size_t step = (N ? N : n) * sampleBytes;
    const ptrdiff_t skew = ptrdiff_t(fromskew) * ptrdiff_t(step);
    for (; h > 0; h--) {
        for (uint32 x = 0; x < w; x++, pp += step)
            cp[x] = make(pp);
        cp += ptrdiff_t(w) + toskew;
        pp += skew;
    }
}

// Instantiates the frame for the common sample counts, so that the
// per-pixel step is a constant there.
template <typename Make>
inline void contigDispatch(uint32 *cp, uint32 w, uint32 h, int32 fromskew, int32 toskew, Source pp, size_t n,
                           size_t sampleBytes, Make make) {
    switch (n) {
    case 1:
        return contigRows<1>(cp, w, h, fromskew, toskew, pp, n, sampleBytes, make);
    case 2:
        return contigRows<2>(cp, w, h, fromskew, toskew, pp, n, sampleBytes, make);
    case 3:
        return contigRows<3>(cp, w, h, fromskew, toskew, pp, n, sampleBytes, make);
    case 4:
        return contigRows<4>(cp, w, h, fromskew, toskew, pp, n, sampleBytes, make);
    default:
        return contigRows<0>(cp, w, h, fromskew, toskew, pp, n, sampleBytes, make);
    }
}

template <typename Make>
void contig8(TIFFRGBAImage *img, uint32 *cp, uint32 w, uint32 h, int32 fromskew, int32 toskew, Source pp,
             Make make) {
    contigDispatch(cp, w, h, fromskew, toskew, pp, sampleStride(img), 1, make);
}

template <typename Make>
void contig16(TIFFRGBAImage *img, uint32 *cp, uint32 w, uint32 h, int32 fromskew, int32 toskew, Source pp,
              Make make) {
    contigDispatch(cp, w, h, fromskew, toskew, pp, sampleStride(img), 2, make);
}

void putGray8(TIFFRGBAImage *img, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew, int32 toskew,
              unsigned char *pp) {
    const uint32 *map = img->ri_graymap[0]; // one pixel per byte value, in order
    contig8(img, cp, w, h, fromskew, toskew, pp, [map](Source s) { return map[s[0]]; });
}

void putGray16(TIFFRGBAImage *img, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew, int32 toskew,
               unsigned char *pp) {
    const uint32 *map = img->ri_graymap[0];
    contig16(img, cp, w, h, fromskew, toskew, pp, [map](Source s) { return map[load16(s, 0) >> 8]; });
}

void putPalette8(TIFFRGBAImage *img, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew,
                 int32 toskew, unsigned char *pp) {
    const uint32 *map = img->ri_palettemap[0];
    contig8(img, cp, w, h, fromskew, toskew, pp, [map](Source s) { return map[s[0]]; });
}

inline uint32 rgbBytes(Source s) { return pack(s[0], s[1], s[2]); }

#if defined(__SSE2__)
// Four pixels at a time with a byte shuffle, on processors that have one:
// each 16-byte load covers the twelve bytes of four pixels, and stops two
// pixels before the end of the row so that it reads nothing past it.
// Returns the pixels done.
__attribute__((target("ssse3"))) uint32 rgbRowSSSE3(uint32 *cp, Source pp, uint32 w) {
    const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    uint32 x = 0;
    for (; x + 6 <= w; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pp + 3 * size_t(x)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cp + x), _mm_or_si128(_mm_shuffle_epi8(v, order), alpha));
    }
    return x;
}
#endif

void putRGB8(TIFFRGBAImage *img, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew, int32 toskew,
             unsigned char *pp) {
    const size_t n = sampleStride(img);
    if (n == 3 && w > 0) {
        // Four pixels from three 4-byte loads (the twelve bytes of the
        // four pixels, nothing past them), then a 4-byte load a pixel; the
        // last pixel of a row is read byte by byte, so that nothing past
        // the row is touched.
        const ptrdiff_t skew = ptrdiff_t(fromskew) * 3;
        constexpr uint32 kA = 0xff000000u;
        for (; h > 0; h--) {
            uint32 x = 0;
#if defined(__SSE2__)
            if (kHostHasSsse3) {
                const uint32 done = rgbRowSSSE3(cp, pp, w);
                x = done;
                pp += 3 * size_t(done);
            }
#endif
            for (; x + 4 <= w; x += 4, pp += 12) {
                const uint32 a = load32(pp), b = load32(pp + 4), c = load32(pp + 8);
                cp[x] = a | kA;
                cp[x + 1] = (a >> 24 | b << 8) | kA;
                cp[x + 2] = (b >> 16 | c << 16) | kA;
                cp[x + 3] = c >> 8 | kA;
            }
            for (; x + 1 < w; x++, pp += 3)
                cp[x] = load32(pp) | kA;
            if (x < w) {
                cp[x] = rgbBytes(pp);
                pp += 3;
            }
            pp += skew;
            cp += ptrdiff_t(w) + toskew;
        }
        return;
    }
    if (n >= 4) {
        contig8(img, cp, w, h, fromskew, toskew, pp, [](Source s) { return load32(s) | 0xff000000u; });
        return;
    }
    contig8(img, cp, w, h, fromskew, toskew, pp, rgbBytes);
}

void putRGBAssocAlpha8(TIFFRGBAImage *img, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew,
                       int32 toskew, unsigned char *pp) {
    contig8(img, cp, w, h, fromskew, toskew, pp, load32);
}

// x / 255, truncating, for x = v * a with v and a in 0-255 (checked for
// every pair in the tests): shifts and adds that also run in 16-bit lanes.
constexpr uint32 div255(uint32 x) { return (x + 1 + (x >> 8)) >> 8; }

inline uint32 unassociated(uint32 r, uint32 g, uint32 b, uint32 a) {
    return pack(div255(r * a), div255(g * a), div255(b * a), a);
}

#if defined(__SSE2__)
// Four pixels of four bytes (r, g, b, a) at a time: every byte times its
// pixel's alpha in 16-bit lanes, divided by 255, the alpha kept as stored.
inline __m128i unassociated4(__m128i px) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
    auto scale = [](__m128i v) {
        __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xff), 0xff);
        __m128i x = _mm_mullo_epi16(v, a);
        x = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
        // Alpha lanes (3 and 7) keep their own value.
        const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
        return _mm_or_si128(_mm_and_si128(alphaLanes, v), _mm_andnot_si128(alphaLanes, x));
    };
    return _mm_packus_epi16(scale(lo), scale(hi));
}
#endif

void putRGBUnassocAlpha8(TIFFRGBAImage *img, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew,
                         int32 toskew, unsigned char *pp) {
#if defined(__SSE2__)
    if (sampleStride(img) == 4) {
        const ptrdiff_t skew = ptrdiff_t(fromskew) * 4;
        for (; h > 0; h--) {
            uint32 x = 0;
            for (; x + 4 <= w; x += 4, pp += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(cp + x),
                                 unassociated4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pp))));
            for (; x < w; x++, pp += 4)
                cp[x] = unassociated(pp[0], pp[1], pp[2], pp[3]);
            cp += ptrdiff_t(w) + toskew;
            pp += skew;
        }
        return;
    }
#endif
    contig8(img, cp, w, h, fromskew, toskew, pp, [](Source s) { return unassociated(s[0], s[1], s[2], s[3]); });
}

void putRGB16(TIFFRGBAImage *img, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew, int32 toskew,
              unsigned char *pp) {
    contig16(img, cp, w, h, fromskew, toskew, pp, [](Source s) {
        return pack(uint32(load16(s, 0) >> 8), uint32(load16(s, 1) >> 8), uint32(load16(s, 2) >> 8));
    });
}

void putCMYK8(TIFFRGBAImage *img, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew, int32 toskew,
              unsigned char *pp) {
    contig8(img, cp, w, h, fromskew, toskew, pp, [](Source s) {
        const uint32 k = 255 - s[3];
        return pack(k * (255 - s[0]) / 255, k * (255 - s[1]) / 255, k * (255 - s[2]) / 255);
    });
}

void putCIELab8(TIFFRGBAImage *img, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew,
                int32 toskew, unsigned char *pp) {
    const TIFFCIELabToRGB *lab = img->ri_cielab;
    contig8(img, cp, w, h, fromskew, toskew, pp, [lab](Source s) {
        float X, Y, Z;
        uint32 r, g, b;
        TIFFConvertCIELabToXYZ(lab, s[0], int8_t(s[1]), int8_t(s[2]), &X, &Y, &Z);
        TIFFConvertXYZToRGB(lab, X, Y, Z, &r, &g, &b);
        return pack(r, g, b);
    });
}

// ---- YCbCr, 8 bits -------------------------------------------------------

// Blocks of HS x VS luma bytes followed by Cb and Cr; a row of blocks
// covers VS image rows.  A source row of w + skew pixels holds
// howmany(w + skew, HS) blocks, of which the block row uses the first
// howmany(w, HS); a partial block (at the right or bottom edge) still takes
// a whole block of source, and writes only the pixels inside w x h.
inline uint32 clamp255(int32 v) { return uint32(v < 0 ? 0 : v > 255 ? 255 : v); }

template <int HS, int VS> int64_t ycbcrSkipBytes(uint32 w, int32 fromskew) {
    constexpr int64_t B = HS * VS + 2;
    if (fromskew < 0)
        return int64_t(fromskew) * B / HS;
    const int64_t used = (int64_t(w) + HS - 1) / HS;
    return ((int64_t(w) + fromskew + HS - 1) / HS - used) * B;
}

// Pixels from a Y table entry and the block's three chroma terms: through
// the clamped pixel parts when the sums stay inside the clamp area, else
// clamped here (the clamp area maps every index below 0 to 0 and above
// 255 to 255, so a plain clamp gives the same).
// A rule is made once per block from its chroma terms and then gives the
// pixel of each luma code.
template <bool IdentityY> struct YCbCrDirect {
    const YCbCrPixelParts *parts;
    const int32 *ytab;
    struct Block {
        const YCbCrPixelParts *parts;
        const int32 *ytab;
        int32 r, g, b; // chroma terms offset into the clamp area
        uint32 operator()(unsigned Y) const {
            const int32 y = IdentityY ? int32(Y) : ytab[Y];
            return parts->red[r + y] | parts->green[g + y] | parts->blue[b + y];
        }
    };
    Block block(int32 r, int32 g, int32 b) const { return {parts, ytab, 256 + r, 256 + g, 256 + b}; }
};
struct YCbCrClamped {
    const int32 *ytab;
    struct Block {
        const int32 *ytab;
        int32 r, g, b;
        uint32 operator()(unsigned Y) const {
            const int32 y = ytab[Y];
            return clamp255(y + r) | clamp255(y + g) << 8 | clamp255(y + b) << 16 | 0xff000000u;
        }
    };
    Block block(int32 r, int32 g, int32 b) const { return {ytab, r, g, b}; }
};

#if defined(__SSE2__)
// Vector bands: a full band of blocks (HS 2 or 4) four or eight columns
// at a time, with the packed chroma terms of YCbCrPixelParts.  A pixel is
// four 16-bit lanes, luma in the first three plus the block's red, green
// and blue terms and 255 in the fourth; the saturating pack to bytes is
// the clamp.  The band routines read only the bytes of the blocks they
// convert, return the column where they stopped and move pp past the
// blocks done.
template <int HS, int VS> struct YCbCrLanes {
    static constexpr int B = HS * VS + 2;
    // Byte shuffles that spread the luma bytes of row j, pixels 0-1 (lo)
    // and 2-3 (hi) of the four columns, over 16-bit lanes.
    struct Masks {
        signed char lo[VS][16], hi[VS][16];
    };
    static constexpr Masks masks() {
        Masks m{};
        for (int j = 0; j < VS; j++)
            for (int half = 0; half < 2; half++)
                for (int i = 0; i < 2; i++) {
                    const int o = HS == 2 ? half * B + j * 2 + i : j * 4 + half * 2 + i;
                    signed char *lane = (half ? m.hi[j] : m.lo[j]) + 8 * i;
                    for (int k = 0; k < 8; k++)
                        lane[k] = k < 6 && k % 2 == 0 ? static_cast<signed char>(o) : -1;
                }
        return m;
    }
    static constexpr Masks kMasks = masks();
};

// The luma bytes of four columns of a band (and for HS 2 the chroma of the
// two blocks with them), from exactly the blocks' bytes.
template <int HS, int VS> __attribute__((target("ssse3"))) inline __m128i ycbcrStep(const unsigned char *pp) {
    constexpr int B = HS * VS + 2;
    constexpr int n = HS == 2 ? 2 * B : 4 * VS;
    if constexpr (n == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(pp));
    else if constexpr (n > 8)
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pp)),
                                  _mm_cvtsi32_si128(int(load32(pp + 8))));
    else if constexpr (n == 8)
        return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pp));
    else
        return _mm_cvtsi32_si128(int(load32(pp)));
    static_assert(n == 16 || n == 12 || n == 8 || n == 6 || n == 4, "the step sizes of HS 2 and 4");
}

// The terms of the block whose chroma bytes are at cbcr, for two pixels:
// red, the green term (the packed field less 2^15), blue, and 255 for
// alpha.
__attribute__((target("ssse3"))) inline __m128i ycbcrTerms(const YCbCrPixelParts *parts,
                                                           const unsigned char *cbcr) {
    const __m128i order = _mm_setr_epi8(0, 1, 4, 5, 6, 7, -1, -1, 0, 1, 4, 5, 6, 7, -1, -1);
    const __m128i base = _mm_setr_epi16(0, -0x8000, 0, 255, 0, -0x8000, 0, 255);
    const uint64_t t = parts->crTerm[cbcr[1]] + parts->cbTerm[cbcr[0]];
    return _mm_add_epi16(_mm_shuffle_epi8(_mm_cvtsi64_si128(int64_t(t)), order), base);
}

// The terms of two blocks (chroma bytes at a and b), one in each half.
__attribute__((target("avx2"))) inline __m256i ycbcrTermPairs(const YCbCrPixelParts *parts, const unsigned char *a,
                                                              const unsigned char *b, __m256i order, __m256i base) {
    const uint64_t ta = parts->crTerm[a[1]] + parts->cbTerm[a[0]];
    const uint64_t tb = parts->crTerm[b[1]] + parts->cbTerm[b[0]];
    const __m256i t =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_cvtsi64_si128(int64_t(ta))), _mm_cvtsi64_si128(int64_t(tb)), 1);
    return _mm256_add_epi16(_mm256_shuffle_epi8(t, order), base);
}

// Eight columns at a time with 32-byte vectors: each 16-byte half holds
// what ycbcrBandSSSE3 does for four columns (the first half columns 0-1
// and 4-5, the second 2-3 and 6-7, which the pack puts in order).
template <int HS, int VS>
__attribute__((target("avx2"))) uint32 ycbcrBandAVX2(const YCbCrPixelParts *parts, uint32 *cp, ptrdiff_t rowStep,
                                                     uint32 w, const unsigned char *&pp) {
    constexpr int B = HS * VS + 2;
    constexpr int blocks = 4 / HS; // in four columns
    using Lanes = YCbCrLanes<HS, VS>;
    const __m256i order = _mm256_setr_epi8(0, 1, 4, 5, 6, 7, -1, -1, 0, 1, 4, 5, 6, 7, -1, -1, 0, 1, 4, 5, 6, 7,
                                           -1, -1, 0, 1, 4, 5, 6, 7, -1, -1);
    const __m256i base = _mm256_setr_epi16(0, -0x8000, 0, 255, 0, -0x8000, 0, 255, 0, -0x8000, 0, 255, 0, -0x8000,
                                           0, 255);
    uint32 col = 0;
    for (; col + 8 <= w; col += 8, pp += 2 * blocks * B) {
        const unsigned char *second = pp + blocks * B;
        const __m128i first4 = ycbcrStep<HS, VS>(pp), second4 = ycbcrStep<HS, VS>(second);
        const __m256i src = _mm256_inserti128_si256(_mm256_castsi128_si256(first4), second4, 1);
        const __m256i tlo = ycbcrTermPairs(parts, pp + HS * VS, second + HS * VS, order, base);
        const __m256i thi = blocks == 2 ? ycbcrTermPairs(parts, pp + B + HS * VS, second + B + HS * VS, order, base)
                                        : tlo;
        for (int j = 0; j < VS; j++) {
            const __m256i mlo = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(Lanes::kMasks.lo[j])));
            const __m256i mhi = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(Lanes::kMasks.hi[j])));
            const __m256i lo = _mm256_add_epi16(_mm256_shuffle_epi8(src, mlo), tlo);
            const __m256i hi = _mm256_add_epi16(_mm256_shuffle_epi8(src, mhi), thi);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(cp + j * rowStep + col), _mm256_packus_epi16(lo, hi));
        }
    }
    return col;
}

// Four columns a step from column col on; returns where it stopped.
template <int HS, int VS>
__attribute__((target("ssse3"))) uint32 ycbcrBandSSSE3(const YCbCrPixelParts *parts, uint32 *cp,
                                                       ptrdiff_t rowStep, uint32 col, uint32 w,
                                                       const unsigned char *&pp) {
    static_assert(HS == 2 || HS == 4, "four columns are two or one blocks");
    constexpr int B = HS * VS + 2;
    constexpr int blocks = 4 / HS;
    using Lanes = YCbCrLanes<HS, VS>;
    for (; col + 4 <= w; col += 4, pp += blocks * B) {
        const __m128i src = ycbcrStep<HS, VS>(pp);
        const __m128i tlo = ycbcrTerms(parts, pp + HS * VS);
        const __m128i thi = blocks == 2 ? ycbcrTerms(parts, pp + B + HS * VS) : tlo;
        for (int j = 0; j < VS; j++) {
            const __m128i lo = _mm_add_epi16(
                _mm_shuffle_epi8(src, _mm_loadu_si128(reinterpret_cast<const __m128i *>(Lanes::kMasks.lo[j]))), tlo);
            const __m128i hi = _mm_add_epi16(
                _mm_shuffle_epi8(src, _mm_loadu_si128(reinterpret_cast<const __m128i *>(Lanes::kMasks.hi[j]))), thi);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(cp + j * rowStep + col), _mm_packus_epi16(lo, hi));
        }
    }
    return col;
}
#endif

template <int HS, int VS, bool Vector = false, typename Make>
void ycbcrBlocks(const TIFFYCbCrToRGB *ycc, Make make, uint32 *cp, uint32 w, uint32 h, int32 fromskew,
                 int32 toskew, const unsigned char *pp);

template <int HS, int VS>
void putYCbCr(TIFFRGBAImage *img, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew, int32 toskew,
              unsigned char *pp) {
    const TIFFYCbCrToRGB *ycc = img->ri_ycbcr;
    const YCbCrPixelParts *parts = ycbcrParts(ycc);
    const int32 *ytab = ycc->ycc_ytab;
    if (parts->direct && parts->identityY)
        ycbcrBlocks<HS, VS>(ycc, YCbCrDirect<true>{parts, ytab}, cp, w, h, fromskew, toskew, pp);
    else if (parts->direct)
        ycbcrBlocks<HS, VS>(ycc, YCbCrDirect<false>{parts, ytab}, cp, w, h, fromskew, toskew, pp);
    else
        ycbcrBlocks<HS, VS>(ycc, YCbCrClamped{ytab}, cp, w, h, fromskew, toskew, pp);
}

// The same with the vector bands where the tables allow them; the result
// is the same pixel for pixel.
template <int HS, int VS>
void putYCbCrVector(TIFFRGBAImage *img, uint32 *cp, uint32 x, uint32 y, uint32 w, uint32 h, int32 fromskew,
                    int32 toskew, unsigned char *pp) {
#if defined(__SSE2__)
    const TIFFYCbCrToRGB *ycc = img->ri_ycbcr;
    const YCbCrPixelParts *parts = ycbcrParts(ycc);
    if (parts->packedTerms && kHostHasSsse3) {
        ycbcrBlocks<HS, VS, true>(ycc, YCbCrDirect<true>{parts, ycc->ycc_ytab}, cp, w, h, fromskew, toskew, pp);
        return;
    }
#endif
    putYCbCr<HS, VS>(img, cp, x, y, w, h, fromskew, toskew, pp);
}

template <int HS, int VS, bool Vector, typename Make>
void ycbcrBlocks(const TIFFYCbCrToRGB *ycc, Make make, uint32 *cp, uint32 w, uint32 h, int32 fromskew,
                 int32 toskew, const unsigned char *pp) {
    constexpr int B = HS * VS + 2;
    if (w == 0 || h == 0)
        return;
    const ptrdiff_t rowStep = ptrdiff_t(w) + toskew; // raster row start to the next one
    const int64_t skip = ycbcrSkipBytes<HS, VS>(w, fromskew);
    // The block's pixel rule, from its chroma terms.  The table entries
    // are bounded, so the sums fit 32 bits.
    auto rule = [&](const unsigned char *block) {
        const unsigned cb = block[HS * VS], cr = block[HS * VS + 1];
        return make.block(ycc->ycc_crrtab[cr], int32((int64_t(ycc->ycc_cbgtab[cb]) + ycc->ycc_crgtab[cr]) >> 16),
                          ycc->ycc_cbbtab[cb]);
    };
    for (uint32 rowsLeft = h;;) {
        const uint32 rows = rowsLeft < uint32(VS) ? rowsLeft : uint32(VS);
        uint32 col = 0;
        if (rows == uint32(VS)) {
#if defined(__SSE2__)
            if constexpr (Vector) {
                if (kHostHasAvx2)
                    col = ycbcrBandAVX2<HS, VS>(ycbcrParts(ycc), cp, rowStep, w, pp);
                col = ycbcrBandSSSE3<HS, VS>(ycbcrParts(ycc), cp, rowStep, col, w, pp);
            }
#endif
            for (; col + HS <= w; col += HS, pp += B) {
                const auto pixel = rule(pp);
                uint32 *out = cp + col;
                for (int j = 0; j < VS; j++)
                    for (int i = 0; i < HS; i++)
                        out[j * rowStep + i] = pixel(pp[j * HS + i]);
            }
        }
        // Blocks cut by the right or bottom edge.
        for (; col < w; col += HS, pp += B) {
            const uint32 cols = w - col < uint32(HS) ? w - col : uint32(HS);
            const auto pixel = rule(pp);
            uint32 *out = cp + col;
            for (uint32 j = 0; j < rows; j++)
                for (uint32 i = 0; i < cols; i++)
                    out[ptrdiff_t(j) * rowStep + i] = pixel(pp[j * HS + i]);
        }
        if (rowsLeft <= uint32(VS))
            return;
        rowsLeft -= VS;
        cp += VS * rowStep;
        pp += skip;
    }
}

// ---- separate planes -------------------------------------------------------

template <typename Sample, typename Make>
void separateRows(uint32 *cp, uint32 w, uint32 h, int32 fromskew, int32 toskew, Source r, Source g, Source b,
                  Source a, Make make) {
    constexpr size_t bytes = sizeof(Sample);
    const ptrdiff_t skew = ptrdiff_t(fromskew) * ptrdiff_t(bytes);
    const ptrdiff_t row = ptrdiff_t(w) * ptrdiff_t(bytes) + skew;
    for (; h > 0; h--) {
        if constexpr (bytes == 1) {
            for (uint32 x = 0; x < w; x++)
                cp[x] = make(r[x], g[x], b[x], a[x]);
        } else {
            for (uint32 x = 0; x < w; x++)
                cp[x] = make(load16(r, x), load16(g, x), load16(b, x), load16(a, x));
        }
        cp += ptrdiff_t(w) + toskew;
        r += row;
        g += row;
        b += row;
        a += row;
    }
}

void putSepRGB8(TIFFRGBAImage *, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew, int32 toskew,
                unsigned char *r, unsigned char *g, unsigned char *b, unsigned char *a) {
    separateRows<uint8_t>(cp, w, h, fromskew, toskew, r, g, b, a,
                          [](uint32 rv, uint32 gv, uint32 bv, uint32) { return pack(rv, gv, bv); });
}

void putSepRGBAssocAlpha8(TIFFRGBAImage *, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew,
                          int32 toskew, unsigned char *r, unsigned char *g, unsigned char *b, unsigned char *a) {
    separateRows<uint8_t>(cp, w, h, fromskew, toskew, r, g, b, a,
                          [](uint32 rv, uint32 gv, uint32 bv, uint32 av) { return pack(rv, gv, bv, av); });
}

void putSepRGBUnassocAlpha8(TIFFRGBAImage *, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew,
                            int32 toskew, unsigned char *r, unsigned char *g, unsigned char *b, unsigned char *a) {
    separateRows<uint8_t>(cp, w, h, fromskew, toskew, r, g, b, a, unassociated);
}

void putSepRGB16(TIFFRGBAImage *, uint32 *cp, uint32, uint32, uint32 w, uint32 h, int32 fromskew, int32 toskew,
                 unsigned char *r, unsigned char *g, unsigned char *b, unsigned char *a) {
    separateRows<uint16_t>(cp, w, h, fromskew, toskew, r, g, b, a, [](uint32 rv, uint32 gv, uint32 bv, uint32) {
        return pack(rv >> 8, gv >> 8, bv >> 8);
    });
}

// ---- selection ---------------------------------------------------------------

// The scalar routine of each subsampling and the one with vector bands
// (the same where there is none: 1 x 1 converts a pixel a block).
struct YCbCrRoutine {
    unsigned key; // h * 16 + v
    TIFFRGBAContigPutProc put, vector;
    int hs, vs;
};

constexpr YCbCrRoutine kYCbCrRoutines[] = {
    {0x44, putYCbCr<4, 4>, putYCbCrVector<4, 4>, 4, 4}, {0x42, putYCbCr<4, 2>, putYCbCrVector<4, 2>, 4, 2},
    {0x41, putYCbCr<4, 1>, putYCbCrVector<4, 1>, 4, 1}, {0x22, putYCbCr<2, 2>, putYCbCrVector<2, 2>, 2, 2},
    {0x21, putYCbCr<2, 1>, putYCbCrVector<2, 1>, 2, 1}, {0x11, putYCbCr<1, 1>, putYCbCr<1, 1>, 1, 1},
};

const YCbCrRoutine *ycbcrRoutine(TIFFRGBAContigPutProc put) {
    for (const YCbCrRoutine &r : kYCbCrRoutines)
        if (r.put == put || r.vector == put)
            return &r;
    return nullptr;
}

// The routine for the record's photometric, bits and alpha, or null; the
// sample counts that a routine reads are required of the source.
TIFFRGBAContigPutProc contigRoutine(TIFFRGBAImage *img) {
    const uint32 n = sampleStride(img);
    switch (img->ri_photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        switch (img->ri_bitspersample) {
        case 1:
            return putPacked<1, false>;
        case 2:
            return putPacked<2, false>;
        case 4:
            return putPacked<4, false>;
        case 8:
            return putGray8;
        case 16:
            return putGray16;
        }
        return nullptr;
    case PHOTOMETRIC_RGB:
        if (img->ri_bitspersample == 16)
            return n >= 3 ? putRGB16 : nullptr;
        if (img->ri_bitspersample != 8)
            return nullptr;
        if (img->ri_alpha == ALPHA_ASSOCIATED)
            return n >= 4 ? putRGBAssocAlpha8 : nullptr;
        if (img->ri_alpha == ALPHA_UNASSOCIATED)
            return n >= 4 ? putRGBUnassocAlpha8 : nullptr;
        return n >= 3 ? putRGB8 : nullptr;
    case PHOTOMETRIC_PALETTE:
        switch (img->ri_bitspersample) {
        case 1:
            return putPacked<1, true>;
        case 2:
            return putPacked<2, true>;
        case 4:
            return putPacked<4, true>;
        case 8:
            return putPalette8;
        }
        return nullptr;
    case PHOTOMETRIC_SEPARATED:
        return img->ri_bitspersample == 8 && n >= 4 ? putCMYK8 : nullptr;
    case PHOTOMETRIC_YCBCR:
        return img->ri_bitspersample == 8 ? setupYCbCrConversion(img) : nullptr;
    case PHOTOMETRIC_CIELAB:
        // L*, a* and b* are three samples of every pixel: an image of fewer
        // cannot be converted.
        return img->ri_bitspersample == 8 && n >= 3 ? initCIELabConversion(img) : nullptr;
    }
    return nullptr;
}

} // namespace

TIFFRGBAContigPutProc ycbcrPutFor(unsigned key, bool vector) {
    for (const YCbCrRoutine &r : kYCbCrRoutines)
        if (r.key == key)
            return vector ? r.vector : r.put;
    return nullptr;
}

TIFFRGBAContigPutProc ycbcrPutFor(unsigned key) {
#if defined(__SSE2__)
    return ycbcrPutFor(key, kHostHasSsse3);
#else
    return ycbcrPutFor(key, false);
#endif
}

TIFFRGBAContigPutProc cielabPut() { return putCIELab8; }

int pickContigPut(TIFFRGBAImage *img) {
    img->ri_put.contig = nullptr;
    if (!buildMaps(img))
        return 0;
    img->ri_put.contig = contigRoutine(img);
    return img->ri_put.contig != nullptr;
}

int pickSeparatePut(TIFFRGBAImage *img) {
    img->ri_put.separate = nullptr;
    if (!buildMaps(img))
        return 0;
    if (img->ri_photometric != PHOTOMETRIC_RGB)
        return 0;
    if (img->ri_bitspersample == 16) {
        img->ri_put.separate = putSepRGB16;
    } else if (img->ri_bitspersample == 8) {
        img->ri_put.separate = img->ri_alpha == ALPHA_ASSOCIATED     ? putSepRGBAssocAlpha8
                               : img->ri_alpha == ALPHA_UNASSOCIATED ? putSepRGBUnassocAlpha8
                                                                     : putSepRGB8;
    }
    return img->ri_put.separate != nullptr;
}

uint64_t putSourceBytes(const TIFFRGBAImage *img, uint32 w, uint32 h, uint32 skew) {
    if (w == 0 || h == 0)
        return 0;
    const uint64_t rowPixels = uint64_t(w) + skew;
    const uint32 bits = img->ri_bitspersample;
    if (!img->ri_contig)
        return ((uint64_t(h) - 1) * rowPixels + w) * (bits / 8);
    if (const YCbCrRoutine *r = ycbcrRoutine(img->ri_put.contig)) {
        const uint64_t B = uint64_t(r->hs) * r->vs + 2;
        const uint64_t bands = (uint64_t(h) + r->vs - 1) / r->vs;
        const uint64_t used = (uint64_t(w) + r->hs - 1) / r->hs;
        const uint64_t rowBlocks = (rowPixels + r->hs - 1) / r->hs;
        return ((bands - 1) * rowBlocks + used) * B;
    }
    if (bits < 8) {
        const uint64_t npb = 8 / bits;
        return (uint64_t(h) - 1) * ((rowPixels + npb - 1) / npb) + (uint64_t(w) + npb - 1) / npb;
    }
    return ((uint64_t(h) - 1) * rowPixels + w) * sampleStride(img) * (bits / 8);
}

} // namespace kadrin
