// Walking the chain of directories by their links, without reading their
// entries: shared by the navigation functions and the directory writer.
#ifndef KADRIN_DIR_NAVIGATE_H
#define KADRIN_DIR_NAVIGATE_H

#include "core/handle.h"

namespace kadrin {

enum class LinkRead { Ok, CountError, LinkError };

// Reads the entry count of the directory at off and the next-directory
// offset after its entries, from the mapped view or through the read
// procedure, and stores that offset in *next and the file offset of the
// link itself in *linkoff (when not null).  Reports nothing.
LinkRead readDirectoryLink(TIFF *tif, toff_t off, toff_t *next, toff_t *linkoff);

} // namespace kadrin

// Moves *off to the directory its link names; *linkoff (when not null)
// gets the file offset of that link.  1, or 0 (reported).
int TIFFAdvanceDirectory(TIFF *tif, toff_t *off, toff_t *linkoff);

#endif
