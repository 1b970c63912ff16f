// Deflate (schemes 8 and 32946): every strip or tile is one zlib stream
// that inflates to the chunk's decoded size.  The predictor goes around
// the row, strip and tile methods as with LZW.
//
// Decoding a whole chunk from its start takes libdeflate's one-call
// decompressor.  It cannot resume or hand back part of a damaged stream,
// so everything else goes through zlib's streaming inflate: rows read one
// by one, a request that ends before the stream does, and a stream
// libdeflate refuses, which zlib decodes again from the start so that the
// rows before the damage arrive before the error is reported.  Either way
// the output never grows past the bytes asked for.
//
// Encoding collects the chunk's bytes as they come (a row at a time or
// all at once) and compresses them in one call at post-encode.
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>

#include "codecs.h"

namespace {

constexpr int kLevelMin = 1;
constexpr int kLevelMax = 12;

constexpr unsigned FIELD_DEFLATELEVEL = FIELD_BIT_CODEC + 1; // FIELD_BIT_CODEC is the predictor's

const TIFFFieldInfo kDeflateFields[] = {
    {TIFFTAG_ZIPQUALITY, 0, 0, TIFF_ANY, FIELD_DEFLATELEVEL, 1, 0, const_cast<char *>("DeflateLevel")},
};

struct DeflateState {
    KadrinPredictorState predict; // first: the predictor finds it at tif_data
    KadrinTagChain tags;
    int level;

    // decoding
    libdeflate_decompressor *decoder;
    z_stream zs;
    bool zsReady;      // inflateInit done
    bool zsActive;     // the current chunk is being inflated by zs
    bool chunkDone;    // libdeflate delivered the whole request from the chunk
    tidata_t chunk;    // the chunk's compressed bytes and their count
    tsize_t chunkSize;

    // encoding
    libdeflate_compressor *encoder;
    int encoderLevel;
    bool pending;      // a chunk was begun and not yet compressed
    tidata_t input;    // the chunk's bytes collected so far
    size_t inputSize, inputCap;
    tidata_t output;   // the compressed chunk when the raw buffer cannot take it whole
    size_t outputCap;
};
static_assert(offsetof(DeflateState, predict) == 0, "the predictor state begins the Deflate state");

DeflateState *stateOf(TIFF *tif) { return reinterpret_cast<DeflateState *>(KADRIN_HANDLE(tif)->tif_data); }

tsize_t rowSize(TIFF *tif) {
    return (KADRIN_HANDLE(tif)->tif_flags & TIFF_ISTILED) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
}

// The row being decoded when `done` bytes of the current request have
// been delivered (a request starts at tif_row: a row, or a whole chunk).
uint32 rowAt(TIFF *tif, uint64_t done) {
    tsize_t rowsize = rowSize(tif);
    return KADRIN_HANDLE(tif)->tif_row + (rowsize > 0 ? uint32(done / uint64_t(rowsize)) : 0);
}

// The most compressed bytes a chunk of `decoded` bytes can take: twice
// its size (a stream of fixed-code literals takes 9/8 of it, stored
// blocks a little more than its size), 8 bytes a row for writers that
// flush every row, and room for the header, the checksum and the end of
// a stream.  A strip claiming more is read no further.
uint64_t DeflateRawBound(TIFF *tif, uint64_t decoded) {
    tsize_t rowsize = rowSize(tif);
    uint64_t rows = rowsize > 0 ? decoded / uint64_t(rowsize) + 1 : decoded;
    return 2 * decoded + 8 * rows + 1024;
}

// ---------------------------------------------------------------- decoding

int DeflateSetupDecode(TIFF *tif) {
    DeflateState *sp = stateOf(tif);
    if (sp->decoder == nullptr && (sp->decoder = libdeflate_alloc_decompressor()) == nullptr) {
        TIFFError(KADRIN_HANDLE(tif)->tif_name, "DeflateSetupDecode: No space for the decompressor");
        return 0;
    }
    if (!sp->zsReady) {
        memset(&sp->zs, 0, sizeof sp->zs);
        if (inflateInit(&sp->zs) != Z_OK) {
            TIFFError(KADRIN_HANDLE(tif)->tif_name, "DeflateSetupDecode: %s",
                      sp->zs.msg != nullptr ? sp->zs.msg : "Cannot initialize the inflater");
            return 0;
        }
        sp->zsReady = true;
    }
    return 1;
}

int DeflatePreDecode(TIFF *tif, tsample_t) {
    DeflateState *sp = stateOf(tif);
    if ((sp->decoder == nullptr || !sp->zsReady) && !DeflateSetupDecode(tif))
        return 0;
    KadrinHandle *h = KADRIN_HANDLE(tif);
    sp->chunk = h->tif_rawcp;
    sp->chunkSize = h->tif_rawcc > 0 ? h->tif_rawcc : 0;
    sp->zsActive = false;
    sp->chunkDone = false;
    return 1;
}

int notEnoughData(TIFF *tif, uint64_t done, uint64_t shortBy) {
    TIFFError(KADRIN_HANDLE(tif)->tif_name, "DeflateDecode: Not enough data at scanline %u (short %llu bytes)",
              rowAt(tif, done), (unsigned long long)shortBy);
    return 0;
}

// Inflates exactly occ bytes into op from where the chunk's stream stands,
// starting the stream over when it is not yet under way.
int inflateInto(TIFF *tif, DeflateState *sp, tidata_t op, tsize_t occ) {
    KadrinHandle *h = KADRIN_HANDLE(tif);
    z_stream &zs = sp->zs;
    if (sp->chunkDone)
        return notEnoughData(tif, 0, uint64_t(occ));
    if (!sp->zsActive) {
        if (inflateReset(&zs) != Z_OK) {
            TIFFError(h->tif_name, "DeflateDecode: Cannot reset the inflater");
            return 0;
        }
        zs.next_in = sp->chunk;
        zs.avail_in = uInt(sp->chunkSize);
        sp->zsActive = true;
    }
    zs.next_out = op;
    zs.avail_out = uInt(occ);
    while (zs.avail_out > 0) {
        int ret = inflate(&zs, Z_NO_FLUSH);
        if (ret == Z_STREAM_END || ret == Z_BUF_ERROR)
            break; // the stream is over, or its bytes are
        // inflate goes on to the next block header once the output is
        // full: damage there belongs to the next request.
        if (ret != Z_OK && zs.avail_out > 0) {
            TIFFError(h->tif_name, "DeflateDecode: Decoding error at scanline %u, %s",
                      rowAt(tif, uint64_t(occ) - zs.avail_out), zs.msg != nullptr ? zs.msg : "corrupt data");
            h->tif_rawcp = zs.next_in;
            h->tif_rawcc = tsize_t(zs.avail_in);
            return 0;
        }
    }
    h->tif_rawcp = zs.next_in;
    h->tif_rawcc = tsize_t(zs.avail_in);
    if (zs.avail_out > 0)
        return notEnoughData(tif, uint64_t(occ) - zs.avail_out, zs.avail_out);
    return 1;
}

int DeflateDecodeRow(TIFF *tif, tidata_t op, tsize_t occ, tsample_t) {
    return occ <= 0 ? 1 : inflateInto(tif, stateOf(tif), op, occ);
}

// A strip or tile: libdeflate when the request starts the chunk, which is
// the common case (the whole chunk into the caller's buffer).
int DeflateDecodeChunk(TIFF *tif, tidata_t op, tsize_t occ, tsample_t) {
    DeflateState *sp = stateOf(tif);
    if (occ <= 0)
        return 1;
    if (sp->zsActive || sp->chunkDone)
        return inflateInto(tif, sp, op, occ);
    size_t consumed = 0, produced = 0;
    libdeflate_result r = libdeflate_zlib_decompress_ex(sp->decoder, sp->chunk, size_t(sp->chunkSize), op,
                                                        size_t(occ), &consumed, &produced);
    if (r == LIBDEFLATE_SUCCESS) {
        KadrinHandle *h = KADRIN_HANDLE(tif);
        h->tif_rawcp = sp->chunk + consumed;
        h->tif_rawcc = sp->chunkSize - tsize_t(consumed);
        sp->chunkDone = true;
        if (produced < size_t(occ))
            return notEnoughData(tif, produced, uint64_t(occ) - produced);
        return 1;
    }
    // A stream longer than the request, or one libdeflate cannot finish:
    // zlib delivers what it can and names the fault.
    return inflateInto(tif, sp, op, occ);
}

// ---------------------------------------------------------------- encoding

int DeflateSetupEncode(TIFF *tif) {
    DeflateState *sp = stateOf(tif);
    if (sp->encoder != nullptr && sp->encoderLevel == sp->level)
        return 1;
    if (sp->encoder != nullptr)
        libdeflate_free_compressor(sp->encoder);
    sp->encoder = libdeflate_alloc_compressor(sp->level);
    if (sp->encoder == nullptr) {
        TIFFError(KADRIN_HANDLE(tif)->tif_name, "DeflateSetupEncode: No space for the compressor at level %d",
                  sp->level);
        return 0;
    }
    sp->encoderLevel = sp->level;
    return 1;
}

int DeflatePreEncode(TIFF *tif, tsample_t) {
    DeflateState *sp = stateOf(tif);
    if (!DeflateSetupEncode(tif)) // the level may have changed since setup
        return 0;
    sp->inputSize = 0;
    sp->pending = true;
    return 1;
}

// A chunk is held and compressed whole in blocks of the memory services,
// whose sizes are 32-bit.
int chunkTooLarge(TIFF *tif) {
    TIFFError(KADRIN_HANDLE(tif)->tif_name, "DeflateEncode: Chunk too large to compress");
    return 0;
}

int DeflateEncode(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t) {
    DeflateState *sp = stateOf(tif);
    if (cc <= 0)
        return 1;
    size_t need = sp->inputSize + size_t(cc);
    if (need > sp->inputCap) {
        // The first piece of a chunk usually tells its size: a whole strip
        // or tile at once, or its first row; grow by half again beyond it.
        size_t cap = sp->inputCap == 0 ? need : need + need / 2;
        if (cap > size_t(INT32_MAX))
            cap = need;
        if (cap > size_t(INT32_MAX))
            return chunkTooLarge(tif);
        tidata_t p = static_cast<tidata_t>(_TIFFRealloc(sp->input, tsize_t(cap)));
        if (p == nullptr) {
            TIFFError(KADRIN_HANDLE(tif)->tif_name, "DeflateEncode: No space for the chunk's data");
            return 0;
        }
        sp->input = p;
        sp->inputCap = cap;
    }
    memcpy(sp->input + sp->inputSize, bp, size_t(cc));
    sp->inputSize = need;
    return 1;
}

// Appends n compressed bytes to the raw buffer, flushing it when full.
int putRaw(TIFF *tif, const uint8 *p, size_t n) {
    KadrinHandle *h = KADRIN_HANDLE(tif);
    while (n > 0) {
        if (h->tif_rawcc >= h->tif_rawdatasize && !TIFFFlushRawData(tif))
            return 0;
        size_t room = size_t(h->tif_rawdatasize - h->tif_rawcc);
        size_t k = n < room ? n : room;
        memcpy(h->tif_rawcp, p, k);
        h->tif_rawcp += k;
        h->tif_rawcc += tsize_t(k);
        p += k;
        n -= k;
    }
    return 1;
}

int DeflatePostEncode(TIFF *tif) {
    DeflateState *sp = stateOf(tif);
    if (!sp->pending)
        return 1;
    sp->pending = false;
    KadrinHandle *h = KADRIN_HANDLE(tif);
    size_t bound = libdeflate_zlib_compress_bound(sp->encoder, sp->inputSize);
    size_t room = h->tif_rawdatasize > h->tif_rawcc ? size_t(h->tif_rawdatasize - h->tif_rawcc) : 0;
    if (bound <= room) {
        size_t n = libdeflate_zlib_compress(sp->encoder, sp->input, sp->inputSize, h->tif_rawcp, room);
        if (n == 0) {
            TIFFError(h->tif_name, "DeflatePostEncode: Compression failed");
            return 0;
        }
        h->tif_rawcp += n;
        h->tif_rawcc += tsize_t(n);
        return 1;
    }
    if (bound > sp->outputCap) {
        if (bound > size_t(INT32_MAX))
            return chunkTooLarge(tif);
        _TIFFFree(sp->output);
        sp->outputCap = 0;
        sp->output = static_cast<tidata_t>(_TIFFAlloc(tsize_t(bound)));
        if (sp->output == nullptr) {
            TIFFError(h->tif_name, "DeflatePostEncode: No space for the compressed chunk");
            return 0;
        }
        sp->outputCap = bound;
    }
    size_t n = libdeflate_zlib_compress(sp->encoder, sp->input, sp->inputSize, sp->output, sp->outputCap);
    if (n == 0) {
        TIFFError(h->tif_name, "DeflatePostEncode: Compression failed");
        return 0;
    }
    return putRaw(tif, sp->output, n);
}

// ---------------------------------------------------------------- tags

int DeflateVSetField(TIFF *tif, ttag_t tag, va_list ap) {
    DeflateState *sp = stateOf(tif);
    if (tag != TIFFTAG_ZIPQUALITY)
        return KadrinParentVSetField(&sp->tags, tif, tag, ap);
    int level = va_arg(ap, int);
    if (level < kLevelMin || level > kLevelMax) {
        TIFFError(KADRIN_HANDLE(tif)->tif_name, "DeflateVSetField: Level %d is not between %d and %d", level,
                  kLevelMin, kLevelMax);
        return 0;
    }
    sp->level = level;
    KADRIN_SET_FIELD_BIT(tif, FIELD_DEFLATELEVEL);
    return 1;
}

int DeflateVGetField(TIFF *tif, ttag_t tag, va_list ap) {
    DeflateState *sp = stateOf(tif);
    if (tag != TIFFTAG_ZIPQUALITY)
        return KadrinParentVGetField(&sp->tags, tif, tag, ap);
    *va_arg(ap, int *) = sp->level;
    return 1;
}

void DeflatePrintDir(TIFF *tif, FILE *fd, long flags) {
    DeflateState *sp = stateOf(tif);
    if (KADRIN_FIELD_SET(tif, FIELD_DEFLATELEVEL))
        fprintf(fd, "  Deflate Level: %d\n", sp->level);
    KadrinParentPrintDir(&sp->tags, tif, fd, flags);
}

// ---------------------------------------------------------------- life

void DeflateCleanup(TIFF *tif) {
    DeflateState *sp = stateOf(tif);
    if (sp == nullptr)
        return;
    KadrinPredictorCleanup(tif); // its hooks stand in front of the codec's
    KadrinUnchainTags(tif, &sp->tags);
    if (sp->decoder != nullptr)
        libdeflate_free_decompressor(sp->decoder);
    if (sp->zsReady)
        inflateEnd(&sp->zs);
    if (sp->encoder != nullptr)
        libdeflate_free_compressor(sp->encoder);
    _TIFFFree(sp->input);
    _TIFFFree(sp->output);
    _TIFFFree(sp);
    KADRIN_HANDLE(tif)->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

} // namespace

namespace kadrin {

int initDeflate(TIFF *tif, int) {
    KadrinHandle *h = KADRIN_HANDLE(tif);
    DeflateState *sp = static_cast<DeflateState *>(_TIFFAlloc(tsize_t(sizeof(DeflateState))));
    if (sp == nullptr) {
        TIFFError(h->tif_name, "No space for Deflate state block");
        return 0;
    }
    memset(static_cast<void *>(sp), 0, sizeof *sp);
    sp->level = kDeflateDefaultLevel;
    h->tif_data = reinterpret_cast<tidata_t>(sp);
    // A handle whose codec was set up before already holds the descriptor.
    const bool known = _TIFFFindFieldInfo(tif, TIFFTAG_ZIPQUALITY, TIFF_ANY) == &kDeflateFields[0];
    const KadrinTagMethods hooks = {DeflateVSetField, DeflateVGetField, DeflatePrintDir};
    if (!KadrinChainTags(tif, &sp->tags, kDeflateFields, known ? 0 : 1, hooks)) {
        _TIFFFree(sp);
        h->tif_data = nullptr;
        return 0;
    }
    h->tif_setupdecode = DeflateSetupDecode;
    h->tif_predecode = DeflatePreDecode;
    h->tif_decoderow = DeflateDecodeRow;
    h->tif_decodestrip = DeflateDecodeChunk;
    h->tif_decodetile = DeflateDecodeChunk;
    h->tif_setupencode = DeflateSetupEncode;
    h->tif_preencode = DeflatePreEncode;
    h->tif_postencode = DeflatePostEncode;
    h->tif_encoderow = DeflateEncode;
    h->tif_encodestrip = DeflateEncode;
    h->tif_encodetile = DeflateEncode;
    h->tif_cleanup = DeflateCleanup;
    h->tif_rawbound = DeflateRawBound;
    if (!TIFFPredictorInit(tif)) {
        KadrinUnchainTags(tif, &sp->tags);
        _TIFFFree(sp);
        h->tif_data = nullptr;
        _TIFFSetDefaultCompressionState(tif);
        return 0;
    }
    return 1;
}

} // namespace kadrin
