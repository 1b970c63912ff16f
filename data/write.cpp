// Placing encoded bytes in the file: appending to a strip and flushing the
// raw buffer.
#include <cstdio>

#include "core/diag.h"
#include "data/read.h"
#include "data/write.h"

namespace {

constexpr const char kAppend[] = "TIFFAppendToStrip";

// Where a strip being written again may stay: in place only when its new
// cc bytes cannot run into another strip, else at the end of the file.
toff_t placeRewrittenStrip(TIFF *tif, tstrip_t strip, toff_t off, tsize_t cc) {
    const TIFFDirectory &td = tif->tif_dir;
    uint64_t end = uint64_t(off) + uint32(cc);
    if (td.td_stripbytecountsorted) {
        if (strip == td.td_nstrips - 1 || td.td_stripoffset[strip + 1] < end)
            return TIFFSeekFile(tif, 0, SEEK_END);
        return off;
    }
    for (uint32 i = 0; i < td.td_nstrips; i++) {
        if (td.td_stripoffset[i] > off && td.td_stripoffset[i] < end) {
            off = TIFFSeekFile(tif, 0, SEEK_END);
            end = uint64_t(off) + uint32(cc);
        }
    }
    return off;
}

} // namespace

int TIFFAppendToStrip(TIFF *tif, tstrip_t strip, const unsigned char *data, tsize_t cc) {
    TIFFDirectory &td = tif->tif_dir;
    if (strip >= td.td_nstrips || td.td_stripoffset == nullptr || td.td_stripbytecount == nullptr) {
        TIFFReportError(tif->tif_clientdata, kAppend, "%lu: Strip out of range, max %lu", (unsigned long)strip,
                        (unsigned long)td.td_nstrips);
        return 0;
    }
    if (cc < 0)
        cc = 0;
    toff_t off = td.td_stripoffset[strip];
    toff_t cur = tif->tif_curoff;
    if (off == 0 || cur == 0) {
        if (off != 0) {
            off = placeRewrittenStrip(tif, strip, off, cc);
            if (TIFFSeekFile(tif, off, SEEK_SET) != off) {
                TIFFReportError(tif->tif_clientdata, kAppend, "%s: Seek error at scanline %lu", tif->tif_name,
                                (unsigned long)tif->tif_row);
                return 0;
            }
        } else {
            off = TIFFSeekFile(tif, 0, SEEK_END);
        }
        cur = off;
    }
    // Offsets and byte counts are 32-bit: data that would end beyond 4 GiB
    // could not be found again.
    if (uint64_t(cur) + uint32(cc) > 0xffffffffu ||
        uint64_t(td.td_stripbytecount[strip]) + uint32(cc) > 0xffffffffu) {
        TIFFReportError(tif->tif_clientdata, kAppend, "%s: File offset overflow at scanline %lu", tif->tif_name,
                        (unsigned long)tif->tif_row);
        return 0;
    }
    if (TIFFWriteFile(tif, const_cast<unsigned char *>(data), cc) != cc) {
        TIFFReportError(tif->tif_clientdata, kAppend, "%s: Write error at scanline %lu", tif->tif_name,
                        (unsigned long)tif->tif_row);
        return 0;
    }
    td.td_stripoffset[strip] = off;
    tif->tif_curoff = cur + uint32(cc);
    td.td_stripbytecount[strip] += uint32(cc);
    return 1;
}

extern "C" int TIFFFlushRawData(TIFF *tif) {
    if (tif->tif_rawcc > 0) {
        if (_TIFFNeedsBitReversal(tif))
            TIFFReverseBits(tif->tif_rawdata, uint32(tif->tif_rawcc));
        if (!TIFFAppendToStrip(tif, isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip, tif->tif_rawdata,
                               tif->tif_rawcc))
            return 0;
        tif->tif_rawcc = 0;
        tif->tif_rawcp = tif->tif_rawdata;
    }
    return 1;
}
