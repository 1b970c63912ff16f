// The offsets of the directories read on a handle (tif_dirlist and
// tif_dirnumber), so that a chain that loops back on itself ends instead of
// being read forever.
//
// tif_dirlist holds the offsets in the order they were read, followed by a
// hash index over them whose size follows from tif_dirnumber: asking and
// adding cost O(1) expected per directory, so a walk of n directories stays
// O(n) however long the chain.  A list whose count was set back to 0 (the
// navigation starts afresh) is rebuilt on the next addition.
#ifndef KADRIN_DIR_DIRLIST_H
#define KADRIN_DIR_DIRLIST_H

#include "core/handle.h"

namespace kadrin {

// tif_dirnumber is 16 bits: no more offsets than it can count are kept.
constexpr uint32 kMaxDirectories = 0xffff;

enum class DirMark {
    Added,    // a new offset, now remembered
    Seen,     // read before on this walk: the chain loops
    TooMany,  // the list already holds kMaxDirectories offsets
    NoMemory, // the list cannot grow
};

DirMark rememberDirectory(TIFF *tif, toff_t off);

} // namespace kadrin

#endif
