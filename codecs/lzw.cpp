// LZW: variable-width codes of 9 to 12 bits, CLEAR and end-of-information
// codes, packed most significant bit first and growing one code early;
// the decoder also reads the old-style variant packed least significant
// bit first.  The encoder clears its table when it is full or when the
// compression ratio stops improving.
#include <cstddef>
#include <cstring>

#include "codecs/predict.h"
#include "core/diag.h"
#include "core/handle.h"

namespace {

constexpr int kBitsMin = 9;
constexpr int kBitsMax = 12;
constexpr int kCodeClear = 256;
constexpr int kCodeEOI = 257;
constexpr int kCodeFirst = 258;
constexpr int kCodeMax = (1 << kBitsMax) - 1;
// Decode table size: every 12-bit code, plus room for the entries a stream
// that never clears may still fill before the table check stops it.
constexpr int kCSize = 5119;
constexpr int32 kCheckGap = 10000; // input bytes between two ratio checks
constexpr int kRawReserve = 5; // encoder: room for two 12-bit codes and spare bits
constexpr uint16 kNone = 0xffff; // "no prefix" / "no previous code"
constexpr int kNoOldCode = 0xffff;

static_assert(kCSize > kCodeMax && kCSize <= kNone, "codes and table indices fit 16 bits");

// One decode table entry.  A string is read backwards: value, then the
// prefix entry's string (DecodeTable::next).  pos is where this string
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
struct DecodeTable {
    DecodeEntry e[kCSize];
    uint16 next[kCSize]; // prefix entry, kNone for single bytes
};

// The encoder's dictionary, (prefix code, next byte) -> code, is a table
// indexed directly by byte << 12 | prefix, so that a lookup is one load
// with no hashing and no probing; 0 marks a string not in the table (no
// string gets a code below 258).  keyOf lists the index of every code
// assigned since the last CLEAR, so a CLEAR zeroes just those entries
// instead of the whole 2 MB.  pending holds the codes found while reading
// a run of input bytes, which are packed into bytes after the run.
constexpr uint32 kEncKeys = 256u << kBitsMax;
constexpr ptrdiff_t kEncSpan = 4096; // most input bytes in one run
struct EncodeTable {
    uint16 code[kEncKeys];
    uint32 keyOf[kCodeMax + 1];
    uint16 pending[kEncSpan];
};

struct LZWState {
    kadrin::PredictorState predict; // first: the predictor finds it at tif_data
    uint16 nbits;
    uint16 maxcode;
    uint16 free_ent;
    uint32 nextdata;
    int32 nextbits;
    int rw_mode;

    int32 dec_nbitsmask;
    int32 dec_restart; // bytes of dec_codep's string already delivered
    int64_t dec_bitsleft; // 64 bits: eight times a 32-bit byte count
    TIFFCodeMethod dec_decode;
    uint16 dec_codep;
    int32 dec_oldcode; // kNoOldCode lies outside the table
    int32 dec_free_ent;
    int32 dec_maxcode; // filling this entry widens the codes
    DecodeTable *dec_codetab;
    uint32 dec_pos; // output count of all calls; starts above every unset pos

    int enc_oldcode;
    int32 enc_checkpoint;
    int32 enc_ratio;
    int32 enc_incount;
    int32 enc_outcount;
    tsize_t enc_rawlimit; // offset in the raw buffer beyond which it is flushed
    EncodeTable *enc_hashtab;
};

static_assert(offsetof(LZWState, predict) == 0, "the predictor state begins the LZW state");

LZWState *stateOf(TIFF *tif) { return reinterpret_cast<LZWState *>(tif->tif_data); }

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

// ---------------------------------------------------------------- decoding

int LZWDecode(TIFF *tif, tidata_t op0, tsize_t occ0, tsample_t s);
int LZWDecodeCompat(TIFF *tif, tidata_t op0, tsize_t occ0, tsample_t s);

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
        DecodeTable *tab = static_cast<DecodeTable *>(_TIFFAlloc(tsize_t(sizeof(DecodeTable))));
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
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit reader loads little-endian words");

struct Block16 {
    uint64_t lo, hi;
};
inline Block16 load16(const uint8 *p) {
    Block16 c;
    memcpy(&c, p, 16);
    return c;
}
inline void store16(uint8 *p, Block16 c) { memcpy(p, &c, 16); }

// Copies n >= 16 bytes from src to dst in 16-byte chunks, the last one
// overlapping its predecessor; the two ranges do not overlap.
inline void copyLong(uint8 *dst, const uint8 *src, size_t n) {
    for (size_t i = 0; i + 16 < n; i += 16)
        store16(dst + i, load16(src + i));
    store16(dst + n - 16, load16(src + n - 16));
}

// Copies n bytes from src to dst; the two ranges do not overlap.
inline void copyBytes(uint8 *dst, const uint8 *src, size_t n) {
    if (n <= 16) {
        if (n >= 8) {
            uint64_t a, b;
            memcpy(&a, src, 8);
            memcpy(&b, src + n - 8, 8);
            memcpy(dst, &a, 8);
            memcpy(dst + n - 8, &b, 8);
        } else if (n >= 4) {
            uint32 a, b;
            memcpy(&a, src, 4);
            memcpy(&b, src + n - 4, 4);
            memcpy(dst, &a, 4);
            memcpy(dst + n - 4, &b, 4);
        } else if (n >= 2) {
            uint16 a, b;
            memcpy(&a, src, 2);
            memcpy(&b, src + n - 2, 2);
            memcpy(dst, &a, 2);
            memcpy(dst + n - 2, &b, 2);
        } else {
            *dst = *src;
        }
    } else {
        copyLong(dst, src, n);
    }
}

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
            keptBytes = load16(copy_ + (op - start_));
        if (n == kSize) {
            for (size_t i = 0; i < kSize; i += 16)
                store16(copy_ + i, load16(op + i));
        } else if (n == 32) {
            store16(copy_, load16(op));
            store16(copy_ + 16, load16(op + 16));
        } else {
            memcpy(copy_, op, n);
        }
        uint8 keptCopy[16];
        store16(keptCopy, keptBytes);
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
__attribute__((noinline)) int fastSteps(DecodeTable *t, DecodeRegs<Compat> &regs, uint8 *end, uintptr_t op0u,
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
                    store16(op, load16(from));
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
                store16(op, load16(op - oldLen));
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
        int cur = sp->dec_codep;
        int32 residue = int32(tab[cur].length) - sp->dec_restart;
        if (residue > occ0) {
            sp->dec_restart += occ0;
            do
                cur = nx[cur];
            while (--residue > occ0 && cur != kNone);
            if (cur != kNone) {
                uint8 *tp = end;
                while (tp > op && cur != kNone) {
                    *--tp = tab[cur].value;
                    cur = nx[cur];
                }
            }
            return 1;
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
            // Deliver the string's first occ bytes; the next call goes on
            // from there.  A chain that never reaches a short enough
            // prefix is a loop: it visits some entry twice.
            sp->dec_codep = uint16(code);
            int cur = code;
            bool loop = false;
            for (int steps = 0;;) {
                cur = nx[cur];
                if (cur == kNone || tab[cur].length <= occ)
                    break;
                if (++steps > kCSize) {
                    loop = true;
                    break;
                }
            }
            if (!loop && cur != kNone) {
                sp->dec_restart = occ;
                uint8 *tp = op + occ;
                do {
                    *--tp = tab[cur].value;
                    cur = nx[cur];
                } while (--occ && cur != kNone);
                loop = cur != kNone;
            }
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

int LZWDecode(TIFF *tif, tidata_t op0, tsize_t occ0, tsample_t) { return decode<false>(tif, op0, occ0); }
int LZWDecodeCompat(TIFF *tif, tidata_t op0, tsize_t occ0, tsample_t) { return decode<true>(tif, op0, occ0); }

// ---------------------------------------------------------------- encoding

int LZWSetupEncode(TIFF *tif) {
    LZWState *sp = stateOf(tif);
    if (sp == nullptr)
        return 0;
    if (sp->enc_hashtab == nullptr) {
        sp->enc_hashtab = static_cast<EncodeTable *>(_TIFFAlloc(tsize_t(sizeof(EncodeTable))));
        if (sp->enc_hashtab == nullptr) {
            TIFFReportError("LZWSetupEncode", "No space for LZW hash table");
            return 0;
        }
        memset(sp->enc_hashtab->code, 0, sizeof sp->enc_hashtab->code);
        sp->free_ent = kCodeFirst; // no entry to clear yet
    }
    return 1;
}

// Empties the table: zeroes the slots of codes 258 to freeEnt - 1.
void clearTable(EncodeTable *t, int freeEnt) {
    for (int i = kCodeFirst; i < freeEnt; i++)
        t->code[t->keyOf[i]] = 0;
}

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
bool encodeSpan(EncodeTable *t, EncodeRegs &regs, const uint8 *&ip, const uint8 *fast, uint32 atEnt, bool checkDue,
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

int LZWEncode(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t) {
    LZWState *sp = stateOf(tif);
    if (sp == nullptr || sp->enc_hashtab == nullptr)
        return 0;
    EncodeTable *const t = sp->enc_hashtab;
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
