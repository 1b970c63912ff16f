// The directory writer's entry for the data layer, which finishes a
// directory's image data before the directory itself is written.
#ifndef KADRIN_DIR_WRITE_H
#define KADRIN_DIR_WRITE_H

#include "core/handle.h"

namespace kadrin {

// Writes the current directory, whose image data is finished, links it
// into the chain (or a SubIFD slot) and starts a fresh default directory:
// 1 / 0 (reported; the directory is kept and stays dirty).
int writeDirectoryRecord(TIFF *tif);

// Reports that the directory cannot be written for want of memory or room
// in the file ("Cannot write directory, out of space"): 0.
int directoryOutOfSpace(TIFF *tif);

} // namespace kadrin

#endif
