// The LZW encoder, with the adaptive reset of its table.
#include <cstddef>
#include <cstring>

#include "codecs/lzw.h"
#include "core/diag.h"

namespace kadrin::lzw {
namespace {

constexpr int32 kCheckGap = 10000; // input bytes between two ratio checks
constexpr int kRawReserve = 5; // encoder: room for two 12-bit codes and spare bits

} // namespace

// The encoder's dictionary, (prefix code, next byte) -> code, is a table
// indexed directly by byte << 12 | prefix, so that a lookup is one load
// with no hashing and no probing; 0 marks a string not in the table (no
// string gets a code below 258).  keyOf lists the index of every code
// assigned since the last CLEAR, so a CLEAR zeroes just those entries
// instead of the whole 2 MB.  pending holds the codes found while reading
// a run of input bytes, which are packed into bytes after the run.
constexpr uint32 kEncKeys = 256u << kBitsMax;
constexpr ptrdiff_t kEncSpan = 4096; // most input bytes in one run
struct LZWEncodeTable {
    uint16 code[kEncKeys];
    uint32 keyOf[kCodeMax + 1];
    uint16 pending[kEncSpan];
};

int LZWSetupEncode(TIFF *tif) {
    LZWState *sp = stateOf(tif);
    if (sp == nullptr)
        return 0;
    if (sp->enc_hashtab == nullptr) {
        sp->enc_hashtab = static_cast<LZWEncodeTable *>(_TIFFAlloc(tsize_t(sizeof(LZWEncodeTable))));
        if (sp->enc_hashtab == nullptr) {
            TIFFReportError("LZWSetupEncode", "No space for LZW hash table");
            return 0;
        }
        memset(sp->enc_hashtab->code, 0, sizeof sp->enc_hashtab->code);
        sp->free_ent = kCodeFirst; // no entry to clear yet
    }
    return 1;
}

namespace {

// Empties the table: zeroes the slots of codes 258 to freeEnt - 1.
void clearTable(LZWEncodeTable *t, int freeEnt) {
    for (int i = kCodeFirst; i < freeEnt; i++)
        t->code[t->keyOf[i]] = 0;
}

} // namespace

int LZWPreEncode(TIFF *tif, tsample_t) {
    LZWState *sp = stateOf(tif);
    if (sp == nullptr || (sp->enc_hashtab == nullptr && !LZWSetupEncode(tif)))
        return 0;
    clearTable(sp->enc_hashtab, sp->free_ent);
    sp->nbits = kBitsMin;
    sp->maxcode = (1 << kBitsMin) - 1;
    sp->free_ent = kCodeFirst;
    sp->nextbits = 0;
    sp->nextdata = 0;
    sp->enc_checkpoint = kCheckGap;
    sp->enc_ratio = 0;
    sp->enc_incount = 0;
    sp->enc_outcount = 0;
    sp->enc_rawlimit = tif->tif_rawdatasize - kRawReserve;
    sp->enc_oldcode = kNoOldCode;
    return 1;
}

namespace {

// The encoder's registers, held in locals during a call.
struct CodeWriter {
    uint8 *op;
    uint32 nextdata;
    int32 nextbits;
    int32 outcount;
    int nbits;

    // Appends the code to the pending bits and stores the one or two
    // whole bytes they then hold, without a branch: both bytes are stored
    // and op moves past the whole ones (a second byte not yet whole is
    // stored again by the next code).  Needs two bytes of room at op.
    void put(int code) {
        nextdata = (nextdata << nbits) | uint32(code);
        nextbits += nbits; // 9 to 19 pending bits
        const uint32 top = nextdata << (32 - nextbits);
        op[0] = uint8(top >> 24);
        op[1] = uint8(top >> 16);
        const int32 whole = nextbits >> 3;
        op += whole;
        nextbits -= whole << 3;
        outcount += nbits;
    }
};

// Flushes the raw buffer when fewer than the reserved bytes are left, so
// that the next two codes fit.  0 when the flush fails or the buffer is
// too small ever to hold them.
int flushRoom(TIFF *tif, LZWState *sp, CodeWriter &w, const char *module);
inline int makeRoom(TIFF *tif, LZWState *sp, CodeWriter &w, const char *module) {
    if (w.op - tif->tif_rawdata <= tif->tif_rawdatasize - kRawReserve) {
        sp->enc_rawlimit = tif->tif_rawdatasize - kRawReserve;
        return 1;
    }
    return flushRoom(tif, sp, w, module);
}
int flushRoom(TIFF *tif, LZWState *sp, CodeWriter &w, const char *module) {
    sp->enc_rawlimit = tif->tif_rawdatasize - kRawReserve;
    tif->tif_rawcc = tsize_t(w.op - tif->tif_rawdata);
    tif->tif_rawcp = w.op;
    if (!TIFFFlushRawData(tif))
        return 0;
    w.op = tif->tif_rawdata;
    if (sp->enc_rawlimit < 0) {
        TIFFReportError(tif->tif_name, "%s: Output buffer too small", module);
        return 0;
    }
    return 1;
}

void resetTable(LZWState *sp, CodeWriter &w, int32 &incount, int &freeEnt, int &maxcode) {
    clearTable(sp->enc_hashtab, freeEnt);
    sp->enc_ratio = 0;
    incount = 0;
    w.outcount = 0;
    freeEnt = kCodeFirst;
    w.put(kCodeClear);
    w.nbits = kBitsMin;
    maxcode = (1 << kBitsMin) - 1;
}

// The encoder's state while it reads bytes.
struct EncodeRegs {
    uint8 *op;
    uint32 nextdata;
    int32 nextbits;
    uint32 ent;     // code of the string read so far
    uint32 freeEnt; // next code to assign
};

// Reads the bytes up to fast with no check, then one more byte; true when
// that byte calls for the rare work: it assigned the code that widens the
// codes or fills the table (atEnt), it wrote a code and was due for a ratio
// check (checkDue), or the output passed opLimit.  The caller bounds the
// bytes before fast so that none of them could have called for it, and
// to fewer than kEncSpan.
//
// For each byte, if the string so far followed by the byte is in the
// table, that is the string so far; if not, the code of the string so far
// is written, the new string gets the next code and the byte starts a new
// string.  The loop over the bytes only lists the codes to write; they are
// packed after it, in a loop of their own with the code width fixed.
template <int NBits>
bool encodeSpan(LZWEncodeTable *t, EncodeRegs &regs, const uint8 *&ip, const uint8 *fast, uint32 atEnt, bool checkDue,
                const uint8 *opLimit) {
    const uint8 *p = ip;
    const uint8 *const stop = fast + 1;
    uint32 e = regs.ent;
    uint32 fe = regs.freeEnt;
    uint16 *q = t->pending;
    uint16 *const tab = t->code;
    uint32 *const keyOf = t->keyOf;
    uint32 miss = 0;
    while (p < stop) {
        const uint32 c = *p++;
        const uint32 key = c << 12 | e;
        const uint32 code = tab[key];
        miss = code == 0;
        if (!miss) {
            e = code;
            continue;
        }
        *q++ = uint16(e);
        tab[key] = uint16(fe);
        keyOf[fe] = key;
        fe++;
        e = c;
    }
    // Each code goes to the pending bits, and the one or two whole bytes
    // they then hold are stored without a branch: both bytes are stored
    // and op moves past the whole ones (a second byte not yet whole is
    // stored again by the next code).
    uint8 *op = regs.op;
    uint32 nextdata = regs.nextdata;
    int32 nextbits = regs.nextbits;
    for (const uint16 *k = t->pending; k < q; k++) {
        nextdata = (nextdata << NBits) | *k;
        nextbits += NBits;
        const uint32 top = nextdata << (32 - nextbits);
        op[0] = uint8(top >> 24);
        op[1] = uint8(top >> 16);
        op += nextbits >> 3;
        nextbits &= 7;
    }
    regs = EncodeRegs{op, nextdata, nextbits, e, fe};
    ip = p;
    return fe >= atEnt || op > opLimit || (miss && checkDue);
}

} // namespace

int LZWEncode(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t) {
    LZWState *sp = stateOf(tif);
    if (sp == nullptr || sp->enc_hashtab == nullptr)
        return 0;
    LZWEncodeTable *const t = sp->enc_hashtab;
    CodeWriter w{tif->tif_rawcp, sp->nextdata, sp->nextbits, sp->enc_outcount, sp->nbits};
    int32 checkpoint = sp->enc_checkpoint;
    int freeEnt = sp->free_ent;
    int maxcode = sp->maxcode;
    int ent = sp->enc_oldcode;
    int ok = 1;
    // The input count is kept as the position in the input: incount at any
    // point is base + (ip - start).
    const uint8 *ip = bp;
    const uint8 *end = bp + (cc > 0 ? cc : 0);
    int32 base = sp->enc_incount;
    const uint8 *start = ip;

    if (ent == kNoOldCode && ip < end) {
        if (!makeRoom(tif, sp, w, "LZWEncode")) {
            ok = 0;
            ip = end;
        } else {
            w.put(kCodeClear);
            ent = *ip++;
        }
    }
    // The raw buffer is flushed before the next input byte whenever the
    // output has passed the limit.
    const tsize_t limit = tif->tif_rawdatasize - kRawReserve;
    if (ip < end && w.op - tif->tif_rawdata > limit && !makeRoom(tif, sp, w, "LZWEncode")) {
        ok = 0;
        end = ip;
    }
    while (ip < end) {
        // Rare work follows a byte that assigns the code at rareEnt, a
        // code written at or past the checkpoint, or output past the
        // limit.  A byte assigns at most one code and writes at most two
        // bytes, so the bytes before the first that could do any of it
        // are read with no check.  The code width is fixed up to the
        // rare work, so the output bit count grows by the width for each
        // code assigned.
        const int rareEnt = maxcode + 1 < kCodeMax - 1 ? maxcode + 1 : kCodeMax - 1;
        const int32 incount = base + int32(ip - start);
        const uint8 *const opLimit = tif->tif_rawdata + limit;
        ptrdiff_t n = end - ip - 1;
        n = n < rareEnt - freeEnt - 1 ? n : rareEnt - freeEnt - 1;
        n = n < (opLimit - w.op) / 2 ? n : (opLimit - w.op) / 2;
        n = n < checkpoint - incount - 1 ? n : checkpoint - incount - 1;
        n = n < kEncSpan - 1 ? n : kEncSpan - 1;
        n = n > 0 ? n : 0;
        const bool checkDue = incount + int32(n) + 1 >= checkpoint;
        EncodeRegs r{w.op, w.nextdata, w.nextbits, uint32(ent), uint32(freeEnt)};
        bool rare = false;
        switch (w.nbits) {
        case 9:
            rare = encodeSpan<9>(t, r, ip, ip + n, uint32(rareEnt), checkDue, opLimit);
            break;
        case 10:
            rare = encodeSpan<10>(t, r, ip, ip + n, uint32(rareEnt), checkDue, opLimit);
            break;
        case 11:
            rare = encodeSpan<11>(t, r, ip, ip + n, uint32(rareEnt), checkDue, opLimit);
            break;
        default:
            rare = encodeSpan<12>(t, r, ip, ip + n, uint32(rareEnt), checkDue, opLimit);
            break;
        }
        w.outcount += w.nbits * (int(r.freeEnt) - freeEnt);
        ent = int(r.ent);
        freeEnt = int(r.freeEnt);
        w.op = r.op;
        w.nextdata = r.nextdata;
        w.nextbits = r.nextbits;
        if (!rare)
            continue;
        int32 incountNow = base + int32(ip - start);
        if (freeEnt == kCodeMax - 1) {
            resetTable(sp, w, incountNow, freeEnt, maxcode);
            base = incountNow;
            start = ip;
        } else if (freeEnt > maxcode) {
            if (w.nbits < kBitsMax)
                w.nbits++;
            maxcode = (1 << w.nbits) - 1;
        } else if (incountNow >= checkpoint) {
            checkpoint = incountNow + kCheckGap;
            int32 ratio;
            if (incountNow > 0x007fffff) {
                int32 d = w.outcount >> 8;
                ratio = d == 0 ? 0x7fffffff : incountNow / d;
            } else {
                ratio = w.outcount > 0 ? (incountNow << 8) / w.outcount : 0x7fffffff;
            }
            if (ratio <= sp->enc_ratio) {
                resetTable(sp, w, incountNow, freeEnt, maxcode);
                base = incountNow;
                start = ip;
            } else {
                sp->enc_ratio = ratio;
            }
        }
        if (w.op - tif->tif_rawdata > limit && ip < end && !makeRoom(tif, sp, w, "LZWEncode")) {
            ok = 0;
            break;
        }
    }

    sp->enc_incount = base + int32(ip - start);
    sp->enc_outcount = w.outcount;
    sp->enc_checkpoint = checkpoint;
    sp->enc_oldcode = ent;
    sp->nextdata = w.nextdata;
    sp->nextbits = w.nextbits;
    sp->free_ent = uint16(freeEnt);
    sp->maxcode = uint16(maxcode);
    sp->nbits = uint16(w.nbits);
    tif->tif_rawcp = w.op;
    tif->tif_rawcc = tsize_t(w.op - tif->tif_rawdata);
    return ok;
}

// Ends the strip: the pending code, EOI, and the last bits padded with
// zeros to a byte.
int LZWPostEncode(TIFF *tif) {
    LZWState *sp = stateOf(tif);
    if (sp == nullptr)
        return 0;
    CodeWriter w{tif->tif_rawcp, sp->nextdata, sp->nextbits, sp->enc_outcount, sp->nbits};
    if (!makeRoom(tif, sp, w, "LZWPostEncode"))
        return 0;
    if (sp->enc_oldcode != kNoOldCode) {
        w.put(sp->enc_oldcode);
        sp->enc_oldcode = kNoOldCode;
    }
    w.put(kCodeEOI);
    if (w.nextbits > 0)
        *w.op++ = uint8(w.nextdata << (8 - w.nextbits));
    sp->nextdata = 0;
    sp->nextbits = 0;
    sp->enc_outcount = w.outcount;
    tif->tif_rawcp = w.op;
    tif->tif_rawcc = tsize_t(w.op - tif->tif_rawdata);
    return 1;
}

} // namespace kadrin::lzw
