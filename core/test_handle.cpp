/*
 * Builds and tears down a handle in memory without opening a file; what the create function
 * allocates or sets up, the destroy function releases, ending with the handle's own block.
 */
#include "core/test_handle.h"

#include <cstring>

#include "dir/fieldinfo.h"
#include "dir/layout.h"

TIFF *_TIFFCreateTestHandle(const char *name, int mode) {
    size_t len = strlen(name);
    // One block holds the struct, the name and its NUL, so the name is never freed separately.
    TIFF *tif = static_cast<TIFF *>(_TIFFAlloc(tsize_t(sizeof(TIFF) + len + 1)));
    if (tif == nullptr)
        return nullptr;
    memset(static_cast<void *>(tif), 0, sizeof(TIFF));
    tif->tif_name = reinterpret_cast<char *>(tif + 1);
    memcpy(tif->tif_name, name, len + 1);
    tif->tif_mode = mode;
    tif->tif_curdir = 0xffff;
    tif->tif_curstrip = 0xffffffffu;
    tif->tif_curtile = 0xffffffffu;
    tif->tif_row = 0xffffffffu;
    tif->tif_flags = FILLORDER_MSB2LSB;
    tif->tif_typemask = _TIFFTypeMask;
    tif->tif_typeshift = _TIFFLittleEndianTypeShift;
    _TIFFSetDefaultCompressionState(tif);
    TIFFDefaultDirectory(tif);
    return tif;
}

void _TIFFDestroyTestHandle(TIFF *tif) {
    if (tif == nullptr)
        return;
    (*tif->tif_cleanup)(tif);
    TIFFFreeDirectory(tif);
    _TIFFFree(tif->tif_dirlist);
    // The raw buffer is freed only when TIFF_MYBUFFER marks it as the handle's own.
    if (tif->tif_rawdata && (tif->tif_flags & TIFF_MYBUFFER))
        _TIFFFree(tif->tif_rawdata);
    _TIFFFreeFieldRegistry(tif);
    _TIFFFree(tif);
}
