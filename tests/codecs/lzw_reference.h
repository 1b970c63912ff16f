// Independent LZW models for the codec tests: a code packer, a plain
// encoder and decoder built on standard containers, and a step-by-step
// model of the library decoder (prefix chains walked entry by entry) that
// serves as the oracle for damaged streams.
#ifndef KADRIN_TESTS_CODECS_LZW_REFERENCE_H
#define KADRIN_TESTS_CODECS_LZW_REFERENCE_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lzwref {

using Bytes = std::vector<uint8_t>;
// Codes 0 to 255 stand for single bytes, so the first code free for a longer string is 258.
constexpr int kClear = 256;
constexpr int kEOI = 257;

// The code must fit in its width, since pack ORs it in unmasked and extra bits would spill into a
// neighbouring code.
struct Code {
    int code;
    int width;
};

// Packs codes most significant bit first (or least significant bit first
// for old-style data); the last byte is padded with zero bits.
inline Bytes pack(const std::vector<Code> &codes, bool lsbFirst = false) {
    Bytes out;
    uint64_t acc = 0;
    int n = 0;
    for (const Code &c : codes) {
        if (lsbFirst) {
            acc |= uint64_t(c.code) << n;
            n += c.width;
            while (n >= 8) {
                out.push_back(uint8_t(acc));
                acc >>= 8;
                n -= 8;
            }
        } else {
            // Bits already written are not cleared. They move up and out of acc, and the uint8_t
            // cast drops them. CLEAR then EOI at 9 bits gives 0x80, 0x40 and, after padding, 0x40.
            acc = (acc << c.width) | uint64_t(c.code);
            n += c.width;
            while (n >= 8) {
                out.push_back(uint8_t(acc >> (n - 8)));
                n -= 8;
            }
        }
    }
    // Fewer than 8 bits are left here. In the first-bit-low case they already sit at the bottom of
    // acc, otherwise they must be shifted to the top of the byte.
    if (n > 0)
        out.push_back(lsbFirst ? uint8_t(acc) : uint8_t(acc << (8 - n)));
    return out;
}

// Gives each code the width a decoder reads it with: 9 bits after CLEAR,
// one more each time the decoder's next free entry passes the last entry
// of the current width (one code later for old-style data).
inline std::vector<Code> withWidths(const std::vector<int> &codes, bool compat = false) {
    std::vector<Code> out;
    // The limit starts at 510 even for old-style data, as in ChainDecoder::begin; only a CLEAR
    // selects 511.
    int width = 9, free = 258, maxcode = 510;
    bool afterClear = false;
    for (int c : codes) {
        out.push_back({c, width});
        if (c == kClear) {
            width = 9;
            free = 258;
            maxcode = compat ? 511 : 510;
            afterClear = true;
        } else if (c == kEOI) {
        } else if (afterClear) {
            // The first code after CLEAR has no string before it to extend, so the decoder adds no
            // entry and free stays at 258.
            afterClear = false;
        } else if (++free > maxcode) {
            if (width < 12)
                width++;
            maxcode = compat ? (1 << width) - 1 : (1 << width) - 2;
        }
    }
    return out;
}

// The compat flag selects both the later width change and the reversed bit order, which must go
// together.
inline Bytes stream(const std::vector<int> &codes, bool compat = false) { return pack(withWidths(codes, compat), compat); }

// A plain LZW encoder: CLEAR first, a new code per unseen string, CLEAR
// when code 4094 would be assigned, EOI last; codes widen after code 511,
// 1023 and 2047 are assigned (512, 1024, 2048 for old-style data).  With
// adaptive false there are no ratio checks, so it matches the library only
// below 20000 input bytes; with adaptive true it also checks the ratio of
// input bytes to output bits every 10000 input bytes after a new code and
// clears the table when the ratio did not improve, as the library does.
inline std::vector<Code> encode(const Bytes &in, bool compat = false, bool adaptive = false) {
    std::vector<Code> out;
    if (in.empty()) {
        out.push_back({kEOI, 9});
        return out;
    }
    // Maps a prefix code and the byte that follows it to the code of the longer string, so no
    // strings are stored.
    std::map<std::pair<int, int>, int> dict;
    int width = 9, next = 258;
    // incount starts at 1 because in[0] is taken before the loop.
    int64_t incount = 1, outcount = 0, checkpoint = 10000, lastRatio = 0;
    auto emit = [&](int code) {
        out.push_back({code, width});
        outcount += width;
    };
    auto clear = [&] {
        // CLEAR must go out first, while width still holds the width the reader expects; only the
        // codes after it return to 9 bits. Zeroing outcount afterwards keeps this CLEAR out of the
        // next ratio, and checkpoint is left to the caller.
        emit(kClear);
        dict.clear();
        next = 258;
        width = 9;
        incount = 0;
        outcount = 0;
        lastRatio = 0;
    };
    emit(kClear);
    int ent = in[0];
    for (size_t i = 1; i < in.size(); i++) {
        incount++;
        auto it = dict.find({ent, in[i]});
        // The string is already known, so nothing is written and the match grows. For "aaa" the
        // first pair is new, giving code 97 and entry 258; the second pair matches, and 258 is
        // written at the end.
        if (it != dict.end()) {
            ent = it->second;
            continue;
        }
        emit(ent);
        dict[{ent, in[i]}] = next++;
        ent = in[i];
        if (next == 4094) {
            clear();
        } else if (next - 1 == (compat ? (1 << width) : (1 << width) - 1)) {
            width++;
        } else if (adaptive && incount >= checkpoint) {
            checkpoint = incount + 10000;
            int64_t ratio;
            // The ratio is input bytes per output bit scaled by 256: 10000 bytes in 40000 bits
            // gives 64. For large counts the divisor is scaled down instead of the input being
            // scaled up, which rounds differently and so can change where a CLEAR falls.
            if (incount > 0x7fffff)
                ratio = (outcount >> 8) == 0 ? 0x7fffffff : incount / (outcount >> 8);
            else
                ratio = outcount > 0 ? incount * 256 / outcount : 0x7fffffff;
            // An equal ratio also clears. After a clear lastRatio is 0, so any positive ratio
            // passes the next check.
            if (ratio <= lastRatio)
                clear();
            else
                lastRatio = ratio;
        }
    }
    out.push_back({ent, width});
    out.push_back({kEOI, width});
    return out;
}

// A plain decoder of regular data; records the output offset of every
// CLEAR.
struct Parsed {
    Bytes out;
    std::vector<size_t> clears;
    // Becomes false on a code beyond the table or when the data ends without EOI; out then keeps
    // what was decoded up to that point.
    bool ok = true;
};
inline Parsed decode(const Bytes &raw) {
    Parsed p;
    std::vector<Bytes> table;
    auto reset = [&] {
        table.clear();
        // Slots 256 and 257 are only placeholders that keep a string's index equal to its code.
        for (int i = 0; i < 258; i++)
            table.push_back(Bytes(1, uint8_t(i)));
    };
    reset();
    int width = 9, prev = -1;
    size_t bit = 0;
    while (bit + width <= raw.size() * 8) {
        int code = 0;
        // Bits are read most significant first, so old-style streams cannot be decoded here.
        for (int i = 0; i < width; i++, bit++)
            code = (code << 1) | ((raw[bit / 8] >> (7 - bit % 8)) & 1);
        if (code == kEOI)
            return p;
        if (code == kClear) {
            reset();
            width = 9;
            prev = -1;
            p.clears.push_back(p.out.size());
            continue;
        }
        if (prev < 0) {
            if (code > 255) {
                p.ok = false;
                return p;
            }
        } else {
            // A code equal to the table size is valid: it names the entry about to be added below.
            // Anything higher has no possible meaning.
            if (size_t(code) > table.size()) {
                p.ok = false;
                return p;
            }
            Bytes e = table[prev];
            // When the code names the entry being built, its string is the previous one plus that
            // string's own first byte. After CLEAR, code 97 followed by 258 makes entry 258 "aa"
            // and outputs "aaa" in total.
            e.push_back(size_t(code) < table.size() ? table[code][0] : table[prev][0]);
            table.push_back(e);
            // Tests the index of the entry just added, giving the same switch points as withWidths
            // for new-style data.
            if (table.size() - 1 == 510 || table.size() - 1 == 1022 || table.size() - 1 == 2046)
                width++;
        }
        p.out.insert(p.out.end(), table[code].begin(), table[code].end());
        prev = code;
    }
    p.ok = false; // no EOI
    return p;
}

// The library decoder modelled step by step: table entries linked by
// prefix pointers, strings written backwards along the chain, the state
// carried between calls, and the same messages.
class ChainDecoder {
  public:
    // An entry is its prefix string, reached through next, plus one last byte in value. Walking
    // the chain therefore yields bytes from last to first. firstchar is carried along so that a
    // new entry can be built without a walk.
    struct Entry {
        Entry *next;
        uint16_t length;
        uint8_t value;
        uint8_t firstchar;
    };
    // Larger than the 4096 entries a 12-bit code can reach. The free pointer may run on past those
    // until inTable rejects it.
    static constexpr int kSize = 5119;

    // Messages pile up across calls and strips; begin does not empty them.
    std::vector<std::string> errors, warnings;
    // Set by the caller and used only in the message texts.
    int row = 0, strip = 0;

    ChainDecoder() : tab_(kSize) {
        for (int i = 0; i < 256; i++)
            tab_[i] = {nullptr, 1, uint8_t(i), uint8_t(i)};
        tab_[256] = tab_[257] = {nullptr, 0, 0, 0};
    }
    // Starts a new strip and must come before decode, which may then be called repeatedly to take
    // the output in pieces.
    void begin(const Bytes &raw) {
        raw_ = raw;
        pos_ = 0;
        if (!decided_) {
            // Old-style data starts with CLEAR packed low bit first, which gives a zero byte and
            // then a set low bit. The choice is made on the first strip and kept for later ones.
            compat_ = raw.size() >= 2 && raw[0] == 0 && (raw[1] & 1);
            decided_ = true;
        }
        nbits_ = 9;
        nextbits_ = 0;
        nextdata_ = 0;
        restart_ = 0;
        nbitsmask_ = 511;
        bitsleft_ = int64_t(raw.size()) * 8;
        free_ = &tab_[258];
        for (int i = 258; i < kSize; i++)
            tab_[i] = {nullptr, 0, 0, 0};
        // With no old entry, a strip whose first code is neither CLEAR nor EOI fails the table
        // check in decode.
        old_ = nullptr;
        max_ = &tab_[510];
    }
    // Counts whole bytes fetched, so the last one may still hold unread bits.
    size_t rawPos() const { return pos_; }

    // Returns 1 when all occ bytes were produced and 0 otherwise.
    int decode(uint8_t *op, long occ) {
        const char *name = compat_ ? "LZWDecodeCompat" : "LZWDecode";
        // The previous call ended inside a string. restart_ is how many of its leading bytes were
        // delivered. With length 5 and restart_ 3, two bytes remain.
        if (restart_) {
            Entry *c = codep_;
            long residue = c->length - restart_;
            // The rest still does not fit. The walk skips the tail entries that belong to later
            // calls, then writes backwards from op + occ. In the example with occ 1, one entry is
            // skipped, byte 4 is written and restart_ becomes 4.
            if (residue > occ) {
                restart_ += occ;
                do
                    c = c->next;
                while (--residue > occ && c);
                if (c) {
                    uint8_t *tp = op + occ;
                    while (occ > 0 && c) {
                        *--tp = c->value;
                        c = c->next;
                        occ--;
                    }
                }
                return 1;
            }
            if (residue > 0) {
                op += residue;
                occ -= residue;
                uint8_t *tp = op;
                do {
                    *--tp = c->value;
                    c = c->next;
                } while (--residue && c);
            }
            restart_ = 0;
        }
        // Locals, stored back only at the end (the table errors return
        // without storing, as the library does).
        size_t pos = pos_;
        int nbits = nbits_, mask = nbitsmask_, nextbits = nextbits_;
        uint64_t nextdata = nextdata_;
        int64_t bitsleft = bitsleft_;
        Entry *free = free_, *old = old_, *maxp = max_;
        auto next = [&]() -> int {
            // Checking the bit count first keeps the byte reads below inside raw_. Running out
            // acts as EOI with only a warning; an error follows if output is still owed.
            if (bitsleft < nbits) {
                warnings.push_back(fmt("LZWDecode: Strip %d not terminated with EOI code", strip));
                return kEOI;
            }
            int code;
            if (compat_) {
                nextdata |= uint64_t(raw_[pos++]) << nextbits;
                nextbits += 8;
                // At most 7 bits carry over between codes, and two more bytes are enough for the
                // widest code.
                if (nextbits < nbits) {
                    nextdata |= uint64_t(raw_[pos++]) << nextbits;
                    nextbits += 8;
                }
                code = int(nextdata & uint64_t(mask));
                nextdata >>= nbits;
            } else {
                nextdata = (nextdata << 8) | raw_[pos++];
                nextbits += 8;
                if (nextbits < nbits) {
                    nextdata = (nextdata << 8) | raw_[pos++];
                    nextbits += 8;
                }
                code = int((nextdata >> (nextbits - nbits)) & uint64_t(mask));
            }
            nextbits -= nbits;
            bitsleft -= nbits;
            return code;
        };
        // Covers both the null old_ left by begin and a free pointer that has run off the end of
        // the table.
        auto inTable = [&](Entry *e) { return e != nullptr && e >= &tab_[0] && e < &tab_[0] + kSize; };
        while (occ > 0) {
            int code = next();
            if (code == kEOI)
                break;
            if (code == kClear) {
                // Only the pointer is reset. Entries filled before the CLEAR keep their contents,
                // so a damaged stream can still reach them and link them into a loop, which the
                // chain walks below must survive.
                free = &tab_[258];
                nbits = 9;
                mask = 511;
                maxp = &tab_[compat_ ? 511 : 510];
                code = next();
                if (code == kEOI)
                    break;
                *op++ = uint8_t(code);
                occ--;
                old = &tab_[code];
                continue;
            }
            Entry *c = &tab_[code];
            if (!inTable(free) || !inTable(old)) {
                errors.push_back(fmt("%s: Corrupted LZW table at scanline %d", name, row));
                return 0;
            }
            // The new entry is completed before c is used, because c may be this very entry.
            free->next = old;
            free->firstchar = old->firstchar;
            free->length = uint16_t(old->length + 1);
            // A code at or beyond free has no earlier string to take a first byte from, so the
            // byte comes from old by way of the new entry.
            free->value = c < free ? c->firstchar : free->firstchar;
            if (++free > maxp) {
                if (++nbits > 12)
                    nbits = 12;
                mask = (1 << nbits) - 1;
                maxp = &tab_[compat_ ? mask : mask - 1];
            }
            old = c;
            if (code < 256) {
                *op++ = uint8_t(code);
                occ--;
                continue;
            }
            // The code names an entry not filled since begin.
            if (c->length == 0) {
                errors.push_back(
                    fmt("%s: Wrong length of decoded string: data probably corrupted at scanline %d", name, row));
                return 0;
            }
            // The string is longer than the room left. Entries are skipped until the prefix fits,
            // and its bytes are written backwards. For length 5 and occ 3, two entries are
            // skipped, bytes 3 to 1 are written and restart_ is 3, with codep_ still at the full
            // string.
            if (c->length > occ) {
                codep_ = c;
                long steps = 0;
                do
                    c = c->next;
                while (c && c->length > occ && ++steps <= kSize);
                // The step limit ends a walk caught in a loop. occ is still positive, so the
                // shortage error below is added too and the call returns 0.
                if (c && c->length > occ) {
                    if (!compat_)
                        errors.push_back(fmt("LZWDecode: Bogus encoding, loop in the code table; scanline %d", row));
                    break;
                }
                if (c) {
                    restart_ = occ;
                    uint8_t *tp = op + occ;
                    do {
                        *--tp = c->value;
                        c = c->next;
                    } while (--occ && c);
                    // The chain went on past the bytes it should have held. occ is already 0 at
                    // this point, so the message is recorded but the call still returns 1.
                    if (c && !compat_)
                        errors.push_back(fmt("LZWDecode: Bogus encoding, loop in the code table; scanline %d", row));
                }
                break;
            }
            long len = c->length;
            uint8_t *start = op;
            uint8_t *tp = op + len;
            // Stops at the chain's end or at start, whichever comes first, so a looped chain
            // cannot write ahead of this string's place.
            do
                *--tp = c->value;
            while ((c = c->next) != nullptr && tp > start);
            if (c && !compat_) {
                errors.push_back(fmt("LZWDecode: Bogus encoding, loop in the code table; scanline %d", row));
                // Leaves before occ is reduced, so the shortage error below follows and the call
                // returns 0.
                break;
            }
            op += len;
            occ -= len;
        }
        pos_ = pos;
        nbits_ = nbits;
        nbitsmask_ = mask;
        nextbits_ = nextbits;
        nextdata_ = nextdata;
        bitsleft_ = bitsleft;
        free_ = free;
        old_ = old;
        max_ = maxp;
        // Reached with room left after EOI, exhausted input or a broken chain. The state above has
        // already been stored by then.
        if (occ > 0) {
            errors.push_back(fmt("%s: Not enough data at scanline %d (short %d bytes)", name, row, int(occ)));
            return 0;
        }
        return 1;
    }

  private:
    static std::string fmt(const char *f, ...) {
        char buf[256];
        va_list ap;
        va_start(ap, f);
        // Messages longer than the buffer are cut off, not overrun.
        vsnprintf(buf, sizeof buf, f, ap);
        va_end(ap);
        return buf;
    }
    // Sized once in the constructor and not to be resized: the entry links and the four pointers
    // below point into its storage. A copied object would still point into the original's table.
    std::vector<Entry> tab_;
    Bytes raw_;
    size_t pos_ = 0;
    bool compat_ = false, decided_ = false;
    int nbits_ = 9, nbitsmask_ = 511, nextbits_ = 0;
    uint64_t nextdata_ = 0;
    int64_t bitsleft_ = 0;
    // Zero means no string is pending; codep_ is read only when this is nonzero.
    long restart_ = 0;
    Entry *codep_ = nullptr, *free_ = nullptr, *old_ = nullptr, *max_ = nullptr;
};

} // namespace lzwref

#endif
