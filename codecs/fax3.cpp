// CCITT fax codec: the four init functions, the codec's tags and their
// hooks, and the setup, pre-decode and cleanup methods.
#include "codecs/fax3.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codecs/buffer_rows.h"
#include "core/diag.h"
#include "data/read.h"
#include "core/memory.h"
#include "core/directory.h"
#include "dir/fieldinfo.h"

namespace {

using kadrin::fax::kRefSentinels;
using kadrin::fax::kRunReserve;
using kadrin::fax::kRunSlack;

// Prepares a TIFF handle for the CCITT fax schemes. FaxCommonInit allocates the state, hangs it on
// tif_data, puts the tag hooks in front of the generic ones and fills the method slots; the four
// init functions then change what differs in their scheme. Tag calls store options in the state,
// and Fax3SetupState turns them and the row width into buffers, so the options must be set before
// setup runs. FaxPreDecode resets the bit reader and the reference row, and FaxCleanup frees the
// state and restores the handle.
constexpr unsigned FIELD_BADFAXLINES = FIELD_CODEC + 0;
constexpr unsigned FIELD_CLEANFAXDATA = FIELD_CODEC + 1;
constexpr unsigned FIELD_BADFAXRUN = FIELD_CODEC + 2;
constexpr unsigned FIELD_RECVPARAMS = FIELD_CODEC + 3;
constexpr unsigned FIELD_SUBADDRESS = FIELD_CODEC + 4;
constexpr unsigned FIELD_RECVTIME = FIELD_CODEC + 5;
constexpr unsigned FIELD_FAXDCS = FIELD_CODEC + 6;
constexpr unsigned FIELD_OPTIONS = FIELD_CODEC + 7;

// The descriptor's name field is a plain char pointer, hence the cast; the literals behind it must
// not be written to.
char *name(const char *s) { return const_cast<char *>(s); }

// Descriptors of every fax scheme; the registry keeps pointers into them.
const TIFFFieldInfo kFaxFields[] = {
    {TIFFTAG_FAXMODE, 0, 0, TIFF_NOTYPE, FIELD_BIT_IGNORE, 0, 0, name("FaxMode")},
    {TIFFTAG_FAXFILLFUNC, 0, 0, TIFF_NOTYPE, FIELD_BIT_IGNORE, 0, 0, name("FaxFillFunc")},
    {TIFFTAG_BADFAXLINES, 1, 1, TIFF_LONG, FIELD_BADFAXLINES, 1, 0, name("BadFaxLines")},
    {TIFFTAG_BADFAXLINES, 1, 1, TIFF_SHORT, FIELD_BADFAXLINES, 1, 0, name("BadFaxLines")},
    {TIFFTAG_CLEANFAXDATA, 1, 1, TIFF_SHORT, FIELD_CLEANFAXDATA, 1, 0, name("CleanFaxData")},
    {TIFFTAG_CONSECUTIVEBADFAXLINES, 1, 1, TIFF_LONG, FIELD_BADFAXRUN, 1, 0, name("ConsecutiveBadFaxLines")},
    {TIFFTAG_CONSECUTIVEBADFAXLINES, 1, 1, TIFF_SHORT, FIELD_BADFAXRUN, 1, 0, name("ConsecutiveBadFaxLines")},
    {TIFFTAG_FAXRECVPARAMS, 1, 1, TIFF_LONG, FIELD_RECVPARAMS, 1, 0, name("FaxRecvParams")},
    {TIFFTAG_FAXSUBADDRESS, TIFF_COUNT_VARIABLE, TIFF_COUNT_VARIABLE, TIFF_ASCII, FIELD_SUBADDRESS, 1, 0,
     name("FaxSubAddress")},
    {TIFFTAG_FAXRECVTIME, 1, 1, TIFF_LONG, FIELD_RECVTIME, 1, 0, name("FaxRecvTime")},
    {TIFFTAG_FAXDCS, TIFF_COUNT_VARIABLE, TIFF_COUNT_VARIABLE, TIFF_ASCII, FIELD_FAXDCS, 1, 0, name("FaxDcs")},
};
constexpr int kFaxFieldCount = int(sizeof kFaxFields / sizeof kFaxFields[0]);
// Eleven rows for nine tags: BadFaxLines and ConsecutiveBadFaxLines have both a LONG and a SHORT
// row.
static_assert(kFaxFieldCount == 11);
// Kept out of kFaxFields because only the matching scheme's init merges it; the two RLE schemes
// get neither options tag. Both options tags share one field bit.
const TIFFFieldInfo kFax3Field = {TIFFTAG_GROUP3OPTIONS, 1, 1, TIFF_LONG, FIELD_OPTIONS, 0, 0, name("Group3Options")};
const TIFFFieldInfo kFax4Field = {TIFFTAG_GROUP4OPTIONS, 1, 1, TIFF_LONG, FIELD_OPTIONS, 0, 0, name("Group4Options")};

// True when the registry answers tag with one of the codec's descriptors:
// values are passed in the form of the tag's first descriptor, and an
// anonymous one made for the tag before the codec was installed (an entry
// ahead of Compression in an unsorted directory) takes a count and a
// pointer, which the generic hooks handle.
bool ownsTag(TIFF *tif, ttag_t tag) {
    // A pseudo tag that the hooks' switch does not list still reaches the parent through the
    // default case.
    if (isPseudoTag(tag))
        return true;
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    // The test is on the descriptor's address, not the tag number, so a foreign descriptor for the
    // same tag is not taken for the codec's own.
    return (fip >= kFaxFields && fip < kFaxFields + kFaxFieldCount) || fip == &kFax3Field || fip == &kFax4Field;
}

int FaxVSetField(TIFF *tif, ttag_t tag, va_list ap) {
    FaxCodecState *sp = faxState(tif);
    if (!ownsTag(tif, tag))
        return kadrin::parentVSetField(sp->chain, tif, tag, ap);
    switch (tag) {
    case TIFFTAG_FAXMODE:
        // Fax mode and fill function are settings of the open handle, not file contents, so these
        // cases return without setting a field bit or marking the directory dirty.
        sp->faxmode = va_arg(ap, int);
        return 1;
    case TIFFTAG_FAXFILLFUNC:
        sp->fillproc = va_arg(ap, TIFFFaxFillProc);
        return 1;
    case TIFFTAG_GROUP3OPTIONS:
    case TIFFTAG_GROUP4OPTIONS: {
        // A value for the other scheme's options is dropped, its bit set.
        uint32 v = va_arg(ap, uint32);
        uint16 scheme = tag == TIFFTAG_GROUP3OPTIONS ? COMPRESSION_CCITTFAX3 : COMPRESSION_CCITTFAX4;
        if (tif->tif_dir.td_compression == scheme)
            sp->options = v;
        break;
    }
    case TIFFTAG_BADFAXLINES:
        sp->badfaxlines = va_arg(ap, uint32);
        break;
    case TIFFTAG_CLEANFAXDATA:
        // A 16-bit argument is promoted to int when passed through the variable list, so it has to
        // be fetched as int and then narrowed.
        sp->cleanfaxdata = uint16(va_arg(ap, int));
        break;
    case TIFFTAG_CONSECUTIVEBADFAXLINES:
        sp->consecbadlines = va_arg(ap, uint32);
        break;
    case TIFFTAG_FAXRECVPARAMS:
        sp->recvparams = va_arg(ap, uint32);
        break;
    case TIFFTAG_FAXSUBADDRESS:
        // The state owns this string, and FaxCleanup frees it.
        _TIFFSetString(&sp->subaddress, va_arg(ap, char *));
        break;
    case TIFFTAG_FAXRECVTIME:
        sp->recvtime = va_arg(ap, uint32);
        break;
    case TIFFTAG_FAXDCS:
        _TIFFSetString(&sp->dcs, va_arg(ap, char *));
        break;
    default:
        return kadrin::parentVSetField(sp->chain, tif, tag, ap);
    }
    // Reached only by the cases that break, whose values belong to the directory: the field bit
    // makes FaxPrintDir show the value, and the dirty flag records that the directory changed.
    if (const TIFFFieldInfo *fip = TIFFFieldWithTag(tif, tag))
        TIFFSetFieldBit(tif, fip->fi_bit);
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return 1;
}

// Field bits are not checked here. A value never set reads as the zero or null left by the memset
// in FaxCommonInit, and the call still returns 1. The string tags hand out the state's own
// pointer, which is no longer valid after FaxCleanup.
int FaxVGetField(TIFF *tif, ttag_t tag, va_list ap) {
    FaxCodecState *sp = faxState(tif);
    if (!ownsTag(tif, tag))
        return kadrin::parentVGetField(sp->chain, tif, tag, ap);
    switch (tag) {
    case TIFFTAG_FAXMODE:
        *va_arg(ap, int *) = sp->faxmode;
        break;
    case TIFFTAG_FAXFILLFUNC:
        *va_arg(ap, TIFFFaxFillProc *) = sp->fillproc;
        break;
    case TIFFTAG_GROUP3OPTIONS:
    case TIFFTAG_GROUP4OPTIONS:
        *va_arg(ap, uint32 *) = sp->options;
        break;
    case TIFFTAG_BADFAXLINES:
        *va_arg(ap, uint32 *) = sp->badfaxlines;
        break;
    case TIFFTAG_CLEANFAXDATA:
        *va_arg(ap, uint16 *) = sp->cleanfaxdata;
        break;
    case TIFFTAG_CONSECUTIVEBADFAXLINES:
        *va_arg(ap, uint32 *) = sp->consecbadlines;
        break;
    case TIFFTAG_FAXRECVPARAMS:
        *va_arg(ap, uint32 *) = sp->recvparams;
        break;
    case TIFFTAG_FAXSUBADDRESS:
        *va_arg(ap, char **) = sp->subaddress;
        break;
    case TIFFTAG_FAXRECVTIME:
        *va_arg(ap, uint32 *) = sp->recvtime;
        break;
    case TIFFTAG_FAXDCS:
        *va_arg(ap, char **) = sp->dcs;
        break;
    default:
        return kadrin::parentVGetField(sp->chain, tif, tag, ap);
    }
    return 1;
}

void FaxPrintDir(TIFF *tif, FILE *fd, long flags) {
    FaxCodecState *sp = faxState(tif);
    if (TIFFFieldSet(tif, FIELD_OPTIONS)) {
        // The separator turns from a space into a plus after the first option printed: options 5
        // gives "2-d encoding+EOL padding (5 = 0x5)".
        const char *sep = " ";
        if (tif->tif_dir.td_compression == COMPRESSION_CCITTFAX4) {
            fprintf(fd, "  Group 4 Options:");
            if (sp->options & T6OPT_UNCOMPRESSED)
                fprintf(fd, "%suncompressed data", sep);
        } else {
            fprintf(fd, "  Group 3 Options:");
            if (sp->options & T4OPT_2DCODING) {
                fprintf(fd, "%s2-d encoding", sep);
                sep = "+";
            }
            if (sp->options & T4OPT_FILLBITS) {
                fprintf(fd, "%sEOL padding", sep);
                sep = "+";
            }
            if (sp->options & T4OPT_UNCOMPRESSED)
                fprintf(fd, "%suncompressed data", sep);
        }
        fprintf(fd, " (%lu = 0x%lx)\n", (unsigned long)sp->options, (unsigned long)sp->options);
    }
    if (TIFFFieldSet(tif, FIELD_CLEANFAXDATA)) {
        fprintf(fd, "  Fax Data:");
        // A value outside the three known ones prints as a number only, so 7 gives "Fax Data: (7 =
        // 0x7)".
        switch (sp->cleanfaxdata) {
        case CLEANFAXDATA_CLEAN:
            fprintf(fd, " clean");
            break;
        case CLEANFAXDATA_REGENERATED:
            fprintf(fd, " receiver regenerated");
            break;
        case CLEANFAXDATA_UNCLEAN:
            fprintf(fd, " uncorrected errors");
            break;
        }
        fprintf(fd, " (%u = 0x%x)\n", unsigned(sp->cleanfaxdata), unsigned(sp->cleanfaxdata));
    }
    if (TIFFFieldSet(tif, FIELD_BADFAXLINES))
        fprintf(fd, "  Bad Fax Lines: %lu\n", (unsigned long)sp->badfaxlines);
    if (TIFFFieldSet(tif, FIELD_BADFAXRUN))
        fprintf(fd, "  Consecutive Bad Fax Lines: %lu\n", (unsigned long)sp->consecbadlines);
    if (TIFFFieldSet(tif, FIELD_RECVPARAMS))
        fprintf(fd, "  Fax Receive Parameters: %08lx\n", (unsigned long)sp->recvparams);
    if (TIFFFieldSet(tif, FIELD_SUBADDRESS))
        fprintf(fd, "  Fax SubAddress: %s\n", sp->subaddress);
    if (TIFFFieldSet(tif, FIELD_RECVTIME))
        fprintf(fd, "  Fax Receive Time: %lu secs\n", (unsigned long)sp->recvtime);
    if (TIFFFieldSet(tif, FIELD_FAXDCS))
        fprintf(fd, "  Fax DCS: %s\n", sp->dcs);
    kadrin::parentPrintDir(sp->chain, tif, fd, flags);
}

// Takes the pointer by reference to null it, so setup can run again, and cleanup can follow a
// failed setup, without freeing a block twice.
template <typename T> void freeAndClear(T *&p) {
    if (p != nullptr)
        _TIFFFree(p);
    p = nullptr;
}

// Serves both the decode and the encode setup slots. A failure part way leaves what was already
// allocated in the state, where the next setup or FaxCleanup frees it.
int Fax3SetupState(TIFF *tif) {
    TIFFDirectory &td = tif->tif_dir;
    FaxCodecState *sp = faxState(tif);
    if (td.td_bitspersample != 1) {
        TIFFReportError(tif->tif_name, "Bits/sample must be 1 for Group 3/4 encoding/decoding");
        return 0;
    }
    tsize_t rowbytes;
    if (isTiled(tif)) {
        rowbytes = TIFFTileRowSize(tif);
        sp->rowpixels = td.td_tilewidth;
    } else {
        rowbytes = TIFFScanlineSize(tif);
        sp->rowpixels = td.td_imagewidth;
    }
    // The coders work on whole rows of rowbytes bytes that hold at least
    // the row's pixels.  A size overflow has been reported by the size
    // function; a width of 0 leaves nothing to code.
    if (rowbytes <= 0 && sp->rowpixels != 0)
        return 0;
    // Refuses a row with no pixels or with too few bytes: 1728 pixels need 216 bytes, and 215
    // would hold only 1720 bits. The product is taken in 64 bits so that it cannot wrap.
    if (rowbytes <= 0 || sp->rowpixels == 0 || uint64_t(rowbytes) * 8 < sp->rowpixels) {
        TIFFReportError(tif->tif_name, "Cannot code Group 3/4 rows of %lu pixels in %ld bytes",
                        (unsigned long)sp->rowpixels, (long)rowbytes);
        return 0;
    }
    sp->rowbytes = uint32(rowbytes);
    // Scheme 4 codes every row against the one above, scheme 3 only with the 2-D option.
    // FaxVSetField stores options for schemes 3 and 4 alone, so the RLE schemes get no reference
    // row.
    bool needsRefLine = (sp->options & T4OPT_2DCODING) || td.td_compression == COMPRESSION_CCITTFAX4;

    // Each run array holds a valid row's runs (at most one more than the
    // width, plus a closing zero), the slots the repairs may add, and the
    // sentinels after a reference row.  Rows are refused when the width
    // leaves no room for that in 32-bit counts.
    freeAndClear(sp->runs);
    freeAndClear(sp->refline);
    freeAndClear(sp->scratch);
    freeAndClear(sp->changes);
    sp->refchanges = sp->nextchanges = nullptr;
    // Both pointed into the runs array just freed; clearing them keeps an early return below from
    // leaving stale pointers.
    sp->curruns = sp->refruns = nullptr;
    // Rounds up to a multiple of 8, so a sum of 1750 becomes 1752. The 64-bit arithmetic keeps a
    // width near the 32-bit limit from wrapping to a small size.
    uint64_t cap = (uint64_t(sp->rowpixels) + kRunSlack + kRunReserve + 7) & ~uint64_t(7);
    uint64_t total = needsRefLine ? 2 * cap : cap;
    // The limit keeps the size in bytes within a signed 32-bit value, which allows at most
    // 536870911 entries for both arrays together.
    if (total > 0x7fffffffu / sizeof(uint32)) {
        TIFFReportError(tif->tif_name, "No space %s", "for Group 3/4 run arrays");
        return 0;
    }
    sp->runs = static_cast<uint32 *>(_TIFFCheckedAlloc(tif, size_t(total), sizeof(uint32), "for Group 3/4 run arrays"));
    if (sp->runs == nullptr)
        return 0;
    // The capacity of one run array, not of the whole allocation, which is twice as long when
    // there is a reference row.
    sp->runcap = uint32(cap);
    sp->curruns = sp->runs;
    // The reference runs are the second half of the same block, so they are never freed on their
    // own. A null here tells FaxPreDecode that there is no reference row to reset.
    sp->refruns = needsRefLine ? sp->runs + cap : nullptr;
    sp->refcount = 0;
    // This choice waits until setup because the options tag is set after the init function has
    // installed the 1-D decoder.
    if (td.td_compression == COMPRESSION_CCITTFAX3 && (sp->options & T4OPT_2DCODING)) {
        tif->tif_decoderow = Fax3Decode2D;
        tif->tif_decodestrip = Fax3Decode2D;
        tif->tif_decodetile = Fax3Decode2D;
    }
    if (needsRefLine) {
        sp->refline = static_cast<unsigned char *>(_TIFFAlloc(tsize_t(sp->rowbytes)));
        if (sp->refline == nullptr) {
            TIFFReportError("Fax3SetupState", "%s: No space for Group 3/4 reference line",
                            tif->tif_name);
            return 0;
        }
    }
    return 1;
}

int FaxPreDecode(TIFF *tif, tsample_t) {
    FaxCodecState *sp = faxState(tif);
    // Bits left over from an earlier strip or tile must not leak into this one.
    sp->bitcount = 0;
    sp->padbits = 0;
    sp->bitbuf = 0;
    sp->eolseen = 0;
    // The bytes come in the file's fill order, unless the data layer has
    // already reversed them into the handle's own (read-write handles).
    uint32 order = kadrin::needsBitReversal(tif) ? (tif->tif_flags & TIFF_FILLORDER) : tif->tif_dir.td_fillorder;
    // The argument is false only for LSB2MSB data; any other order gets the reversing table, so
    // the decoders see one bit order whatever the file uses.
    sp->bitrevmap = TIFFBitReverseTable(order != FILLORDER_LSB2MSB);
    if (sp->refruns != nullptr) {
        // An all-white reference row: one white run of the whole width.
        sp->refruns[0] = sp->rowpixels;
        for (uint32 i = 1; i < 2 + kRefSentinels; i++)
            sp->refruns[i] = 0;
        // Counts the full-width run and its closing zero. The sentinel zeros behind them are not
        // counted: for 1728 pixels the array starts 1728, 0 and the count is 2.
        sp->refcount = 2;
    }
    return 1;
}

void FaxCleanup(TIFF *tif) {
    FaxCodecState *sp = faxState(tif);
    if (sp != nullptr) {
        // Has to come before the state is freed, because the saved hooks live inside it.
        kadrin::unchainCodecTags(tif, sp->chain);
        freeAndClear(sp->runs);
        freeAndClear(sp->refline);
        freeAndClear(sp->scratch);
        freeAndClear(sp->changes);
        freeAndClear(sp->subaddress);
        freeAndClear(sp->dcs);
        _TIFFFree(sp);
        tif->tif_data = nullptr;
    }
    // Runs even without a state, and last, since it also replaces the cleanup slot and clears the
    // TIFF_NOBITREV flag.
    _TIFFSetDefaultCompressionState(tif);
}

// What one row may take besides a byte a pixel: the white run of 0 that
// starts a row beginning black (up to 14 bits with its mode code), an EOL
// and a tag bit, and the fill or alignment up to a byte or 16-bit boundary.
constexpr uint64_t kRowExtra = 8;

// A valid row of w pixels takes at most 7 bits a pixel (a one-pixel run or
// a vertical code of 7 bits gives each pixel its own code) and kRowExtra
// bytes; fill bits beyond a byte boundary, dropped zero-length run pairs
// and extra EOLs yield nothing, and are allowed as buffer_rows.h says.
// Setup has settled the row size and width (tiles: the tile's).
uint64_t faxRawBound(TIFF *tif, uint64_t decoded) {
    const FaxCodecState *sp = faxState(tif);
    const uint64_t rowbytes = sp->rowbytes;
    const uint64_t rows = rowbytes ? (decoded + rowbytes - 1) / rowbytes : 1;
    const uint64_t width = rowbytes ? uint64_t(sp->rowpixels) : 8 * decoded;
    return kadrin::allowIdleCodes(rows, width + kRowExtra);
}

int FaxCommonInit(TIFF *tif) {
    FaxCodecState *sp = static_cast<FaxCodecState *>(_TIFFAlloc(tsize_t(sizeof(FaxCodecState))));
    if (sp == nullptr) {
        TIFFReportError("TIFFInitCCITTFax3", "%s: No space for state block", tif->tif_name);
        return 0;
    }
    // The zeros matter: freeAndClear relies on null pointers at the first setup, and the options
    // must start empty.
    memset(static_cast<void *>(sp), 0, sizeof *sp);
    sp->openmode = tif->tif_mode;
    // The tag hooks find their state through the handle, so this must be in place before they are
    // installed and called.
    tif->tif_data = reinterpret_cast<tidata_t>(sp);
    TIFFTagMethods hooks{};
    hooks.vsetfield = FaxVSetField;
    hooks.vgetfield = FaxVGetField;
    hooks.printdir = FaxPrintDir;
    if (!kadrin::chainCodecTags(tif, sp->chain, kFaxFields, kFaxFieldCount, hooks)) {
        // A failed chain call leaves the handle's hooks alone, so the state is simply freed.
        // FaxCleanup would be wrong here: it would restore hooks from a chain still full of nulls.
        _TIFFFree(sp);
        tif->tif_data = nullptr;
        return 0;
    }
    // Read-only handles see the raw bytes in file order; pre-decode maps
    // them according to FillOrder.
    if (sp->openmode == 0)
        tif->tif_flags |= TIFF_NOBITREV;
    // Goes through FaxVSetField, so it works only once the hooks are chained. A caller may set
    // another fill function later.
    TIFFSetField(tif, TIFFTAG_FAXFILLFUNC, FaxFillRuns);

    tif->tif_setupdecode = Fax3SetupState;
    tif->tif_predecode = FaxPreDecode;
    tif->tif_decoderow = Fax3Decode1D;
    tif->tif_decodestrip = Fax3Decode1D;
    tif->tif_decodetile = Fax3Decode1D;
    tif->tif_setupencode = Fax3SetupState;
    tif->tif_preencode = FaxPreEncode;
    tif->tif_postencode = FaxPostEncode;
    tif->tif_encoderow = FaxEncode;
    tif->tif_encodestrip = FaxEncode;
    tif->tif_encodetile = FaxEncode;
    tif->tif_close = FaxClose;
    tif->tif_cleanup = FaxCleanup;
    tif->tif_rawbound = faxRawBound;
    return 1;
}

void installDecoder(TIFF *tif, TIFFCodeMethod m) {
    tif->tif_decoderow = m;
    tif->tif_decodestrip = m;
    tif->tif_decodetile = m;
}

} // namespace

extern "C" int TIFFInitCCITTFax3(TIFF *tif, int) {
    if (!FaxCommonInit(tif))
        return 0;
    if (!kadrin::mergeFields(tif, &kFax3Field, 1))
        return 0;
    return TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_CLASSF);
}

extern "C" int TIFFInitCCITTFax4(TIFF *tif, int) {
    if (!FaxCommonInit(tif))
        return 0;
    if (!kadrin::mergeFields(tif, &kFax4Field, 1))
        return 0;
    // Setup and pre-decode stay the shared ones; Fax3SetupState recognises scheme 4 by the
    // compression tag and adds the reference row.
    installDecoder(tif, Fax4Decode);
    tif->tif_encoderow = FaxEncodeG4;
    tif->tif_encodestrip = FaxEncodeG4;
    tif->tif_encodetile = FaxEncodeG4;
    tif->tif_postencode = FaxPostEncodeG4;
    return TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_NO_RTC);
}

// Differs from the RLEW init only in the alignment bit of the fax mode; both use the same decoder
// and keep the common encoder.
extern "C" int TIFFInitCCITTRLE(TIFF *tif, int) {
    if (!FaxCommonInit(tif))
        return 0;
    installDecoder(tif, Fax3DecodeRLE);
    return TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_NO_RTC | FAXMODE_NO_EOL | FAXMODE_BYTE_ALIGN);
}

extern "C" int TIFFInitCCITTRLEW(TIFF *tif, int) {
    if (!FaxCommonInit(tif))
        return 0;
    installDecoder(tif, Fax3DecodeRLE);
    return TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_NO_RTC | FAXMODE_NO_EOL | FAXMODE_WORD_ALIGN);
}
