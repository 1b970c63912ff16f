// Bytes of the file at an offset, from the mapped view or the read
// procedure.
#include "core/file_bytes.h"

#include <cstdio>

namespace kadrin {

toff_t fileSize(TIFF *tif) { return isMapped(tif) ? tif->tif_size : TIFFGetFileSize(tif); }

FileReadResult readNextBytes(TIFF *tif, void *buf, uint32 n) {
    // The read procedure takes a signed 32-bit size.
    if (n > 0x7fffffffu)
        return {FileRead::Short, 0};
    tsize_t got = n ? TIFFReadFile(tif, buf, tsize_t(n)) : 0;
    if (got == tsize_t(n))
        return {FileRead::Inside, n};
    return {FileRead::Short, got < 0 ? 0u : uint32(got)};
}

FileReadResult readFileBytes(TIFF *tif, toff_t off, void *buf, uint32 n) {
    if (isMapped(tif)) {
        if (!rangeInside(off, n, tif->tif_size))
            return {FileRead::Outside, bytesFrom(off, tif->tif_size)};
        _TIFFMemCopy(buf, tif->tif_base + off, tsize_t(n));
        return {FileRead::Inside, n};
    }
    if (TIFFSeekFile(tif, off, SEEK_SET) != off)
        return {FileRead::SeekFailed, 0};
    return readNextBytes(tif, buf, n);
}

} // namespace kadrin
