// The LZW decoder, of both the regular and the old-style code streams.
#include <cstddef>
#include <cstring>

#include "codecs/block_copy.h"
#include "codecs/lzw.h"
#include "core/diag.h"
#include "core/host.h"

namespace kadrin::lzw {
namespace {

// Decode table size: every 12-bit code, plus room for the entries a stream
// that never clears may still fill before the table check stops it.
constexpr int kCSize = 5119;
constexpr uint16 kNone = 0xffff; // "no prefix" / "no previous code"

static_assert(kCSize > kCodeMax && kCSize <= kNone, "codes and table indices fit 16 bits");

} // namespace

// One decode table entry.  A string is read backwards: value, then the
// prefix entry's string (LZWDecodeTable::next).  pos is where this string
// stands, exactly and for good (until the next CLEAR), in the output of
// the current call, as a position of the handle's running output count;
// entries that cannot promise that hold a position below every call's
// start (0 at the least).  Single bytes need no source in the output and
// hold kAnyPos.
struct DecodeEntry {
    uint16 length; // string length; 0 = not defined
    uint8 value;   // last byte
    uint8 firstchar;
    uint32 pos;
};
static_assert(sizeof(DecodeEntry) == 8, "one entry is one 64-bit load");
constexpr uint32 kAnyPos = 0xffffffff;

// The copy data of every entry, then the prefix links, which only the
// chain walks and the entry fills touch.
struct LZWDecodeTable {
    DecodeEntry e[kCSize];
    uint16 next[kCSize]; // prefix entry, kNone for single bytes
};

int LZWSetupDecode(TIFF *tif) {
    LZWState *sp = stateOf(tif);
    if (sp == nullptr) {
        if ((sp = newState(tif, "LZWPreDecode")) == nullptr)
            return 0;
        if (!TIFFPredictorInit(tif)) {
            _TIFFFree(sp);
            tif->tif_data = nullptr;
            return 0;
        }
    }
    if (sp->dec_codetab == nullptr) {
        LZWDecodeTable *tab = static_cast<LZWDecodeTable *>(_TIFFAlloc(tsize_t(sizeof(LZWDecodeTable))));
        if (tab == nullptr) {
            TIFFReportError(" LZWSetupDecode", "No space for LZW code table");
            return 0;
        }
        for (int code = 0; code < kCSize; code++) {
            tab->e[code] = code < 256 ? DecodeEntry{1, uint8(code), uint8(code), kAnyPos} : DecodeEntry{0, 0, 0, 0};
            tab->next[code] = kNone;
        }
        sp->dec_codetab = tab;
    }
    return 1;
}

int LZWPreDecode(TIFF *tif, tsample_t) {
    LZWState *sp = stateOf(tif);
    if ((sp == nullptr || sp->dec_codetab == nullptr) && !LZWSetupDecode(tif))
        return 0;
    sp = stateOf(tif);
    // Old-style data begins with CLEAR packed least significant bit first.
    if (tif->tif_rawcc >= 2 && tif->tif_rawcp[0] == 0 && (tif->tif_rawcp[1] & 1)) {
        if (sp->dec_decode == nullptr) {
            TIFFReportWarning(tif->tif_name, "Old-style LZW codes, convert file");
            tif->tif_decoderow = LZWDecodeCompat;
            tif->tif_decodestrip = LZWDecodeCompat;
            tif->tif_decodetile = LZWDecodeCompat;
            // Set up again so that a predictor can wrap the new methods.
            (*tif->tif_setupdecode)(tif);
            sp->dec_decode = LZWDecodeCompat;
        }
        sp->maxcode = 511;
    } else {
        sp->maxcode = 510;
        sp->dec_decode = LZWDecode;
    }
    sp->nbits = kBitsMin;
    sp->nextbits = 0;
    sp->nextdata = 0;
    sp->dec_restart = 0;
    sp->dec_nbitsmask = (1 << kBitsMin) - 1;
    sp->dec_bitsleft = tif->tif_rawcc > 0 ? int64_t(tif->tif_rawcc) * 8 : 0;
    sp->dec_free_ent = kCodeFirst;
    for (int code = kCodeFirst; code < kCSize; code++) {
        sp->dec_codetab->e[code] = DecodeEntry{0, 0, 0, 0};
        sp->dec_codetab->next[code] = kNone;
    }
    // A strip whose first code is not CLEAR fails the table check.
    sp->dec_oldcode = kNoOldCode;
    sp->dec_maxcode = sp->dec_nbitsmask - 1;
    return 1;
}

namespace {

inline uint64_t load64(const uint8 *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// The code bit reader of a call.  bits holds count unread bits (aligned to
// the top for most-significant-bit-first data, to the bottom otherwise)
// followed by, at most, part of the byte at p.  Only bytes before end are
// ever read.
template <bool LSBFirst> struct BitReader {
    uint64_t bits;
    int count;
    const uint8 *p;
    const uint8 *end;

    // Tops the register up to at least 56 bits; needs 8 bytes at p.
    void refillWord() {
        uint64_t w = load64(p);
        if constexpr (LSBFirst)
            bits |= w << count;
        else
            bits |= __builtin_bswap64(w) >> count;
        p += (63 - count) >> 3;
        count |= 56;
    }
    void refill() {
        if (end - p >= 8) {
            refillWord();
        } else {
            while (count <= 56 && p < end) {
                if constexpr (LSBFirst)
                    bits |= uint64_t(*p++) << count;
                else
                    bits |= uint64_t(*p++) << (56 - count);
                count += 8;
            }
        }
    }
    // The next nbits-wide code; count must be at least nbits.
    int get(int nbits) {
        int code;
        if constexpr (LSBFirst) {
            code = int(bits & ((1u << nbits) - 1));
            bits >>= nbits;
        } else {
            code = int(bits >> (64 - nbits));
            bits <<= nbits;
        }
        count -= nbits;
        return code;
    }
    int take(int nbits) {
        if (count < nbits)
            refill();
        return get(nbits);
    }
};

// Copy source of the single bytes: kBytes.b[c] is c, followed by enough
// bytes for a 16-byte load.
struct ByteRun {
    uint8 b[256 + 16];
};
constexpr ByteRun makeByteRun() {
    ByteRun r{};
    for (int i = 0; i < 256 + 16; i++)
        r.b[i] = uint8(i);
    return r;
}
alignas(16) constexpr ByteRun kBytes = makeByteRun();

// The fast loop writes strings of up to 16 bytes as one 16-byte store,
// which leaves up to 15 bytes past the string that are not yet its final
// output.  A call may stop anywhere (EOI, damage), and the caller's bytes
// past the last string must then be as they were.  So the loop keeps a
// copy of the caller's bytes of a window [start, limit) of the output and
// makes 16-byte stores only below limit; whenever it is left, the bytes
// from op up to limit are put back.  The window moves forward when op
// comes within 16 bytes of its end: the bytes from op to limit may have
// been stored over and come from the copy, those from limit on are still
// the caller's.
class Shadow {
  public:
    static constexpr size_t kSize = 128;

    // Opens the window at op, where no store has reached op or beyond.
    void open(uint8 *op, uint8 *end) {
        start_ = limit_ = op;
        move(op, end);
    }
    // Moves the window to start at op; false when fewer than 16 bytes of
    // output are left.
    bool move(uint8 *op, uint8 *end) {
        const size_t left = size_t(end - op);
        if (left < 16)
            return false;
        // Past a long string, which moves op far beyond the old window,
        // a small window suffices: the next string may well be long too.
        const size_t want = limit_ > op ? kSize : 32;
        const size_t n = left < want ? left : want;
        // Below the old limit the copy holds the caller's bytes (fewer
        // than 16), from there on the output does.
        const size_t kept = limit_ > op ? size_t(limit_ - op) : 0;
        Block16 keptBytes{0, 0};
        if (kept)
            keptBytes = loadBlock(copy_ + (op - start_));
        if (n == kSize) {
            for (size_t i = 0; i < kSize; i += 16)
                storeBlock(copy_ + i, loadBlock(op + i));
        } else if (n == 32) {
            storeBlock(copy_, loadBlock(op));
            storeBlock(copy_ + 16, loadBlock(op + 16));
        } else {
            memcpy(copy_, op, n);
        }
        uint8 keptCopy[16];
        storeBlock(keptCopy, keptBytes);
        for (size_t i = 0; i < kept; i++)
            copy_[i] = keptCopy[i];
        start_ = op;
        limit_ = op + n;
        return true;
    }
    // The last address a 16-byte store may start at.
    uint8 *lastStore() const { return limit_ - 16; }
    void restore(uint8 *op) const {
        if (limit_ > op)
            memcpy(op, copy_ + (op - start_), size_t(limit_ - op));
    }

  private:
    uint8 *start_;
    uint8 *limit_;
    alignas(16) uint8 copy_[kSize + 16];
};

// The decoder's registers that the fast loop carries.
template <bool Compat> struct DecodeRegs {
    BitReader<Compat> br;
    uint8 *op;
    int nbits;
    int32 freeEnt;
    int32 maxcode;
    int32 oldcode;
};

// A DecodeEntry as one little-endian 64-bit word: the "info" (length,
// value, firstchar) in the low half, pos in the high half.
constexpr int kPosShift = 32;
constexpr uint32 kInfoLenFirst = 0xff00ffff; // length and firstchar in info
constexpr int kInfoValueShift = 16, kInfoFirstShift = 24;
static_assert(offsetof(DecodeEntry, length) == 0 && offsetof(DecodeEntry, value) * 8 == kInfoValueShift &&
                  offsetof(DecodeEntry, firstchar) * 8 == kInfoFirstShift &&
                  offsetof(DecodeEntry, pos) * 8 == kPosShift,
              "entry layout");
inline uint64_t entryWord(const DecodeEntry *e) {
    uint64_t w;
    memcpy(&w, e, 8);
    return w;
}
inline void setEntryWord(DecodeEntry *e, uint64_t w) { memcpy(e, &w, 8); }

// Decodes codes while at least 16 bytes of output and 8 of raw data are
// left and the code stands for a string that can be written at once: a
// single byte, a string of this generation (copied when it stands in this
// call's output, else read along its chain), or the string this code
// defines.  Returns the first code it leaves to the general step (read,
// but with no effect yet, or with only bytes written that the general step
// writes again), or -1 when it stopped for room.
//
// On entry the previous code's string stands complete just before op, and
// the next free entry lies inside the table.  op0u + pos is the address of
// output position pos.  Codes are read at a bit position from one 8-byte
// load each, which keeps the reader out of the loop's dependency chain.
template <bool Compat>
__attribute__((noinline)) int fastSteps(LZWDecodeTable *t, DecodeRegs<Compat> &regs, uint8 *end, uintptr_t op0u,
                                        uint32 validFrom) {
    // The bit reader's next bit is count bits before p, in a byte of this
    // call's raw data (the caller sees to that).
    const uint8 *const rawFirst = regs.br.p - (regs.br.count + 7) / 8;
    uint64_t bitpos = uint64_t(8 * (regs.br.p - rawFirst) - regs.br.count);
    const uint64_t bitLimit = uint64_t(regs.br.end - rawFirst - 8) * 8; // an 8-byte load at bitpos / 8 fits
    uint8 *op = regs.op;
    uint64_t nbits = uint64_t(regs.nbits);
    uint64_t freeEnt = uint64_t(regs.freeEnt);
    uint64_t maxcode = uint64_t(regs.maxcode);
    uint64_t oldcode = uint64_t(regs.oldcode);
    // An entry's word is at least validHi when its pos is valid.
    const uint64_t validHi = uint64_t(validFrom) << kPosShift;
    // The word of the entry the next code defines, but its value: where
    // the previous string stands, and its length + 1 and firstchar.
    const uint32 oldInfo = uint32(entryWord(&t->e[oldcode]));
    uint64_t next = (uint64_t(uint32(reinterpret_cast<uintptr_t>(op) - op0u) - (oldInfo & 0xffff)) << kPosShift) |
                    ((oldInfo & kInfoLenFirst) + 1);
    Shadow shadow;
    shadow.open(op, end);
    uint8 *lastStore = shadow.lastStore();
    int pending = -1;

    while (bitpos <= bitLimit) {
        if (op > lastStore) {
            if (!shadow.move(op, end))
                break;
            lastStore = shadow.lastStore();
        }
        const uint64_t w = load64(rawFirst + (bitpos >> 3));
        uint64_t code;
        if constexpr (Compat)
            code = (w >> (bitpos & 7)) & ((uint64_t(1) << nbits) - 1);
        else
            code = (__builtin_bswap64(w) << (bitpos & 7)) >> (64 - nbits);
        bitpos += nbits;
        uint32 info = uint32(entryWord(&t->e[code]));
        uint64_t len;
        if (code != freeEnt) {
            const uint64_t ce = entryWord(&t->e[code]);
            len = uint16(ce);
            if (ce >= validHi) {
                const uint8 *from =
                    code < 256 ? kBytes.b + code : reinterpret_cast<const uint8 *>(op0u + (ce >> kPosShift));
                if (len <= 16) {
                    storeBlock(op, loadBlock(from));
                } else {
                    if (len > uint64_t(end - op)) {
                        pending = int(code);
                        break;
                    }
                    // The source ends at or before op: no overlap.
                    if (len <= 64)
                        copyLong(op, from, len);
                    else
                        memcpy(op, from, len);
                }
            } else {
                // Not in this call's output: a string of this generation
                // that an earlier call wrote is read along its chain.
                // CLEAR, EOI, undefined entries, entries beyond the next
                // free one, chains through entries that are not yet of
                // this generation, and chains that do not end exactly at
                // the string's start are left to the general step, which
                // writes the same bytes again.
                if (code < kCodeFirst || code > freeEnt || len == 0 || len > uint64_t(end - op)) {
                    pending = int(code);
                    break;
                }
                uint8 *tp = op + len;
                uint64_t cur = code;
                do {
                    *--tp = t->e[cur].value;
                    cur = t->next[cur];
                } while (cur < freeEnt && tp > op);
                if (tp != op || cur != kNone || uint8(info >> kInfoFirstShift) != *op) {
                    pending = int(code);
                    break;
                }
            }
        } else {
            // The string this code defines: the previous string and its
            // first byte.
            len = uint16(next);
            const uint64_t oldLen = len - 1;
            if (len <= 16) {
                storeBlock(op, loadBlock(op - oldLen));
            } else {
                if (len > uint64_t(end - op)) {
                    pending = int(code);
                    break;
                }
                copyLong(op, op - oldLen, oldLen);
            }
            op[oldLen] = uint8(next >> kInfoFirstShift);
            info = uint32(next);
        }
        // The new entry's value is the first byte of this code's string.
        setEntryWord(&t->e[freeEnt],
                     next | ((info >> (kInfoFirstShift - kInfoValueShift)) & (0xffu << kInfoValueShift)));
        t->next[freeEnt] = uint16(oldcode);
        next = (uint64_t(uint32(reinterpret_cast<uintptr_t>(op) - op0u)) << kPosShift) | ((info & kInfoLenFirst) + 1);
        oldcode = code;
        op += len;
        if (++freeEnt > maxcode) {
            if (++nbits > kBitsMax)
                nbits = kBitsMax;
            maxcode = Compat ? (1u << nbits) - 1 : (1u << nbits) - 2;
            if (freeEnt >= kCSize)
                break;
        }
    }
    shadow.restore(op);
    // Back to the bit reader's form: p past the byte holding the next bit,
    // and that byte's unread bits in the register.
    BitReader<Compat> br = regs.br;
    br.p = rawFirst + (bitpos >> 3);
    br.count = 0;
    br.bits = 0;
    if (const int used = int(bitpos & 7)) {
        const uint64_t byte = *br.p++;
        br.count = 8 - used;
        br.bits = Compat ? byte >> used : byte << (56 + used);
    }
    regs = DecodeRegs<Compat>{br, op, int(nbits), int32(freeEnt), int32(maxcode), int32(oldcode)};
    return pending;
}

// Goes on with the string of dec_codep, of which the previous call wrote
// the first dec_restart bytes: writes as much of the rest as fits in
// [op, end), backwards along the prefix chain, and returns the output
// position after it.  dec_restart is 0 afterwards when the string is done,
// else the count delivered so far (the output is then full).
uint8 *finishCutString(LZWState *sp, uint8 *op, uint8 *end) {
    const DecodeEntry *const tab = sp->dec_codetab->e;
    const uint16 *const nx = sp->dec_codetab->next;
    const tsize_t occ = tsize_t(end - op);
    int cur = sp->dec_codep;
    int32 residue = int32(tab[cur].length) - sp->dec_restart;
    if (residue > occ) {
        // The output ends inside the rest: skip the part after it.
        sp->dec_restart += int32(occ);
        do
            cur = nx[cur];
        while (--residue > occ && cur != kNone);
        if (cur != kNone) {
            uint8 *tp = end;
            while (tp > op && cur != kNone) {
                *--tp = tab[cur].value;
                cur = nx[cur];
            }
        }
        return end;
    }
    if (residue > 0) {
        op += residue;
        uint8 *tp = op;
        do {
            *--tp = tab[cur].value;
            cur = nx[cur];
        } while (--residue && cur != kNone);
    }
    sp->dec_restart = 0;
    return op;
}

// Writes the first occ bytes of the string of code, which is longer than
// occ, at op (the rest of the output), and records the string in dec_codep
// and dec_restart so that the next call goes on from there; occ becomes
// the count of bytes not written (0 when the chain is sound).  True when
// the chain is a loop: it never reaches a short enough prefix, or does not
// end where the occ bytes do (it then visits some entry twice).
bool deliverPart(LZWState *sp, int code, uint8 *op, tsize_t &occ) {
    const DecodeEntry *const tab = sp->dec_codetab->e;
    const uint16 *const nx = sp->dec_codetab->next;
    sp->dec_codep = uint16(code);
    int cur = code;
    for (int steps = 0;;) {
        cur = nx[cur];
        if (cur == kNone || tab[cur].length <= occ)
            break;
        if (++steps > kCSize)
            return true;
    }
    if (cur == kNone)
        return false;
    sp->dec_restart = int32(occ);
    uint8 *tp = op + occ;
    do {
        *--tp = tab[cur].value;
        cur = nx[cur];
    } while (--occ && cur != kNone);
    return cur != kNone;
}

// Both decoders.  The old-style one reads codes least significant bit
// first and widens them one code later.
//
// Every string is defined by its prefix chain.  Most strings also stand,
// complete, earlier in the same output buffer, and are copied from there;
// the chain is walked only for strings that began in an earlier call,
// after a restart, or in damaged data, so output is byte for byte the
// chain walk's.  No step reads past the raw data, follows an index outside
// the table, or writes outside [op0, op0 + occ0).
//
// Copy sources rely on this: an entry whose pos is valid (at or above the
// current generation's start) has its whole string, length bytes, at pos,
// starting with firstchar and ending with value, and every entry of its
// chain lies below the next free entry, so nothing refills it before the
// next CLEAR, which moves the generation's start past it.
template <bool Compat> int decode(TIFF *tif, tidata_t op0, tsize_t occ0) {
    static constexpr const char *kName = Compat ? "LZWDecodeCompat" : "LZWDecode";
    LZWState *sp = stateOf(tif);
    if (sp == nullptr || sp->dec_codetab == nullptr) {
        TIFFReportError(tif->tif_name, "%s: Decoder is not set up", kName);
        return 0;
    }
    DecodeEntry *const tab = sp->dec_codetab->e;
    uint16 *const nx = sp->dec_codetab->next;
    if (occ0 < 0)
        occ0 = 0;
    uint8 *op = op0;
    uint8 *const end = op0 + occ0;
    // Positions of this call's output; nothing before base is in op0.  The
    // running count is 32 bits: when it would wrap, every position is
    // forgotten and counting starts again.
    uint32 base = sp->dec_pos;
    if (base > 0xffffffffu - uint32(occ0) - 1) {
        for (int code = 256; code < kCSize; code++)
            tab[code].pos = 0;
        base = 1;
    }
    sp->dec_pos = base + uint32(occ0) + 1;
    auto posOf = [&](const uint8 *p) { return base + uint32(p - op0); };

    // A string cut short by the previous call is finished first.
    if (sp->dec_restart) {
        op = finishCutString(sp, op, end);
        if (sp->dec_restart)
            return 1;
    }

    BitReader<Compat> br;
    br.p = tif->tif_rawcp;
    br.end = tif->tif_rawcc > 0 ? br.p + tif->tif_rawcc : br.p;
    br.count = sp->nextbits > 0 && sp->nextbits < 8 ? sp->nextbits : 0;
    {
        uint64_t held = sp->nextdata & ((1u << br.count) - 1);
        br.bits = Compat ? held : (br.count ? held << (64 - br.count) : 0);
    }
    const uint8 *const rawStart = br.p;
    int64_t bitsleft = sp->dec_bitsleft;
    if (int64_t avail = int64_t(br.end - br.p) * 8 + br.count; bitsleft > avail)
        bitsleft = avail;
    // The fast loop counts the bits it reads through the reader alone.
    const bool allBits = bitsleft == int64_t(br.end - br.p) * 8 + br.count;

    int nbits = sp->nbits >= kBitsMin && sp->nbits <= kBitsMax ? sp->nbits : kBitsMin;
    int32 freeEnt = sp->dec_free_ent;
    int32 maxcode = sp->dec_maxcode;
    int32 oldcode = sp->dec_oldcode;
    uint32 validFrom = base;
    uint32 oldpos = 0; // where the previous code's exact, lasting string stands
    tsize_t left = -1; // bytes still missing when the loop ends early
    bool failed = false;
    int pending = -1; // a code the fast loop read but left to the step below

    auto nextCode = [&]() -> int {
        if (bitsleft < nbits) {
            TIFFReportWarning(tif->tif_name, "LZWDecode: Strip %d not terminated with EOI code",
                              int(tif->tif_curstrip));
            return kCodeEOI;
        }
        bitsleft -= nbits;
        return br.take(nbits);
    };
    auto widen = [&]() {
        if (++nbits > kBitsMax)
            nbits = kBitsMax;
        maxcode = Compat ? (1 << nbits) - 1 : (1 << nbits) - 2;
    };

    while (op < end) {
        // The common case at full speed, with the code that needs more
        // left to the general step below.
        if (pending < 0 && allBits && oldcode < kCSize && freeEnt < kCSize && end - op >= 16 && br.end - br.p >= 8 &&
            br.p - (br.count + 7) / 8 >= rawStart && oldpos >= validFrom &&
            oldpos == posOf(op) - tab[oldcode].length) {
            DecodeRegs<Compat> regs{br, op, nbits, freeEnt, maxcode, oldcode};
            pending = fastSteps<Compat>(sp->dec_codetab, regs, end, reinterpret_cast<uintptr_t>(op0) - base, validFrom);
            br = regs.br;
            op = regs.op;
            nbits = regs.nbits;
            freeEnt = regs.freeEnt;
            maxcode = regs.maxcode;
            oldcode = regs.oldcode;
            oldpos = posOf(op) - tab[oldcode].length;
            bitsleft = int64_t(br.end - br.p) * 8 + br.count;
            if (pending < 0)
                continue;
        }

        int code = pending >= 0 ? pending : nextCode();
        pending = -1;
        if (code == kCodeEOI)
            break;
        if (code == kCodeClear) {
            freeEnt = kCodeFirst;
            nbits = kBitsMin;
            maxcode = Compat ? 511 : 510;
            code = nextCode();
            if (code == kCodeEOI)
                break;
            validFrom = posOf(op);
            oldpos = code < 256 ? validFrom : 0;
            *op++ = uint8(code);
            oldcode = code;
            continue;
        }
        if (freeEnt >= kCSize || oldcode >= kCSize) {
            TIFFReportError(tif->tif_name, "%s: Corrupted LZW table at scanline %d", kName,
                            int(tif->tif_row));
            failed = true;
            break;
        }
        DecodeEntry *const e = &tab[freeEnt];
        const DecodeEntry *const o = &tab[oldcode];
        nx[freeEnt] = uint16(oldcode);
        e->firstchar = o->firstchar;
        e->length = uint16(o->length + 1);
        e->value = code < freeEnt ? tab[code].firstchar : e->firstchar;
        e->pos = oldpos;
        const int32 thisEnt = freeEnt;
        if (++freeEnt > maxcode)
            widen();
        oldcode = code;
        uint8 *const start = op;
        if (code < 256) {
            *op++ = uint8(code);
            oldpos = posOf(start);
            continue;
        }
        const DecodeEntry *c = &tab[code];
        const tsize_t len = c->length;
        if (len == 0) {
            TIFFReportError(tif->tif_name,
                            "%s: Wrong length of decoded string: data probably corrupted at scanline %d", kName,
                            int(tif->tif_row));
            failed = true;
            break;
        }
        tsize_t occ = tsize_t(end - op);
        if (len > occ) {
            const bool loop = deliverPart(sp, code, op, occ);
            if (loop && !Compat)
                TIFFReportError(tif->tif_name,
                                "LZWDecode: Bogus encoding, loop in the code table; scanline %d", int(tif->tif_row));
            left = occ;
            break;
        }
        if (code != thisEnt && c->pos >= validFrom) {
            copyBytes(op, op0 + (c->pos - base), size_t(len));
        } else if (code == thisEnt && e->pos >= validFrom) {
            // The string defined by this very code: the previous string
            // and its own first byte.
            copyBytes(op, op0 + (e->pos - base), size_t(len - 1));
            op[len - 1] = e->value;
        } else {
            uint8 *tp = op + len;
            int cur = code;
            int highest = 0;
            do {
                *--tp = tab[cur].value;
                if (cur > highest)
                    highest = cur;
            } while ((cur = nx[cur]) != kNone && tp > op);
            if (cur != kNone && !Compat) {
                TIFFReportError(tif->tif_name,
                                "LZWDecode: Bogus encoding, loop in the code table; scanline %d", int(tif->tif_row));
                break;
            }
            // Only a chain that ends exactly at the string's start and
            // uses no entry that will be filled again gives a string that
            // later entries may copy.
            if (cur != kNone || tp != op || highest >= freeEnt) {
                e->pos = 0;
                oldpos = 0;
                op += len;
                continue;
            }
        }
        if (e->value != *start)
            e->pos = 0;
        // The next entry may copy this string only if its first byte is
        // the one its entry records: copies take the new entry's value
        // from that record.
        oldpos = tab[code].firstchar == *start ? posOf(start) : 0;
        op += len;
    }

    if (failed)
        return 0;
    // Hand back the raw position as a byte-by-byte reader would leave it.
    const uint8 *rawPos = br.p - (br.count >> 3);
    int held = br.count & 7;
    sp->nextbits = held;
    if (Compat)
        sp->nextdata = uint32(br.bits & ((1u << held) - 1));
    else
        sp->nextdata = held ? uint32(br.bits >> (64 - held)) : 0;
    tif->tif_rawcc -= tsize_t(rawPos - rawStart);
    tif->tif_rawcp = const_cast<tidata_t>(rawPos);
    sp->dec_bitsleft = bitsleft;
    sp->nbits = uint16(nbits);
    sp->dec_nbitsmask = (1 << nbits) - 1;
    sp->dec_free_ent = freeEnt;
    sp->dec_maxcode = maxcode;
    sp->dec_oldcode = oldcode;
    if (left < 0)
        left = tsize_t(end - op);
    if (left > 0) {
        TIFFReportError(tif->tif_name, "%s: Not enough data at scanline %d (short %d bytes)",
                        kName, int(tif->tif_row), int(left));
        return 0;
    }
    return 1;
}

} // namespace

int LZWDecode(TIFF *tif, tidata_t op0, tsize_t occ0, tsample_t) { return decode<false>(tif, op0, occ0); }
int LZWDecodeCompat(TIFF *tif, tidata_t op0, tsize_t occ0, tsample_t) { return decode<true>(tif, op0, occ0); }

} // namespace kadrin::lzw
