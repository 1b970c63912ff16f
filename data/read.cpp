// Reading image data: raw and decoded strips, tiles and scanlines, and the
// read-side raw buffer (owned, the caller's, or a window into the mapped
// file).
//
// Every offset and byte count comes from the file and is checked against
// the mapped or file size before it is used, in 64-bit arithmetic so that
// offset + count cannot wrap; a buffer is only grown for a strip or tile
// whose bytes the file actually holds.
//
// Decoding a strip or tile never reads more of it than the codec can
// consume for the strip's decoded size (tif_rawbound), whatever its byte
// count claims, and the raw buffer grows in pieces as bytes actually
// arrive: reading costs what the decoded output and the file's real bytes
// cost, not what counts claim.
#include "data/read.h"

#include <cstdint>
#include <cstdio>

#include "core/diag.h"
#include "core/file_bytes.h"
#include "data/geometry.h"

namespace {

constexpr uint32 kNone = 0xffffffffu;
constexpr int32 kMaxSize = 0x7fffffff;

bool checkRead(TIFF *tif, bool tiles) {
    if (tiles == isTiled(tif))
        return true;
    TIFFReportError(tif->tif_name,
                    tiles ? "Can not read tiles from a stripped image" : "Can not read scanlines from a tiled image");
    return false;
}

using kadrin::bytesFrom;
using kadrin::FileRead;

inline bool inside(toff_t off, uint32 n, toff_t size) { return kadrin::rangeInside(off, n, size); }

// The first piece a raw buffer grows by; later pieces double what arrived.
constexpr uint32 kFirstPiece = 64 * 1024;

// Strips and tiles differ only in their messages.
struct Chunk {
    bool tile;
    uint32 index;

    void seekError(TIFF *tif, const char *module) const {
        if (tile)
            TIFFReportError(module, "%s: Seek error at row %ld, col %ld, tile %ld", tif->tif_name,
                            (long)tif->tif_row, (long)tif->tif_col, (long)index);
        else
            TIFFReportError(module, "%s: Seek error at scanline %lu, strip %lu", tif->tif_name,
                            (unsigned long)tif->tif_row, (unsigned long)index);
    }
    void readError(TIFF *tif, const char *module, uint32 got, uint32 expected) const {
        if (tile)
            TIFFReportError(module, "%s: Read error at row %ld, col %ld; got %lu bytes, expected %lu",
                            tif->tif_name, (long)tif->tif_row, (long)tif->tif_col, (unsigned long)got,
                            (unsigned long)expected);
        else
            TIFFReportError(module, "%s: Read error at scanline %lu; got %lu bytes, expected %lu",
                            tif->tif_name, (unsigned long)tif->tif_row, (unsigned long)got, (unsigned long)expected);
    }
    void mapError(TIFF *tif, const char *module, uint32 got, uint32 expected) const {
        if (tile)
            TIFFReportError(module,
                            "%s: Read error at row %ld, col %ld, tile %ld; got %lu bytes, expected %lu", tif->tif_name,
                            (long)tif->tif_row, (long)tif->tif_col, (long)index, (unsigned long)got,
                            (unsigned long)expected);
        else
            TIFFReportError(module,
                            "%s: Read error at scanline %lu, strip %lu; got %lu bytes, expected %lu", tif->tif_name,
                            (unsigned long)tif->tif_row, (unsigned long)index, (unsigned long)got,
                            (unsigned long)expected);
    }
    // The short read that reading a chunk the file does not hold fully would
    // end in, reported before any buffer is grown for it.
    void shortRead(TIFF *tif, const char *module, uint32 got, uint32 expected) const {
        if (isMapped(tif))
            mapError(tif, module, got, expected);
        else
            readError(tif, module, got, expected);
    }
    uint32 &current(TIFF *tif) const { return tile ? tif->tif_curtile : tif->tif_curstrip; }
};

// Copies size bytes of a chunk, from `skip` bytes into it, into buf: size,
// or -1 after a report (got counting the `skip` bytes already held).
tsize_t readRawData(TIFF *tif, Chunk c, tdata_t buf, uint32 size, const char *module, uint32 skip = 0) {
    toff_t off = tif->tif_dir.td_stripoffset[c.index];
    kadrin::FileReadResult r = kadrin::readFileBytes(tif, off + skip, buf, size);
    switch (r.result) {
    case FileRead::Inside:
        return tsize_t(size);
    case FileRead::Outside:
        c.mapError(tif, module, bytesFrom(off, tif->tif_size), skip + size);
        return -1;
    case FileRead::SeekFailed:
        c.seekError(tif, module);
        return -1;
    case FileRead::Short:
        break;
    }
    c.readError(tif, module, skip + r.got, skip + size);
    return -1;
}

// Rows of a strip: the last strip of each plane may hold fewer.
uint32 rowsInStrip(const TIFFDirectory &td, tstrip_t strip) {
    uint32 rps = td.td_rowsperstrip ? td.td_rowsperstrip : td.td_imagelength;
    uint32 stripsPerPlane = rps >= td.td_imagelength ? 1 : kadrin::howMany(td.td_imagelength, rps);
    uint32 rows = rps;
    if (strip % stripsPerPlane == stripsPerPlane - 1 && rps != 0) {
        rows = td.td_imagelength % rps;
        if (rows == 0)
            rows = rps;
    }
    return rows;
}

// Raw bytes of a chunk that decoding can use: its byte count, cut to what
// the codec can consume while producing the chunk's whole decoded size (a
// scanline reader asks for rows of the scanline size, which subsampled data
// may make larger than the strip size).
uint32 usableBytes(TIFF *tif, Chunk c) {
    uint32 bytecount = tif->tif_dir.td_stripbytecount[c.index];
    uint64_t decoded;
    if (c.tile) {
        decoded = uint64_t(tif->tif_tilesize > 0 ? tif->tif_tilesize : 0);
    } else {
        uint32 rows = rowsInStrip(tif->tif_dir, c.index);
        uint64_t strip = uint64_t(TIFFVStripSize(tif, rows) > 0 ? TIFFVStripSize(tif, rows) : 0);
        uint64_t lines = uint64_t(rows) * uint64_t(tif->tif_scanlinesize > 0 ? tif->tif_scanlinesize : 0);
        decoded = strip > lines ? strip : lines;
    }
    uint64_t bound = tif->tif_rawbound ? (*tif->tif_rawbound)(tif, decoded) : kNoRawBound;
    return bound < bytecount ? uint32(bound) : bytecount;
}

// The caller asks for size bytes (-1 or any negative size: all) of n.
inline uint32 requested(tsize_t size, uint32 n) { return uint32(size) < n ? uint32(size) : n; }

// The codec's decoder is set up once per directory; until it succeeds the
// next read tries again.
bool setUpDecoder(TIFF *tif) {
    if (!(tif->tif_flags & TIFF_CODERSETUP)) {
        if (!(*tif->tif_setupdecode)(tif))
            return false;
        tif->tif_flags |= TIFF_CODERSETUP;
    }
    return true;
}

bool beginDecode(TIFF *tif, Chunk c) {
    TIFFDirectory &td = tif->tif_dir;
    if (!setUpDecoder(tif))
        return false;
    uint32 spi = td.td_stripsperimage ? td.td_stripsperimage : 1;
    c.current(tif) = c.index;
    if (c.tile) {
        uint32 across = td.td_tilewidth ? kadrin::howMany(td.td_imagewidth, td.td_tilewidth) : 0;
        uint32 down = td.td_tilelength ? kadrin::howMany(td.td_imagelength, td.td_tilelength) : 0;
        across = across ? across : 1;
        down = down ? down : 1;
        tif->tif_col = (c.index % across) * td.td_tilewidth;
        tif->tif_row = ((c.index / across) % down) * td.td_tilelength;
    } else {
        tif->tif_row = (c.index % spi) * td.td_rowsperstrip;
    }
    tif->tif_rawcp = tif->tif_rawdata;
    tif->tif_rawcc = tsize_t(usableBytes(tif, c));
    return (*tif->tif_predecode)(tif, tsample_t(c.index / spi)) != 0;
}

// Forgets the raw buffer without freeing it when it is the library's own.
void dropRawBuffer(TIFF *tif) {
    if (tif->tif_rawdata && (tif->tif_flags & TIFF_MYBUFFER))
        _TIFFFree(tif->tif_rawdata);
    tif->tif_rawdata = nullptr;
    tif->tif_rawdatasize = 0;
}

// Gives the handle a raw buffer of its own of at least size bytes (rounded
// up to 1 KiB), keeping the bytes of the old one when `keep` is set; false
// (reported) when memory is short, leaving no buffer.
bool allocRawBuffer(TIFF *tif, tsize_t size, bool keep) {
    uint64_t rounded = (uint64_t(uint32(size)) + 1023) & ~uint64_t(1023);
    bool fits = size > 0 && rounded <= uint64_t(kMaxSize);
    tidata_t p = nullptr;
    if (keep && (tif->tif_flags & TIFF_MYBUFFER) && tif->tif_rawdata) {
        p = fits ? static_cast<tidata_t>(_TIFFRealloc(tif->tif_rawdata, tsize_t(rounded))) : nullptr;
        if (p == nullptr)
            _TIFFFree(tif->tif_rawdata);
    } else {
        dropRawBuffer(tif);
        p = fits ? static_cast<tidata_t>(_TIFFAlloc(tsize_t(rounded))) : nullptr;
    }
    tif->tif_rawdata = p;
    tif->tif_rawdatasize = p ? tsize_t(rounded) : 0;
    tif->tif_rawcp = p;
    tif->tif_flags |= TIFF_MYBUFFER;
    if (p == nullptr) {
        TIFFReportError("TIFFReadBufferSetup", "%s: No space for data buffer at scanline %ld",
                        tif->tif_name, (long)tif->tif_row);
        return false;
    }
    return true;
}

bool isMapWindow(const TIFF *tif) {
    uintptr_t p = uintptr_t(tif->tif_rawdata), base = uintptr_t(tif->tif_base);
    return isMapped(tif) && !(tif->tif_flags & TIFF_MYBUFFER) && p >= base && p - base < tif->tif_size;
}

int fill(TIFF *tif, Chunk c) {
    const char *module = c.tile ? "TIFFFillTile" : "TIFFFillStrip";
    TIFFDirectory &td = tif->tif_dir;
    if (c.index >= td.td_nstrips) {
        TIFFReportError(tif->tif_name, c.tile ? "%lu: Tile out of range, max %lu"
                                                                   : "%lu: Strip out of range, max %lu",
                        (unsigned long)c.index, (unsigned long)td.td_nstrips);
        return 0;
    }
    uint32 bytecount = td.td_stripbytecount[c.index];
    if (int32(bytecount) <= 0) {
        TIFFReportError(tif->tif_name,
                        c.tile ? "%lu: Invalid tile byte count, tile %lu" : "%lu: Invalid strip byte count, strip %lu",
                        (unsigned long)bytecount, (unsigned long)c.index);
        return 0;
    }
    // A scheme that cannot decode (not configured) fails here, before a
    // byte of the chunk is read or touched; and the bound of what the codec
    // consumes may depend on what its setup settled.
    if (!setUpDecoder(tif))
        return 0;
    toff_t off = td.td_stripoffset[c.index];
    if (isMapped(tif) && !kadrin::needsBitReversal(tif)) {
        // Decode straight from the mapped view.
        dropRawBuffer(tif);
        tif->tif_flags &= ~TIFF_MYBUFFER;
        if (!inside(off, bytecount, tif->tif_size)) {
            // A tile outside the mapping fails without a report.
            if (!c.tile)
                TIFFReportError(module, "%s: Read error on strip %lu; got %lu bytes, expected %lu",
                                tif->tif_name, (unsigned long)c.index,
                                (unsigned long)bytesFrom(off, tif->tif_size), (unsigned long)bytecount);
            c.current(tif) = kNone;
            return 0;
        }
        tif->tif_rawdata = tif->tif_base + off;
        tif->tif_rawdatasize = tsize_t(bytecount);
        return beginDecode(tif, c);
    }
    // The bytes are read into a buffer, which must be writable: a window
    // left over from a directory that was decoded in place is not.  Nor is
    // it the caller's buffer, and neither is the no buffer that a failed
    // in-place load leaves: the library provides its own.
    if (isMapWindow(tif) || (tif->tif_rawdata == nullptr && !(tif->tif_flags & TIFF_MYBUFFER))) {
        tif->tif_rawdata = nullptr;
        tif->tif_rawdatasize = 0;
        tif->tif_flags |= TIFF_MYBUFFER;
    }
    // From here the buffer no longer holds the previously loaded chunk.
    c.current(tif) = kNone;
    uint32 want = usableBytes(tif, c);
    if (tsize_t(want) > tif->tif_rawdatasize) {
        if (!(tif->tif_flags & TIFF_MYBUFFER)) {
            if (c.tile)
                TIFFReportError(module, "%s: Data buffer too small to hold tile %ld",
                                tif->tif_name, (long)c.index);
            else
                TIFFReportError(module, "%s: Data buffer too small to hold strip %lu",
                                tif->tif_name, (unsigned long)c.index);
            return 0;
        }
        // Grow only for bytes the file holds, so a bogus byte count cannot
        // make the library allocate beyond the file's size.
        toff_t size = kadrin::fileSize(tif);
        if (!inside(off, bytecount, size)) {
            c.shortRead(tif, module, bytesFrom(off, size), bytecount);
            return 0;
        }
    }
    // The bytes arrive in pieces, each at most as large as what arrived
    // before it, so that the buffer holds at most twice the bytes the read
    // procedure really delivered, whatever the sizes claim.
    uint32 have = 0;
    while (have < want) {
        uint32 target = want;
        if (tsize_t(target) > tif->tif_rawdatasize) {
            uint64_t step = have > kFirstPiece / 2 ? uint64_t(have) * 2 : uint64_t(kFirstPiece);
            if (step < target)
                target = uint32(step);
            if (tsize_t(target) > tif->tif_rawdatasize && !allocRawBuffer(tif, tsize_t(target), have > 0))
                return 0;
        }
        if (readRawData(tif, c, tif->tif_rawdata + have, target - have, module, have) != tsize_t(target - have))
            return 0;
        have = target;
    }
    if (kadrin::needsBitReversal(tif))
        TIFFReverseBits(tif->tif_rawdata, want);
    return beginDecode(tif, c);
}

bool seekRow(TIFF *tif, uint32 row, tsample_t sample) {
    TIFFDirectory &td = tif->tif_dir;
    if (row >= td.td_imagelength) {
        TIFFReportError(tif->tif_name, "%lu: Row out of range, max %lu", (unsigned long)row,
                        (unsigned long)td.td_imagelength);
        return false;
    }
    tstrip_t strip;
    if (!kadrin::stripOfRow(tif, row, sample, &strip))
        return false;
    if (strip != tif->tif_curstrip) {
        if (!TIFFFillStrip(tif, strip))
            return false;
    } else if (row < tif->tif_row) {
        // Moving backwards within the loaded strip: decode again from its
        // first raw byte, which is still in memory.
        if (!beginDecode(tif, Chunk{false, strip}))
            return false;
    }
    if (row != tif->tif_row) {
        if (!(*tif->tif_seek)(tif, row - tif->tif_row))
            return false;
        tif->tif_row = row;
    }
    return true;
}

} // namespace

int TIFFFillStrip(TIFF *tif, tstrip_t strip) { return fill(tif, Chunk{false, strip}); }
int TIFFFillTile(TIFF *tif, ttile_t tile) { return fill(tif, Chunk{true, tile}); }

extern "C" int TIFFReadBufferSetup(TIFF *tif, tdata_t bp, tsize_t size) {
    // Whatever was loaded is gone with the old buffer.
    tif->tif_curstrip = kNone;
    tif->tif_curtile = kNone;
    tif->tif_rawcp = nullptr;
    tif->tif_rawcc = 0;
    if (bp) {
        dropRawBuffer(tif);
        tif->tif_rawdata = static_cast<tidata_t>(bp);
        tif->tif_rawdatasize = size;
        tif->tif_flags &= ~TIFF_MYBUFFER;
        tif->tif_rawcp = tif->tif_rawdata;
        return 1;
    }
    return allocRawBuffer(tif, size, false) ? 1 : 0;
}

extern "C" int TIFFReadScanline(TIFF *tif, tdata_t buf, uint32 row, tsample_t sample) {
    if (!checkRead(tif, false) || !seekRow(tif, row, sample))
        return -1;
    unsigned char *p = static_cast<unsigned char *>(buf);
    int e = (*tif->tif_decoderow)(tif, p, tif->tif_scanlinesize, sample);
    tif->tif_row = row + 1;
    if (e)
        (*tif->tif_postdecode)(tif, p, tif->tif_scanlinesize);
    return e > 0 ? 1 : -1;
}

extern "C" tsize_t TIFFReadEncodedStrip(TIFF *tif, tstrip_t strip, tdata_t buf, tsize_t size) {
    TIFFDirectory &td = tif->tif_dir;
    if (!checkRead(tif, false))
        return -1;
    if (strip >= td.td_nstrips) {
        TIFFReportError(tif->tif_name, "%ld: Strip out of range, max %ld", (long)strip,
                        (long)td.td_nstrips);
        return -1;
    }
    uint32 rows = rowsInStrip(td, strip);
    tsize_t stripsize = TIFFVStripSize(tif, rows);
    if (stripsize <= 0)
        return -1;
    tsize_t amount = tsize_t(requested(size, uint32(stripsize)));
    unsigned char *p = static_cast<unsigned char *>(buf);
    uint32 spi = td.td_stripsperimage ? td.td_stripsperimage : 1;
    if (!TIFFFillStrip(tif, strip))
        return -1;
    int e = (*tif->tif_decodestrip)(tif, p, amount, tsample_t(strip / spi));
    // The decoder now stands past the strip's rows: a scanline read of this
    // strip restarts its decoding instead of continuing from here.
    tif->tif_row += rows;
    if (e <= 0)
        return -1;
    (*tif->tif_postdecode)(tif, p, amount);
    return amount;
}

extern "C" tsize_t TIFFReadRawStrip(TIFF *tif, tstrip_t strip, tdata_t buf, tsize_t size) {
    TIFFDirectory &td = tif->tif_dir;
    if (!checkRead(tif, false))
        return -1;
    if (strip >= td.td_nstrips) {
        TIFFReportError(tif->tif_name, "%lu: Strip out of range, max %lu", (unsigned long)strip,
                        (unsigned long)td.td_nstrips);
        return -1;
    }
    uint32 bytecount = td.td_stripbytecount[strip];
    if (int32(bytecount) <= 0) {
        TIFFReportError(tif->tif_name, "%lu: Invalid strip byte count, strip %lu",
                        (unsigned long)bytecount, (unsigned long)strip);
        return -1;
    }
    return readRawData(tif, Chunk{false, strip}, buf, requested(size, bytecount), "TIFFReadRawStrip");
}

extern "C" tsize_t TIFFReadEncodedTile(TIFF *tif, ttile_t tile, tdata_t buf, tsize_t size) {
    TIFFDirectory &td = tif->tif_dir;
    if (!checkRead(tif, true))
        return -1;
    if (tile >= td.td_nstrips) {
        TIFFReportError(tif->tif_name, "%ld: Tile out of range, max %ld", (long)tile,
                        (long)td.td_nstrips);
        return -1;
    }
    if (tif->tif_tilesize <= 0)
        return -1;
    tsize_t amount = tsize_t(requested(size, uint32(tif->tif_tilesize)));
    unsigned char *p = static_cast<unsigned char *>(buf);
    uint32 spi = td.td_stripsperimage ? td.td_stripsperimage : 1;
    if (!TIFFFillTile(tif, tile) || (*tif->tif_decodetile)(tif, p, amount, tsample_t(tile / spi)) <= 0)
        return -1;
    (*tif->tif_postdecode)(tif, p, amount);
    return amount;
}

extern "C" tsize_t TIFFReadRawTile(TIFF *tif, ttile_t tile, tdata_t buf, tsize_t size) {
    TIFFDirectory &td = tif->tif_dir;
    if (!checkRead(tif, true))
        return -1;
    if (tile >= td.td_nstrips) {
        TIFFReportError(tif->tif_name, "%lu: Tile out of range, max %lu", (unsigned long)tile,
                        (unsigned long)td.td_nstrips);
        return -1;
    }
    uint32 amount = requested(size, td.td_stripbytecount[tile]);
    if (amount == 0)
        return 0;
    // A byte count this large cannot be returned as a size.
    if (amount > uint32(kMaxSize)) {
        TIFFReportError(tif->tif_name, "%lu: Invalid tile byte count, tile %lu",
                        (unsigned long)amount, (unsigned long)tile);
        return -1;
    }
    return readRawData(tif, Chunk{true, tile}, buf, amount, "TIFFReadRawTile");
}

extern "C" tsize_t TIFFReadTile(TIFF *tif, tdata_t buf, uint32 x, uint32 y, uint32 z, tsample_t sample) {
    if (!checkRead(tif, true) || !TIFFCheckTile(tif, x, y, z, sample))
        return -1;
    return TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, z, sample), buf, -1);
}
