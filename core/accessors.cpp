// Simple accessors of the handle record.
#include "core/handle.h"

// Reads single fields and flag bits of an open handle and changes nothing; each function
// dereferences its argument, so the handle must not be null.
extern "C" int TIFFFileHandle(TIFF *tif) { return tif->tif_fd; }
extern "C" int TIFFGetMode(TIFF *tif) { return tif->tif_mode; }
// Comparing with 0 gives callers 1 rather than the bit itself: TIFF_ISTILED alone would come back
// as 1024.
extern "C" int TIFFIsTiled(TIFF *tif) { return (tif->tif_flags & TIFF_ISTILED) != 0; }
extern "C" int TIFFIsByteSwapped(TIFF *tif) { return (tif->tif_flags & TIFF_SWAB) != 0; }
extern "C" int TIFFIsUpsampled(TIFF *tif) { return (tif->tif_flags & TIFF_UPSAMPLED) != 0; }
extern "C" int TIFFIsMSBFirst(TIFF *tif) { return (tif->tif_flags & FILLORDER_MSB2LSB) != 0; }
extern "C" uint32 TIFFCurrentRow(TIFF *tif) { return tif->tif_row; }
extern "C" tdir_t TIFFCurrentDirectory(TIFF *tif) { return tif->tif_curdir; }
extern "C" uint32 TIFFCurrentDirectoryOffset(TIFF *tif) { return tif->tif_diroff; }
extern "C" tstrip_t TIFFCurrentStrip(TIFF *tif) { return tif->tif_curstrip; }
extern "C" ttile_t TIFFCurrentTile(TIFF *tif) { return tif->tif_curtile; }
// The text shares the handle's memory block, so the pointer dies with TIFFClose.
extern "C" const char *TIFFFileName(TIFF *tif) { return tif->tif_name; }
