// Row coders of the OrvLog schemes.
//
// OrvLog rows are byte planes of the row's encoded values, most significant
// plane first (two for LogL16, four for LogLuv32), each a run-length stream
// covering exactly the row's pixels: a code byte c >= 128 repeats the next
// byte c - 126 times (2 to 129), a code c < 128 is followed by c literal
// bytes (0: nothing).  OrvLog24 LogLuv rows are the 24-bit values, three
// bytes each, most significant first.  Rows are coded independently.
#include "core/diag.h"
#include "codecs/luv.h"

namespace kadrin {

namespace {

constexpr int kMinRun = 4;    // shortest run the encoder looks for
constexpr int kMaxRun = 129;  // longest run one code can hold
constexpr int kMaxLiteral = 127;

// The pixels of a row of `bytes` bytes in the caller's format, which the
// translation buffer must be able to hold: false after a report when not.
bool rowPixels(TIFF *tif, const LogLuvCodecState *sp, tsize_t bytes, const char *who, int32 *n) {
    int32 pixels = sp->pixelsize > 0 && bytes > 0 ? bytes / sp->pixelsize : 0;
    if (pixels > sp->tbuflen) {
        TIFFReportError(tif->tif_name,
                        "%s: Row of %ld pixels does not fit the translation buffer of %ld pixels", who, long(pixels),
                        long(sp->tbuflen));
        return false;
    }
    *n = pixels;
    return true;
}

// Decodes the byte planes of one OrvLog row into tp.  The first plane
// stores, the others add their bits, so no clearing pass is needed.
template <typename T, int Planes> int decodePlanes(TIFF *tif, tidata_t op, tsize_t occ, const char *who) {
    LogLuvCodecState *sp = logLuvState(tif);
    int32 npixels;
    if (!rowPixels(tif, sp, occ, who, &npixels))
        return 0;
    T *tp = static_cast<T *>(sp->tbuf);
    const uint8_t *bp = tif->tif_rawcp;
    tsize_t cc = tif->tif_rawcc;
    for (int plane = 0; plane < Planes; plane++) {
        const int shift = 8 * (Planes - 1 - plane);
        int32 i = 0;
        while (i < npixels && cc > 0) {
            int c = *bp;
            if (c >= 128) {
                if (cc < 2)
                    break; // a run code without its byte ends the data
                T b = T(T(bp[1]) << shift);
                int32 end = npixels - i < c - 126 ? npixels : i + (c - 126);
                bp += 2;
                cc -= 2;
                if (plane == 0)
                    for (; i < end; i++)
                        tp[i] = b;
                else
                    for (; i < end; i++)
                        tp[i] |= b;
            } else {
                bp++;
                cc--;
                int32 k = c;
                if (k > npixels - i)
                    k = npixels - i;
                if (k > cc)
                    k = int32(cc);
                if (plane == 0)
                    for (int32 j = 0; j < k; j++)
                        tp[i + j] = T(T(bp[j]) << shift);
                else
                    for (int32 j = 0; j < k; j++)
                        tp[i + j] |= T(T(bp[j]) << shift);
                i += k;
                bp += k;
                cc -= k;
            }
        }
        if (i < npixels) {
            TIFFReportError(tif->tif_name, "%s: Not enough data at row %d (short %d pixels)", who,
                            int(tif->tif_row), int(npixels - i));
            tif->tif_rawcp = const_cast<tidata_t>(bp);
            tif->tif_rawcc = cc;
            return 0;
        }
    }
    tif->tif_rawcp = const_cast<tidata_t>(bp);
    tif->tif_rawcc = cc;
    (*sp->convert)(sp, op, npixels);
    return 1;
}

// The encoder's view of the raw buffer: the write position and the room
// left.  Codes are never split across a flush.
class RawOut {
  public:
    explicit RawOut(TIFF *tif) : tif_(tif), op_(tif->tif_rawcp), occ_(tif->tif_rawdatasize - tif->tif_rawcc) {}
    // Makes room for need bytes, flushing the buffer when it has less.
    bool room(tsize_t need, const char *who) {
        if (occ_ >= need)
            return true;
        store();
        if (!TIFFFlushRawData(tif_))
            return false;
        op_ = tif_->tif_rawcp;
        occ_ = tif_->tif_rawdatasize - tif_->tif_rawcc;
        if (occ_ >= need)
            return true;
        TIFFReportError(tif_->tif_name, "%s: Raw buffer of %ld bytes cannot hold %ld bytes",
                        who, long(tif_->tif_rawdatasize), long(need));
        return false;
    }
    void put(uint8_t b) {
        *op_++ = b;
        occ_--;
    }
    void store() {
        tif_->tif_rawcp = op_;
        tif_->tif_rawcc = tif_->tif_rawdatasize - occ_;
    }

  private:
    TIFF *tif_;
    uint8_t *op_;
    tsize_t occ_;
};

template <typename T, int Planes> int encodePlanes(TIFF *tif, tidata_t bp, tsize_t cc, const char *who) {
    LogLuvCodecState *sp = logLuvState(tif);
    int32 npixels;
    if (!rowPixels(tif, sp, cc, who, &npixels))
        return -1;
    (*sp->convert)(sp, bp, npixels);
    const T *tp = static_cast<const T *>(sp->tbuf);
    RawOut out(tif);
    for (int plane = 0; plane < Planes; plane++) {
        const int shift = 8 * (Planes - 1 - plane);
        auto byteAt = [&](int32 i) { return uint8_t(tp[i] >> shift); };
        for (int32 i = 0; i < npixels;) {
            if (!out.room(kMinRun, who))
                return -1;
            // The next run of at least kMinRun equal bytes, or none (beg
            // at the end of the row).
            int32 beg, rc = 0;
            for (beg = i; beg < npixels; beg += rc) {
                uint8_t b = byteAt(beg);
                rc = 1;
                while (rc < kMaxRun && beg + rc < npixels && byteAt(beg + rc) == b)
                    rc++;
                if (rc >= kMinRun)
                    break;
            }
            // Two or three equal bytes before it are a short run.
            if (beg - i > 1 && beg - i < kMinRun) {
                uint8_t b = byteAt(i);
                int32 j = i + 1;
                while (j < beg && byteAt(j) == b)
                    j++;
                if (j == beg) {
                    out.put(uint8_t(128 - 2 + (beg - i)));
                    out.put(b);
                    i = beg;
                }
            }
            while (i < beg) {
                int32 k = beg - i > kMaxLiteral ? kMaxLiteral : beg - i;
                if (!out.room(k + 3, who))
                    return -1;
                out.put(uint8_t(k));
                for (; k > 0; k--)
                    out.put(byteAt(i++));
            }
            if (rc >= kMinRun) {
                out.put(uint8_t(128 - 2 + rc));
                out.put(byteAt(beg));
                i = beg + rc;
            } else {
                i = npixels;
            }
        }
    }
    out.store();
    return 1;
}

} // namespace

int LogL16Decode(TIFF *tif, tidata_t op, tsize_t occ, tsample_t) {
    return decodePlanes<uint16_t, 2>(tif, op, occ, "LogL16Decode");
}

int LogLuvDecode32(TIFF *tif, tidata_t op, tsize_t occ, tsample_t) {
    return decodePlanes<uint32_t, 4>(tif, op, occ, "LogLuvDecode32");
}

int LogLuvDecode24(TIFF *tif, tidata_t op, tsize_t occ, tsample_t) {
    LogLuvCodecState *sp = logLuvState(tif);
    int32 npixels;
    if (!rowPixels(tif, sp, occ, "LogLuvDecode24", &npixels))
        return 0;
    uint32_t *tp = static_cast<uint32_t *>(sp->tbuf);
    const uint8_t *bp = tif->tif_rawcp;
    tsize_t cc = tif->tif_rawcc;
    int32 avail = int32(cc / 3);
    int32 i, n = npixels < avail ? npixels : avail;
    for (i = 0; i < n; i++, bp += 3)
        tp[i] = uint32_t(bp[0]) << 16 | uint32_t(bp[1]) << 8 | bp[2];
    cc -= tsize_t(n) * 3;
    tif->tif_rawcp = const_cast<tidata_t>(bp);
    tif->tif_rawcc = cc;
    if (i != npixels) {
        TIFFReportError(tif->tif_name, "LogLuvDecode24: Not enough data at row %d (short %d pixels)",
                        int(tif->tif_row), int(npixels - i));
        return 0;
    }
    (*sp->convert)(sp, op, npixels);
    return 1;
}

int LogL16Encode(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t) {
    return encodePlanes<uint16_t, 2>(tif, bp, cc, "LogL16Encode");
}

int LogLuvEncode32(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t) {
    return encodePlanes<uint32_t, 4>(tif, bp, cc, "LogLuvEncode32");
}

int LogLuvEncode24(TIFF *tif, tidata_t bp, tsize_t cc, tsample_t) {
    LogLuvCodecState *sp = logLuvState(tif);
    int32 npixels;
    if (!rowPixels(tif, sp, cc, "LogLuvEncode24", &npixels))
        return -1;
    (*sp->convert)(sp, bp, npixels);
    const uint32_t *tp = static_cast<const uint32_t *>(sp->tbuf);
    RawOut out(tif);
    for (int32 i = 0; i < npixels; i++) {
        if (!out.room(3, "LogLuvEncode24"))
            return -1;
        out.put(uint8_t(tp[i] >> 16));
        out.put(uint8_t(tp[i] >> 8));
        out.put(uint8_t(tp[i]));
    }
    out.store();
    return 1;
}

} // namespace kadrin
