// The OrvLog and OrvLog24 codec state, its pseudo-tags and the routines
// that convert rows between the encoded values and the caller's format.
#ifndef KADRIN_CODECS_LUV_H
#define KADRIN_CODECS_LUV_H

#include "codecs/codec_tags.h"
#include "codecs/luv_convert.h"

namespace kadrin {

// Pseudo-tags: the caller's data format and the encoders' rounding.
constexpr ttag_t TIFFTAG_ORVLOGDATAFMT = 65560;
constexpr ttag_t TIFFTAG_ORVLOGENCODE = 65561;

// Values of TIFFTAG_ORVLOGDATAFMT: what one pixel of the caller's buffer
// holds (LogL image / LogLuv image).
constexpr int LOGDATAFMT_UNKNOWN = -1; // guessed from the directory at setup
constexpr int LOGDATAFMT_FLOAT = 0;    // float Y / float X, Y, Z
constexpr int LOGDATAFMT_16BIT = 1;    // int16 LogL16 / LogL16, u' * 32768, v' * 32768
constexpr int LOGDATAFMT_RAW = 2;      // - / the 32-bit word (24-bit value in the low bits)
constexpr int LOGDATAFMT_8BIT = 3;     // grey byte / R, G, B bytes; decoding only

struct LogLuvCodecState;
// Converts n pixels between the state's translation buffer and the
// caller's buffer, in the direction its name says.
using LogLuvConvert = void (*)(LogLuvCodecState *sp, uint8_t *op, int32 n);

struct LogLuvCodecState {
    int32 datafmt;    // LOGDATAFMT_*
    int32 encodemeth; // LOGENCODE_*
    int32 pixelsize;  // bytes of one pixel in the caller's format
    // Encoded values of one row: uint16 (LogL) or uint32 (LogLuv) each.
    void *tbuf;
    int32 tbuflen; // capacity of tbuf in pixels
    LogLuvConvert convert;
    CodecTagChain chain;
};

inline LogLuvCodecState *logLuvState(TIFF *tif) { return reinterpret_cast<LogLuvCodecState *>(tif->tif_data); }

// Caller's buffer <- translation buffer (decoding).
void L16ToY(LogLuvCodecState *sp, uint8_t *op, int32 n);
void L16ToGray(LogLuvCodecState *sp, uint8_t *op, int32 n);
void L16ToL16(LogLuvCodecState *sp, uint8_t *op, int32 n);
void Luv24ToXYZ(LogLuvCodecState *sp, uint8_t *op, int32 n);
void Luv24ToRGB(LogLuvCodecState *sp, uint8_t *op, int32 n);
void Luv24ToLuv48(LogLuvCodecState *sp, uint8_t *op, int32 n);
void Luv32ToXYZ(LogLuvCodecState *sp, uint8_t *op, int32 n);
void Luv32ToRGB(LogLuvCodecState *sp, uint8_t *op, int32 n);
void Luv32ToLuv48(LogLuvCodecState *sp, uint8_t *op, int32 n);
void LuvToRaw(LogLuvCodecState *sp, uint8_t *op, int32 n);
// Caller's buffer -> translation buffer (encoding).
void L16FromY(LogLuvCodecState *sp, uint8_t *op, int32 n);
void L16FromL16(LogLuvCodecState *sp, uint8_t *op, int32 n);
void Luv24FromXYZ(LogLuvCodecState *sp, uint8_t *op, int32 n);
void Luv24FromLuv48(LogLuvCodecState *sp, uint8_t *op, int32 n);
void Luv32FromXYZ(LogLuvCodecState *sp, uint8_t *op, int32 n);
void Luv32FromLuv48(LogLuvCodecState *sp, uint8_t *op, int32 n);
void LuvFromRaw(LogLuvCodecState *sp, uint8_t *op, int32 n);

// Row coders: the caller's buffer holds one row of byte count / pixelsize
// pixels.  Decoders give 1 or 0 (reported); encoders 0, or -1 when the raw
// buffer could not take the row.
int LogL16Decode(TIFF *tif, tidata_t op, tsize_t occ, tsample_t s);
int LogLuvDecode24(TIFF *tif, tidata_t op, tsize_t occ, tsample_t s);
int LogLuvDecode32(TIFF *tif, tidata_t op, tsize_t occ, tsample_t s);
int LogL16Encode(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t s);
int LogLuvEncode24(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t s);
int LogLuvEncode32(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t s);

} // namespace kadrin

#endif
