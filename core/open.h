// The open mode and the handle record, shared with the platform layer and
// the open in dir/open.cpp.
#ifndef KADRIN_CORE_OPEN_H
#define KADRIN_CORE_OPEN_H

#include "core/handle.h"

// Bits of the open-mode value returned by _TIFFParseMode; 0 alone is
// read-only.
#define TIFF_OPEN_RDWR 0x0002
#define TIFF_OPEN_CREATE 0x0100
#define TIFF_OPEN_TRUNCATE 0x0200

// True when the mode string asks for a file that is never mapped: u as
// its second character, or as its third when the second is not the end.
namespace kadrin {
bool modeForbidsMapping(const char *mode);
} // namespace kadrin

namespace kadrin {

// The caller's stream procedures; map and unmap may be null.
struct ClientProcs {
    TIFFReadWriteProc read;
    TIFFReadWriteProc write;
    TIFFSeekProc seek;
    TIFFCloseProc close;
    TIFFSizeProc size;
    TIFFMapFileProc map;
    TIFFUnmapFileProc unmap;
};

// A new handle record for the parsed mode value m of mode: one block with
// the name, the start values of the position fields, the procedures (a
// null map procedure always fails, a null unmap one does nothing) and the
// flag word with the mode letters applied.  Null after "%s: Out of memory
// (TIFF structure)" or "One of the client procedures is NULL pointer."
// (module "TIFFClientOpen").
TIFF *createHandle(const char *name, const char *mode, int m, thandle_t clientdata, const ClientProcs &procs);

} // namespace kadrin

#endif
