// The LZW codec (scheme 5): its state record, shared by the decoder
// (lzw_decode.cpp) and the encoder (lzw_encode.cpp), and the methods the
// codec's init (lzw.cpp) installs.
//
// LZW: variable-width codes of 9 to 12 bits, CLEAR and end-of-information
// codes, packed most significant bit first and growing one code early;
// the decoder also reads the old-style variant packed least significant
// bit first.  The encoder clears its table when it is full or when the
// compression ratio stops improving.
#ifndef KADRIN_CODECS_LZW_H
#define KADRIN_CODECS_LZW_H

#include <cstddef>
#include <cstdint>

#include "codecs/predict.h"
#include "core/handle.h"

namespace kadrin::lzw {

constexpr int kBitsMin = 9;
constexpr int kBitsMax = 12;
constexpr int kCodeClear = 256;
constexpr int kCodeEOI = 257;
constexpr int kCodeFirst = 258;
constexpr int kCodeMax = (1 << kBitsMax) - 1;
constexpr int kNoOldCode = 0xffff;

struct LZWDecodeTable; // lzw_decode.cpp
struct LZWEncodeTable; // lzw_encode.cpp

struct LZWState {
    PredictorState predict; // first: the predictor finds it at tif_data
    uint16 nbits;
    uint16 maxcode;
    uint16 free_ent;
    uint32 nextdata;
    int32 nextbits;
    int rw_mode;

    int32 dec_nbitsmask;
    int32 dec_restart; // bytes of dec_codep's string already delivered
    int64_t dec_bitsleft; // 64 bits: eight times a 32-bit byte count
    TIFFCodeMethod dec_decode;
    uint16 dec_codep;
    int32 dec_oldcode; // kNoOldCode lies outside the table
    int32 dec_free_ent;
    int32 dec_maxcode; // filling this entry widens the codes
    LZWDecodeTable *dec_codetab;
    uint32 dec_pos; // output count of all calls; starts above every unset pos

    int enc_oldcode;
    int32 enc_checkpoint;
    int32 enc_ratio;
    int32 enc_incount;
    int32 enc_outcount;
    tsize_t enc_rawlimit; // offset in the raw buffer beyond which it is flushed
    LZWEncodeTable *enc_hashtab;
};
static_assert(offsetof(LZWState, predict) == 0, "the predictor state begins the LZW state");

inline LZWState *stateOf(TIFF *tif) { return reinterpret_cast<LZWState *>(tif->tif_data); }

// A new, zeroed state in tif_data; null (reported with module) when memory
// is short.
LZWState *newState(TIFF *tif, const char *module);

int LZWSetupDecode(TIFF *tif);
int LZWPreDecode(TIFF *tif, tsample_t s);
int LZWDecode(TIFF *tif, tidata_t op0, tsize_t occ0, tsample_t s);
int LZWDecodeCompat(TIFF *tif, tidata_t op0, tsize_t occ0, tsample_t s);

int LZWSetupEncode(TIFF *tif);
int LZWPreEncode(TIFF *tif, tsample_t s);
int LZWEncode(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t s);
int LZWPostEncode(TIFF *tif);

} // namespace kadrin::lzw

#endif
