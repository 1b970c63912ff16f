// Writing image data: the write check, the write buffer and the strip
// arrays, scanlines, strips and tiles encoded by the codec or written raw,
// where their bytes go in the file (flushing: data/flush.cpp).
#include <cstdio>

#include "core/diag.h"
#include "core/file_bytes.h"
#include "core/memory.h"
#include "data/geometry.h"
#include "data/read.h"
#include "data/write.h"

namespace {

constexpr const char kAppend[] = "TIFFAppendToStrip";

// tif_curroom of a strip placed at the end of the file: it grows there.
constexpr uint32 kNoRoomLimit = 0xffffffffu;

// Where a strip being written again may stay: in place only when its new
// cc bytes fit in the `room` bytes it had (what lies after them may be
// anything, another page or a directory and its values) and cannot run
// into another strip, else at the end of the file.  The strip stored last
// has no strip after it to bound its room, so it always moves to the end,
// in either offset order.
toff_t placeRewrittenStrip(TIFF *tif, tstrip_t strip, toff_t off, tsize_t cc, uint32 room) {
    const TIFFDirectory &td = tif->tif_dir;
    const uint64_t end = uint64_t(off) + uint32(cc);
    if (uint32(cc) > room)
        return TIFFSeekFile(tif, 0, SEEK_END);
    if (td.td_stripbytecountsorted) {
        if (strip == td.td_nstrips - 1 || td.td_stripoffset[strip + 1] < end)
            return TIFFSeekFile(tif, 0, SEEK_END);
        return off;
    }
    bool bounded = false;
    for (uint32 i = 0; i < td.td_nstrips; i++) {
        if (i == strip || td.td_stripoffset[i] <= off)
            continue;
        if (td.td_stripoffset[i] < end)
            return TIFFSeekFile(tif, 0, SEEK_END);
        bounded = true;
    }
    return bounded ? off : TIFFSeekFile(tif, 0, SEEK_END);
}

// Keeps td_stripbytecountsorted true only while it still holds for the
// strips stored so far, which then form a run from strip 0 in ascending
// offsets: a new strip placed at the end of the file must extend that run
// (the strip before it stored, none after it), and only the image's last
// strip may move to the end when written again.  Anything else (a strip
// written out of order, or another strip moved to the end) clears it for
// good, and rewrites then look at every strip.
void notePlacedAtEnd(TIFFDirectory &td, tstrip_t strip, bool moved) {
    const bool last = strip + 1 == td.td_nstrips;
    const bool extendsRun =
        (strip == 0 || td.td_stripoffset[strip - 1] != 0) && (last || td.td_stripoffset[strip + 1] == 0);
    if (moved ? !last : !extendsRun)
        td.td_stripbytecountsorted = 0;
}

// Where the room of a strip written in place ends: the end of the bytes it
// had, or the nearest start of another strip after it when that comes
// first (none: no limit, as for placing it).
uint64_t roomEnd(const TIFFDirectory &td, tstrip_t strip, toff_t off, uint32 room) {
    uint64_t end = room == kNoRoomLimit ? ~uint64_t(0) : uint64_t(off) + room;
    for (uint32 i = 0; i < td.td_nstrips; i++) {
        toff_t o = td.td_stripoffset[i];
        if (i != strip && o > off && o < end)
            end = o;
    }
    return end;
}

int writeError(TIFF *tif) {
    TIFFReportError(kAppend, "%s: Write error at scanline %lu", tif->tif_name,
                    (unsigned long)tif->tif_row);
    return 0;
}

int seekError(TIFF *tif) {
    TIFFReportError(kAppend, "%s: Seek error at scanline %lu", tif->tif_name,
                    (unsigned long)tif->tif_row);
    return 0;
}

// Copies the n bytes of a strip written so far from `from` to the end of
// the file at `to`, so that the strip can grow there.  1 / 0 (reported).
int moveStrip(TIFF *tif, toff_t from, toff_t to, uint32 n) {
    constexpr uint32 kPiece = 64 * 1024;
    kadrin::OwnedBlock<unsigned char> buf;
    if (!buf.allocate(n < kPiece ? (n ? n : 1) : kPiece)) {
        TIFFReportError(kAppend, "%s: No space to move strip data", tif->tif_name);
        return 0;
    }
    for (uint32 done = 0; done < n;) {
        tsize_t piece = tsize_t(n - done < kPiece ? n - done : kPiece);
        if (!kadrin::readFileBytes(tif, from + done, buf.get(), uint32(piece)).ok()) {
            TIFFReportError(kAppend, "%s: Read error moving strip data at scanline %lu",
                            tif->tif_name, (unsigned long)tif->tif_row);
            return 0;
        }
        if (TIFFSeekFile(tif, to + done, SEEK_SET) != to + done || TIFFWriteFile(tif, buf.get(), piece) != piece)
            return writeError(tif);
        done += uint32(piece);
    }
    return 1;
}

} // namespace

int TIFFAppendToStrip(TIFF *tif, tstrip_t strip, const unsigned char *data, tsize_t cc) {
    TIFFDirectory &td = tif->tif_dir;
    if (strip >= td.td_nstrips || td.td_stripoffset == nullptr || td.td_stripbytecount == nullptr) {
        TIFFReportError(kAppend, "%lu: Strip out of range, max %lu", (unsigned long)strip,
                        (unsigned long)td.td_nstrips);
        return 0;
    }
    if (cc < 0)
        cc = 0;
    toff_t off = td.td_stripoffset[strip];
    toff_t cur = tif->tif_curoff;
    uint32 room = tif->tif_curroom;
    if (off == 0) {
        // A strip not yet written starts at the end of the file.
        off = cur = TIFFSeekFile(tif, 0, SEEK_END);
        room = kNoRoomLimit;
        notePlacedAtEnd(td, strip, false);
    } else if (cur == 0) {
        // A strip whose byte count was not reset (raw data) has the bytes
        // it counts; one reset for a rewrite has those remembered.
        if (td.td_stripbytecount[strip] != 0)
            room = td.td_stripbytecount[strip];
        cur = placeRewrittenStrip(tif, strip, off, cc, room);
        if (cur != off) {
            room = kNoRoomLimit;
            notePlacedAtEnd(td, strip, true);
        }
        off = cur;
        if (TIFFSeekFile(tif, cur, SEEK_SET) != cur)
            return seekError(tif);
    } else {
        // Continuing the strip.  A strip written in place whose later
        // bytes would outgrow the bytes it had, or run into another strip,
        // moves to the end of the file with what it holds so far; a strip
        // at the end of the file grows there.
        toff_t end = TIFFSeekFile(tif, 0, SEEK_END);
        if (cur != end && uint64_t(cur) + uint32(cc) <= 0xffffffffu &&
            uint64_t(cur) + uint32(cc) > roomEnd(td, strip, off, room)) {
            if (cur < off || !moveStrip(tif, off, end, cur - off))
                return 0;
            cur = end + (cur - off);
            off = end;
            room = kNoRoomLimit;
            notePlacedAtEnd(td, strip, true);
        }
        if (TIFFSeekFile(tif, cur, SEEK_SET) != cur)
            return seekError(tif);
    }
    // Offsets and byte counts are 32-bit: data that would end beyond 4 GiB
    // could not be found again.
    if (uint64_t(cur) + uint32(cc) > 0xffffffffu ||
        uint64_t(td.td_stripbytecount[strip]) + uint32(cc) > 0xffffffffu) {
        TIFFReportError(kAppend, "%s: File offset overflow at scanline %lu", tif->tif_name,
                        (unsigned long)tif->tif_row);
        return 0;
    }
    if (TIFFWriteFile(tif, const_cast<unsigned char *>(data), cc) != cc)
        return writeError(tif);
    td.td_stripoffset[strip] = off;
    tif->tif_curoff = cur + uint32(cc);
    tif->tif_curroom = room;
    td.td_stripbytecount[strip] += uint32(cc);
    return 1;
}

int kadrin::appendToCurrentChunk(TIFF *tif, const unsigned char *data, tsize_t cc) {
    return TIFFAppendToStrip(tif, isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip, data, cc);
}

extern "C" int TIFFFlushRawData(TIFF *tif) {
    if (tif->tif_rawcc > 0) {
        if (kadrin::needsBitReversal(tif))
            TIFFReverseBits(tif->tif_rawdata, uint32(tif->tif_rawcc));
        if (!kadrin::appendToCurrentChunk(tif, tif->tif_rawdata, tif->tif_rawcc))
            return 0;
        tif->tif_rawcc = 0;
        tif->tif_rawcp = tif->tif_rawdata;
    }
    return 1;
}

namespace {

constexpr uint32 kMinWriteBuffer = 8192;

bool isSeparate(const TIFFDirectory &td) { return td.td_planarconfig == PLANARCONFIG_SEPARATE; }

bool beenWriting(const TIFF *tif) { return (tif->tif_flags & TIFF_BEENWRITING) != 0; }

// Strips (or tiles) per image from the geometry, for an image whose
// length may have grown; never fewer than the arrays hold, so that a strip
// number modulo it stays a valid strip of the image (and never divides by
// zero).
uint32 grownStripsPerImage(const TIFFDirectory &td) {
    uint32 n = td.td_rowsperstrip ? kadrin::howMany(td.td_imagelength, td.td_rowsperstrip) : 1;
    if (n < td.td_nstrips)
        n = td.td_nstrips;
    return n ? n : 1;
}

uint32 firstRowOf(const TIFFDirectory &td, uint32 strip) {
    uint32 spi = td.td_stripsperimage ? td.td_stripsperimage : 1;
    return uint32(uint64_t(strip % spi) * td.td_rowsperstrip);
}

// Grows both arrays by delta zeroed entries.  On failure the arrays keep
// at least td_nstrips entries each, and td_nstrips stays: the strips
// already written stay recorded (an array moved by a successful
// reallocation stays in the handle).
int TIFFGrowStripArrays(TIFF *tif, uint32 delta, const char *module) {
    TIFFDirectory &td = tif->tif_dir;
    uint64_t n = uint64_t(td.td_nstrips) + delta;
    uint32 *offsets = nullptr, *counts = nullptr;
    if (n * sizeof(uint32) <= 0x7fffffffu) {
        offsets = static_cast<uint32 *>(_TIFFRealloc(td.td_stripoffset, tsize_t(n * sizeof(uint32))));
        if (offsets)
            td.td_stripoffset = offsets;
        counts = static_cast<uint32 *>(_TIFFRealloc(td.td_stripbytecount, tsize_t(n * sizeof(uint32))));
        if (counts)
            td.td_stripbytecount = counts;
    }
    if (offsets == nullptr || counts == nullptr) {
        TIFFReportError(module, "%s: No space to expand strip arrays", tif->tif_name);
        return 0;
    }
    _TIFFMemSet(offsets + td.td_nstrips, 0, tsize_t(delta * sizeof(uint32)));
    _TIFFMemSet(counts + td.td_nstrips, 0, tsize_t(delta * sizeof(uint32)));
    td.td_nstrips = uint32(n);
    return 1;
}

// A strip beyond the arrays grows a contiguous image up to it.
bool growByStrips(TIFF *tif, tstrip_t strip, const char *module) {
    TIFFDirectory &td = tif->tif_dir;
    if (isSeparate(td)) {
        TIFFReportError(tif->tif_name, "Can not grow image by strips when using separate planes");
        return false;
    }
    if (!TIFFGrowStripArrays(tif, strip - td.td_nstrips + 1, module))
        return false;
    td.td_stripsperimage = grownStripsPerImage(td);
    return true;
}

// The handle is set up for writing (checked on the first write) and the
// image has a strip `strip`, grown by strips when it has fewer.
bool canWriteStrip(TIFF *tif, tstrip_t strip, const char *module) {
    if (!beenWriting(tif) && !TIFFWriteCheck(tif, 0, module))
        return false;
    return strip < tif->tif_dir.td_nstrips || growByStrips(tif, strip, module);
}

// The handle is set up for writing (checked on the first write) and the
// image has a tile `tile`: tiled images do not grow.
bool canWriteTile(TIFF *tif, ttile_t tile, const char *module) {
    if (!beenWriting(tif) && !TIFFWriteCheck(tif, 1, module))
        return false;
    if (tile >= tif->tif_dir.td_nstrips) {
        TIFFReportError(module, "%s: Tile %lu out of range, max %lu", tif->tif_name, (unsigned long)tile,
                        (unsigned long)tif->tif_dir.td_nstrips);
        return false;
    }
    return true;
}

bool ensureBuffer(TIFF *tif) {
    if ((tif->tif_flags & TIFF_BUFFERSETUP) && tif->tif_rawdata != nullptr)
        return true;
    return TIFFWriteBufferSetup(tif, nullptr, -1) != 0;
}

bool ensureCoder(TIFF *tif) {
    if (tif->tif_flags & TIFF_CODERSETUP)
        return true;
    if (!(*tif->tif_setupencode)(tif))
        return false;
    tif->tif_flags |= TIFF_CODERSETUP;
    return true;
}

// The next append to the strip or tile places it anew: it may stay where
// it is only within the bytes it holds now (its extent, remembered before a
// rewrite resets its byte count).  A write position left by another strip
// is not this one's, even when this strip's byte count is already 0.
void placeAnew(TIFF *tif, uint32 chunk) {
    tif->tif_curoff = 0;
    tif->tif_curroom = tif->tif_dir.td_stripbytecount[chunk];
}

// A strip or tile written again starts empty and is placed anew.
void restartChunk(TIFF *tif, uint32 chunk) {
    tif->tif_rawcc = 0;
    tif->tif_rawcp = tif->tif_rawdata;
    placeAnew(tif, chunk);
    tif->tif_dir.td_stripbytecount[chunk] = 0;
}

// The caller's samples into the file's byte order.  The codec may take the
// swap upon itself (the predictor differences samples in machine order and
// swaps afterwards); it then leaves tif_postdecode doing nothing while it
// encodes.
void swapForFile(TIFF *tif, tidata_t data, tsize_t cc) { (*tif->tif_postdecode)(tif, data, cc); }

// After a strip or tile was encoded: the codec's post-encode, bit
// reversal, and the raw bytes appended to the chunk.
bool finishChunk(TIFF *tif, uint32 chunk) {
    if (!(*tif->tif_postencode)(tif))
        return false;
    if (kadrin::needsBitReversal(tif))
        TIFFReverseBits(tif->tif_rawdata, uint32(tif->tif_rawcc));
    if (tif->tif_rawcc > 0 && !TIFFAppendToStrip(tif, chunk, tif->tif_rawdata, tif->tif_rawcc))
        return false;
    tif->tif_rawcc = 0;
    tif->tif_rawcp = tif->tif_rawdata;
    return true;
}

} // namespace

int TIFFSetupStripArrays(TIFF *tif) {
    TIFFDirectory &td = tif->tif_dir;
    if (isTiled(tif))
        td.td_stripsperimage = TIFFFieldSet(tif, FIELD_TILEDIMENSIONS) && td.td_imagelength == 0
                                   ? td.td_samplesperpixel
                                   : TIFFNumberOfTiles(tif);
    else
        td.td_stripsperimage = TIFFFieldSet(tif, FIELD_ROWSPERSTRIP) && td.td_imagelength == 0
                                   ? td.td_samplesperpixel
                                   : TIFFNumberOfStrips(tif);
    td.td_nstrips = td.td_stripsperimage;
    if (isSeparate(td))
        td.td_stripsperimage /= td.td_samplesperpixel;
    kadrin::OwnedBlock<uint32> offsets, counts;
    if (!offsets.allocate(td.td_nstrips) || !counts.allocate(td.td_nstrips))
        return 0;
    _TIFFMemSet(offsets.get(), 0, tsize_t(td.td_nstrips * sizeof(uint32)));
    _TIFFMemSet(counts.get(), 0, tsize_t(td.td_nstrips * sizeof(uint32)));
    _TIFFFree(td.td_stripoffset);
    _TIFFFree(td.td_stripbytecount);
    td.td_stripoffset = offsets.release();
    td.td_stripbytecount = counts.release();
    TIFFSetFieldBit(tif, FIELD_STRIPOFFSETS);
    TIFFSetFieldBit(tif, FIELD_STRIPBYTECOUNTS);
    return 1;
}

extern "C" int TIFFWriteCheck(TIFF *tif, int tiles, const char *module) {
    TIFFDirectory &td = tif->tif_dir;
    if (tif->tif_mode == 0) {
        TIFFReportError(module, "%s: File not open for writing", tif->tif_name);
        return 0;
    }
    if ((tiles != 0) != isTiled(tif)) {
        TIFFReportError(tif->tif_name,
                        tiles ? "Can not write tiles to a stripped image" : "Can not write scanlines to a tiled image");
        return 0;
    }
    if (!TIFFFieldSet(tif, FIELD_IMAGEDIMENSIONS)) {
        TIFFReportError(module, "%s: Must set \"ImageWidth\" before writing data",
                        tif->tif_name);
        return 0;
    }
    if (td.td_samplesperpixel == 1) {
        td.td_planarconfig = PLANARCONFIG_CONTIG;
    } else if (!TIFFFieldSet(tif, FIELD_PLANARCONFIG)) {
        TIFFReportError(module, "%s: Must set \"PlanarConfiguration\" before writing data",
                        tif->tif_name);
        return 0;
    }
    if (td.td_stripoffset == nullptr && !TIFFSetupStripArrays(tif)) {
        td.td_nstrips = 0;
        TIFFReportError(module, "%s: No space for %s arrays", tif->tif_name,
                        isTiled(tif) ? "tile" : "strip");
        return 0;
    }
    tif->tif_tilesize = isTiled(tif) ? TIFFTileSize(tif) : tsize_t(-1);
    tif->tif_scanlinesize = TIFFScanlineSize(tif);
    tif->tif_flags |= TIFF_BEENWRITING;
    return 1;
}

extern "C" int TIFFWriteBufferSetup(TIFF *tif, tdata_t bp, tsize_t size) {
    static const char module[] = "TIFFWriteBufferSetup";
    if (tif->tif_rawdata) {
        if (tif->tif_flags & TIFF_MYBUFFER)
            _TIFFFree(tif->tif_rawdata);
        tif->tif_rawdata = nullptr;
        tif->tif_rawdatasize = 0;
    }
    if (size == -1) {
        size = isTiled(tif) ? tif->tif_tilesize : TIFFStripSize(tif);
        if (size < tsize_t(kMinWriteBuffer))
            size = tsize_t(kMinWriteBuffer);
        bp = nullptr;
    }
    if (bp == nullptr) {
        bp = size > 0 ? _TIFFAlloc(size) : nullptr;
        if (bp == nullptr) {
            tif->tif_rawcc = 0;
            tif->tif_rawcp = nullptr;
            TIFFReportError(module, "%s: No space for output buffer", tif->tif_name);
            return 0;
        }
        tif->tif_flags |= TIFF_MYBUFFER;
    } else {
        tif->tif_flags &= ~TIFF_MYBUFFER;
    }
    tif->tif_rawdata = static_cast<tidata_t>(bp);
    tif->tif_rawdatasize = size;
    tif->tif_rawcc = 0;
    tif->tif_rawcp = tif->tif_rawdata;
    tif->tif_flags |= TIFF_BUFFERSETUP;
    return 1;
}

extern "C" int TIFFWriteScanline(TIFF *tif, tdata_t buf, uint32 row, tsample_t sample) {
    static const char module[] = "TIFFWriteScanline";
    TIFFDirectory &td = tif->tif_dir;
    if (!beenWriting(tif) && !TIFFWriteCheck(tif, 0, module))
        return -1;
    if (!ensureBuffer(tif))
        return -1;
    bool grown = false;
    uint32 length = 0; // the length before this row, when it grows
    if (row >= td.td_imagelength) {
        if (isSeparate(td)) {
            TIFFReportError(tif->tif_name,
                            "Can not change \"ImageLength\" when using separate planes");
            return -1;
        }
        if (row == 0xffffffffu) { // the length would wrap to 0
            TIFFReportError(tif->tif_name, "%lu: Row out of range", (unsigned long)row);
            return -1;
        }
        length = td.td_imagelength;
        td.td_imagelength = row + 1;
        grown = true;
    }
    const uint32 rps = td.td_rowsperstrip ? td.td_rowsperstrip : 0xffffffffu;
    uint32 strip;
    if (isSeparate(td)) {
        if (sample >= td.td_samplesperpixel) {
            TIFFReportError(tif->tif_name, "%d: Sample out of range, max %d", int(sample),
                            int(td.td_samplesperpixel));
            return -1;
        }
        strip = uint32(uint64_t(sample) * td.td_stripsperimage + row / rps);
    } else {
        strip = row / rps;
    }
    if (strip >= td.td_nstrips && !TIFFGrowStripArrays(tif, strip - td.td_nstrips + 1, module)) {
        if (grown)
            td.td_imagelength = length;
        return -1;
    }
    // A new strip, or the current one when no encoder was set up for it
    // (it was written raw, or its set-up failed).
    if (strip != tif->tif_curstrip || !(tif->tif_flags & TIFF_CODERSETUP)) {
        // A new strip: the previous one's post-encode and output first.
        if (!TIFFFlushData(tif))
            return -1;
        tif->tif_curstrip = strip;
        if (grown && strip >= td.td_stripsperimage)
            td.td_stripsperimage = grownStripsPerImage(td);
        tif->tif_row = firstRowOf(td, strip);
        // Until its codec is set up, the strip is not current: the next
        // row tries the set-up again instead of going to an encoder that
        // was never prepared.
        if (!ensureCoder(tif)) {
            tif->tif_curstrip = 0xffffffffu;
            return -1;
        }
        restartChunk(tif, strip);
        if (!(*tif->tif_preencode)(tif, sample)) {
            tif->tif_curstrip = 0xffffffffu;
            return -1;
        }
        tif->tif_flags |= TIFF_POSTENCODE;
    }
    if (row != tif->tif_row) {
        // Rows of a strip go to the codec in order: no encoder can place a
        // row elsewhere in what it has already produced.  A codec without
        // random access (the default seek method) refuses in its own words,
        // as it does when reading; the others (the none codec's seek is a
        // read-side skip) get the row numbers.
        if (tif->tif_seek == _TIFFNoSeek) {
            (void)(*tif->tif_seek)(tif, row > tif->tif_row ? row - tif->tif_row : 0);
            return -1;
        }
        TIFFReportError(tif->tif_name,
                        "%lu: Scanline out of order, the next row of strip %lu is %lu", (unsigned long)row,
                        (unsigned long)strip, (unsigned long)tif->tif_row);
        return -1;
    }
    swapForFile(tif, static_cast<tidata_t>(buf), tif->tif_scanlinesize);
    int status = (*tif->tif_encoderow)(tif, static_cast<tidata_t>(buf), tif->tif_scanlinesize, sample);
    tif->tif_row = row + 1;
    return status;
}

extern "C" tsize_t TIFFWriteEncodedStrip(TIFF *tif, tstrip_t strip, tdata_t data, tsize_t cc) {
    static const char module[] = "TIFFWriteEncodedStrip";
    TIFFDirectory &td = tif->tif_dir;
    if (!canWriteStrip(tif, strip, module))
        return -1;
    if (!ensureBuffer(tif))
        return -1;
    // A strip written while another is open by scanlines ends that one.
    if ((tif->tif_flags & TIFF_POSTENCODE) && !TIFFFlushData(tif))
        return -1;
    tif->tif_curstrip = strip;
    tif->tif_row = firstRowOf(td, strip);
    if (!ensureCoder(tif)) {
        tif->tif_curstrip = 0xffffffffu; // as in TIFFWriteScanline
        return -1;
    }
    restartChunk(tif, strip);
    tif->tif_flags &= ~TIFF_POSTENCODE;
    const tsample_t sample = tsample_t(strip / (td.td_stripsperimage ? td.td_stripsperimage : 1));
    if (!(*tif->tif_preencode)(tif, sample)) {
        tif->tif_curstrip = 0xffffffffu;
        return -1;
    }
    if (cc < 0)
        cc = 0;
    swapForFile(tif, static_cast<tidata_t>(data), cc);
    if ((*tif->tif_encodestrip)(tif, static_cast<tidata_t>(data), cc, sample) <= 0)
        return 0;
    if (!finishChunk(tif, strip))
        return -1;
    return cc;
}

extern "C" tsize_t TIFFWriteRawStrip(TIFF *tif, tstrip_t strip, tdata_t data, tsize_t cc) {
    static const char module[] = "TIFFWriteRawStrip";
    TIFFDirectory &td = tif->tif_dir;
    if (!canWriteStrip(tif, strip, module))
        return -1;
    if ((tif->tif_flags & TIFF_POSTENCODE) && !TIFFFlushData(tif))
        return -1;
    // Raw data of another strip than the last one written starts at the
    // end of the file (or in place, for a strip written again).
    if (strip != tif->tif_curstrip)
        placeAnew(tif, strip);
    tif->tif_curstrip = strip;
    tif->tif_row = firstRowOf(td, strip);
    if (cc < 0)
        cc = 0;
    return TIFFAppendToStrip(tif, strip, static_cast<const unsigned char *>(data), cc) ? cc : -1;
}

extern "C" tsize_t TIFFWriteEncodedTile(TIFF *tif, ttile_t tile, tdata_t data, tsize_t cc) {
    static const char module[] = "TIFFWriteEncodedTile";
    TIFFDirectory &td = tif->tif_dir;
    if (!canWriteTile(tif, tile, module))
        return -1;
    if (!ensureBuffer(tif))
        return -1;
    tif->tif_curtile = tile;
    restartChunk(tif, tile);
    const uint32 across = td.td_tilewidth ? kadrin::howMany(td.td_imagewidth, td.td_tilewidth) : 1;
    const uint32 down = td.td_tilelength ? kadrin::howMany(td.td_imagelength, td.td_tilelength) : 1;
    tif->tif_col = uint32(uint64_t(tile % (across ? across : 1)) * td.td_tilewidth);
    tif->tif_row = uint32(uint64_t((tile / (across ? across : 1)) % (down ? down : 1)) * td.td_tilelength);
    if (!ensureCoder(tif))
        return -1;
    tif->tif_flags &= ~TIFF_POSTENCODE;
    const tsample_t sample = tsample_t(tile / (td.td_stripsperimage ? td.td_stripsperimage : 1));
    if (!(*tif->tif_preencode)(tif, sample))
        return -1;
    if (cc < 1 || cc > tif->tif_tilesize)
        cc = tif->tif_tilesize;
    swapForFile(tif, static_cast<tidata_t>(data), cc);
    if ((*tif->tif_encodetile)(tif, static_cast<tidata_t>(data), cc, sample) <= 0)
        return 0;
    if (!finishChunk(tif, tile))
        return -1;
    return cc;
}

extern "C" tsize_t TIFFWriteRawTile(TIFF *tif, ttile_t tile, tdata_t data, tsize_t cc) {
    static const char module[] = "TIFFWriteRawTile";
    if (!canWriteTile(tif, tile, module))
        return -1;
    if (tile != tif->tif_curtile)
        placeAnew(tif, tile);
    tif->tif_curtile = tile;
    if (cc < 0)
        cc = 0;
    return TIFFAppendToStrip(tif, tile, static_cast<const unsigned char *>(data), cc) ? cc : -1;
}

extern "C" tsize_t TIFFWriteTile(TIFF *tif, tdata_t buf, uint32 x, uint32 y, uint32 z, tsample_t sample) {
    if (!TIFFCheckTile(tif, x, y, z, sample))
        return -1;
    return TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, z, sample), buf, -1);
}

extern "C" void TIFFSetWriteOffset(TIFF *tif, toff_t off) { tif->tif_curoff = off; }
