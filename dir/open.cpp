// Opening a stream as a TIFF handle: the header read and checked (or a
// new one written) and the first directory loaded; and releasing the
// handle again.  The record itself comes from core/open.cpp.
#include "dir/open.h"

#include "core/diag.h"
#include "core/file_bytes.h"
#include "core/host.h"
#include "dir/fieldinfo.h"
#include "dir/layout.h"

namespace {

// Installs the type tables and the swap flag for a header's magic.  The
// file's own magic decides: a big-endian mark sets TIFF_SWAB, any other
// clears it, so the letter b cannot turn an existing little-endian file
// (mode ab) into one read with swapped header fields.
void setupByteOrder(TIFF *tif, uint16 magic) {
    tif->tif_typemask = kadrin::kTypeMask;
    if (magic == TIFF_BIGENDIAN) {
        tif->tif_flags |= TIFF_SWAB;
        tif->tif_typeshift = kadrin::kBigEndianTypeShift;
    } else {
        tif->tif_flags &= ~TIFF_SWAB;
        tif->tif_typeshift = kadrin::kLittleEndianTypeShift;
    }
}

TIFF *failOpen(TIFF *tif) {
    tif->tif_mode = 0; // read-only, so that release writes nothing
    _TIFFReleaseHandle(tif);
    return nullptr;
}

// Writes a fresh header in the byte order chosen by the letters and
// starts an empty directory.
TIFF *openNewFile(TIFF *tif) {
    if (tif->tif_mode == 0) {
        TIFFReportError(tif->tif_name, "Cannot read TIFF header");
        return failOpen(tif);
    }
    bool bigEndian = (tif->tif_flags & TIFF_SWAB) != 0;
    TIFFHeader onDisk;
    onDisk.tiff_magic = bigEndian ? TIFF_BIGENDIAN : TIFF_LITTLEENDIAN;
    onDisk.tiff_version = bigEndian ? uint16(TIFF_VERSION << 8) : uint16(TIFF_VERSION);
    onDisk.tiff_diroff = 0;
    TIFFSeekFile(tif, 0, 0);
    if (TIFFWriteFile(tif, &onDisk, tsize_t(sizeof onDisk)) != tsize_t(sizeof onDisk)) {
        TIFFReportError(tif->tif_name, "Error writing TIFF header");
        return failOpen(tif);
    }
    // The record keeps the header in host order, like one that was read.
    tif->tif_header.tiff_magic = onDisk.tiff_magic;
    tif->tif_header.tiff_version = TIFF_VERSION;
    tif->tif_header.tiff_diroff = 0;
    setupByteOrder(tif, onDisk.tiff_magic);
    if (!TIFFDefaultDirectory(tif))
        return failOpen(tif);
    tif->tif_diroff = 0;
    tif->tif_dirlist = nullptr;
    tif->tif_dirnumber = 0;
    return tif;
}

TIFF *openExistingFile(TIFF *tif, const char *mode) {
    TIFFHeader &h = tif->tif_header;
    if (h.tiff_magic != TIFF_BIGENDIAN && h.tiff_magic != TIFF_LITTLEENDIAN && h.tiff_magic != MDI_LITTLEENDIAN) {
        TIFFReportError(tif->tif_name, "Not a TIFF or MDI file, bad magic number %d (0x%x)",
                        int(h.tiff_magic), unsigned(h.tiff_magic));
        return failOpen(tif);
    }
    setupByteOrder(tif, h.tiff_magic);
    if (tif->tif_flags & TIFF_SWAB) {
        TIFFSwap16(&h.tiff_version);
        TIFFSwap32(&h.tiff_diroff);
    }
    if (h.tiff_version == TIFF_BIGTIFF_VERSION) {
        TIFFReportError(tif->tif_name,
                        "This is a BigTIFF file.  This format not supported\nby this version of vorlith.");
        return failOpen(tif);
    }
    if (h.tiff_version != TIFF_VERSION) {
        TIFFReportError(tif->tif_name, "Not a TIFF file, bad version number %d (0x%x)",
                        int(h.tiff_version), unsigned(h.tiff_version));
        return failOpen(tif);
    }
    // The raw buffer is the library's own, allocated on first use.
    tif->tif_flags |= TIFF_MYBUFFER;
    tif->tif_rawdata = nullptr;
    tif->tif_rawdatasize = 0;
    tif->tif_rawcp = nullptr;

    if (tif->tif_flags & TIFF_HEADERONLY)
        return tif;
    if (mode[0] == 'a') {
        // The existing chain stays; the next directory written is linked
        // at its end.
        if (!TIFFDefaultDirectory(tif))
            return failOpen(tif);
        return tif;
    }
    tif->tif_nextdiroff = h.tiff_diroff;
    if ((tif->tif_flags & TIFF_MAPPED) && !TIFFMapFileContents(tif, reinterpret_cast<tdata_t *>(&tif->tif_base),
                                                               &tif->tif_size))
        tif->tif_flags &= ~TIFF_MAPPED; // read through the read procedure instead
    if (!TIFFReadDirectory(tif))
        return failOpen(tif);
    tif->tif_flags |= TIFF_BUFFERSETUP;
    tif->tif_rawcc = -1;
    return tif;
}

} // namespace

extern "C" TIFF *TIFFClientOpen(const char *name, const char *mode, thandle_t clientdata,
                                TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc, TIFFSeekProc seekproc,
                                TIFFCloseProc closeproc, TIFFSizeProc sizeproc, TIFFMapFileProc mapproc,
                                TIFFUnmapFileProc unmapproc) {
    int m = _TIFFParseMode(mode, "TIFFClientOpen");
    if (m == -1)
        return nullptr;
    TIFF *tif = kadrin::createHandle(name, mode, m, clientdata,
                                     {readproc, writeproc, seekproc, closeproc, sizeproc, mapproc, unmapproc});
    if (tif == nullptr)
        return nullptr;
    _TIFFSetDefaultCompressionState(tif);

    if (mode[0] == 'w' || !kadrin::readNextBytes(tif, &tif->tif_header, uint32(sizeof(TIFFHeader))).ok())
        return openNewFile(tif);
    return openExistingFile(tif, mode);
}

void _TIFFReleaseHandle(TIFF *tif) {
    // A writable handle writes what it holds; failures are reported there.
    if (tif->tif_mode != 0)
        (void)TIFFFlush(tif);
    (*tif->tif_cleanup)(tif); // the default state has one: it does nothing
    TIFFFreeDirectory(tif);
    _TIFFFree(tif->tif_dirlist);
    if (tif->tif_rawdata && (tif->tif_flags & TIFF_MYBUFFER))
        _TIFFFree(tif->tif_rawdata);
    if (tif->tif_flags & TIFF_MAPPED)
        TIFFUnmapFileContents(tif, tif->tif_base, tif->tif_size);
    kadrin::freeFieldRegistry(tif);
    _TIFFFree(tif);
}

extern "C" void TIFFClose(TIFF *tif) {
    if (tif == nullptr)
        return;
    TIFFCloseProc closeproc = tif->tif_closeproc;
    thandle_t fd = tif->tif_clientdata;
    _TIFFReleaseHandle(tif);
    (*closeproc)(fd);
}
