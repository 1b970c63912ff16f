// JPEG codec (scheme 7) on the libjpeg API: every strip or tile is one JPEG
// datastream, complete or abbreviated against the tables stream of the
// JPEGTables tag.
//
// Decoded data is handed out as a stream of units, each a whole number of
// bytes of the chunk's decoded form: one row of samples, or, for YCbCr kept
// as stored (colour mode 0), one row of h x v blocks packed as the file
// holds them (the luma samples of the block, then Cb and Cr), of which
// libjpeg's raw output yields eight per call.  A caller asking for less
// than a unit gets the rest of it on its next call, so strips, tiles and
// single rows all come out of one path; encoding takes its input the same
// way.
//
// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to the setjmp of the codec method that called into
// libjpeg.  Every frame between the two is C code or a method of this file
// whose locals are trivially destructible, and each method that calls
// libjpeg holds its setjmp itself (JPEG_GUARD), so that after the jump the
// method reports the message and fails.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "codecs.h"

namespace {

constexpr int kDefaultQuality = 75;
constexpr int kTablesQuant = JPEGTABLESMODE_QUANT;
constexpr int kTablesHuff = JPEGTABLESMODE_HUFF;

// Scans a chunk may hold.  libjpeg walks the whole coefficient buffer for
// every scan of a progressive stream, so a stream that repeats a small scan
// without end would cost time far beyond its size; real encoders write
// fewer than twenty.
constexpr int kMaxScans = 500;

// libjpeg's working memory for one chunk.  A progressive or multi-scan
// stream keeps every coefficient of its frame (2 bytes a sample), which a
// chunk of a few bytes can claim for the largest frame; past this limit
// libjpeg fails with its own message instead of taking the memory.
constexpr long kMaxLibjpegMemory = 256L << 20;

// Raw bytes a chunk may use: 8 per decoded byte and 1 MiB of markers.
// Baseline and sensible progressive coding of 8-bit samples take under 3
// bytes a sample even for noise at quality 100 (with 0xFF stuffing), and
// tables, comments and application segments rarely reach the slack; the
// read path never reads or holds more of a chunk than this, whatever its
// byte count claims.
constexpr uint64_t kRawBytesPerDecodedByte = 8;
constexpr uint64_t kRawMarkerSlack = 1u << 20;

// Longest row of output units kept in one call to libjpeg.
constexpr int kMaxRowsPerCall = 16;

char *name(const char *s) { return const_cast<char *>(s); }

KadrinHandle *H(TIFF *tif) { return KADRIN_HANDLE(tif); }

void clearFieldBit(TIFF *tif, unsigned b) { H(tif)->tif_dir.td_fieldsset[b / 32] &= ~(1u << (b % 32)); }

constexpr unsigned FIELD_JPEGTABLES = FIELD_BIT_CODEC + 0;

const TIFFFieldInfo kJpegFields[] = {
    {TIFFTAG_JPEGTABLES, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_JPEGTABLES, 0, 1, name("JPEGTables")},
    {TIFFTAG_JPEGQUALITY, 0, 0, TIFF_ANY, FIELD_BIT_IGNORE, 0, 0, name("JPEGQuality")},
    {TIFFTAG_JPEGCOLORMODE, 0, 0, TIFF_ANY, FIELD_BIT_IGNORE, 0, 0, name("JPEGColorMode")},
    {TIFFTAG_JPEGTABLESMODE, 0, 0, TIFF_ANY, FIELD_BIT_IGNORE, 0, 0, name("JPEGTablesMode")},
};
constexpr int kJpegFieldCount = int(sizeof kJpegFields / sizeof kJpegFields[0]);

struct JpegState;

// The decompressor's quantisation and Huffman tables.  Reading the
// JPEGTables stream sets some of them and nothing else that outlives it
// (each chunk's SOI resets the rest), and reading it again over its own
// result changes nothing.  So while the tables are as the last reading
// left them the stream need not be read for the next chunk: a long stream
// then costs its length once, not once a chunk.
struct DecoderTables {
    bool quantSet[NUM_QUANT_TBLS];
    UINT16 quant[NUM_QUANT_TBLS][DCTSIZE2];
    bool huffSet[2][NUM_HUFF_TBLS]; // DC, AC
    UINT8 bits[2][NUM_HUFF_TBLS][17];
    UINT8 huffval[2][NUM_HUFF_TBLS][256];
};

void takeTables(j_decompress_ptr d, DecoderTables &t) {
    memset(&t, 0, sizeof t); // the copies are compared whole
    for (int i = 0; i < NUM_QUANT_TBLS; i++)
        if ((t.quantSet[i] = d->quant_tbl_ptrs[i] != nullptr))
            memcpy(t.quant[i], d->quant_tbl_ptrs[i]->quantval, sizeof t.quant[i]);
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < NUM_HUFF_TBLS; i++) {
            const JHUFF_TBL *h = (k == 0 ? d->dc_huff_tbl_ptrs : d->ac_huff_tbl_ptrs)[i];
            if ((t.huffSet[k][i] = h != nullptr)) {
                memcpy(t.bits[k][i], h->bits, sizeof t.bits[k][i]);
                memcpy(t.huffval[k][i], h->huffval, sizeof t.huffval[k][i]);
            }
        }
}

// The error manager: libjpeg's record first, so that libjpeg's pointer to
// it is a pointer to the whole.
struct JpegErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    JpegState *state;
};

// The output unit buffer of the decoder, or the input unit buffer of the
// encoder, and the component planes of one iMCU row in raw mode.
struct JpegState {
    JpegErrorMgr err;
    jpeg_decompress_struct d;
    jpeg_compress_struct c;
    jpeg_source_mgr src;
    jpeg_destination_mgr dst;
    jpeg_destination_mgr tablesDst;
    jpeg_progress_mgr progress;
    bool dCreated, cCreated;
    TIFF *tif;

    KadrinTagChain chain; // the tag hooks in place before the codec's

    // Tags and pseudo-tags.
    unsigned char *tables;
    uint32 tablesLength;
    size_t tablesAlloc;
    bool tablesRead;            // the decompressor read tables, leaving tablesAfterRead
    DecoderTables tablesAfterRead;
    int quality;
    int colorMode;
    int tablesMode;

    // The chunk in progress.
    bool raw;             // YCbCr as stored: packed blocks through libjpeg's raw data
    int h, v;             // luma sampling of raw data
    uint32 blocksAcross;  // blocks of a packed unit (raw mode)
    tsize_t unitSize;     // bytes of one unit
    uint32 unitsLeft;     // units of the chunk not yet delivered (decode) or taken (encode)
    uint32 unitsPerCall;  // units of one libjpeg call in raw mode (8), else 1
    unsigned char *unit;  // one unit: a partial one being delivered or gathered
    tsize_t unitFill;     // bytes of unit held: still to deliver (decode) or gathered (encode)
    tsize_t unitAlloc;
    unsigned char *planes;  // raw mode: the component planes of one iMCU row
    tsize_t planesAlloc;
    uint32 planeRows[3], planeWidth[3];
    JSAMPROW planeRowPtr[3][4 * DCTSIZE];
    JSAMPARRAY planePtr[3];
    uint32 planeUnit;     // raw mode: next unit of the planes to use (unitsPerCall = empty)
    bool encoding;        // a compression is running (between pre- and post-encode)
    bool decoding;        // a decompression is running
    int warnings;         // libjpeg warnings of this chunk (the first is reported)
    const char *method;   // the codec method in progress, for messages
};

JpegState *jpegState(TIFF *tif) { return reinterpret_cast<JpegState *>(H(tif)->tif_data); }

// --- libjpeg's callbacks -------------------------------------------------

// Jumps back to the guard of the method in progress.
extern "C" void jpegErrorExit(j_common_ptr cinfo) {
    JpegErrorMgr *err = reinterpret_cast<JpegErrorMgr *>(cinfo->err);
    longjmp(err->jump, 1);
}

// Warnings: the first of a chunk is reported, the rest only counted (a
// damaged stream can make libjpeg warn once per block).  Warnings that mean
// lost image data end the chunk as errors, so that the rows decoded before
// the damage stay and the rest is not made up.
extern "C" void jpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0)
        return; // trace messages
    JpegErrorMgr *err = reinterpret_cast<JpegErrorMgr *>(cinfo->err);
    switch (err->pub.msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_JPEG_EOF:
        longjmp(err->jump, 1);
    default:
        break;
    }
    JpegState *sp = err->state;
    if (sp->warnings++ == 0) {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        TIFFWarning(H(sp->tif)->tif_name, "%s: %s", sp->method, text);
    }
    err->pub.num_warnings++;
}

extern "C" void jpegOutputMessage(j_common_ptr) {}

// The progress monitor sees every scan of a multi-scan stream while
// jpeg_start_decompress reads it into the coefficient buffer.
extern "C" void jpegProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kMaxScans)
            longjmp(reinterpret_cast<JpegErrorMgr *>(cinfo->err)->jump, 2);
    }
}

// The source is one memory block: the tables stream or the chunk's raw
// bytes.  Running out of it is a truncated stream: an error, not the fake
// end-of-image marker that would make libjpeg fill the rest with grey.
extern "C" void jpegInitSource(j_decompress_ptr) {}
extern "C" boolean jpegFillInput(j_decompress_ptr cinfo) {
    ERREXIT(cinfo, JERR_INPUT_EOF);
    return FALSE;
}
extern "C" void jpegSkipInput(j_decompress_ptr cinfo, long n) {
    jpeg_source_mgr *src = cinfo->src;
    if (n <= 0)
        return;
    if (size_t(n) > src->bytes_in_buffer)
        ERREXIT(cinfo, JERR_INPUT_EOF);
    src->next_input_byte += n;
    src->bytes_in_buffer -= size_t(n);
}
extern "C" void jpegTermSource(j_decompress_ptr) {}

void setSource(JpegState *sp, const unsigned char *data, size_t n) {
    sp->src.next_input_byte = data;
    sp->src.bytes_in_buffer = n;
}

// The destination is the handle's raw buffer, appended to the chunk in the
// file whenever it fills.
extern "C" void jpegInitDestination(j_compress_ptr cinfo) {
    JpegState *sp = reinterpret_cast<JpegErrorMgr *>(cinfo->err)->state;
    TIFF *tif = sp->tif;
    sp->dst.next_output_byte = H(tif)->tif_rawcp;
    sp->dst.free_in_buffer = size_t(H(tif)->tif_rawdatasize - H(tif)->tif_rawcc);
}
extern "C" boolean jpegEmptyOutput(j_compress_ptr cinfo) {
    JpegState *sp = reinterpret_cast<JpegErrorMgr *>(cinfo->err)->state;
    TIFF *tif = sp->tif;
    H(tif)->tif_rawcc = H(tif)->tif_rawdatasize;
    H(tif)->tif_rawcp = H(tif)->tif_rawdata + H(tif)->tif_rawdatasize;
    if (!TIFFFlushRawData(tif))
        ERREXIT1(cinfo, JERR_FILE_WRITE, 0);
    sp->dst.next_output_byte = H(tif)->tif_rawdata;
    sp->dst.free_in_buffer = size_t(H(tif)->tif_rawdatasize);
    return TRUE;
}
extern "C" void jpegTermDestination(j_compress_ptr cinfo) {
    JpegState *sp = reinterpret_cast<JpegErrorMgr *>(cinfo->err)->state;
    TIFF *tif = sp->tif;
    H(tif)->tif_rawcp = sp->dst.next_output_byte;
    H(tif)->tif_rawcc = tsize_t(H(tif)->tif_rawcp - H(tif)->tif_rawdata);
}

// The tables stream goes into the state's JPEGTables block, grown as
// libjpeg fills it.
extern "C" void jpegInitTables(j_compress_ptr cinfo) {
    JpegState *sp = reinterpret_cast<JpegErrorMgr *>(cinfo->err)->state;
    _TIFFFree(sp->tables);
    sp->tablesLength = 0;
    sp->tables = static_cast<unsigned char *>(_TIFFAlloc(1024));
    if (sp->tables == nullptr)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    sp->tablesAlloc = 1024;
    sp->tablesDst.next_output_byte = sp->tables;
    sp->tablesDst.free_in_buffer = sp->tablesAlloc;
}
extern "C" boolean jpegGrowTables(j_compress_ptr cinfo) {
    JpegState *sp = reinterpret_cast<JpegErrorMgr *>(cinfo->err)->state;
    void *p = sp->tablesAlloc < (1u << 20) ? _TIFFRealloc(sp->tables, tsize_t(2 * sp->tablesAlloc)) : nullptr;
    if (p == nullptr)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    sp->tables = static_cast<unsigned char *>(p);
    sp->tablesDst.next_output_byte = sp->tables + sp->tablesAlloc;
    sp->tablesDst.free_in_buffer = sp->tablesAlloc;
    sp->tablesAlloc *= 2;
    return TRUE;
}
extern "C" void jpegTermTables(j_compress_ptr cinfo) {
    JpegState *sp = reinterpret_cast<JpegErrorMgr *>(cinfo->err)->state;
    sp->tablesLength = uint32(sp->tablesAlloc - sp->tablesDst.free_in_buffer);
}

// --- Error guard ---------------------------------------------------------

// Reports libjpeg's message (or the scan limit) for the method in progress.
void reportJump(JpegState *sp, j_common_ptr cinfo, int why) {
    if (why == 2) {
        TIFFError(H(sp->tif)->tif_name, "%s: Too many scans in JPEG data (more than %d)", sp->method, kMaxScans);
        return;
    }
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE) {
        // What libjpeg says when its working memory would pass the limit.
        TIFFError(H(sp->tif)->tif_name, "%s: JPEG data needs more than %ld MiB of working memory", sp->method,
                  kMaxLibjpegMemory >> 20);
        return;
    }
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    TIFFError(H(sp->tif)->tif_name, "%s: %s", sp->method, text);
}

// Opens a guarded region of a codec method: a jump out of libjpeg lands
// here, reports, resets the object and makes the method return `fail`.
#define JPEG_GUARD(sp, obj, fail)                                                                          \
    do {                                                                                                   \
        (sp)->method = __func__;                                                                           \
        if (int why_ = setjmp((sp)->err.jump)) {                                                           \
            reportJump((sp), reinterpret_cast<j_common_ptr>(obj), why_);                                   \
            jpeg_abort(reinterpret_cast<j_common_ptr>(obj));                                               \
            (sp)->decoding = (sp)->encoding = false;                                                       \
            return fail;                                                                                   \
        }                                                                                                  \
    } while (0)

// --- Geometry ------------------------------------------------------------

struct ChunkGeometry {
    uint32 width, height;
};

// The frame every chunk must have: strips are the image width by the rows
// in that strip; tiles are always the full tile.
ChunkGeometry chunkGeometry(TIFF *tif) {
    const KadrinDirectory &td = H(tif)->tif_dir;
    if (TIFFIsTiled(tif))
        return {td.td_tilewidth, td.td_tilelength};
    uint32 rps = td.td_rowsperstrip < td.td_imagelength ? td.td_rowsperstrip : td.td_imagelength;
    uint32 left = H(tif)->tif_row < td.td_imagelength ? td.td_imagelength - H(tif)->tif_row : 0;
    return {td.td_imagewidth, left < rps ? left : rps};
}

bool contiguous(TIFF *tif) { return H(tif)->tif_dir.td_planarconfig == PLANARCONFIG_CONTIG; }

bool isYCbCr(TIFF *tif) { return H(tif)->tif_dir.td_photometric == PHOTOMETRIC_YCBCR; }

// Sets or clears TIFF_UPSAMPLED; the handle's cached sizes follow the flag.
void setUpsampled(TIFF *tif, bool up) {
    bool was = (H(tif)->tif_flags & TIFF_UPSAMPLED) != 0;
    if (up == was)
        return;
    if (up)
        H(tif)->tif_flags |= TIFF_UPSAMPLED;
    else
        H(tif)->tif_flags &= ~TIFF_UPSAMPLED;
    if (H(tif)->tif_dir.td_imagewidth != 0) {
        H(tif)->tif_scanlinesize = TIFFScanlineSize(tif);
        if (TIFFIsTiled(tif))
            H(tif)->tif_tilesize = TIFFTileSize(tif);
    }
}

// Colour mode 1 hands YCbCr out as RGB at full resolution: the handle's
// sizes then count three samples a pixel, so the flag follows the mode,
// the photometric and the planar configuration.
void updateUpsampled(TIFF *tif) {
    setUpsampled(tif, jpegState(tif)->colorMode == JPEGCOLORMODE_RGB && isYCbCr(tif) && contiguous(tif));
}

// The colour space of the stored samples: the directory, not the stream's
// markers, says what they are.
J_COLOR_SPACE storedColorSpace(TIFF *tif, int components) {
    return components == 1                   ? JCS_GRAYSCALE
           : components == 3 && isYCbCr(tif) ? JCS_YCbCr
           : components == 3                 ? JCS_RGB
           : components == 4                 ? JCS_CMYK
                                             : JCS_UNKNOWN;
}

// Takes the luma sampling of YCbCr data into sp->h and sp->v; false
// (reported) for factors other than 1, 2 or 4.
bool takeSampling(TIFF *tif, JpegState *sp, const char *module) {
    sp->h = H(tif)->tif_dir.td_ycbcrsubsampling[0];
    sp->v = H(tif)->tif_dir.td_ycbcrsubsampling[1];
    auto valid = [](int f) { return f == 1 || f == 2 || f == 4; };
    if (valid(sp->h) && valid(sp->v))
        return true;
    TIFFError(H(tif)->tif_name, "%s: Invalid YCbCr subsampling %d, %d", module, sp->h, sp->v);
    return false;
}

// Sizes the unit and plane buffers of a chunk of the given frame; false
// (reported) when memory is short or a size overflows.
bool setUpUnits(JpegState *sp, uint32 width, uint32 height, int components, const char *module) {
    TIFF *tif = sp->tif;
    uint64_t unit;
    if (sp->raw) {
        sp->blocksAcross = (width + uint32(sp->h) - 1) / uint32(sp->h);
        unit = uint64_t(sp->blocksAcross) * uint64_t(sp->h * sp->v + 2);
        sp->unitsLeft = (height + uint32(sp->v) - 1) / uint32(sp->v);
        sp->unitsPerCall = DCTSIZE;
    } else {
        unit = uint64_t(width) * uint64_t(components);
        sp->unitsLeft = height;
        sp->unitsPerCall = 1;
    }
    uint64_t planes = 0;
    if (sp->raw) {
        // Eight block rows: v x 8 luma rows and 8 rows of each chroma plane,
        // each as wide as its blocks of 8 samples.
        uint32 lumaWidth = ((sp->blocksAcross * uint32(sp->h) + DCTSIZE - 1) / DCTSIZE) * DCTSIZE;
        uint32 chromaWidth = ((sp->blocksAcross + DCTSIZE - 1) / DCTSIZE) * DCTSIZE;
        sp->planeRows[0] = uint32(sp->v) * DCTSIZE;
        sp->planeRows[1] = sp->planeRows[2] = DCTSIZE;
        sp->planeWidth[0] = lumaWidth;
        sp->planeWidth[1] = sp->planeWidth[2] = chromaWidth;
        planes = uint64_t(lumaWidth) * sp->planeRows[0] + 2 * uint64_t(chromaWidth) * DCTSIZE;
    }
    if (unit == 0 || unit > 0x7fffffff || planes > 0x7fffffff) {
        TIFFError(H(tif)->tif_name, "%s: JPEG chunk of %lux%lu is too large", module, (unsigned long)width,
                  (unsigned long)height);
        return false;
    }
    sp->unitSize = tsize_t(unit);
    if (sp->unitAlloc < sp->unitSize) {
        _TIFFFree(sp->unit);
        sp->unit = static_cast<unsigned char *>(_TIFFAlloc(sp->unitSize));
        sp->unitAlloc = sp->unit ? sp->unitSize : 0;
        if (sp->unit == nullptr) {
            TIFFError(H(tif)->tif_name, "%s: No space for JPEG row buffer", module);
            return false;
        }
    }
    if (sp->raw) {
        if (sp->planesAlloc < tsize_t(planes)) {
            _TIFFFree(sp->planes);
            sp->planes = static_cast<unsigned char *>(_TIFFAlloc(tsize_t(planes)));
            sp->planesAlloc = sp->planes ? tsize_t(planes) : 0;
            if (sp->planes == nullptr) {
                TIFFError(H(tif)->tif_name, "%s: No space for JPEG component planes", module);
                return false;
            }
        }
        unsigned char *p = sp->planes;
        for (int ci = 0; ci < 3; ci++) {
            for (uint32 r = 0; r < sp->planeRows[ci]; r++, p += sp->planeWidth[ci])
                sp->planeRowPtr[ci][r] = p;
            sp->planePtr[ci] = sp->planeRowPtr[ci];
        }
        sp->planeUnit = sp->unitsPerCall;
    }
    sp->unitFill = 0;
    return true;
}

// Packs block row k of the planes (one unit) into out, or unpacks it.
template <bool Pack>
void packUnit(JpegState *sp, uint32 k, unsigned char *out) {
    const uint32 h = uint32(sp->h), v = uint32(sp->v);
    unsigned char *o = out;
    JSAMPROW *luma = &sp->planeRowPtr[0][k * v];
    JSAMPROW cb = sp->planeRowPtr[1][k], cr = sp->planeRowPtr[2][k];
    for (uint32 b = 0; b < sp->blocksAcross; b++) {
        for (uint32 y = 0; y < v; y++) {
            JSAMPROW l = luma[y] + b * h;
            for (uint32 x = 0; x < h; x++)
                Pack ? void(*o++ = l[x]) : void(l[x] = *o++);
        }
        Pack ? void(*o++ = cb[b]) : void(cb[b] = *o++);
        Pack ? void(*o++ = cr[b]) : void(cr[b] = *o++);
    }
}

// --- Tags ----------------------------------------------------------------

int JPEGVSetField(TIFF *tif, ttag_t tag, va_list ap) {
    JpegState *sp = jpegState(tif);
    switch (tag) {
    case TIFFTAG_JPEGTABLES: {
        uint32 n = va_arg(ap, uint32);
        void *p = va_arg(ap, void *);
        if (n == 0 || p == nullptr) {
            TIFFError(H(tif)->tif_name, "JPEGVSetField: Empty JPEGTables");
            return 0;
        }
        sp->tablesRead = false;
        _TIFFSetByteArray(reinterpret_cast<void **>(&sp->tables), p, n);
        sp->tablesLength = sp->tables ? n : 0;
        if (sp->tables == nullptr)
            return 0;
        KADRIN_SET_FIELD_BIT(tif, FIELD_JPEGTABLES);
        H(tif)->tif_flags |= TIFF_DIRTYDIRECT;
        return 1;
    }
    case TIFFTAG_JPEGQUALITY: {
        int q = va_arg(ap, int);
        if (q < 0 || q > 100) {
            TIFFError(H(tif)->tif_name, "JPEGVSetField: Bad value %d for \"%s\"", q, "JPEGQuality");
            return 0;
        }
        sp->quality = q;
        H(tif)->tif_flags &= ~TIFF_CODERSETUP; // the tables follow the quality
        return 1;
    }
    case TIFFTAG_JPEGCOLORMODE: {
        int m = va_arg(ap, int);
        if (m != JPEGCOLORMODE_RAW && m != JPEGCOLORMODE_RGB) {
            TIFFError(H(tif)->tif_name, "JPEGVSetField: Bad value %d for \"%s\"", m, "JPEGColorMode");
            return 0;
        }
        sp->colorMode = m;
        updateUpsampled(tif);
        return 1;
    }
    case TIFFTAG_JPEGTABLESMODE: {
        int m = va_arg(ap, int);
        if (m & ~(kTablesQuant | kTablesHuff)) {
            TIFFError(H(tif)->tif_name, "JPEGVSetField: Bad value %d for \"%s\"", m, "JPEGTablesMode");
            return 0;
        }
        sp->tablesMode = m;
        H(tif)->tif_flags &= ~TIFF_CODERSETUP;
        return 1;
    }
    default: {
        int ok = KadrinParentVSetField(&sp->chain, tif, tag, ap);
        if (ok && (tag == TIFFTAG_PHOTOMETRIC || tag == TIFFTAG_PLANARCONFIG))
            updateUpsampled(tif);
        return ok;
    }
    }
}

int JPEGVGetField(TIFF *tif, ttag_t tag, va_list ap) {
    JpegState *sp = jpegState(tif);
    switch (tag) {
    case TIFFTAG_JPEGTABLES:
        *va_arg(ap, uint32 *) = sp->tablesLength;
        *va_arg(ap, void **) = sp->tables;
        return 1;
    case TIFFTAG_JPEGQUALITY:
        *va_arg(ap, int *) = sp->quality;
        return 1;
    case TIFFTAG_JPEGCOLORMODE:
        *va_arg(ap, int *) = sp->colorMode;
        return 1;
    case TIFFTAG_JPEGTABLESMODE:
        *va_arg(ap, int *) = sp->tablesMode;
        return 1;
    default:
        return KadrinParentVGetField(&sp->chain, tif, tag, ap);
    }
}

void JPEGPrintDir(TIFF *tif, FILE *fd, long flags) {
    JpegState *sp = jpegState(tif);
    KadrinParentPrintDir(&sp->chain, tif, fd, flags);
    if (KADRIN_FIELD_SET(tif, FIELD_JPEGTABLES))
        fprintf(fd, "  JPEG Tables: (%lu bytes)\n", (unsigned long)sp->tablesLength);
}

// --- Decoding ------------------------------------------------------------

bool checkBits(TIFF *tif, const char *module) {
    if (H(tif)->tif_dir.td_bitspersample != 8) {
        TIFFError(H(tif)->tif_name, "%s: Sorry, JPEG supports only 8-bit samples, not %d", module,
                  int(H(tif)->tif_dir.td_bitspersample));
        return false;
    }
    return true;
}

void initErrorMgr(JpegState *sp) {
    jpeg_std_error(&sp->err.pub);
    sp->err.pub.error_exit = jpegErrorExit;
    sp->err.pub.emit_message = jpegEmitMessage;
    sp->err.pub.output_message = jpegOutputMessage;
    sp->err.state = sp;
}

int JPEGSetupDecode(TIFF *tif) {
    JpegState *sp = jpegState(tif);
    if (!checkBits(tif, "JPEGSetupDecode"))
        return 0;
    if (!sp->dCreated) {
        JPEG_GUARD(sp, &sp->d, 0);
        jpeg_create_decompress(&sp->d);
        sp->dCreated = true;
        sp->src.init_source = jpegInitSource;
        sp->src.fill_input_buffer = jpegFillInput;
        sp->src.skip_input_data = jpegSkipInput;
        sp->src.resync_to_restart = jpeg_resync_to_restart;
        sp->src.term_source = jpegTermSource;
        sp->d.src = &sp->src;
        sp->progress.progress_monitor = jpegProgress;
        sp->d.progress = &sp->progress;
        sp->d.mem->max_memory_to_use = kMaxLibjpegMemory;
    }
    return 1;
}

// True when the decompressor holds the tables as reading `tables` left them.
bool tablesInPlace(JpegState *sp) {
    if (!sp->tablesRead)
        return false;
    DecoderTables now;
    takeTables(&sp->d, now);
    return memcmp(&now, &sp->tablesAfterRead, sizeof now) == 0;
}

// Reads the chunk's header (after the tables stream, when there is one and
// a chunk changed the tables it set) and checks the frame against the
// chunk's geometry and the directory.
int JPEGPreDecode(TIFF *tif, tsample_t) {
    JpegState *sp = jpegState(tif);
    const KadrinDirectory &td = H(tif)->tif_dir;
    j_decompress_ptr d = &sp->d;
    sp->warnings = 0;
    JPEG_GUARD(sp, d, 0);
    jpeg_abort_decompress(d);
    sp->decoding = false;
    if (sp->tables != nullptr && !tablesInPlace(sp)) {
        sp->tablesRead = false;
        setSource(sp, sp->tables, sp->tablesLength);
        if (jpeg_read_header(d, FALSE) != JPEG_HEADER_TABLES_ONLY) {
            TIFFError(H(tif)->tif_name, "%s: JPEGTables is not a tables-only JPEG stream", sp->method);
            jpeg_abort_decompress(d);
            return 0;
        }
        takeTables(d, sp->tablesAfterRead);
        sp->tablesRead = true;
    }
    setSource(sp, H(tif)->tif_rawcp, size_t(H(tif)->tif_rawcc > 0 ? H(tif)->tif_rawcc : 0));
    jpeg_read_header(d, TRUE);
    ChunkGeometry g = chunkGeometry(tif);
    if (d->image_width != g.width || d->image_height != g.height) {
        TIFFError(H(tif)->tif_name, "%s: Improper JPEG %s size: %ux%u, expected %lux%lu", sp->method,
                  TIFFIsTiled(tif) ? "tile" : "strip", d->image_width, d->image_height, (unsigned long)g.width,
                  (unsigned long)g.height);
        jpeg_abort_decompress(d);
        return 0;
    }
    int components = contiguous(tif) ? int(td.td_samplesperpixel) : 1;
    if (d->num_components != components) {
        TIFFError(H(tif)->tif_name, "%s: Improper JPEG component count: %d, expected %d", sp->method, d->num_components,
                  components);
        jpeg_abort_decompress(d);
        return 0;
    }
    if (d->data_precision != 8) {
        TIFFError(H(tif)->tif_name, "%s: Improper JPEG data precision: %d, expected 8", sp->method, d->data_precision);
        jpeg_abort_decompress(d);
        return 0;
    }
    const J_COLOR_SPACE stored = storedColorSpace(tif, components);
    sp->raw = stored == JCS_YCbCr && sp->colorMode == JPEGCOLORMODE_RAW;
    if (sp->raw) {
        if (!takeSampling(tif, sp, sp->method)) {
            jpeg_abort_decompress(d);
            return 0;
        }
        const jpeg_component_info *ci = d->comp_info;
        if (ci[0].h_samp_factor != sp->h || ci[0].v_samp_factor != sp->v || ci[1].h_samp_factor != 1 ||
            ci[1].v_samp_factor != 1 || ci[2].h_samp_factor != 1 || ci[2].v_samp_factor != 1) {
            TIFFError(H(tif)->tif_name, "%s: Improper JPEG sampling factors %d,%d, expected %d,%d", sp->method,
                      ci[0].h_samp_factor, ci[0].v_samp_factor, sp->h, sp->v);
            jpeg_abort_decompress(d);
            return 0;
        }
        d->raw_data_out = TRUE;
        d->jpeg_color_space = JCS_YCbCr;
        d->out_color_space = JCS_YCbCr;
    } else {
        d->jpeg_color_space = stored;
        d->out_color_space = stored == JCS_YCbCr ? JCS_RGB : stored;
        d->raw_data_out = FALSE;
    }
    if (!setUpUnits(sp, g.width, g.height, components, sp->method)) {
        jpeg_abort_decompress(d);
        return 0;
    }
    jpeg_start_decompress(d);
    if (sp->raw ? false : d->output_components != components) {
        TIFFError(H(tif)->tif_name, "%s: Improper JPEG output components: %d, expected %d", sp->method,
                  d->output_components, components);
        jpeg_abort_decompress(d);
        return 0;
    }
    sp->decoding = true;
    return 1;
}

// Decodes n units (n <= unitsLeft) into out, n <= kMaxRowsPerCall unless
// raw; raw mode takes one unit.
void decodeUnits(JpegState *sp, unsigned char *out, uint32 n) {
    j_decompress_ptr d = &sp->d;
    if (sp->raw) {
        if (sp->planeUnit == sp->unitsPerCall) {
            JDIMENSION lines = JDIMENSION(sp->v * DCTSIZE);
            if (jpeg_read_raw_data(d, sp->planePtr, lines) != lines)
                ERREXIT(d, JERR_INPUT_EOF);
            sp->planeUnit = 0;
        }
        packUnit<true>(sp, sp->planeUnit++, out);
        sp->unitsLeft--;
        return;
    }
    JSAMPROW rows[kMaxRowsPerCall];
    for (uint32 i = 0; i < n; i++)
        rows[i] = out + size_t(i) * size_t(sp->unitSize);
    uint32 done = 0;
    while (done < n) {
        JDIMENSION got = jpeg_read_scanlines(d, rows + done, JDIMENSION(n - done));
        if (got == 0)
            ERREXIT(d, JERR_INPUT_EOF);
        done += got;
    }
    sp->unitsLeft -= n;
}

// A request past the chunk's decoded data: a row read beyond the strip's
// frame (packed YCbCr with vertical subsampling holds fewer bytes than its
// rows of the scanline size), or after the chunk failed.
int reportShort(TIFF *tif, tsize_t cc) {
    TIFFError(H(tif)->tif_name, "JPEGDecode: Not enough data at scanline %lu (short %ld bytes)",
              (unsigned long)H(tif)->tif_row, long(cc));
    return 0;
}

// Delivers cc bytes of the chunk's units into op.
int decodeBytes(TIFF *tif, JpegState *sp, unsigned char *op, tsize_t cc) {
    while (cc > 0) {
        if (sp->unitFill > 0) {
            tsize_t n = cc < sp->unitFill ? cc : sp->unitFill;
            memcpy(op, sp->unit + (sp->unitSize - sp->unitFill), size_t(n));
            sp->unitFill -= n;
            op += n;
            cc -= n;
            continue;
        }
        if (sp->unitsLeft == 0)
            return reportShort(tif, cc);
        if (cc >= sp->unitSize) {
            uint32 n = sp->raw ? 1 : uint32(cc / sp->unitSize);
            n = n < sp->unitsLeft ? n : sp->unitsLeft;
            n = n < uint32(kMaxRowsPerCall) ? n : uint32(kMaxRowsPerCall);
            decodeUnits(sp, op, n);
            op += tsize_t(n) * sp->unitSize;
            cc -= tsize_t(n) * sp->unitSize;
        } else {
            decodeUnits(sp, sp->unit, 1);
            sp->unitFill = sp->unitSize;
        }
    }
    if (sp->unitsLeft == 0 && sp->unitFill == 0) {
        // The whole frame is out: what follows it is not read.
        jpeg_abort_decompress(&sp->d);
        sp->decoding = false;
    }
    return 1;
}

int JPEGDecode(TIFF *tif, tidata_t buf, tsize_t cc, tsample_t) {
    JpegState *sp = jpegState(tif);
    if (!sp->decoding)
        return reportShort(tif, cc);
    JPEG_GUARD(sp, &sp->d, 0);
    return decodeBytes(tif, sp, buf, cc);
}

// --- Encoding ------------------------------------------------------------

// Chooses the colour spaces and sampling of the compressor for the
// directory: grey or one plane, YCbCr (raw packed data, or RGB converted
// by libjpeg in colour mode 1), RGB untransformed, CMYK, or any other
// sample count without a transform.
bool configureCompressor(TIFF *tif, const char *module) {
    JpegState *sp = jpegState(tif);
    const KadrinDirectory &td = H(tif)->tif_dir;
    j_compress_ptr c = &sp->c;
    int components = contiguous(tif) ? int(td.td_samplesperpixel) : 1;
    if (components > MAX_COMPONENTS) {
        TIFFError(H(tif)->tif_name, "%s: Sorry, JPEG cannot code %d samples a pixel", module, components);
        return false;
    }
    const J_COLOR_SPACE stored = storedColorSpace(tif, components);
    sp->raw = stored == JCS_YCbCr && sp->colorMode == JPEGCOLORMODE_RAW;
    c->input_components = components;
    c->in_color_space = stored == JCS_YCbCr && !sp->raw ? JCS_RGB : stored;
    jpeg_set_defaults(c);
    jpeg_set_colorspace(c, stored);
    c->write_JFIF_header = FALSE;
    c->raw_data_in = sp->raw ? TRUE : FALSE;
    if (stored == JCS_YCbCr) {
        if (!takeSampling(tif, sp, module))
            return false;
        c->comp_info[0].h_samp_factor = sp->h;
        c->comp_info[0].v_samp_factor = sp->v;
        for (int ci = 1; ci < 3; ci++)
            c->comp_info[ci].h_samp_factor = c->comp_info[ci].v_samp_factor = 1;
    }
    jpeg_set_quality(c, sp->quality, TRUE);
    return true;
}

// Marks which tables each chunk leaves to the tables stream.
void markTablesSent(JpegState *sp, bool quant, bool huff) {
    j_compress_ptr c = &sp->c;
    for (int i = 0; i < NUM_QUANT_TBLS; i++)
        if (c->quant_tbl_ptrs[i] != nullptr)
            c->quant_tbl_ptrs[i]->sent_table = quant ? TRUE : FALSE;
    for (int i = 0; i < NUM_HUFF_TBLS; i++) {
        if (c->dc_huff_tbl_ptrs[i] != nullptr)
            c->dc_huff_tbl_ptrs[i]->sent_table = huff ? TRUE : FALSE;
        if (c->ac_huff_tbl_ptrs[i] != nullptr)
            c->ac_huff_tbl_ptrs[i]->sent_table = huff ? TRUE : FALSE;
    }
}

// Writes the tables the tables mode puts into JPEGTables as a tables-only
// stream into the tag; with mode 0 the tag goes and every chunk is whole.
bool makeTables(TIFF *tif) {
    JpegState *sp = jpegState(tif);
    _TIFFFree(sp->tables);
    sp->tables = nullptr;
    sp->tablesLength = 0;
    sp->tablesRead = false;
    clearFieldBit(tif, FIELD_JPEGTABLES);
    if (sp->tablesMode == 0)
        return true;
    // The tables not wanted in the tag count as sent, so that only the
    // others are written.
    markTablesSent(sp, !(sp->tablesMode & kTablesQuant), !(sp->tablesMode & kTablesHuff));
    sp->c.dest = &sp->tablesDst;
    jpeg_write_tables(&sp->c);
    sp->c.dest = &sp->dst;
    KADRIN_SET_FIELD_BIT(tif, FIELD_JPEGTABLES);
    H(tif)->tif_flags |= TIFF_DIRTYDIRECT;
    return true;
}

int JPEGSetupEncode(TIFF *tif) {
    JpegState *sp = jpegState(tif);
    if (!checkBits(tif, "JPEGSetupEncode"))
        return 0;
    JPEG_GUARD(sp, &sp->c, 0);
    if (!sp->cCreated) {
        jpeg_create_compress(&sp->c);
        sp->cCreated = true;
        sp->dst.init_destination = jpegInitDestination;
        sp->dst.empty_output_buffer = jpegEmptyOutput;
        sp->dst.term_destination = jpegTermDestination;
        sp->tablesDst.init_destination = jpegInitTables;
        sp->tablesDst.empty_output_buffer = jpegGrowTables;
        sp->tablesDst.term_destination = jpegTermTables;
    }
    jpeg_abort_compress(&sp->c);
    sp->encoding = false;
    sp->c.dest = &sp->dst;
    if (!configureCompressor(tif, sp->method) || !makeTables(tif))
        return 0;
    return 1;
}

int JPEGPreEncode(TIFF *tif, tsample_t) {
    JpegState *sp = jpegState(tif);
    j_compress_ptr c = &sp->c;
    JPEG_GUARD(sp, c, 0);
    if (sp->encoding)
        jpeg_abort_compress(c);
    sp->encoding = false;
    ChunkGeometry g = chunkGeometry(tif);
    if (g.width == 0 || g.height == 0 || g.width > JPEG_MAX_DIMENSION || g.height > JPEG_MAX_DIMENSION) {
        TIFFError(H(tif)->tif_name, "%s: Sorry, JPEG cannot code a %s of %lux%lu", sp->method,
                  TIFFIsTiled(tif) ? "tile" : "strip", (unsigned long)g.width, (unsigned long)g.height);
        return 0;
    }
    if (!setUpUnits(sp, g.width, g.height, c->input_components, sp->method))
        return 0;
    if (sp->raw)
        sp->planeUnit = 0;
    c->image_width = g.width;
    c->image_height = g.height;
    bool inTag = sp->tables != nullptr;
    markTablesSent(sp, inTag && (sp->tablesMode & kTablesQuant), inTag && (sp->tablesMode & kTablesHuff));
    jpeg_start_compress(c, FALSE);
    sp->encoding = true;
    return 1;
}

// Hands the planes of one iMCU row to libjpeg.  Columns past the blocks'
// samples (up to the plane's whole 8-sample blocks) repeat the last one,
// as libjpeg's own edge expansion does: they enter the edge blocks' DCT.
void writePlanes(JpegState *sp) {
    for (int ci = 0; ci < 3; ci++) {
        const uint32 valid = ci == 0 ? sp->blocksAcross * uint32(sp->h) : sp->blocksAcross;
        for (uint32 r = 0; r < sp->planeRows[ci]; r++) {
            JSAMPROW row = sp->planeRowPtr[ci][r];
            memset(row + valid, row[valid - 1], sp->planeWidth[ci] - valid);
        }
    }
    JDIMENSION lines = JDIMENSION(sp->v * DCTSIZE);
    if (jpeg_write_raw_data(&sp->c, sp->planePtr, lines) != lines)
        ERREXIT(&sp->c, JERR_FILE_WRITE);
    sp->planeUnit = 0;
}

// Encodes n whole units from in (n <= kMaxRowsPerCall unless raw; raw takes one).
void encodeUnits(JpegState *sp, unsigned char *in, uint32 n) {
    if (sp->raw) {
        packUnit<false>(sp, sp->planeUnit++, in);
        sp->unitsLeft--;
        if (sp->planeUnit == sp->unitsPerCall)
            writePlanes(sp);
        return;
    }
    JSAMPROW rows[kMaxRowsPerCall];
    for (uint32 i = 0; i < n; i++)
        rows[i] = in + size_t(i) * size_t(sp->unitSize);
    uint32 done = 0;
    while (done < n)
        done += jpeg_write_scanlines(&sp->c, rows + done, JDIMENSION(n - done));
    sp->unitsLeft -= n;
}

// Takes cc bytes of the chunk's units from ip.
int encodeBytes(TIFF *tif, JpegState *sp, unsigned char *ip, tsize_t cc) {
    while (cc > 0 && sp->unitsLeft > 0) {
        if (sp->unitFill > 0 || cc < sp->unitSize) {
            tsize_t n = sp->unitSize - sp->unitFill;
            n = cc < n ? cc : n;
            memcpy(sp->unit + sp->unitFill, ip, size_t(n));
            sp->unitFill += n;
            ip += n;
            cc -= n;
            if (sp->unitFill == sp->unitSize) {
                encodeUnits(sp, sp->unit, 1);
                sp->unitFill = 0;
            }
            continue;
        }
        uint32 n = sp->raw ? 1 : uint32(cc / sp->unitSize);
        n = n < sp->unitsLeft ? n : sp->unitsLeft;
        n = n < uint32(kMaxRowsPerCall) ? n : uint32(kMaxRowsPerCall);
        encodeUnits(sp, ip, n);
        ip += tsize_t(n) * sp->unitSize;
        cc -= tsize_t(n) * sp->unitSize;
    }
    if (cc > 0)
        TIFFWarning(H(tif)->tif_name, "JPEGEncode: %ld bytes past the end of the JPEG %s ignored", long(cc),
                    TIFFIsTiled(tif) ? "tile" : "strip");
    return 1;
}

int JPEGEncode(TIFF *tif, tidata_t buf, tsize_t cc, tsample_t) {
    JpegState *sp = jpegState(tif);
    if (!sp->encoding) {
        TIFFError(H(tif)->tif_name, "JPEGEncode: JPEG encoding was not set up at scanline %lu",
                  (unsigned long)H(tif)->tif_row);
        return 0;
    }
    JPEG_GUARD(sp, &sp->c, 0);
    return encodeBytes(tif, sp, buf, cc);
}

// Completes the frame (rows never given are taken from the unit buffer:
// the partial unit last gathered, completed with zeros) and ends the
// stream.
int JPEGPostEncode(TIFF *tif) {
    JpegState *sp = jpegState(tif);
    if (!sp->encoding)
        return 1;
    JPEG_GUARD(sp, &sp->c, 0);
    if (sp->unitsLeft > 0) {
        memset(sp->unit + sp->unitFill, 0, size_t(sp->unitSize - sp->unitFill));
        while (sp->unitsLeft > 0)
            encodeUnits(sp, sp->unit, 1);
        sp->unitFill = 0;
    }
    if (sp->raw && sp->planeUnit > 0) {
        // The last iMCU row: its block rows past the frame repeat the last.
        const uint32 v = uint32(sp->v), last = sp->planeUnit - 1;
        for (uint32 k = sp->planeUnit; k < sp->unitsPerCall; k++) {
            for (uint32 y = 0; y < v; y++)
                memcpy(sp->planeRowPtr[0][k * v + y], sp->planeRowPtr[0][last * v + v - 1], sp->planeWidth[0]);
            for (int ci = 1; ci < 3; ci++)
                memcpy(sp->planeRowPtr[ci][k], sp->planeRowPtr[ci][last], sp->planeWidth[ci]);
        }
        writePlanes(sp);
    }
    jpeg_finish_compress(&sp->c);
    sp->encoding = false;
    return 1;
}

// --- Life cycle ----------------------------------------------------------

uint64_t JPEGRawBound(TIFF *, uint64_t decoded) { return decoded * kRawBytesPerDecodedByte + kRawMarkerSlack; }

void JPEGCleanup(TIFF *tif) {
    JpegState *sp = jpegState(tif);
    if (sp->dCreated)
        jpeg_destroy_decompress(&sp->d);
    if (sp->cCreated)
        jpeg_destroy_compress(&sp->c);
    KadrinUnchainTags(tif, &sp->chain);
    setUpsampled(tif, false);
    _TIFFFree(sp->tables);
    _TIFFFree(sp->unit);
    _TIFFFree(sp->planes);
    _TIFFFree(sp);
    H(tif)->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

} // namespace

int kadrin::initJpeg(TIFF *tif, int) {
    JpegState *sp = static_cast<JpegState *>(_TIFFAlloc(tsize_t(sizeof(JpegState))));
    if (sp == nullptr) {
        TIFFError("TIFFInitJPEG", "No space for JPEG state block");
        return 0;
    }
    memset(static_cast<void *>(sp), 0, sizeof *sp);
    KadrinTagMethods hooks = {JPEGVSetField, JPEGVGetField, JPEGPrintDir};
    if (!KadrinChainTags(tif, &sp->chain, kJpegFields, kJpegFieldCount, hooks)) {
        _TIFFFree(sp);
        return 0;
    }
    sp->tif = tif;
    sp->quality = kDefaultQuality;
    sp->colorMode = JPEGCOLORMODE_RAW;
    sp->tablesMode = kTablesQuant | kTablesHuff;
    initErrorMgr(sp);
    sp->d.err = &sp->err.pub;
    sp->c.err = &sp->err.pub;
    H(tif)->tif_data = reinterpret_cast<tidata_t>(sp);

    H(tif)->tif_setupdecode = JPEGSetupDecode;
    H(tif)->tif_predecode = JPEGPreDecode;
    H(tif)->tif_decoderow = JPEGDecode;
    H(tif)->tif_decodestrip = JPEGDecode;
    H(tif)->tif_decodetile = JPEGDecode;
    H(tif)->tif_setupencode = JPEGSetupEncode;
    H(tif)->tif_preencode = JPEGPreEncode;
    H(tif)->tif_postencode = JPEGPostEncode;
    H(tif)->tif_encoderow = JPEGEncode;
    H(tif)->tif_encodestrip = JPEGEncode;
    H(tif)->tif_encodetile = JPEGEncode;
    H(tif)->tif_cleanup = JPEGCleanup;
    H(tif)->tif_rawbound = JPEGRawBound;
    // The codec reads the fill order as bytes of the stream.
    H(tif)->tif_flags |= TIFF_NOBITREV;
    return 1;
}

