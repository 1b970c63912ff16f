// CCITT fax decoding: modified Huffman rows (schemes 2 and 32771), Group 3
// one- and two-dimensional rows and Group 4 rows, each row collected as
// run lengths and handed to the fill routine.  Damaged rows are reported
// and repaired; only running out of data ends a call early.
//
// Bounds: a row's runs are stored in an array of runcap entries, of which
// a decoded row may use all but kRunReserve (a valid row needs at most the
// width plus two); a row that would store more counts as a bad code word.
// Reads of the reference row stay between its first run and the sentinel
// zeros stored after its last; a code that would move outside counts as a
// bad code word too.  All position arithmetic wraps in 32 bits, as damaged
// rows may move a0 backwards or far beyond the row.
#include <cstring>

#include "codecs/fax3.h"
#include "codecs/fax3_tables.h"
#include "core/diag.h"
#include "core/host.h"

namespace {

using namespace kadrin::fax;

inline int32 add32(int32 a, int32 b) { return int32(uint32(a) + uint32(b)); }
inline int32 sub32(int32 a, int32 b) { return int32(uint32(a) - uint32(b)); }

inline uint64_t load64(const uint8 *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// Reverses the bits of each byte of w.
inline uint64_t reverseByteBits(uint64_t w) {
    w = ((w >> 1) & 0x5555555555555555ull) | ((w & 0x5555555555555555ull) << 1);
    w = ((w >> 2) & 0x3333333333333333ull) | ((w & 0x3333333333333333ull) << 2);
    return ((w >> 4) & 0x0f0f0f0f0f0f0f0full) | ((w & 0x0f0f0f0f0f0f0f0full) << 4);
}

// The coded bits of a call.  buf holds count unread bits, the next one in
// bit 0; bits above count are zero or the true bits of the bytes at cp.
// Each input byte goes through map (identity or bit reversal), so the
// first bit of the stream always lands in bit 0.
struct BitReader {
    uint64_t buf;
    int count;
    int pad; // of count, the 0 bits added past the end of the data (the top ones)
    const uint8 *cp;
    const uint8 *ep;
    const unsigned char *map;
    int wide; // 0: map byte by byte; 1: identity; 2: reversal

    void refill() {
        if (wide != 0 && ep - cp >= 8) {
            uint64_t w = load64(cp);
            if (wide == 2)
                w = reverseByteBits(w);
            buf |= w << count;
            cp += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56 && cp < ep) {
            buf |= uint64_t(map[*cp++]) << count;
            count += 8;
        }
    }
    // Makes n (at most 16) bits available.  False when the input has ended
    // with no bit left; when fewer than n are left, the missing ones count
    // as 0 bits.
    bool need(int n) {
        if (count >= n)
            return true;
        refill();
        if (count >= n)
            return true;
        if (count == 0)
            return false;
        pad += n - count;
        count = n;
        return true;
    }
    unsigned peek(int n) const { return unsigned(buf) & ((1u << n) - 1); }
    void consume(int n) {
        buf >>= n;
        count -= n;
        if (pad > count)
            pad = count;
    }
    // Bits of the data itself still unread in buf.
    int real() const { return count - pad; }
};

enum class Scheme { G3_1D, G3_2D, G4, RLE };
enum class RowEnd { Done, Eof };

// One call's decoding state: the bit reader, the row being built and the
// message context.
struct Decoder {
    TIFF *tif;
    FaxCodecState *sp;
    const char *module;
    BitReader br;
    int32 lastx;
    uint32 line = 0;
    int32 eolseen;

    uint32 *thisrun = nullptr;
    uint32 *pa = nullptr;
    uint32 *limit = nullptr; // stores at or past limit mark the row as damaged
    int32 a0 = 0;
    int32 runlength = 0;

    // ---- messages
    const char *unitName() const { return isTiled(tif) ? "tile" : "strip"; }
    unsigned long unitNumber() const {
        return (unsigned long)(isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip);
    }
    void badCodeWord() const {
        TIFFReportError(module, "%s: Bad code word at line %lu of %s %lu (x %lu)", tif->tif_name,
                        (unsigned long)line, unitName(), unitNumber(), (unsigned long)uint32(a0));
    }
    void uncompressedData() const {
        TIFFReportError(module, "%s: Uncompressed data (not supported) at line %lu of %s %lu (x %lu)",
                        tif->tif_name, (unsigned long)line, unitName(), unitNumber(), (unsigned long)uint32(a0));
    }
    void prematureEOF() const {
        TIFFReportWarning(module, "%s: Premature EOF at line %lu of %s %lu (x %lu)", tif->tif_name,
                          (unsigned long)line, unitName(), unitNumber(), (unsigned long)uint32(a0));
    }

    // Bits of the data read since start (the stand-in 0 bits not counted).
    uint64_t bitPosition(const uint8 *start) const { return uint64_t(br.cp - start) * 8 - uint64_t(br.real()); }

    // ---- runs
    void startRow(uint32 *runs) {
        thisrun = pa = runs;
        limit = runs + (sp->runcap - kRunReserve);
        a0 = 0;
        runlength = 0;
    }
    uint32 stored() const { return uint32(pa - thisrun); }
    // Stores runlength + x without a room check: for the repairs, whose
    // stores the reserve holds.
    void put(int32 x) {
        *pa++ = uint32(add32(runlength, x));
        a0 = add32(a0, x);
        runlength = 0;
    }
    bool setValue(int32 x) {
        if (pa >= limit)
            return false;
        put(x);
        return true;
    }
    void makeup(int32 x) {
        a0 = add32(a0, x);
        runlength = add32(runlength, x);
    }

    // Completes a row whose runs do not add up to its width.
    void cleanup() {
        if (runlength != 0)
            put(0);
        if (a0 == lastx)
            return;
        TIFFReportWarning(module, "%s: %s at line %lu of %s %lu (got %lu, expected %lu)",
                          tif->tif_name, uint32(a0) < uint32(lastx) ? "Premature EOL" : "Line length mismatch",
                          (unsigned long)line, unitName(), unitNumber(), (unsigned long)uint32(a0),
                          (unsigned long)uint32(lastx));
        while (a0 > lastx && pa > thisrun) {
            --pa;
            a0 = sub32(a0, int32(*pa));
        }
        if (a0 < lastx) {
            if (a0 < 0)
                a0 = 0;
            if (stored() & 1)
                put(0);
            put(sub32(lastx, a0));
        } else if (a0 > lastx) {
            put(lastx);
            put(0);
        }
    }
    RowEnd done() {
        cleanup();
        return RowEnd::Done;
    }
    RowEnd bad() {
        badCodeWord();
        return done();
    }
    RowEnd eof() {
        prematureEOF();
        cleanup();
        return RowEnd::Eof;
    }

    // ---- code words
    // One run of a colour: make-up codes, then its terminating code.  False
    // with *end set when the row ended (an EOL, a bad code word or the end
    // of input).  An EOL ends a one-dimensional row; in horizontal mode it
    // is a bad code word.
    template <bool Black, bool OneD> bool run(RowEnd *end) {
        constexpr int bits = Black ? 13 : 12;
        constexpr uint8_t term = Black ? CODE_TERM_BLACK : CODE_TERM_WHITE;
        constexpr uint8_t mkup = Black ? CODE_MAKEUP_BLACK : CODE_MAKEUP_WHITE;
        for (;;) {
            if (!br.need(bits)) {
                *end = eof();
                return false;
            }
            FaxTableEntry e;
            if constexpr (Black)
                e = FaxBlackTable.e[br.peek(13)];
            else
                e = FaxWhiteTable.e[br.peek(12)];
            br.consume(e.width);
            if (e.kind == term) {
                if (setValue(e.param))
                    return true;
                *end = bad();
                return false;
            }
            if (e.kind == mkup || e.kind == CODE_MAKEUP) {
                makeup(e.param);
                continue;
            }
            if (OneD && e.kind == CODE_EOL) {
                eolseen = 1;
                *end = done();
                return false;
            }
            *end = bad();
            return false;
        }
    }
    RowEnd expand1D() {
        RowEnd end;
        for (;;) {
            if (!run<false, true>(&end))
                return end;
            if (a0 >= lastx)
                return done();
            if (!run<true, true>(&end))
                return end;
            if (a0 >= lastx)
                return done();
            if (pa[-1] == 0 && pa[-2] == 0)
                pa -= 2;
        }
    }

    RowEnd expand2D(uint32 *refruns, uint32 refcount) {
        uint32 *pb = refruns;
        uint32 *const pbEnd = refruns + refcount + kRefSentinels;
        int32 b1 = int32(*pb++);
        // b1 moves to the next changing element of the reference row past
        // a0 of the opposite colour.
        auto advance = [&]() -> bool {
            if (pa != thisrun) {
                while (b1 <= a0 && b1 < lastx) {
                    if (pbEnd - pb < 2)
                        return false;
                    b1 = add32(b1, int32(pb[0] + pb[1]));
                    pb += 2;
                }
            }
            return true;
        };
        auto nextRef = [&]() -> bool {
            if (pb >= pbEnd)
                return false;
            b1 = add32(b1, int32(*pb++));
            return true;
        };
        RowEnd end;
        while (a0 < lastx) {
            if (!br.need(7))
                return eof();
            const FaxTableEntry e = FaxMainTable.e[br.peek(7)];
            br.consume(e.width);
            switch (e.kind) {
            case CODE_PASS:
                if (!advance() || !nextRef())
                    return bad();
                runlength = add32(runlength, sub32(b1, a0));
                a0 = b1;
                if (!nextRef())
                    return bad();
                break;
            case CODE_HORIZ:
                if (stored() & 1) {
                    if (!run<true, false>(&end) || !run<false, false>(&end))
                        return end;
                } else {
                    if (!run<false, false>(&end) || !run<true, false>(&end))
                        return end;
                }
                if (!advance())
                    return bad();
                break;
            case CODE_V0:
                if (!advance() || !setValue(sub32(b1, a0)) || !nextRef())
                    return bad();
                break;
            case CODE_VR:
                if (!advance() || !setValue(add32(sub32(b1, a0), e.param)) || !nextRef())
                    return bad();
                break;
            case CODE_VL:
                if (!advance() || !setValue(sub32(sub32(b1, a0), e.param)) || pb == refruns)
                    return bad();
                --pb;
                b1 = sub32(b1, int32(*pb));
                break;
            case CODE_EXT:
                if (pa >= limit)
                    return bad();
                *pa++ = uint32(sub32(lastx, a0));
                uncompressedData();
                return done();
            case CODE_EOL:
                if (pa >= limit)
                    return bad();
                *pa++ = uint32(sub32(lastx, a0));
                if (!br.need(4))
                    return eof();
                if (br.peek(4) != 0)
                    badCodeWord();
                br.consume(4);
                eolseen = 1;
                return done();
            default:
                return bad();
            }
        }
        if (runlength != 0) {
            if (add32(runlength, a0) < lastx) {
                // A final pass must be followed by a V0 code.
                if (!br.need(1))
                    return eof();
                if (br.peek(1) == 0)
                    return bad();
                br.consume(1);
            }
            if (!setValue(0))
                return bad();
        }
        return done();
    }

    // Skips fill bits and rubbish up to and including the next EOL.  False
    // when the input ends first.
    bool syncEOL() {
        if (!eolseen) {
            for (;;) {
                if (!br.need(11))
                    return false;
                if (br.peek(11) == 0)
                    break;
                br.consume(1);
            }
        }
        for (;;) {
            if (!br.need(8))
                return false;
            if (br.peek(8) != 0)
                break;
            br.consume(8);
        }
        br.consume(__builtin_ctz(br.peek(8)) + 1);
        eolseen = 0;
        return true;
    }

    // Moves to the next byte, or the next 16-bit boundary counted from
    // the start of the strip or tile, between RLE rows.
    // The position is judged by the data's own bits: the 0 bits standing in
    // for data past the end do not shift the byte boundaries.
    void align(int faxmode) {
        if (!(faxmode & (FAXMODE_BYTE_ALIGN | FAXMODE_WORD_ALIGN)))
            return;
        br.consume(br.real() & 7);
        if (!(faxmode & FAXMODE_BYTE_ALIGN)) {
            uint64_t byteOffset = uint64_t(br.cp - tif->tif_rawdata) - uint64_t(br.real() >> 3);
            if ((byteOffset & 1) != 0) {
                if (br.real() >= 8)
                    br.consume(8);
                else if (br.cp < br.ep)
                    br.cp++;
            }
        }
    }
};

template <Scheme S> int faxDecode(TIFF *tif, tidata_t buf, tsize_t occ, const char *module) {
    FaxCodecState *sp = faxState(tif);
    if (sp->runs == nullptr || sp->rowbytes == 0)
        return -1; // not set up
    constexpr bool twoD = S == Scheme::G3_2D || S == Scheme::G4;
    if (twoD && sp->refruns == nullptr)
        return -1;
    Decoder d{tif, sp, module, {}, int32(sp->rowpixels), 0, sp->eolseen};
    d.br.buf = sp->bitbuf;
    d.br.count = sp->bitcount;
    d.br.pad = sp->padbits;
    d.br.cp = tif->tif_rawcp;
    d.br.ep = tif->tif_rawcp + (tif->tif_rawcc > 0 ? tif->tif_rawcc : 0);
    d.br.map = sp->bitrevmap;
    d.br.wide = sp->bitrevmap == TIFFBitReverseTable(0) ? 1 : sp->bitrevmap == TIFFBitReverseTable(1) ? 2 : 0;
    const uint8 *start = d.br.cp;
    const uint32 rowbytes = sp->rowbytes;
    int result = 1;

    while (occ > 0) {
        // A count that ends inside a row gets the row decoded aside and
        // only its first bytes copied.
        unsigned char *row = buf;
        if (uint64_t(occ) < rowbytes) {
            if (sp->scratch == nullptr) {
                sp->scratch = static_cast<unsigned char *>(_TIFFAlloc(tsize_t(rowbytes)));
                if (sp->scratch == nullptr) {
                    TIFFReportError(module, "%s: No space for a partial row", tif->tif_name);
                    result = -1;
                    break;
                }
            }
            row = sp->scratch;
            memcpy(row, buf, size_t(occ));
        }
        d.startRow(sp->curruns);
        const uint64_t rowStart = d.bitPosition(start);
        bool ended = false;
        bool oneD = !twoD;
        if constexpr (S == Scheme::G3_1D || S == Scheme::G3_2D) {
            if (!d.syncEOL()) {
                d.cleanup();
                ended = true;
            } else if constexpr (S == Scheme::G3_2D) {
                if (!d.br.need(1)) {
                    d.cleanup();
                    ended = true;
                } else {
                    oneD = d.br.peek(1) != 0;
                    d.br.consume(1);
                }
            }
        }
        if (!ended) {
            RowEnd r = oneD ? d.expand1D() : d.expand2D(sp->refruns, sp->refcount);
            ended = r == RowEnd::Eof;
        }
        if constexpr (S == Scheme::G4) {
            if (ended || d.eolseen) {
                // The rest of the end-of-block code.
                if (d.br.need(13))
                    d.br.consume(13);
                ended = true;
            }
        }
        (*sp->fillproc)(row, d.thisrun, d.pa, sp->rowpixels);
        if (row != buf)
            memcpy(buf, row, size_t(occ));
        if (ended) {
            result = -1;
            break;
        }
        if constexpr (twoD) {
            // The row becomes the next one's reference, zeros after its runs.
            for (uint32 i = 0; i < kRefSentinels; i++)
                d.pa[i] = 0;
            sp->refcount = d.stored();
            sp->curruns = sp->refruns;
            sp->refruns = d.thisrun;
        }
        if constexpr (S == Scheme::RLE)
            d.align(sp->faxmode);
        if constexpr (S == Scheme::RLE || S == Scheme::G4) {
            // These schemes carry on where a damaged row stopped: a row that
            // read none of the data (a bad first code, or only the 0 bits
            // standing in past the end) leaves every later row the same, so
            // the data counts as ended.
            if (d.bitPosition(start) == rowStart) {
                result = -1;
                break;
            }
        }
        buf += rowbytes;
        occ -= tsize_t(rowbytes);
        d.line++;
    }

    sp->bitcount = d.br.count;
    sp->padbits = d.br.pad;
    sp->bitbuf = d.br.count >= 64 ? d.br.buf : d.br.buf & ((uint64_t(1) << d.br.count) - 1);
    sp->eolseen = d.eolseen;
    tif->tif_rawcc -= tsize_t(d.br.cp - start);
    tif->tif_rawcp = const_cast<uint8 *>(d.br.cp);
    return result;
}

} // namespace

int Fax3Decode1D(TIFF *tif, tidata_t buf, tsize_t occ, tsample_t) {
    return faxDecode<Scheme::G3_1D>(tif, buf, occ, "Fax3Decode1D");
}
int Fax3Decode2D(TIFF *tif, tidata_t buf, tsize_t occ, tsample_t) {
    return faxDecode<Scheme::G3_2D>(tif, buf, occ, "Fax3Decode2D");
}
int Fax4Decode(TIFF *tif, tidata_t buf, tsize_t occ, tsample_t) {
    return faxDecode<Scheme::G4>(tif, buf, occ, "Fax4Decode");
}
int Fax3DecodeRLE(TIFF *tif, tidata_t buf, tsize_t occ, tsample_t) {
    return faxDecode<Scheme::RLE>(tif, buf, occ, "Fax3DecodeRLE");
}

// ------------------------------------------------------------ filling

namespace {
inline void storeWord(unsigned char *p, uint64_t bits) {
    uint64_t v = __builtin_bswap64(bits);
    memcpy(p, &v, 8);
}
} // namespace

// Pixels are gathered 64 at a time in a word, first pixel in the top bit,
// and stored whole; the row's last partial byte keeps its bits past the
// row end.
void FaxFillRuns(unsigned char *buf, uint32 *runs, uint32 *erun, uint32 lastx) {
    if ((erun - runs) & 1)
        *erun++ = 0;
    uint32 x = 0;
    uint64_t acc = 0;
    uint32 used = 0; // pixels in acc
    unsigned char *out = buf;
    for (uint32 *r = runs; r < erun; r += 2) {
        uint32 run = r[0];
        if (run > lastx - x)
            r[0] = run = lastx - x;
        x += run;
        if (used + run < 64) {
            used += run;
        } else {
            storeWord(out, acc);
            out += 8;
            run -= 64 - used;
            if (run >= 64) {
                memset(out, 0, (run >> 6) * 8);
                out += (run >> 6) * 8;
                run &= 63;
            }
            acc = 0;
            used = run;
        }
        run = r[1];
        if (run > lastx - x)
            r[1] = run = lastx - x;
        x += run;
        if (run == 0)
            continue;
        if (used + run < 64) {
            acc |= (~uint64_t(0) >> used) & ~(~uint64_t(0) >> (used + run));
            used += run;
        } else {
            acc |= ~uint64_t(0) >> used;
            storeWord(out, acc);
            out += 8;
            run -= 64 - used;
            if (run >= 64) {
                memset(out, 0xff, (run >> 6) * 8);
                out += (run >> 6) * 8;
                run &= 63;
            }
            acc = run ? ~(~uint64_t(0) >> run) : 0;
            used = run;
        }
    }
    for (; used >= 8; used -= 8) {
        *out++ = uint8(acc >> 56);
        acc <<= 8;
    }
    if (used > 0) {
        unsigned keep = 0xffu >> used;
        *out = uint8((*out & keep) | uint8(acc >> 56));
    }
}
