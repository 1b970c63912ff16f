// The "None" scheme: image data stored as it is.
#include <cstring>

#include "core/diag.h"
#include "core/handle.h"
#include "data/read.h"
#include "data/write.h"

namespace {

// Appends cc bytes to the raw buffer, flushing it whenever it is full.
// Bytes always go right after the tif_rawcc bytes already held, so that a
// raw position moved by a seek in the middle of writing can never make the
// copy run past the end of the buffer.
//
// A whole buffer's worth arriving while the buffer is empty goes from the
// caller's data straight to the write procedure: the same append, of the
// same bytes, that copying it in and flushing would make, so a strip or
// tile of at least the buffer's size is written without a copy.  Bits to
// reverse for the file's fill order are reversed in the raw buffer only
// (the caller's data is not the library's to change for that), so such
// files keep the copy.
int DumpModeEncode(TIFF *tif, tidata_t buf, tsize_t cc, tsample_t) {
    const bool straight = !kadrin::needsBitReversal(tif);
    while (cc > 0) {
        if (tif->tif_rawcc >= tif->tif_rawdatasize && !TIFFFlushRawData(tif))
            return -1;
        tsize_t room = tif->tif_rawdatasize - tif->tif_rawcc;
        if (room <= 0) {
            // Only a caller-supplied buffer of no size gets here.
            TIFFReportError(tif->tif_name, "DumpModeEncode: No space in output buffer");
            return -1;
        }
        tsize_t n = cc < room ? cc : room;
        tidata_t dst = tif->tif_rawdata + tif->tif_rawcc;
        if (straight && tif->tif_rawcc == 0 && n == room) {
            if (!kadrin::appendToCurrentChunk(tif, buf, n)) {
                // Left as a failed flush leaves it: the bytes held in the
                // buffer, for a later flush to try again.
                if (dst != buf)
                    memcpy(dst, buf, size_t(n));
                tif->tif_rawcp = dst + n;
                tif->tif_rawcc = n;
                return -1;
            }
            tif->tif_rawcp = tif->tif_rawdata;
            buf += n;
            cc -= n;
            continue;
        }
        if (dst != buf)
            memcpy(dst, buf, size_t(n));
        tif->tif_rawcp = dst + n;
        tif->tif_rawcc += n;
        buf += n;
        cc -= n;
        if (tif->tif_rawcc >= tif->tif_rawdatasize && !TIFFFlushRawData(tif))
            return -1;
    }
    return 1;
}

int DumpModeDecode(TIFF *tif, tidata_t buf, tsize_t cc, tsample_t) {
    if (tif->tif_rawcc < cc) {
        TIFFReportError(tif->tif_name, "DumpModeDecode: Not enough data for scanline %d",
                        int(tif->tif_row));
        return 0;
    }
    if (cc > 0 && tif->tif_rawcp != buf)
        memcpy(buf, tif->tif_rawcp, size_t(cc));
    if (cc > 0) {
        tif->tif_rawcp += cc;
        tif->tif_rawcc -= cc;
    }
    return 1;
}

// Skips nrows rows of raw data.  A skip beyond the data stops at its end
// with nothing left, so the next decode reports the shortage and the raw
// position never leaves the buffer.
int DumpModeSeek(TIFF *tif, uint32 nrows) {
    int64_t skip = int64_t(nrows) * (tif->tif_scanlinesize > 0 ? tif->tif_scanlinesize : 0);
    int64_t have = tif->tif_rawcc > 0 ? tif->tif_rawcc : 0;
    if (skip > have)
        skip = have;
    tif->tif_rawcp += skip;
    tif->tif_rawcc -= tsize_t(skip);
    return 1;
}

// Stored data: n decoded bytes are n raw bytes.
uint64_t DumpModeRawBound(TIFF *, uint64_t decoded) { return decoded; }

} // namespace

extern "C" int TIFFInitDumpMode(TIFF *tif, int) {
    tif->tif_decoderow = DumpModeDecode;
    tif->tif_decodestrip = DumpModeDecode;
    tif->tif_decodetile = DumpModeDecode;
    tif->tif_encoderow = DumpModeEncode;
    tif->tif_encodestrip = DumpModeEncode;
    tif->tif_encodetile = DumpModeEncode;
    tif->tif_seek = DumpModeSeek;
    tif->tif_rawbound = DumpModeRawBound;
    return 1;
}
