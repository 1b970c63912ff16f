// Opening a stream as a TIFF handle, and releasing the handle again.
#include "core/open.h"

#include <cstring>

#include "core/diag.h"
#include "core/host.h"
#include "data/file_bytes.h"
#include "dir/fieldinfo.h"
#include "dir/layout.h"

namespace {

constexpr uint32 kFillOrderMSB = FILLORDER_MSB2LSB;
constexpr uint32 kFillOrderLSB = FILLORDER_LSB2MSB;

int noMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void noUnmap(thandle_t, tdata_t, toff_t) {}

// The flag word before the mode letters, from the full parsed mode value:
// fill order 1, and for reading the mapping and strip chopping that the
// letters may switch off again.
uint32 initialFlags(int m) {
    if (m == 0)
        return kFillOrderMSB | TIFF_MAPPED | TIFF_STRIPCHOP;
    if (m == TIFF_OPEN_RDWR) // r+
        return kFillOrderMSB | TIFF_STRIPCHOP;
    return kFillOrderMSB;
}

// Scans the whole mode string; later letters override earlier ones.
uint32 applyModeLetters(uint32 flags, int m, const char *mode) {
    for (const char *cp = mode; *cp; cp++) {
        switch (*cp) {
        case 'b':
            if (m & TIFF_OPEN_CREATE)
                flags |= TIFF_SWAB;
            break;
        case 'B':
            flags = (flags & ~TIFF_FILLORDER) | kFillOrderMSB;
            break;
        case 'L':
        case 'H': // the host's own order, and the host is little-endian
            flags = (flags & ~TIFF_FILLORDER) | kFillOrderLSB;
            break;
        case 'M':
            if (m == 0)
                flags |= TIFF_MAPPED;
            break;
        case 'm':
            if (m == 0)
                flags &= ~TIFF_MAPPED;
            break;
        case 'C':
            if (m == 0)
                flags |= TIFF_STRIPCHOP;
            break;
        case 'c':
            if (m == 0)
                flags &= ~TIFF_STRIPCHOP;
            break;
        case 'h':
            flags |= TIFF_HEADERONLY;
            break;
        default:
            break;
        }
    }
    return flags;
}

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

extern "C" int _TIFFParseMode(const char *mode, const char *module) {
    switch (mode[0]) {
    case 'r':
        return mode[1] == '+' ? TIFF_OPEN_RDWR : 0;
    case 'w':
        return TIFF_OPEN_RDWR | TIFF_OPEN_CREATE | TIFF_OPEN_TRUNCATE;
    case 'a':
        return TIFF_OPEN_RDWR | TIFF_OPEN_CREATE;
    default:
        TIFFReportError(module, "\"%s\": Bad mode", mode);
        return -1;
    }
}

bool kadrin::modeForbidsMapping(const char *mode) {
    // mode[0] is checked first so that an empty string is never read past
    // its end.
    return mode[0] != '\0' && (mode[1] == 'u' || (mode[1] != '\0' && mode[2] == 'u'));
}

extern "C" TIFF *TIFFClientOpen(const char *name, const char *mode, thandle_t clientdata,
                                TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc, TIFFSeekProc seekproc,
                                TIFFCloseProc closeproc, TIFFSizeProc sizeproc, TIFFMapFileProc mapproc,
                                TIFFUnmapFileProc unmapproc) {
    static const char module[] = "TIFFClientOpen";
    int m = _TIFFParseMode(mode, module);
    if (m == -1)
        return nullptr;

    // One block holds the record and the name; a name too long for a
    // 32-bit block size counts as memory shortage, never as a short block.
    size_t nameLen = strlen(name);
    TIFF *tif = nullptr;
    if (nameLen < size_t(0x7fffffff) - sizeof(TIFF))
        tif = static_cast<TIFF *>(_TIFFAlloc(tsize_t(sizeof(TIFF) + nameLen + 1)));
    if (tif == nullptr) {
        TIFFReportError(module, "%s: Out of memory (TIFF structure)", name);
        return nullptr;
    }
    _TIFFMemSet(tif, 0, tsize_t(sizeof(TIFF)));
    tif->tif_name = reinterpret_cast<char *>(tif + 1);
    _TIFFMemCopy(tif->tif_name, const_cast<char *>(name), tsize_t(nameLen + 1));
    tif->tif_curdir = 0xffff;
    tif->tif_curoff = 0;
    tif->tif_curstrip = 0xffffffffu;
    tif->tif_row = 0xffffffffu;
    tif->tif_clientdata = clientdata;
    tif->tif_mode = m & ~(TIFF_OPEN_CREATE | TIFF_OPEN_TRUNCATE);

    if (!readproc || !writeproc || !seekproc || !closeproc || !sizeproc) {
        TIFFReportError(module, "One of the client procedures is NULL pointer.");
        _TIFFFree(tif); // nothing but the block exists yet
        return nullptr;
    }
    tif->tif_readproc = readproc;
    tif->tif_writeproc = writeproc;
    tif->tif_seekproc = seekproc;
    tif->tif_closeproc = closeproc;
    tif->tif_sizeproc = sizeproc;
    tif->tif_mapproc = mapproc ? mapproc : noMap;
    tif->tif_unmapproc = unmapproc ? unmapproc : noUnmap;
    _TIFFSetDefaultCompressionState(tif);
    tif->tif_flags = applyModeLetters(initialFlags(m), m, mode);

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
