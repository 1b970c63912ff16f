// The OrvLog (run-length coded LogL and LogLuv) and OrvLog24 (packed
// 24-bit LogLuv) codecs: init, pseudo-tags, setup, strip and tile methods.
//
// The caller sees pixels in the user data format chosen with the
// OrvLogDataFmt pseudo-tag (or guessed from the directory); rows are
// converted through a translation buffer of encoded values that holds one
// row of a strip or tile.
#include "codecs/luv.h"

#include <cstdarg>

#include "codecs/buffer_rows.h"
#include "core/diag.h"

namespace kadrin {

namespace {

// Connects a TIFF handle to the LogL and LogLuv row coders. TIFFInitOrvLog hangs a state block on
// the handle and installs the methods and tag hooks. A setup method then settles the caller's data
// format, allocates the translation buffer and picks the row coder and conversion for the
// photometric interpretation. The strip and tile methods only cut the caller's data into rows and
// pass them to that row coder. A data format has to be set before setup, because the conversion is
// chosen there; setting it also rewrites the directory's sample fields, which closing turns back
// into the file's form.
const TIFFFieldInfo kLogLuvFields[] = {
    {TIFFTAG_ORVLOGDATAFMT, 0, 0, TIFF_SHORT, FIELD_BIT_IGNORE, 1, 0, const_cast<char *>("OrvLogDataFmt")},
    {TIFFTAG_ORVLOGENCODE, 0, 0, TIFF_SHORT, FIELD_BIT_IGNORE, 1, 0, const_cast<char *>("OrvLogEncode")},
};
constexpr int kLogLuvFieldCount = int(sizeof(kLogLuvFields) / sizeof(kLogLuvFields[0]));

// Placeholder that gives the state a callable conversion until a setup method chooses the real
// one.
void noConversion(LogLuvCodecState *, uint8_t *, int32) {}

// Untyped samples count as integers here. The 8-bit guesses test the format themselves, because
// they leave signed bytes out.
bool isIntegerFormat(int f) { return f == SAMPLEFORMAT_UINT || f == SAMPLEFORMAT_INT || f == SAMPLEFORMAT_VOID; }

// Guesses the caller's format for LogL from the directory. One sample a pixel is required, and a
// combination not listed gives LOGDATAFMT_UNKNOWN, which makes LogL16InitState fail with a report.
int LogL16DefaultDataFmt(const TIFFDirectory &td) {
    if (td.td_samplesperpixel != 1)
        return LOGDATAFMT_UNKNOWN;
    if (td.td_bitspersample == 32 && td.td_sampleformat == SAMPLEFORMAT_IEEEFP)
        return LOGDATAFMT_FLOAT;
    if (td.td_bitspersample == 16 && isIntegerFormat(td.td_sampleformat))
        return LOGDATAFMT_16BIT;
    if (td.td_bitspersample == 8 && (td.td_sampleformat == SAMPLEFORMAT_UINT || td.td_sampleformat == SAMPLEFORMAT_VOID))
        return LOGDATAFMT_8BIT;
    return LOGDATAFMT_UNKNOWN;
}

// Guesses in two steps: bit depth and sample format suggest a format, then the sample count
// confirms or rejects it. For example, 32-bit unsigned data suggests raw words, which stands with
// one sample a pixel and becomes unknown with three; 16-bit integers are accepted only with three.
int LogLuvDefaultDataFmt(const TIFFDirectory &td) {
    int guess = LOGDATAFMT_UNKNOWN;
    if (td.td_bitspersample == 32)
        guess = td.td_sampleformat == SAMPLEFORMAT_IEEEFP  ? LOGDATAFMT_FLOAT
                : isIntegerFormat(td.td_sampleformat) ? LOGDATAFMT_RAW
                                                      : LOGDATAFMT_UNKNOWN;
    else if (td.td_bitspersample == 16 && isIntegerFormat(td.td_sampleformat))
        guess = LOGDATAFMT_16BIT;
    else if (td.td_bitspersample == 8 &&
             (td.td_sampleformat == SAMPLEFORMAT_UINT || td.td_sampleformat == SAMPLEFORMAT_VOID))
        guess = LOGDATAFMT_8BIT;
    // Raw words are one sample a pixel, every other format three.
    if (td.td_samplesperpixel == 1)
        return guess == LOGDATAFMT_RAW ? guess : LOGDATAFMT_UNKNOWN;
    if (td.td_samplesperpixel == 3)
        return guess == LOGDATAFMT_RAW ? LOGDATAFMT_UNKNOWN : guess;
    return LOGDATAFMT_UNKNOWN;
}

// The translation buffer holds one row of a strip or of a tile: every row
// coder works on one row, and so the buffer never outgrows the caller's own
// row, whatever rows-per-strip or tile length the file claims.
bool allocTranslationBuffer(TIFF *tif, LogLuvCodecState *sp, size_t valueSize, const char *module) {
    const TIFFDirectory &td = tif->tif_dir;
    uint32 width = isTiled(tif) ? td.td_tilewidth : td.td_imagewidth;
    // The product is formed in 64 bits so that a large width cannot wrap before the limit test. At
    // 4 bytes a value, the widest row that passes is 536870911 pixels.
    uint64_t bytes = uint64_t(width) * valueSize;
    // A buffer from an earlier setup is released first, since the width or value size may have
    // changed. Pointer and length are cleared at once, so a failure below leaves no stale buffer
    // behind.
    _TIFFFree(sp->tbuf);
    sp->tbuf = nullptr;
    sp->tbuflen = 0;
    if (width > 0 && bytes <= 0x7fffffffu)
        sp->tbuf = _TIFFAlloc(tsize_t(bytes));
    // A zero width and a row over the limit also end here, because neither attempts an allocation.
    if (sp->tbuf == nullptr) {
        TIFFReportError(module, "%s: No space for OrvLog translation buffer", tif->tif_name);
        return false;
    }
    // The length counts pixels, not bytes: a LogLuv row of 1000 pixels takes 4000 bytes and gives
    // a tbuflen of 1000.
    sp->tbuflen = int32(width);
    return true;
}

// Settles the format and the bytes per caller pixel for LogL, then allocates 16-bit encoded
// values. A guess is stored in the state, so a later setup keeps it instead of guessing again. Raw
// words have no case here and are refused.
int LogL16InitState(TIFF *tif) {
    LogLuvCodecState *sp = logLuvState(tif);
    if (sp->datafmt == LOGDATAFMT_UNKNOWN)
        sp->datafmt = LogL16DefaultDataFmt(tif->tif_dir);
    switch (sp->datafmt) {
    case LOGDATAFMT_FLOAT:
        sp->pixelsize = 4;
        break;
    case LOGDATAFMT_16BIT:
        sp->pixelsize = 2;
        break;
    case LOGDATAFMT_8BIT:
        sp->pixelsize = 1;
        break;
    default:
        TIFFReportError(tif->tif_name, "No support for converting user data format to LogL");
        return 0;
    }
    return allocTranslationBuffer(tif, sp, sizeof(uint16_t), "LogL16InitState");
}

// LogLuv counterpart of LogL16InitState, with 32-bit encoded values. The pixel sizes cover all
// samples of a pixel: three floats are 12 bytes, three 16-bit values 6, one raw word 4 and three
// bytes 3. This is why separate sample planes are refused first.
int LogLuvInitState(TIFF *tif) {
    LogLuvCodecState *sp = logLuvState(tif);
    if (tif->tif_dir.td_planarconfig != PLANARCONFIG_CONTIG) {
        TIFFReportError("LogLuvInitState", "OrvLog compression cannot handle non-contiguous data");
        return 0;
    }
    if (sp->datafmt == LOGDATAFMT_UNKNOWN)
        sp->datafmt = LogLuvDefaultDataFmt(tif->tif_dir);
    switch (sp->datafmt) {
    case LOGDATAFMT_FLOAT:
        sp->pixelsize = 12;
        break;
    case LOGDATAFMT_16BIT:
        sp->pixelsize = 6;
        break;
    case LOGDATAFMT_RAW:
        sp->pixelsize = 4;
        break;
    case LOGDATAFMT_8BIT:
        sp->pixelsize = 3;
        break;
    default:
        TIFFReportError(tif->tif_name, "No support for converting user data format to LogLuv");
        return 0;
    }
    return allocTranslationBuffer(tif, sp, sizeof(uint32_t), "LogLuvInitState");
}

void badPhotometric(TIFF *tif) {
    TIFFReportError(tif->tif_name,
                    "Inappropriate photometric interpretation %d for OrvLog compression; %s",
                    int(tif->tif_dir.td_photometric), "must be either LogLUV or LogL");
}

// The init call comes before the choice of conversion because it may replace an unknown format
// with a guess. It also rejects unsupported formats, so the fallback conversions below stand for
// exactly one format each: 16-bit for LogL, raw words for LogLuv.
int LogLuvDecodeSetup(TIFF *tif) {
    LogLuvCodecState *sp = logLuvState(tif);
    // The conversions leave the caller's data in the machine's byte order.
    tif->tif_postdecode = _TIFFNoPostDecode;
    switch (tif->tif_dir.td_photometric) {
    case PHOTOMETRIC_LOGL:
        if (!LogL16InitState(tif))
            return 0;
        tif->tif_decoderow = LogL16Decode;
        sp->convert = sp->datafmt == LOGDATAFMT_FLOAT  ? L16ToY
                      : sp->datafmt == LOGDATAFMT_8BIT ? L16ToGray
                                                       : L16ToL16;
        return 1;
    case PHOTOMETRIC_LOGLUV: {
        if (!LogLuvInitState(tif))
            return 0;
        // The compression scheme decides between the 24-bit and 32-bit encodings, and row coder
        // and conversion must agree on it. Raw words are the exception: LuvToRaw serves both.
        const bool packed = tif->tif_dir.td_compression == COMPRESSION_ORVLOG24;
        tif->tif_decoderow = packed ? LogLuvDecode24 : LogLuvDecode32;
        switch (sp->datafmt) {
        case LOGDATAFMT_FLOAT:
            sp->convert = packed ? Luv24ToXYZ : Luv32ToXYZ;
            break;
        case LOGDATAFMT_16BIT:
            sp->convert = packed ? Luv24ToLuv48 : Luv32ToLuv48;
            break;
        case LOGDATAFMT_8BIT:
            sp->convert = packed ? Luv24ToRGB : Luv32ToRGB;
            break;
        default:
            sp->convert = LuvToRaw;
            break;
        }
        return 1;
    }
    default:
        badPhotometric(tif);
        return 0;
    }
}

// Accepts fewer formats than decoding: 8-bit data passes the init call, which serves both
// directions, but has no conversion to encoded values. It therefore falls through to the report at
// the end, with the row coder and buffer already in place.
int LogLuvEncodeSetup(TIFF *tif) {
    LogLuvCodecState *sp = logLuvState(tif);
    const char *supported;
    switch (tif->tif_dir.td_photometric) {
    case PHOTOMETRIC_LOGL:
        if (!LogL16InitState(tif))
            return 0;
        tif->tif_encoderow = LogL16Encode;
        if (sp->datafmt == LOGDATAFMT_FLOAT) {
            sp->convert = L16FromY;
            return 1;
        }
        if (sp->datafmt == LOGDATAFMT_16BIT) {
            sp->convert = L16FromL16;
            return 1;
        }
        supported = "Y, L";
        break;
    case PHOTOMETRIC_LOGLUV: {
        if (!LogLuvInitState(tif))
            return 0;
        const bool packed = tif->tif_dir.td_compression == COMPRESSION_ORVLOG24;
        tif->tif_encoderow = packed ? LogLuvEncode24 : LogLuvEncode32;
        if (sp->datafmt == LOGDATAFMT_FLOAT) {
            sp->convert = packed ? Luv24FromXYZ : Luv32FromXYZ;
            return 1;
        }
        if (sp->datafmt == LOGDATAFMT_16BIT) {
            sp->convert = packed ? Luv24FromLuv48 : Luv32FromLuv48;
            return 1;
        }
        if (sp->datafmt == LOGDATAFMT_RAW) {
            sp->convert = LuvFromRaw;
            return 1;
        }
        supported = "XYZ, Luv";
        break;
    }
    default:
        badPhotometric(tif);
        return 0;
    }
    TIFFReportError(tif->tif_name, "OrvLog compression supported only for %s, or raw data",
                    supported);
    return 0;
}

// Cuts a strip or tile into rows of rowsize bytes for the row coder.  The
// library's callers give whole rows of sample 0; anything else is refused
// before a row is touched.
bool checkRows(TIFF *tif, tsize_t cc, tsize_t rowsize, tsample_t s, const char *who) {
    if (s != 0) {
        TIFFReportError(tif->tif_name,
                        "%s: Sample %u requested; OrvLog data holds all samples of a pixel together", who, unsigned(s));
        return false;
    }
    // The row size is tested first because a zero would make the remainder a division by zero.
    // With 1200-byte rows, 3600 bytes pass as three rows and 3000 are refused. A count of zero
    // passes, and the callers then succeed without coding anything.
    if (rowsize <= 0 || cc < 0 || cc % rowsize != 0) {
        TIFFReportError(tif->tif_name, "%s: %ld bytes are not a whole number of %ld-byte rows",
                        who, long(cc), long(rowsize));
        return false;
    }
    return true;
}

// Stops at the first row that fails; the rows before it are already in the caller's buffer.
int decodeRows(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t s, tsize_t rowsize, const char *who) {
    if (!checkRows(tif, cc, rowsize, s, who))
        return 0;
    for (; cc > 0; bp += rowsize, cc -= rowsize)
        if (!(*tif->tif_decoderow)(tif, bp, rowsize, s))
            return 0;
    return 1;
}

int encodeRows(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t s, tsize_t rowsize, const char *who) {
    if (!checkRows(tif, cc, rowsize, s, who))
        return 0;
    // Only a result of 1 counts as success, so a negative result stops the loop too, whereas
    // decodeRows accepts any nonzero result.
    for (; cc > 0; bp += rowsize, cc -= rowsize)
        if ((*tif->tif_encoderow)(tif, bp, rowsize, s) != 1)
            return 0;
    return 1;
}

// The row size is asked for on each call, so it follows the sample fields the directory has at
// that moment. Tiles differ only in using the tile's row size, which depends on the tile width.
int LogLuvDecodeStripRows(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t s) {
    return decodeRows(tif, bp, cc, s, TIFFScanlineSize(tif), "LogLuvDecodeStrip");
}
int LogLuvDecodeTileRows(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t s) {
    return decodeRows(tif, bp, cc, s, TIFFTileRowSize(tif), "LogLuvDecodeTile");
}
int LogLuvEncodeStripRows(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t s) {
    return encodeRows(tif, bp, cc, s, TIFFScanlineSize(tif), "LogLuvEncodeStrip");
}
int LogLuvEncodeTileRows(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t s) {
    return encodeRows(tif, bp, cc, s, TIFFTileRowSize(tif), "LogLuvEncodeTile");
}

// The file always holds 16-bit signed samples, whatever the caller wrote.
void LogLuvOnClose(TIFF *tif) {
    TIFFDirectory &td = tif->tif_dir;
    // The raw format sets one sample a pixel while the caller works with it; here LogLuv goes back
    // to three.
    td.td_samplesperpixel = td.td_photometric == PHOTOMETRIC_LOGL ? 1 : 3;
    td.td_bitspersample = 16;
    td.td_sampleformat = SAMPLEFORMAT_INT;
}

void LogLuvFree(TIFF *tif) {
    LogLuvCodecState *sp = logLuvState(tif);
    if (sp != nullptr) {
        // The chain record lives inside the state block, so the tag hooks must be restored before
        // the block is freed.
        unchainCodecTags(tif, sp->chain);
        _TIFFFree(sp->tbuf);
        _TIFFFree(sp);
        tif->tif_data = nullptr;
    }
    _TIFFSetDefaultCompressionState(tif);
}

// Setting the data format also changes the directory to describe the caller's samples, so that
// size queries and row cutting match the buffers the caller passes. Tags not handled here go on to
// the hook that was in place before this codec.
int LogLuvSetTag(TIFF *tif, ttag_t tag, va_list ap) {
    LogLuvCodecState *sp = logLuvState(tif);
    switch (tag) {
    case TIFFTAG_ORVLOGDATAFMT: {
        sp->datafmt = va_arg(ap, int);
        int bps, fmt;
        switch (sp->datafmt) {
        case LOGDATAFMT_FLOAT:
            bps = 32;
            fmt = SAMPLEFORMAT_IEEEFP;
            break;
        case LOGDATAFMT_16BIT:
            bps = 16;
            fmt = SAMPLEFORMAT_INT;
            break;
        case LOGDATAFMT_RAW:
            bps = 32;
            fmt = SAMPLEFORMAT_UINT;
            // A raw pixel is one 32-bit word holding all its components, so the sample count has
            // to change along with the depth.
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            break;
        case LOGDATAFMT_8BIT:
            bps = 8;
            fmt = SAMPLEFORMAT_UINT;
            break;
        default:
            TIFFReportError(tif->tif_name, "Unknown data format %d for LogLuv compression",
                            int(sp->datafmt));
            return 0;
        }
        // These fields must be set before the sizes below are computed from them. For 1000
        // contiguous three-sample pixels, floats give a 12000-byte scanline and bytes a 3000-byte
        // one.
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, fmt);
        // The sizes the data layer uses follow the caller's format.
        tif->tif_tilesize = isTiled(tif) ? TIFFTileSize(tif) : tsize_t(-1);
        tif->tif_scanlinesize = TIFFScanlineSize(tif);
        return 1;
    }
    case TIFFTAG_ORVLOGENCODE:
        sp->encodemeth = va_arg(ap, int);
        if (sp->encodemeth != LOGENCODE_NODITHER && sp->encodemeth != LOGENCODE_RANDITHER) {
            TIFFReportError(tif->tif_name, "Unknown encoding %d for LogLuv compression",
                            int(sp->encodemeth));
            return 0;
        }
        return 1;
    default:
        return parentVSetField(sp->chain, tif, tag, ap);
    }
}

// Both pseudo-tags are answered here: the directory's generic get knows
// neither and would report the encoding, a tag this codec accepts, as not
// supported.
int LogLuvGetTag(TIFF *tif, ttag_t tag, va_list ap) {
    LogLuvCodecState *sp = logLuvState(tif);
    // Reports the state as it stands: a guessed format shows up only after a setup has stored it.
    switch (tag) {
    case TIFFTAG_ORVLOGDATAFMT:
        *va_arg(ap, int *) = sp->datafmt;
        return 1;
    case TIFFTAG_ORVLOGENCODE:
        *va_arg(ap, int *) = sp->encodemeth;
        return 1;
    default:
        return parentVGetField(sp->chain, tif, tag, ap);
    }
}

// OrvLog24 LogLuv data is three bytes a pixel.  The run-length planes
// (LogL in both schemes, LogLuv in OrvLog), one a byte of the encoded
// value, take at most two bytes a value when every code yields something
// (a literal of one value is the dearest); literals of 0 yield nothing,
// and are allowed as buffer_rows.h says.
uint64_t LogLuvRawBound(TIFF *tif, uint64_t decoded) {
    const TIFFDirectory &td = tif->tif_dir;
    const LogLuvCodecState *sp = logLuvState(tif);
    const bool logL = td.td_photometric == PHOTOMETRIC_LOGL;
    int fmt = sp->datafmt;
    if (fmt == LOGDATAFMT_UNKNOWN)
        fmt = logL ? LogL16DefaultDataFmt(td) : LogLuvDefaultDataFmt(td);
    // The smallest pixel of any format bounds what an unknown one consumes
    // (raw words are no LogL format: its setup refuses them).
    static constexpr uint64_t kLogLPixelSize[] = {4, 2, 1, 1};
    static constexpr uint64_t kLogLuvPixelSize[] = {12, 6, 4, 3};
    const bool known = fmt >= 0 && fmt <= LOGDATAFMT_8BIT;
    const uint64_t pixelsize = logL ? (known ? kLogLPixelSize[fmt] : 1) : (known ? kLogLuvPixelSize[fmt] : 3);
    if (!logL && td.td_compression == COMPRESSION_ORVLOG24)
        return decoded / pixelsize * 3;
    const uint64_t pixels = (decoded + pixelsize - 1) / pixelsize;
    const uint64_t planes = logL ? 2 : 4;
    return allowIdleCodes(pixels, planes * 2);
}

} // namespace

} // namespace kadrin

using namespace kadrin;

// Returns 1 with the codec installed, or 0 after undoing its own changes. The translation buffer
// is left to setup, since it depends on the format and the row width.
extern "C" int TIFFInitOrvLog(TIFF *tif, int scheme) {
    LogLuvCodecState *sp = static_cast<LogLuvCodecState *>(_TIFFAlloc(tsize_t(sizeof(LogLuvCodecState))));
    if (sp == nullptr) {
        TIFFReportError("TIFFInitOrvLog", "%s: No space for LogLuv state block", tif->tif_name);
        return 0;
    }
    *sp = LogLuvCodecState{};
    sp->datafmt = LOGDATAFMT_UNKNOWN;
    // Dithering is on by default only for the 24-bit scheme; the OrvLogEncode pseudo-tag can
    // change it later.
    sp->encodemeth = scheme == COMPRESSION_ORVLOG24 ? LOGENCODE_RANDITHER : LOGENCODE_NODITHER;
    sp->convert = noConversion;
    // The methods and tag hooks find their state through this pointer, so it is set before the
    // hooks are chained.
    tif->tif_data = reinterpret_cast<tidata_t>(sp);

    tif->tif_setupdecode = LogLuvDecodeSetup;
    tif->tif_decodestrip = LogLuvDecodeStripRows;
    tif->tif_decodetile = LogLuvDecodeTileRows;
    tif->tif_setupencode = LogLuvEncodeSetup;
    tif->tif_encodestrip = LogLuvEncodeStripRows;
    tif->tif_encodetile = LogLuvEncodeTileRows;
    tif->tif_close = LogLuvOnClose;
    tif->tif_cleanup = LogLuvFree;
    tif->tif_rawbound = LogLuvRawBound;

    if (!chainCodecTags(tif, sp->chain, kLogLuvFields, kLogLuvFieldCount, {LogLuvSetTag, LogLuvGetTag, nullptr})) {
        // The hooks were left as they were: nothing to unchain.
        _TIFFFree(sp);
        tif->tif_data = nullptr;
        // The methods installed above expect the state block just freed, so the handle must not
        // keep them.
        _TIFFSetDefaultCompressionState(tif);
        return 0;
    }
    return 1;
}
