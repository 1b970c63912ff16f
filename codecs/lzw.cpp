// The LZW codec's state, init and cleanup; the decoder and the encoder
// are in lzw_decode.cpp and lzw_encode.cpp.
#include "codecs/lzw.h"

#include <cstring>

#include "core/diag.h"

namespace kadrin::lzw {

LZWState *newState(TIFF *tif, const char *module) {
    LZWState *sp = static_cast<LZWState *>(_TIFFAlloc(tsize_t(sizeof(LZWState))));
    if (sp == nullptr) {
        TIFFReportError(module, "No space for LZW state block");
        return nullptr;
    }
    memset(static_cast<void *>(sp), 0, sizeof *sp);
    sp->rw_mode = tif->tif_mode;
    sp->dec_oldcode = kNoOldCode;
    sp->dec_pos = 1;
    sp->enc_oldcode = kNoOldCode;
    tif->tif_data = reinterpret_cast<tidata_t>(sp);
    return sp;
}

namespace {

void LZWCleanup(TIFF *tif) {
    TIFFPredictorCleanup(tif);
    LZWState *sp = stateOf(tif);
    if (sp) {
        _TIFFFree(sp->dec_codetab);
        _TIFFFree(sp->enc_hashtab);
        _TIFFFree(sp);
    }
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

// Every code yields at least one byte, except CLEAR, which yields none but
// is always followed by a code that yields one (a second CLEAR included,
// as the byte 0) or by EOI, which ends decoding.  So a byte costs at most a
// CLEAR of the widest codes and a first code of the narrowest, and a strip
// ends with at most one more code (EOI, or a code that fails) and the bits
// left of its last byte.
constexpr uint64_t kBitsPerByte = kBitsMax + kBitsMin;
uint64_t LZWRawBound(TIFF *, uint64_t decoded) {
    if (decoded > (kNoRawBound - kBitsMax - 7) / kBitsPerByte)
        return kNoRawBound;
    return (decoded * kBitsPerByte + kBitsMax + 7) / 8;
}

} // namespace
} // namespace kadrin::lzw

using namespace kadrin::lzw;

extern "C" int TIFFInitLZW(TIFF *tif, int) {
    if (newState(tif, "TIFFInitLZW") == nullptr)
        return 0;
    tif->tif_setupdecode = LZWSetupDecode;
    tif->tif_predecode = LZWPreDecode;
    tif->tif_decoderow = LZWDecode;
    tif->tif_decodestrip = LZWDecode;
    tif->tif_decodetile = LZWDecode;
    tif->tif_setupencode = LZWSetupEncode;
    tif->tif_preencode = LZWPreEncode;
    tif->tif_postencode = LZWPostEncode;
    tif->tif_encoderow = LZWEncode;
    tif->tif_encodestrip = LZWEncode;
    tif->tif_encodetile = LZWEncode;
    tif->tif_cleanup = LZWCleanup;
    tif->tif_rawbound = LZWRawBound;
    if (!TIFFPredictorInit(tif)) {
        _TIFFFree(tif->tif_data);
        tif->tif_data = nullptr;
        _TIFFSetDefaultCompressionState(tif);
        return 0;
    }
    return 1;
}
