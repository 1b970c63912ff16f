// The open mode and a new handle record: parsing the mode string and its
// letters, allocating the record with its name and client procedures.
// Reading the header and the first directory, and releasing the handle,
// need the directory layer and live there (dir/open.cpp).
#include "core/open.h"

#include <cstring>

#include "core/diag.h"
#include "core/host.h"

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


TIFF *kadrin::createHandle(const char *name, const char *mode, int m, thandle_t clientdata,
                           const ClientProcs &procs) {
    static const char module[] = "TIFFClientOpen";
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

    if (!procs.read || !procs.write || !procs.seek || !procs.close || !procs.size) {
        TIFFReportError(module, "One of the client procedures is NULL pointer.");
        _TIFFFree(tif); // nothing but the block exists yet
        return nullptr;
    }
    tif->tif_readproc = procs.read;
    tif->tif_writeproc = procs.write;
    tif->tif_seekproc = procs.seek;
    tif->tif_closeproc = procs.close;
    tif->tif_sizeproc = procs.size;
    tif->tif_mapproc = procs.map ? procs.map : noMap;
    tif->tif_unmapproc = procs.unmap ? procs.unmap : noUnmap;
    tif->tif_flags = applyModeLetters(initialFlags(m), m, mode);
    return tif;
}
