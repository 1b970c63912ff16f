// The predictor layer: the Predictor tag, the setup check, the method
// wrappers and the differencing and accumulation routines.
#include "codecs/predict.h"

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/diag.h"
#include "core/host.h"
#include "dir/fieldinfo.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace {

using kadrin::PredictMethod;
using kadrin::PredictorState;

constexpr unsigned kFieldPredictor = FIELD_CODEC;

// The Predictor tag, merged into every handle whose codec carries the
// predictor; the registry keeps a pointer into this table.
const TIFFFieldInfo kPredictorFields[] = {
    {TIFFTAG_PREDICTOR, 1, 1, TIFF_SHORT, kFieldPredictor, 0, 0, const_cast<char *>("Predictor")},
};

PredictorState *stateOf(TIFF *tif) { return reinterpret_cast<PredictorState *>(tif->tif_data); }

// ------------------------------------------------------------ routines
//
// Every routine works on exactly the bytes it is given; pieces need not be
// aligned (samples are moved with memcpy).  Horizontal routines work on
// whole pixels: a trailing partial pixel (or the odd bytes of a partial
// sample) is left as it is.  Arithmetic wraps modulo 2^8, 2^16, 2^32 or 2^64,
// the sample's width.

template <typename T> inline T load(const uint8 *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> inline void store(uint8 *p, T v) { memcpy(p, &v, sizeof v); }

// b[i] += b[i - S] over n elements (n > S) with the running sum of each
// channel held in a register: a pixel costs one load, add and store per
// channel, with no store-to-load round trip through memory.
template <typename T, int S> void accumulateFixed(uint8 *b, size_t n) {
    T sum[S];
    for (int c = 0; c < S; c++)
        sum[c] = load<T>(b + c * sizeof(T));
    size_t i = S;
    for (; i + 2 * S <= n; i += 2 * S) {
        for (int c = 0; c < S; c++) {
            sum[c] = T(sum[c] + load<T>(b + (i + c) * sizeof(T)));
            store<T>(b + (i + c) * sizeof(T), sum[c]);
        }
        for (int c = 0; c < S; c++) {
            sum[c] = T(sum[c] + load<T>(b + (i + S + c) * sizeof(T)));
            store<T>(b + (i + S + c) * sizeof(T), sum[c]);
        }
    }
    for (; i < n; i++) {
        const int c = int(i % S);
        sum[c] = T(sum[c] + load<T>(b + i * sizeof(T)));
        store<T>(b + i * sizeof(T), sum[c]);
    }
}

#if defined(__SSE2__)
// Strides of 1 to 4, sixteen bytes at a time (for 8-bit stride 3 fifteen,
// five pixels, so that every block starts on a pixel; 16-bit stride 3
// takes the scalar loop).  A
// block's sums within itself take log2 shifted adds; the sums of all
// blocks before it, per channel and repeated across the block, are one
// add a block on from the previous ones, so blocks do not wait for each
// other's results.  8-bit stride 3 needs a byte shuffle (SSSE3) to repeat
// its last pixel over a block; without one it takes the scalar loop.
template <typename T> inline __m128i add(__m128i a, __m128i b) {
    if constexpr (sizeof(T) == 1)
        return _mm_add_epi8(a, b);
    else if constexpr (sizeof(T) == 2)
        return _mm_add_epi16(a, b);
    else if constexpr (sizeof(T) == 4)
        return _mm_add_epi32(a, b);
    else
        return _mm_add_epi64(a, b);
}
template <typename T> inline __m128i sub(__m128i a, __m128i b) {
    if constexpr (sizeof(T) == 1)
        return _mm_sub_epi8(a, b);
    else if constexpr (sizeof(T) == 2)
        return _mm_sub_epi16(a, b);
    else if constexpr (sizeof(T) == 4)
        return _mm_sub_epi32(a, b);
    else
        return _mm_sub_epi64(a, b);
}
// Sums of each sample and those of the same channel before it in the
// block; P is the pixel's size in bytes.
template <typename T, int P> inline __m128i prefixSums(__m128i v) {
    v = add<T>(v, _mm_slli_si128(v, P));
    if constexpr (2 * P < 16)
        v = add<T>(v, _mm_slli_si128(v, 2 * P));
    if constexpr (4 * P < 16)
        v = add<T>(v, _mm_slli_si128(v, 4 * P));
    if constexpr (8 * P < 16)
        v = add<T>(v, _mm_slli_si128(v, 8 * P));
    return v;
}
// The block's last pixel repeated over a whole block.
template <int P> inline __m128i lastPixel(__m128i v) {
    if constexpr (P == 1) {
        v = _mm_unpackhi_epi8(v, v);
        return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xff), 0xff);
    } else if constexpr (P == 2) {
        return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xff), 0xff);
    } else if constexpr (P == 4) {
        return _mm_shuffle_epi32(v, 0xff);
    } else {
        static_assert(P == 8);
        return _mm_shuffle_epi32(v, 0xee);
    }
}
// Accumulates whole blocks from the start of b (n elements); returns the
// elements done.
template <typename T, int S> size_t accumulateBlocks(uint8 *b, size_t n) {
    constexpr int P = S * int(sizeof(T));
    __m128i carry = _mm_setzero_si128();
    size_t at = 0;
    for (; at + 16 <= n * sizeof(T); at += 16) {
        const __m128i local = prefixSums<T, P>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b + at)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b + at), add<T>(local, carry));
        carry = add<T>(carry, lastPixel<P>(local));
    }
    return at / sizeof(T);
}

// The same for stride 3, while a 16-byte load past the next block still
// fits.  A block's 16-byte store also writes the next block's first byte,
// so the next block is loaded before that store and its bytes are put
// back at the end.
__attribute__((target("ssse3"))) size_t accumulateBlocks3(uint8 *b, size_t n) {
    constexpr size_t kBlock = 15;
    if (n < kBlock + 16)
        return 0;
    const __m128i repeat = _mm_setr_epi8(12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12);
    __m128i carry = _mm_setzero_si128();
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    size_t at = 0;
    for (; at + kBlock + 16 <= n; at += kBlock) {
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + at + kBlock));
        const __m128i local = prefixSums<uint8, 3>(v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b + at), _mm_add_epi8(local, carry));
        carry = _mm_add_epi8(carry, _mm_shuffle_epi8(local, repeat));
        v = next;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(b + at), v);
    return at;
}
#endif

// Any stride, unrolled four-fold.
template <typename T> void accumulateAny(uint8 *b, size_t n, size_t s) {
    size_t i = s;
    for (; i + 4 <= n; i += 4)
        for (size_t k = 0; k < 4; k++)
            store<T>(b + (i + k) * sizeof(T), T(load<T>(b + (i + k) * sizeof(T)) + load<T>(b + (i + k - s) * sizeof(T))));
    for (; i < n; i++)
        store<T>(b + i * sizeof(T), T(load<T>(b + i * sizeof(T)) + load<T>(b + (i - s) * sizeof(T))));
}

// b[i] += b[i - s] for i from s to n - 1, in increasing order.
template <typename T> void accumulate(uint8 *b, size_t n, size_t s) {
    if (n <= s)
        return;
#if defined(__SSE2__)
    // Blocks hold whole pixels of at most 8 bytes (a pixel of 16 needs no
    // sums within a block).
    size_t done = 0;
    switch (s) {
    case 1:
        done = accumulateBlocks<T, 1>(b, n);
        break;
    case 2:
        if constexpr (sizeof(T) <= 4)
            done = accumulateBlocks<T, 2>(b, n);
        break;
    case 3:
        if constexpr (sizeof(T) == 1)
            done = kadrin::kHostHasSsse3 ? accumulateBlocks3(b, n) : 0;
        break;
    case 4:
        if constexpr (sizeof(T) <= 2)
            done = accumulateBlocks<T, 4>(b, n);
        break;
    }
    if (done > 0) {
        // The rest goes on from the finished samples before it.
        for (size_t i = done; i < n; i++)
            store<T>(b + i * sizeof(T), T(load<T>(b + i * sizeof(T)) + load<T>(b + (i - s) * sizeof(T))));
        return;
    }
#endif
    switch (s) {
    case 1:
        accumulateFixed<T, 1>(b, n);
        break;
    case 2:
        accumulateFixed<T, 2>(b, n);
        break;
    case 3:
        accumulateFixed<T, 3>(b, n);
        break;
    case 4:
        accumulateFixed<T, 4>(b, n);
        break;
    default:
        accumulateAny<T>(b, n, s);
        break;
    }
}

// b[i] -= b[i - s] for i from n - 1 down to s: every output is the
// difference of two input samples.
template <typename T> void difference(uint8 *b, size_t n, size_t s) {
    if (n <= s)
        return;
#if defined(__SSE2__)
    // Sixteen bytes at a time from the end: a block's predecessors lie
    // before it and are not yet changed.
    constexpr size_t kLanes = 16 / sizeof(T);
    for (; n >= s + kLanes; n -= kLanes) {
        uint8 *p = b + (n - kLanes) * sizeof(T);
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p - s * sizeof(T)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), sub<T>(cur, prev));
    }
    if (n <= s)
        return;
#endif
    for (size_t i = n - 1; i >= s; i--)
        store<T>(b + i * sizeof(T), T(load<T>(b + i * sizeof(T)) - load<T>(b + (i - s) * sizeof(T))));
}

// Every whole sample of n bytes reversed in place.
template <typename T> void swapSamples(uint8 *b, tsize_t size) {
    const size_t n = size > 0 ? size_t(size) / sizeof(T) : 0;
    for (size_t i = 0; i < n; i++) {
        const T v = load<T>(b + sizeof(T) * i);
        if constexpr (sizeof(T) == 2)
            store<T>(b + sizeof(T) * i, __builtin_bswap16(v));
        else if constexpr (sizeof(T) == 4)
            store<T>(b + sizeof(T) * i, __builtin_bswap32(v));
        else
            store<T>(b + sizeof(T) * i, __builtin_bswap64(v));
    }
}

size_t strideOf(TIFF *tif) { return size_t(stateOf(tif)->stride); }

// Whole pixels of a piece of `size` bytes, in elements of T.
template <typename T> size_t wholePixels(tsize_t size, size_t s) {
    const size_t n = size > 0 ? size_t(size) / sizeof(T) : 0;
    return n - n % s;
}

// The horizontal routines, one instance a sample width (8, 16, 32, 64).
template <typename T> void PredictorAccumulate(TIFF *tif, tidata_t b, tsize_t size) {
    const size_t s = strideOf(tif);
    accumulate<T>(b, wholePixels<T>(size, s), s);
}
// Samples of the other byte order: swapped first, even in a piece of one
// pixel, so that they are in the machine's order after accumulation.
template <typename T> void PredictorSwapAccumulate(TIFF *tif, tidata_t b, tsize_t size) {
    const size_t s = strideOf(tif);
    swapSamples<T>(b, size);
    accumulate<T>(b, wholePixels<T>(size, s), s);
}
template <typename T> void PredictorDifference(TIFF *tif, tidata_t b, tsize_t size) {
    const size_t s = strideOf(tif);
    difference<T>(b, wholePixels<T>(size, s), s);
}
// The caller's samples are in the machine's order; the file's order is
// the other: difference the sample values, then swap (the exact inverse of
// PredictorSwapAccumulate), so that every reader finds the differences of
// the values.
template <typename T> void PredictorDifferenceSwap(TIFF *tif, tidata_t b, tsize_t size) {
    const size_t s = strideOf(tif);
    difference<T>(b, wholePixels<T>(size, s), s);
    swapSamples<T>(b, size);
}

// The floating-point predictor's byte planes: byte j (in memory order, on
// the little-endian host) of each sample goes to plane k - j - 1, so that
// plane 0 holds the most significant bytes.
inline size_t planeOf(size_t j, size_t k) { return k - j - 1; }

// The piece's whole samples of the floating-point routines: k bytes each,
// k = BitsPerSample / 8.  Samples narrower than a byte (k = 0) have no byte
// planes: such pieces are left as they are, both ways, which keeps encoding
// and decoding each other's inverse.  A trailing partial sample is left as
// it is too.
struct FloatPiece {
    size_t k;     // bytes per sample
    size_t w;     // whole samples
    size_t bytes; // w * k
};
FloatPiece floatPiece(TIFF *tif, tsize_t size) {
    FloatPiece p;
    p.k = tif->tif_dir.td_bitspersample / 8;
    p.w = p.k != 0 && size > 0 ? size_t(size) / p.k : 0;
    p.bytes = p.w * p.k;
    return p;
}

// The state's scratch block, grown to at least n bytes; null when memory
// is short.
uint8 *scratch(PredictorState *sp, size_t n) {
    if (n > 0x7fffffffu)
        return nullptr;
    if (sp->scratch == nullptr || size_t(sp->scratchsize) < n) {
        _TIFFFree(sp->scratch);
        sp->scratchsize = 0;
        sp->scratch = static_cast<tidata_t>(_TIFFAlloc(tsize_t(n)));
        if (sp->scratch == nullptr)
            return nullptr;
        sp->scratchsize = tsize_t(n);
    }
    return sp->scratch;
}

template <size_t K> void toPlanes(uint8 *dst, const uint8 *src, size_t w, size_t k) {
    const size_t kk = K ? K : k;
    for (size_t c = 0; c < w; c++)
        for (size_t j = 0; j < kk; j++)
            dst[planeOf(j, kk) * w + c] = src[c * kk + j];
}
template <size_t K> void fromPlanes(uint8 *dst, const uint8 *src, size_t w, size_t k) {
    const size_t kk = K ? K : k;
    for (size_t c = 0; c < w; c++)
        for (size_t j = 0; j < kk; j++)
            dst[c * kk + j] = src[planeOf(j, kk) * w + c];
}
void toPlanesAny(uint8 *dst, const uint8 *src, size_t w, size_t k) {
    switch (k) {
    case 2:
        return toPlanes<2>(dst, src, w, k);
    case 4:
        return toPlanes<4>(dst, src, w, k);
    case 8:
        return toPlanes<8>(dst, src, w, k);
    default:
        return toPlanes<0>(dst, src, w, k);
    }
}
void fromPlanesAny(uint8 *dst, const uint8 *src, size_t w, size_t k) {
    switch (k) {
    case 2:
        return fromPlanes<2>(dst, src, w, k);
    case 4:
        return fromPlanes<4>(dst, src, w, k);
    case 8:
        return fromPlanes<8>(dst, src, w, k);
    default:
        return fromPlanes<0>(dst, src, w, k);
    }
}

// Byte planes, then bytewise differences with the pixel's stride across
// the whole rearranged piece.  Without memory for the copy the piece is
// left unchanged.
void PredictorDifferenceFloat(TIFF *tif, tidata_t b, tsize_t size) {
    const FloatPiece p = floatPiece(tif, size);
    if (p.w == 0)
        return;
    uint8 *tmp = scratch(stateOf(tif), p.bytes);
    if (tmp == nullptr)
        return;
    memcpy(tmp, b, p.bytes);
    toPlanesAny(b, tmp, p.w, p.k);
    difference<uint8>(b, p.bytes, strideOf(tif));
}

// The inverse; without memory for the copy the piece is left as decoded.
void PredictorAccumulateFloat(TIFF *tif, tidata_t b, tsize_t size) {
    const FloatPiece p = floatPiece(tif, size);
    if (p.w == 0)
        return;
    uint8 *tmp = scratch(stateOf(tif), p.bytes);
    if (tmp == nullptr)
        return;
    accumulate<uint8>(b, p.bytes, strideOf(tif));
    memcpy(tmp, b, p.bytes);
    fromPlanesAny(b, tmp, p.w, p.k);
}

// ------------------------------------------------------------ wrappers

// Applies f to each row of the chunk, the last piece being whatever
// remains.  A row size of 0 (an image without samples) makes the chunk one
// piece.
void eachRow(TIFF *tif, kadrin::PredictMethod f, tidata_t buf, tsize_t size) {
    const tsize_t rowsize = stateOf(tif)->rowsize > 0 ? stateOf(tif)->rowsize : size;
    while (size > 0) {
        const tsize_t n = size < rowsize ? size : rowsize;
        (*f)(tif, buf, n);
        buf += n;
        size -= n;
    }
}

// A codec method's failure (0 or negative) leaves the data untouched and
// fails the call.
int PredictorDecodeRow(TIFF *tif, tidata_t buf, tsize_t size, tsample_t s) {
    PredictorState *sp = stateOf(tif);
    if ((*sp->decoderow)(tif, buf, size, s) <= 0)
        return 0;
    (*sp->decodepfunc)(tif, buf, size);
    return 1;
}
int PredictorDecodeStrip(TIFF *tif, tidata_t buf, tsize_t size, tsample_t s) {
    PredictorState *sp = stateOf(tif);
    if ((*sp->decodestrip)(tif, buf, size, s) <= 0)
        return 0;
    eachRow(tif, sp->decodepfunc, buf, size);
    return 1;
}
int PredictorDecodeTile(TIFF *tif, tidata_t buf, tsize_t size, tsample_t s) {
    PredictorState *sp = stateOf(tif);
    if ((*sp->decodetile)(tif, buf, size, s) <= 0)
        return 0;
    eachRow(tif, sp->decodepfunc, buf, size);
    return 1;
}
// The caller's buffer is differenced in place before the codec sees it.
int PredictorEncodeRow(TIFF *tif, tidata_t buf, tsize_t size, tsample_t s) {
    PredictorState *sp = stateOf(tif);
    (*sp->encodepfunc)(tif, buf, size);
    return (*sp->encoderow)(tif, buf, size, s);
}
int PredictorEncodeStrip(TIFF *tif, tidata_t buf, tsize_t size, tsample_t s) {
    PredictorState *sp = stateOf(tif);
    eachRow(tif, sp->encodepfunc, buf, size);
    return (*sp->encodestrip)(tif, buf, size, s);
}
int PredictorEncodeTile(TIFF *tif, tidata_t buf, tsize_t size, tsample_t s) {
    PredictorState *sp = stateOf(tif);
    eachRow(tif, sp->encodepfunc, buf, size);
    return (*sp->encodetile)(tif, buf, size, s);
}

// Saves the codec's method in `saved` and installs the wrapper, unless the
// wrapper is already there (setup runs again after the LZW decoder switched
// to old-style codes): the wrapper must never wrap itself.
void wrap(TIFFCodeMethod &slot, TIFFCodeMethod &saved, TIFFCodeMethod wrapper) {
    if (slot != wrapper) {
        saved = slot;
        slot = wrapper;
    }
}

// ------------------------------------------------------------ setup

// The sample widths horizontal differencing handles.
bool isHorizontalWidth(int bits) { return bits == 8 || bits == 16 || bits == 32 || bits == 64; }

bool takesByteOrder(TIFF *tif, const PredictorState *sp) {
    if (!(tif->tif_flags & TIFF_SWAB))
        return false;
    const int bits = tif->tif_dir.td_bitspersample;
    return (sp->predictor == PREDICTOR_HORIZONTAL && bits != 8 && isHorizontalWidth(bits)) ||
           sp->predictor == PREDICTOR_FLOATINGPOINT;
}

// The caller's samples reach the predictor, and leave it, in the machine's
// order: the swap of the read and write paths is taken over.
void takeOverSwap(TIFF *tif, PredictorState *sp) {
    if (!takesByteOrder(tif, sp))
        return;
    if (tif->tif_postdecode != _TIFFNoPostDecode)
        sp->postdecode = tif->tif_postdecode;
    tif->tif_postdecode = _TIFFNoPostDecode;
}

// 1 when the Predictor value suits the image (and stride and row size are
// set for it), 0 after reporting why not.
int PredictorSetup(TIFF *tif) {
    PredictorState *sp = stateOf(tif);
    const TIFFDirectory &td = tif->tif_dir;
    switch (sp->predictor) {
    case PREDICTOR_NONE:
        return 1;
    case PREDICTOR_HORIZONTAL:
        if (!isHorizontalWidth(td.td_bitspersample)) {
            TIFFReportError("PredictorSetup",
                            "Horizontal differencing \"Predictor\" not supported with %d-bit samples",
                            int(td.td_bitspersample));
            return 0;
        }
        break;
    case PREDICTOR_FLOATINGPOINT:
        if (td.td_sampleformat != SAMPLEFORMAT_IEEEFP) {
            TIFFReportError("PredictorSetup",
                            "Floating point \"Predictor\" not supported with %d data format", int(td.td_sampleformat));
            return 0;
        }
        break;
    default:
        TIFFReportError("PredictorSetup", "\"Predictor\" value %d not supported", sp->predictor);
        return 0;
    }
    // At least 1: the routines step by it.
    sp->stride = td.td_planarconfig == PLANARCONFIG_CONTIG && td.td_samplesperpixel > 1 ? td.td_samplesperpixel : 1;
    sp->rowsize = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
    return 1;
}

// One direction of the predictor: the codec's own set-up it runs first,
// the routine it chooses for each predictor and sample layout (and where it
// keeps it), and the row, strip and tile methods it wraps (and where it
// keeps the codec's).
struct PredictorDirection {
    TIFFBoolMethod PredictorState::*codecSetup;
    PredictMethod PredictorState::*routine;
    // Horizontal: by sample width (8, 16, 32, 64 bits), in the machine's
    // byte order and swapped (8-bit samples have no byte order).
    PredictMethod native[4], swapped[4];
    PredictMethod floatingPoint;
    TIFFCodeMethod TIFF::*slots[3];
    TIFFCodeMethod PredictorState::*saved[3];
    TIFFCodeMethod wrappers[3];
};

constexpr PredictorDirection kDecoding{
    &PredictorState::setupdecode,
    &PredictorState::decodepfunc,
    {PredictorAccumulate<uint8>, PredictorAccumulate<uint16>, PredictorAccumulate<uint32>,
     PredictorAccumulate<uint64_t>},
    {PredictorAccumulate<uint8>, PredictorSwapAccumulate<uint16>, PredictorSwapAccumulate<uint32>,
     PredictorSwapAccumulate<uint64_t>},
    PredictorAccumulateFloat,
    {&TIFF::tif_decoderow, &TIFF::tif_decodestrip, &TIFF::tif_decodetile},
    {&PredictorState::decoderow, &PredictorState::decodestrip, &PredictorState::decodetile},
    {PredictorDecodeRow, PredictorDecodeStrip, PredictorDecodeTile}};

constexpr PredictorDirection kEncoding{
    &PredictorState::setupencode,
    &PredictorState::encodepfunc,
    {PredictorDifference<uint8>, PredictorDifference<uint16>, PredictorDifference<uint32>,
     PredictorDifference<uint64_t>},
    {PredictorDifference<uint8>, PredictorDifferenceSwap<uint16>, PredictorDifferenceSwap<uint32>,
     PredictorDifferenceSwap<uint64_t>},
    PredictorDifferenceFloat,
    {&TIFF::tif_encoderow, &TIFF::tif_encodestrip, &TIFF::tif_encodetile},
    {&PredictorState::encoderow, &PredictorState::encodestrip, &PredictorState::encodetile},
    {PredictorEncodeRow, PredictorEncodeStrip, PredictorEncodeTile}};

int setupDirection(TIFF *tif, const PredictorDirection &d) {
    PredictorState *sp = stateOf(tif);
    if (sp == nullptr || !(*(sp->*d.codecSetup))(tif))
        return 0;
    sp = stateOf(tif);
    if (!PredictorSetup(tif))
        return 0;
    switch (sp->predictor) {
    case PREDICTOR_HORIZONTAL: {
        const int width = std::countr_zero(unsigned(tif->tif_dir.td_bitspersample)) - 3; // 8 bits: 0
        sp->*d.routine = takesByteOrder(tif, sp) ? d.swapped[width] : d.native[width];
        break;
    }
    case PREDICTOR_FLOATINGPOINT:
        sp->*d.routine = d.floatingPoint;
        break;
    default:
        return 1;
    }
    for (int i = 0; i < 3; i++)
        wrap(tif->*d.slots[i], sp->*d.saved[i], d.wrappers[i]);
    takeOverSwap(tif, sp);
    return 1;
}

int PredictorSetupDecode(TIFF *tif) { return setupDirection(tif, kDecoding); }

int PredictorSetupEncode(TIFF *tif) { return setupDirection(tif, kEncoding); }

// ------------------------------------------------------------ tag hooks

int PredictorVSetField(TIFF *tif, ttag_t tag, va_list ap) {
    PredictorState *sp = stateOf(tif);
    if (tag != TIFFTAG_PREDICTOR)
        return kadrin::parentVSetField(sp->tags, tif, tag, ap);
    sp->predictor = uint16(va_arg(ap, int));
    TIFFSetFieldBit(tif, kFieldPredictor);
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return 1;
}

int PredictorVGetField(TIFF *tif, ttag_t tag, va_list ap) {
    PredictorState *sp = stateOf(tif);
    if (tag != TIFFTAG_PREDICTOR)
        return kadrin::parentVGetField(sp->tags, tif, tag, ap);
    *va_arg(ap, uint16 *) = uint16(sp->predictor);
    return 1;
}

void PredictorPrintDir(TIFF *tif, FILE *fd, long flags) {
    PredictorState *sp = stateOf(tif);
    if (TIFFFieldSet(tif, kFieldPredictor)) {
        fprintf(fd, "  Predictor: ");
        switch (sp->predictor) {
        case PREDICTOR_NONE:
            fprintf(fd, "none ");
            break;
        case PREDICTOR_HORIZONTAL:
            fprintf(fd, "horizontal differencing ");
            break;
        case PREDICTOR_FLOATINGPOINT:
            fprintf(fd, "floating point predictor ");
            break;
        }
        fprintf(fd, "%u (0x%x)\n", unsigned(sp->predictor), unsigned(sp->predictor));
    }
    kadrin::parentPrintDir(sp->tags, tif, fd, flags);
}

} // namespace

namespace kadrin {

bool predictorTakesByteOrder(TIFF *tif) {
    return tif->tif_setupencode == PredictorSetupEncode && tif->tif_data != nullptr &&
           takesByteOrder(tif, stateOf(tif));
}

} // namespace kadrin

extern "C" int TIFFPredictorInit(TIFF *tif) {
    PredictorState *sp = stateOf(tif);
    if (sp == nullptr)
        return 0;
    // A handle whose codec was set up before already holds the descriptor:
    // merging it again would only grow the registry.
    const bool known = _TIFFFindFieldInfo(tif, TIFFTAG_PREDICTOR, TIFF_SHORT) == &kPredictorFields[0];
    const TIFFTagMethods hooks{PredictorVSetField, PredictorVGetField, PredictorPrintDir};
    if (!kadrin::chainCodecTags(tif, sp->tags, kPredictorFields, known ? 0 : 1, hooks))
        return 0;
    sp->setupdecode = tif->tif_setupdecode;
    tif->tif_setupdecode = PredictorSetupDecode;
    sp->setupencode = tif->tif_setupencode;
    tif->tif_setupencode = PredictorSetupEncode;
    sp->predictor = PREDICTOR_NONE;
    sp->stride = 1;
    sp->rowsize = 0;
    sp->decodepfunc = nullptr;
    sp->encodepfunc = nullptr;
    sp->decoderow = sp->decodestrip = sp->decodetile = nullptr;
    sp->encoderow = sp->encodestrip = sp->encodetile = nullptr;
    sp->postdecode = nullptr;
    sp->scratch = nullptr;
    sp->scratchsize = 0;
    return 1;
}

// Codecs outside the library do the same through KadrinPredictorCleanup
// (kadrin/kadrinCodec.h), the table having no slot for this: keep the two
// in step.
int TIFFPredictorCleanup(TIFF *tif) {
    PredictorState *sp = stateOf(tif);
    if (sp == nullptr)
        return 1;
    kadrin::unchainCodecTags(tif, sp->tags);
    tif->tif_setupdecode = sp->setupdecode;
    tif->tif_setupencode = sp->setupencode;
    if (sp->postdecode != nullptr && tif->tif_postdecode == _TIFFNoPostDecode)
        tif->tif_postdecode = sp->postdecode;
    sp->postdecode = nullptr;
    _TIFFFree(sp->scratch);
    sp->scratch = nullptr;
    sp->scratchsize = 0;
    return 1;
}
