// ThunderScan: a read-only codec for 4-bit grey images.  Each raw byte is a
// 2-bit code (its top bits) and 6 bits of data: a run of the last pixel,
// up to three 2-bit deltas, up to two 3-bit deltas, or one raw pixel.
// Pixels are packed two a byte, the first in the high nibble; every row
// starts again from a last pixel of 0.
#include "codecs/buffer_rows.h"
#include "core/diag.h"
#include "core/handle.h"

namespace {

constexpr int kRun = 0x00;
constexpr int kTwoBitDeltas = 0x40;
constexpr int kThreeBitDeltas = 0x80;
constexpr int kRawPixel = 0xc0;
constexpr int kCodeMask = 0xc0;

// Delta tables; the entry marked kSkip produces no pixel.
constexpr int kSkip = 99;
constexpr int kTwoBitDelta[4] = {0, 1, kSkip, -1};
constexpr int kThreeBitDelta[8] = {0, 1, 2, 3, kSkip, -3, -2, -1};

// The pixels of one row.  Pixels past the row's width, or past the bytes
// the row has in the caller's buffer, are counted but not stored.
class PixelRow {
  public:
    PixelRow(uint8 *op, size_t bytes, uint32 width)
        : op_(op), limit_(uint64_t(width) < uint64_t(bytes) * 2 ? uint64_t(width) : uint64_t(bytes) * 2) {}

    uint64_t count() const { return n_; }

    void put(unsigned pixel) {
        if (n_ < limit_) {
            uint8 &b = op_[n_ >> 1];
            b = (n_ & 1) ? uint8(b | pixel) : uint8(pixel << 4);
        }
        n_++;
    }
    // n pixels of one value; pixels are stored as by put.
    void run(unsigned pixel, uint64_t n) {
        uint64_t end = n_ + n;
        uint64_t stop = end < limit_ ? end : limit_;
        if (n_ < stop && (n_ & 1))
            put(pixel);
        if (n_ < stop) {
            const uint64_t pairs = (stop - n_) / 2;
            const uint8 both = uint8(pixel << 4 | pixel);
            for (uint64_t i = 0; i < pairs; i++)
                op_[(n_ >> 1) + i] = both;
            n_ += 2 * pairs;
            if (n_ < stop)
                put(pixel);
        }
        n_ = end;
    }
    // A run that goes beyond the row: only a pixel that completes a
    // half-filled byte is stored, the rest is counted.
    void runPast(unsigned pixel, uint64_t n) {
        if (n > 0 && (n_ & 1)) {
            put(pixel);
            n--;
        }
        n_ += n;
    }

  private:
    uint8 *op_;
    uint64_t limit_;
    uint64_t n_ = 0;
};

// Decodes one row of maxpixels pixels into the row's bytes (two pixels a
// byte), taking raw bytes until the row is complete or the data ends.
int ThunderDecode(TIFF *tif, uint8 *op, size_t bytes, uint32 maxpixels) {
    const uint8 *bp = tif->tif_rawcp;
    tsize_t cc = tif->tif_rawcc;
    unsigned lastpixel = 0;
    PixelRow row(op, bytes, maxpixels);
    while (cc > 0 && row.count() < maxpixels) {
        const int n = *bp++;
        cc--;
        switch (n & kCodeMask) {
        case kRun: {
            const uint64_t count = uint64_t(n & 0x3f);
            if (row.count() + count <= maxpixels)
                row.run(lastpixel, count);
            else
                row.runPast(lastpixel, count);
            break;
        }
        case kTwoBitDeltas:
            for (int shift = 4; shift >= 0; shift -= 2) {
                const int d = kTwoBitDelta[(n >> shift) & 3];
                if (d != kSkip) {
                    lastpixel = (lastpixel + unsigned(d)) & 0xf;
                    row.put(lastpixel);
                }
            }
            break;
        case kThreeBitDeltas:
            for (int shift = 3; shift >= 0; shift -= 3) {
                const int d = kThreeBitDelta[(n >> shift) & 7];
                if (d != kSkip) {
                    lastpixel = (lastpixel + unsigned(d)) & 0xf;
                    row.put(lastpixel);
                }
            }
            break;
        case kRawPixel:
            lastpixel = unsigned(n) & 0xf;
            row.put(lastpixel);
            break;
        }
    }
    tif->tif_rawcp = const_cast<uint8 *>(bp);
    tif->tif_rawcc = cc;
    if (row.count() != maxpixels) {
        TIFFReportError(tif->tif_name, "ThunderDecode: %s data at scanline %ld (%lu != %lu)",
                        row.count() < maxpixels ? "Not enough" : "Too much", long(tif->tif_row),
                        (unsigned long)row.count(), (unsigned long)maxpixels);
        return 0;
    }
    return 1;
}

// Rows are split as buffer_rows.h says.
int ThunderDecodeRow(TIFF *tif, tidata_t buf, tsize_t occ, tsample_t) {
    const bool ok = kadrin::decodeEachRow(tif, buf, occ, [tif](uint8 *row, tsize_t n) {
        return ThunderDecode(tif, row, size_t(n), tif->tif_dir.td_imagewidth) != 0;
    });
    return ok ? 1 : 0;
}

// Every code that yields a pixel yields at least one, so a row of w pixels
// takes at most w bytes; runs of 0 pixels and delta bytes whose fields all
// skip yield none, and are allowed as buffer_rows.h says.
uint64_t ThunderRawBound(TIFF *tif, uint64_t decoded) {
    return kadrin::allowIdleCodes(kadrin::rowsIn(tif, decoded), tif->tif_dir.td_imagewidth);
}

} // namespace

extern "C" int TIFFInitThunderScan(TIFF *tif, int) {
    tif->tif_decoderow = ThunderDecodeRow;
    tif->tif_decodestrip = ThunderDecodeRow;
    tif->tif_rawbound = ThunderRawBound;
    return 1;
}
