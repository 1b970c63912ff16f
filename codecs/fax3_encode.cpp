// CCITT fax encoding: packed bilevel rows (0 = white, first pixel in the
// top bit) to T.4 one- and two-dimensional rows and T.6 rows, written most
// significant bit first into the handle's raw buffer, which is flushed to
// the file whenever it is full.
#include <cstring>

#include "codecs/fax3.h"
#include "codecs/fax3_tables.h"
#include "core/diag.h"
#include "core/memory.h"

namespace {

using namespace kadrin::fax;

// ------------------------------------------------------------ bit output

// Stores one byte in the raw buffer, flushing it first when it is full.
// A flush that fails (it reports why) or a handle without a buffer leaves
// no room: the byte is dropped rather than stored past the buffer.
inline void putByte(TIFF *tif, FaxCodecState *sp, unsigned b) {
    if (tif->tif_rawcc >= tif->tif_rawdatasize) {
        TIFFFlushRawData(tif);
        if (tif->tif_rawcc >= tif->tif_rawdatasize || tif->tif_rawcp == nullptr)
            return;
    }
    *tif->tif_rawcp++ = uint8(b);
    tif->tif_rawcc++;
    sp->outcount++;
}

// Puts the low `length` bits of code, most significant first.
void FaxPutBits(TIFF *tif, FaxCodecState *sp, unsigned code, int length) {
    while (length > sp->outfree) {
        length -= sp->outfree;
        putByte(tif, sp, sp->outbyte | (code >> length));
        sp->outbyte = 0;
        sp->outfree = 8;
    }
    sp->outfree -= length;
    sp->outbyte |= (code & ((1u << length) - 1)) << sp->outfree;
    sp->outbyte &= 0xff;
    if (sp->outfree == 0) {
        putByte(tif, sp, sp->outbyte);
        sp->outbyte = 0;
        sp->outfree = 8;
    }
}

void putCode(TIFF *tif, FaxCodecState *sp, const FaxCode &c) { FaxPutBits(tif, sp, c.code, c.length); }

// A run as make-up codes (2560 while at least 2624 remain, then one of
// 64 to 2560) and exactly one terminating code.
void FaxPutSpan(TIFF *tif, FaxCodecState *sp, uint32 run, const FaxCodeTable &tab) {
    while (run >= 2624) {
        putCode(tif, sp, tab.e[kEntryMax]);
        run -= 2560;
    }
    if (run >= 64) {
        const FaxCode &c = tab.e[63 + run / 64];
        putCode(tif, sp, c);
        run -= uint32(c.runlen);
    }
    putCode(tif, sp, tab.e[run]);
}

void FaxPutEOL(TIFF *tif, FaxCodecState *sp) {
    if ((sp->options & T4OPT_FILLBITS) && sp->outfree != 4) {
        // Zero bits so that the 12-bit EOL ends on a byte boundary.
        int k = sp->outfree < 4 ? sp->outfree + 4 : sp->outfree - 4;
        FaxPutBits(tif, sp, 0, k);
    }
    if (sp->options & T4OPT_2DCODING)
        FaxPutBits(tif, sp, (1u << 1) | (sp->rowtag == 0 ? 1u : 0u), 13);
    else
        FaxPutBits(tif, sp, 1, 12);
}

void writePartialByte(TIFF *tif, FaxCodecState *sp) {
    if (sp->outfree != 8) {
        putByte(tif, sp, sp->outbyte);
        sp->outbyte = 0;
        sp->outfree = 8;
    }
}

// ------------------------------------------------------------ spans

inline uint64_t load64be(const uint8 *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// The number of pixels of the given colour from start on, not beyond end.
// A row of end pixels occupies (end + 7) / 8 bytes; nothing past them is
// read.  Whole words are examined while eight bytes remain.
uint32 FaxFindSpan(const uint8 *row, uint32 start, uint32 end, bool black) {
    if (start >= end)
        return 0;
    const size_t nbytes = (size_t(end) + 7) >> 3;
    const uint64_t flip = black ? ~uint64_t(0) : 0;
    uint32 x = start;
    while (x < end) {
        size_t i = x >> 3;
        unsigned b = x & 7;
        if (i + 8 <= nbytes) {
            uint64_t w = (load64be(row + i) ^ flip) << b;
            unsigned avail = 64 - b;
            unsigned n = w ? unsigned(__builtin_clzll(w)) : 64;
            if (n >= avail) {
                x += avail;
                continue;
            }
            x += n;
            break;
        }
        unsigned v = ((row[i] ^ unsigned(flip & 0xff)) << b) & 0xffu;
        unsigned avail = 8 - b;
        unsigned n = v ? unsigned(__builtin_clz(v)) - 24 : 8;
        if (n >= avail) {
            x += avail;
            continue;
        }
        x += n;
        break;
    }
    return (x < end ? x : end) - start;
}

inline bool isBlack(const uint8 *row, uint32 x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// The changing element after p: the first pixel whose colour differs from
// pixel p's, or end.
inline uint32 nextChange(const uint8 *row, uint32 p, uint32 end) {
    return p >= end ? end : p + FaxFindSpan(row, p, end, isBlack(row, p));
}

// ------------------------------------------------------------ rows

int FaxEncode1DRow(TIFF *tif, FaxCodecState *sp, const uint8 *row, uint32 pixels) {
    uint32 x = 0;
    for (;;) {
        uint32 w = FaxFindSpan(row, x, pixels, false);
        FaxPutSpan(tif, sp, w, FaxWhiteCodes);
        x += w;
        if (x >= pixels)
            break;
        uint32 b = FaxFindSpan(row, x, pixels, true);
        FaxPutSpan(tif, sp, b, FaxBlackCodes);
        x += b;
        if (x >= pixels)
            break;
    }
    if (sp->faxmode & (FAXMODE_BYTE_ALIGN | FAXMODE_WORD_ALIGN)) {
        writePartialByte(tif, sp);
        // Rows start at even offsets from the start of the strip or tile.
        if ((sp->faxmode & FAXMODE_WORD_ALIGN) && (sp->outcount & 1))
            putByte(tif, sp, 0);
    }
    return 1;
}

// The changing elements of a row: every position whose pixel differs from
// the one before it (white before the row), ascending, then three copies
// of pixels.  out holds pixels + 3 entries.
void rowChanges(const uint8 *row, uint32 pixels, uint32 *out) {
    uint32 n = 0;
    bool black = false;
    for (uint32 x = 0;;) {
        x += FaxFindSpan(row, x, pixels, black);
        if (x >= pixels)
            break;
        out[n++] = x;
        black = !black;
    }
    out[n] = out[n + 1] = out[n + 2] = pixels;
}

// The reference row is given by its changing elements (rowChanges): the
// k-th changes to black for even k, to white for odd k.  b1 is the first
// change after a0 to the colour opposite a0's, b2 the change after b1;
// both only move forward along a row, so a row costs its own length plus
// its changes.
int FaxEncode2DRow(TIFF *tif, FaxCodecState *sp, const uint8 *row, const uint32 *refchg, uint32 pixels) {
    uint32 a0 = 0;
    uint32 a1 = isBlack(row, 0) ? 0 : FaxFindSpan(row, 0, pixels, false);
    uint32 k = 0;  // first change after a0 (the colour of a0 aside)
    uint32 kb = 0; // index of b1: k, or k + 1 when change k has a0's colour
    uint32 b1 = refchg[0];
    for (;;) {
        uint32 b2 = b1 >= pixels ? pixels : refchg[kb + 1];
        if (b2 < a1) {
            FaxPutBits(tif, sp, kPassCode.code, kPassCode.length);
            a0 = b2;
        } else {
            int64_t d = int64_t(b1) - int64_t(a1);
            if (d >= -3 && d <= 3) {
                const ModeCode &v = kVertCodes[d + 3];
                FaxPutBits(tif, sp, v.code, v.length);
                a0 = a1;
            } else {
                uint32 a2 = nextChange(row, a1, pixels);
                FaxPutBits(tif, sp, kHorizCode.code, kHorizCode.length);
                if (a0 + a1 == 0 || !isBlack(row, a0)) {
                    FaxPutSpan(tif, sp, a1 - a0, FaxWhiteCodes);
                    FaxPutSpan(tif, sp, a2 - a1, FaxBlackCodes);
                } else {
                    FaxPutSpan(tif, sp, a1 - a0, FaxBlackCodes);
                    FaxPutSpan(tif, sp, a2 - a1, FaxWhiteCodes);
                }
                a0 = a2;
            }
        }
        if (a0 >= pixels)
            return 1;
        bool c = isBlack(row, a0);
        // After a pass a0 stays inside the run that ends at a1.
        if (a0 >= a1)
            a1 = a0 + FaxFindSpan(row, a0, pixels, c);
        while (refchg[k] <= a0)
            k++;
        kb = ((k & 1) != 0) != c ? k + 1 : k;
        b1 = refchg[kb];
    }
}

// Makes the row the reference of the next one.
void takeAsReference(FaxCodecState *sp, const uint8 *row) {
    memcpy(sp->refline, row, sp->rowbytes);
    rowChanges(row, sp->rowpixels, sp->nextchanges);
    uint32 *t = sp->refchanges;
    sp->refchanges = sp->nextchanges;
    sp->nextchanges = t;
}

// The rows of a call: whole rows straight from the caller's buffer, a
// last partial row from a zero-padded copy so that nothing past the
// caller's count is read.  0 when no copy could be made.
template <typename RowFn> int forEachRow(TIFF *tif, FaxCodecState *sp, tidata_t buf, tsize_t cc, RowFn fn) {
    const uint32 rowbytes = sp->rowbytes;
    if (rowbytes == 0)
        return 0;
    while (cc > 0) {
        const uint8 *row = buf;
        if (uint64_t(cc) < rowbytes) {
            if (sp->scratch == nullptr)
                sp->scratch = static_cast<unsigned char *>(_TIFFAlloc(tsize_t(rowbytes)));
            if (sp->scratch == nullptr) {
                TIFFReportError(tif->tif_name, "%s: No space for a partial row", tif->tif_name);
                return 0;
            }
            memset(sp->scratch, 0, rowbytes);
            memcpy(sp->scratch, buf, size_t(cc));
            row = sp->scratch;
        }
        if (!fn(row))
            return 0;
        buf += rowbytes;
        cc -= tsize_t(rowbytes);
    }
    return 1;
}

} // namespace

int FaxPreEncode(TIFF *tif, tsample_t) {
    FaxCodecState *sp = faxState(tif);
    if (sp->refline != nullptr) {
        if (sp->changes == nullptr) {
            size_t n = size_t(sp->rowpixels) + 3;
            sp->changes = static_cast<uint32 *>(_TIFFCheckedAlloc(tif, 2 * n, sizeof(uint32),
                                                                  "for Group 3/4 reference changes"));
            if (sp->changes == nullptr)
                return 0;
            sp->refchanges = sp->changes;
            sp->nextchanges = sp->changes + n;
        }
        sp->refchanges[0] = sp->refchanges[1] = sp->refchanges[2] = sp->rowpixels;
    }
    sp->outfree = 8;
    sp->outbyte = 0;
    sp->outcount = 0;
    sp->rowtag = 0;
    if (sp->refline != nullptr)
        memset(sp->refline, 0, sp->rowbytes);
    if (sp->options & T4OPT_2DCODING) {
        float res = tif->tif_dir.td_yresolution;
        if (tif->tif_dir.td_resolutionunit == RESUNIT_CENTIMETER)
            res *= 2.54f;
        if (res > 150) {
            sp->kmax = 4;
            sp->kleft = 3;
        } else {
            sp->kmax = 2;
            sp->kleft = 1;
        }
    } else {
        sp->kmax = 0;
        sp->kleft = 0;
    }
    return 1;
}

int FaxEncode(TIFF *tif, tidata_t buf, tsize_t cc, tsample_t) {
    FaxCodecState *sp = faxState(tif);
    return forEachRow(tif, sp, buf, cc, [&](const uint8 *row) {
        if (!(sp->faxmode & FAXMODE_NO_EOL))
            FaxPutEOL(tif, sp);
        if (sp->options & T4OPT_2DCODING) {
            int ok;
            if (sp->rowtag == 0) {
                ok = FaxEncode1DRow(tif, sp, row, sp->rowpixels);
                sp->rowtag = 1;
            } else {
                ok = FaxEncode2DRow(tif, sp, row, sp->refchanges, sp->rowpixels);
                sp->kleft--;
            }
            if (sp->kleft == 0) {
                sp->rowtag = 0;
                sp->kleft = sp->kmax - 1;
            } else {
                takeAsReference(sp, row);
            }
            return ok;
        }
        return FaxEncode1DRow(tif, sp, row, sp->rowpixels);
    });
}

int FaxEncodeG4(TIFF *tif, tidata_t buf, tsize_t cc, tsample_t) {
    FaxCodecState *sp = faxState(tif);
    return forEachRow(tif, sp, buf, cc, [&](const uint8 *row) {
        int ok = FaxEncode2DRow(tif, sp, row, sp->refchanges, sp->rowpixels);
        takeAsReference(sp, row);
        return ok;
    });
}

int FaxPostEncode(TIFF *tif) {
    writePartialByte(tif, faxState(tif));
    return 1;
}

int FaxPostEncodeG4(TIFF *tif) {
    FaxCodecState *sp = faxState(tif);
    // End of facsimile block: two EOL codes.
    FaxPutBits(tif, sp, 1, 12);
    FaxPutBits(tif, sp, 1, 12);
    writePartialByte(tif, sp);
    return 1;
}

void FaxClose(TIFF *tif) {
    FaxCodecState *sp = faxState(tif);
    // Without a raw buffer nothing was encoded for the directory, and there
    // is no data to end.
    if ((sp->faxmode & FAXMODE_NO_RTC) || tif->tif_rawdata == nullptr)
        return;
    if (sp->outfree <= 0 || sp->outfree > 8) {
        sp->outfree = 8;
        sp->outbyte = 0;
    }
    unsigned code = 1;
    int length = 12;
    if (sp->options & T4OPT_2DCODING) {
        code = (1u << 1) | (sp->rowtag == 0 ? 1u : 0u);
        length = 13;
    }
    for (int i = 0; i < 6; i++)
        FaxPutBits(tif, sp, code, length);
    putByte(tif, sp, sp->outbyte);
    sp->outbyte = 0;
    sp->outfree = 8;
}
