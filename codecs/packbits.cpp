// PackBits: the byte-oriented run-length scheme.  A record is a header
// byte n read as signed: 0..127 = n + 1 literal bytes follow, -1..-127 =
// the next byte repeated 1 - n times, -128 = no operation.
#include <algorithm>
#include <cstring>

#include "codecs/block_copy.h"
#include "core/diag.h"
#include "core/handle.h"
#include "core/host.h"

namespace {

// The encoder's state between pre- and post-encode: the row size by which
// strips and tiles are cut, so that no record crosses a row boundary.
int32 *rowSizeOf(TIFF *tif) { return reinterpret_cast<int32 *>(tif->tif_data); }

int PackBitsPreEncode(TIFF *tif, tsample_t) {
    if (tif->tif_data == nullptr) {
        tif->tif_data = static_cast<tidata_t>(_TIFFAlloc(tsize_t(sizeof(int32))));
        if (tif->tif_data == nullptr)
            return 0;
    }
    *rowSizeOf(tif) = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
    return 1;
}

int PackBitsPostEncode(TIFF *tif) {
    _TIFFFree(tif->tif_data);
    tif->tif_data = nullptr;
    return 1;
}

// Frees a state left behind by a write that failed before its post-encode.
void PackBitsCleanup(TIFF *tif) {
    _TIFFFree(tif->tif_data);
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

enum class State { Base, Literal, Run, LiteralRun };

// How many of the first `limit` of the cc bytes at p are single: not
// followed by an equal byte (the last byte of the data is single).
tsize_t singleBytes(const unsigned char *p, tsize_t cc, tsize_t limit) {
    if (limit > cc)
        limit = cc;
    tsize_t t = 0;
    // Eight at a time while a ninth byte follows: a zero byte of the
    // difference of the bytes and their successors marks a pair.
    while (t + 8 <= limit && t + 9 <= cc) {
        uint64_t a, b;
        memcpy(&a, p + t, 8);
        memcpy(&b, p + t + 1, 8);
        uint64_t x = a ^ b;
        if ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull)
            break;
        t += 8;
    }
    while (t < limit && (t + 1 == cc || p[t + 1] != p[t]))
        t++;
    return t;
}

// Encodes one row.  Every record is built in the raw buffer; a record is
// at most two bytes, and the buffer is flushed when fewer than three bytes
// of room are left.  An open literal (and the run after it) is carried to
// the start of the flushed buffer because later bytes may still join it.
int PackBitsEncode(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t) {
    tidata_t op = tif->tif_rawcp;
    tidata_t ep = tif->tif_rawdata + tif->tif_rawdatasize;
    tidata_t lastliteral = nullptr;
    State state = State::Base;

    while (cc > 0) {
        unsigned char b = *bp++;
        cc--;
        int n = 1;
        for (; cc > 0 && *bp == b; cc--, bp++)
            n++;
    again:
        if (ep - op <= 2) {
            if (state == State::Literal || state == State::LiteralRun) {
                tsize_t slop = tsize_t(op - lastliteral);
                tif->tif_rawcc += tsize_t(lastliteral - tif->tif_rawcp);
                if (!TIFFFlushRawData(tif))
                    return -1;
                memmove(tif->tif_rawcp, lastliteral, size_t(slop));
                lastliteral = tif->tif_rawcp;
                op = tif->tif_rawcp + slop;
            } else {
                tif->tif_rawcc += tsize_t(op - tif->tif_rawcp);
                if (!TIFFFlushRawData(tif))
                    return -1;
                op = tif->tif_rawcp;
            }
            // A buffer too small for one literal and one run cannot make
            // progress; writing on would leave it.
            if (ep - op <= 2) {
                TIFFReportError(tif->tif_name, "PackBitsEncode: Output buffer too small");
                return -1;
            }
        }
        switch (state) {
        case State::Base:
        case State::Run:
        case State::Literal:
            if (n > 1) {
                state = state == State::Literal ? State::LiteralRun : State::Run;
                if (n > 128) {
                    *op++ = static_cast<unsigned char>(-127);
                    *op++ = b;
                    n -= 128;
                    goto again;
                }
                *op++ = static_cast<unsigned char>(-(n - 1));
                *op++ = b;
            } else if (state == State::Literal) {
                if (++*lastliteral == 127)
                    state = State::Base;
                *op++ = b;
            } else {
                lastliteral = op;
                *op++ = 0;
                *op++ = b;
                state = State::Literal;
            }
            if (state == State::Literal) {
                // The single bytes that follow join the open literal at
                // once, as one by one they would, up to its 128 bytes and
                // while the buffer keeps the room of its flush check.
                tsize_t k = singleBytes(bp, cc, std::min<tsize_t>(127 - *lastliteral, tsize_t(ep - op) - 3));
                if (k > 0) {
                    memcpy(op, bp, size_t(k));
                    op += k;
                    bp += k;
                    cc -= k;
                    *lastliteral = static_cast<unsigned char>(*lastliteral + k);
                    if (*lastliteral == 127)
                        state = State::Base;
                }
            }
            break;
        case State::LiteralRun:
            // A run of two between literal bytes joins the literal when
            // the literal can take both bytes.
            if (n == 1 && op[-2] == static_cast<unsigned char>(-1) && *lastliteral < 126) {
                *lastliteral = static_cast<unsigned char>(*lastliteral + 2);
                state = *lastliteral == 127 ? State::Base : State::Literal;
                op[-2] = op[-1];
            } else {
                state = State::Run;
            }
            goto again;
        }
    }
    tif->tif_rawcc += tsize_t(op - tif->tif_rawcp);
    tif->tif_rawcp = op;
    return 1;
}

// Encodes a strip or tile row by row.
int PackBitsEncodeRows(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t s) {
    int32 rowsize = tif->tif_data ? *rowSizeOf(tif) : 0;
    // A row size of 0 (an image whose rows have no computable size) would
    // never advance through the data.
    if (rowsize <= 0) {
        TIFFReportError(tif->tif_name, "PackBitsEncodeRows: Invalid row size %ld",
                        long(rowsize));
        return -1;
    }
    while (cc > 0) {
        tsize_t chunk = cc < rowsize ? cc : rowsize;
        if (PackBitsEncode(tif, bp, chunk, s) < 0)
            return -1;
        bp += chunk;
        cc -= chunk;
    }
    return 1;
}

// Decodes records while each one surely fits: at least 128 bytes of
// output (the longest record's) and 129 of raw data (a header and the
// longest literal) are left, so no record needs a bound check.  Literals
// and runs are written in blocks, 32 bytes wide when Wide (for a caller
// compiled for AVX2).
template <bool Wide>
[[gnu::always_inline]] inline void decodeRoomy(const unsigned char *&bp, tsize_t &cc, uint8 *&op, tsize_t &occ) {
    const unsigned char *p = bp;
    uint8 *o = op;
    const unsigned char *const rawEnd = bp + cc;
    uint8 *const outEnd = op + occ;
    while (rawEnd - p >= 129 && outEnd - o >= 128) {
        // The longest literal (header 127), nearly every record the
        // encoder writes for a photograph, advances both pointers by
        // constants.  With the branch predicted, the next header's address
        // does not wait for this header's load, and the processor runs
        // ahead over the following records as it does in a plain copy;
        // through the general case below, each record's loads wait for the
        // previous header's.
        if (*p == 127) {
            if (Wide)
                kadrin::copyLong32(o, p + 1, 128);
            else
                kadrin::copyLong(o, p + 1, 128);
            p += 129;
            o += 128;
            continue;
        }
        const int n = static_cast<signed char>(*p++);
        if (n >= 0) {
            const size_t len = size_t(n) + 1;
            if (Wide && len >= 32)
                kadrin::copyLong32(o, p, len);
            else
                kadrin::copyBytes(o, p, len);
            o += len;
            p += len;
        } else if (n != -128) {
            kadrin::fillBytes(o, *p++, size_t(1 - n));
            o += 1 - n;
        }
    }
    cc -= tsize_t(p - bp);
    occ -= tsize_t(o - op);
    bp = p;
    op = o;
}

void decodeRoomyNarrow(const unsigned char *&bp, tsize_t &cc, uint8 *&op, tsize_t &occ) {
    decodeRoomy<false>(bp, cc, op, occ);
}
#if defined(__SSE2__)
__attribute__((target("avx2"))) void decodeRoomyWide(const unsigned char *&bp, tsize_t &cc, uint8 *&op,
                                                     tsize_t &occ) {
    decodeRoomy<true>(bp, cc, op, occ);
}
#endif

// Never reads beyond the tif_rawcc raw bytes nor writes beyond occ bytes,
// whatever the headers say.  The records that surely fit go through the
// fast loop, the rest (with the bound checks and warnings) one by one.
int PackBitsDecode(TIFF *tif, tidata_t op, tsize_t occ, tsample_t) {
    const unsigned char *bp = tif->tif_rawcp;
    tsize_t cc = tif->tif_rawcc;
    if (occ > 0) {
#if defined(__SSE2__)
        if (kadrin::kHostHasAvx2)
            decodeRoomyWide(bp, cc, op, occ);
        else
#endif
            decodeRoomyNarrow(bp, cc, op, occ);
    }
    while (cc > 0 && occ > 0) {
        int n = static_cast<signed char>(*bp++);
        cc--;
        if (n >= 0) {
            tsize_t count = n + 1;
            if (count > occ) {
                TIFFReportWarning(tif->tif_name,
                                  "PackBitsDecode: discarding %d bytes to avoid buffer overrun", int(count - occ));
                count = occ;
            }
            if (count > cc)
                count = cc;
            memcpy(op, bp, size_t(count));
            op += count;
            bp += count;
            occ -= count;
            cc -= count;
        } else if (n != -128) {
            tsize_t count = 1 - n;
            if (count > occ) {
                TIFFReportWarning(tif->tif_name,
                                  "PackBitsDecode: discarding %d bytes to avoid buffer overrun", int(count - occ));
                count = occ;
            }
            if (cc == 0)
                break; // the run's data byte is missing
            memset(op, *bp++, size_t(count));
            cc--;
            op += count;
            occ -= count;
        }
    }
    tif->tif_rawcp = const_cast<tidata_t>(bp);
    tif->tif_rawcc = cc;
    if (occ > 0) {
        TIFFReportError(tif->tif_name, "PackBitsDecode: Not enough data for scanline %ld",
                        long(tif->tif_row));
        return 0;
    }
    return 1;
}

// Every record that produces bytes costs at most two raw bytes per byte it
// produces (a literal of one, a run of one); no-operation headers (-128)
// produce nothing and are only followed as far as a small allowance, which
// no encoder's output comes near.
uint64_t PackBitsRawBound(TIFF *, uint64_t decoded) { return 2 * decoded + 64; }

} // namespace

extern "C" int TIFFInitPackBits(TIFF *tif, int) {
    tif->tif_decoderow = PackBitsDecode;
    tif->tif_decodestrip = PackBitsDecode;
    tif->tif_decodetile = PackBitsDecode;
    tif->tif_preencode = PackBitsPreEncode;
    tif->tif_postencode = PackBitsPostEncode;
    tif->tif_encoderow = PackBitsEncode;
    tif->tif_encodestrip = PackBitsEncodeRows;
    tif->tif_encodetile = PackBitsEncodeRows;
    tif->tif_cleanup = PackBitsCleanup;
    tif->tif_rawbound = PackBitsRawBound;
    return 1;
}
