// NeXT: a read-only codec for 2-bit grey images, four pixels a byte with
// the first in the top bits; 3 is white.  Each row begins with a code byte:
// a literal row, a literal span within an otherwise white row, or run
// codes (2-bit value, 6-bit count) until the row is full.
#include <cstring>

#include "codecs/buffer_rows.h"
#include "core/diag.h"
#include "core/handle.h"

namespace {

constexpr int kLiteralRow = 0x00;
constexpr int kLiteralSpan = 0x40;

// Decodes one row into rowBytes bytes at row (already white); false when
// the data ends first.  scanline is the row's size in the file's terms.
bool decodeRow(const uint8 *&bp, tsize_t &cc, uint8 *row, tsize_t rowBytes, tsize_t scanline, uint32 width) {
    if (cc <= 0)
        return false;
    int n = *bp++;
    cc--;
    switch (n) {
    case kLiteralRow:
        if (cc < scanline)
            return false;
        memcpy(row, bp, size_t(rowBytes));
        bp += scanline;
        cc -= scanline;
        return true;
    case kLiteralSpan: {
        if (cc < 4)
            return false;
        const tsize_t off = tsize_t(bp[0]) << 8 | bp[1];
        const tsize_t count = tsize_t(bp[2]) << 8 | bp[3];
        if (cc < 4 + count || off + count > scanline)
            return false;
        if (off < rowBytes)
            memcpy(row + off, bp + 4, size_t(off + count <= rowBytes ? count : rowBytes - off));
        bp += 4 + count;
        cc -= 4 + count;
        return true;
    }
    default: {
        // Pixel i goes to byte i / 4, the first of a byte replacing the
        // whole byte; pixels past the row are counted only.
        const uint64_t stored = uint64_t(width) < uint64_t(rowBytes) * 4 ? width : uint64_t(rowBytes) * 4;
        uint64_t npixels = 0;
        for (;;) {
            const unsigned grey = unsigned(n >> 6) & 3;
            for (int count = n & 0x3f; count > 0; count--, npixels++) {
                if (npixels >= stored)
                    continue;
                const unsigned shift = 6 - 2 * unsigned(npixels & 3);
                uint8 &b = row[npixels >> 2];
                b = shift == 6 ? uint8(grey << 6) : uint8(b | grey << shift);
            }
            if (npixels >= width)
                return true;
            if (cc <= 0)
                return false;
            n = *bp++;
            cc--;
        }
    }
    }
}

// Rows are split as buffer_rows.h says; nothing is stored beyond a row's
// bytes, whatever the codes say.
int NeXTDecode(TIFF *tif, tidata_t buf, tsize_t occ, tsample_t) {
    if (occ <= 0)
        return 1;
    memset(buf, 0xff, size_t(occ));
    const uint8 *bp = tif->tif_rawcp;
    tsize_t cc = tif->tif_rawcc > 0 ? tif->tif_rawcc : 0;
    const tsize_t scanline = kadrin::rowStride(tif, occ);
    const bool ok = kadrin::decodeEachRow(tif, buf, occ, [&](uint8 *row, tsize_t rowBytes) {
        return decodeRow(bp, cc, row, rowBytes, scanline, tif->tif_dir.td_imagewidth);
    });
    if (!ok) {
        TIFFReportError(tif->tif_name, "NeXTDecode: Not enough data for scanline %ld", long(tif->tif_row));
        return 0;
    }
    tif->tif_rawcp = const_cast<uint8 *>(bp);
    tif->tif_rawcc = cc;
    return 1;
}

// The longest row: a literal row (code and scanline), a literal span (code,
// offset, count and at most a scanline), or one run code a pixel; run codes
// of 0 pixels yield none, and are allowed as buffer_rows.h says.
uint64_t NeXTRawBound(TIFF *tif, uint64_t decoded) {
    const uint64_t scanline = tif->tif_scanlinesize > 0 ? uint64_t(tif->tif_scanlinesize) : decoded;
    const uint64_t width = tif->tif_dir.td_imagewidth;
    const uint64_t row = scanline + 5 > width ? scanline + 5 : width;
    return kadrin::allowIdleCodes(kadrin::rowsIn(tif, decoded), row);
}

} // namespace

extern "C" int TIFFInitNeXT(TIFF *tif, int) {
    tif->tif_decoderow = NeXTDecode;
    tif->tif_decodestrip = NeXTDecode;
    tif->tif_decodetile = NeXTDecode;
    tif->tif_rawbound = NeXTRawBound;
    return 1;
}
