// Reads everything a TIFF handle offers: every directory of the chain, every
// tag the registry knows (plain and defaulted), every array the directory
// holds over the length it claims, the printed directory, every strip, tile
// and scanline, decoded and raw, and the RGBA reads of the image, its first
// and its last block.  Shared by the open fuzz target, the regression test and
// the hostile-file table, so that all three exercise the same surface.
#ifndef KADRIN_TESTS_SUPPORT_READ_ALL_H
#define KADRIN_TESTS_SUPPORT_READ_ALL_H

#include <cstdint>

#include "kadrin/kadrin.h"

struct ReadAllLimits {
    // Directories read per handle: a long chain ends here.
    int maxDirectories = 64;
    // Decoded bytes asked for per handle: keeps large declared images cheap.
    int64_t decodeBudget = int64_t(64) << 20;
    // Largest strip, tile or scanline buffer allocated.
    int64_t maxBuffer = int64_t(16) << 20;
    // Query every tag of every directory (the costly part of a long chain).
    bool tags = true;
};

struct ReadAllProgress {
    int directories = 0;     // directories read, the first included
    uint64_t chunks = 0;     // strips or tiles decoded successfully
    uint64_t scanlines = 0;  // scanlines decoded successfully
    int64_t decoded = 0;     // decoded bytes asked for, against the budget
};

// Reads everything of the current directory, counting it in `progress`.
void ReadCurrentDirectory(TIFF *tif, const ReadAllLimits &limits, ReadAllProgress &progress);

// Reads from the handle's current directory to the end of the chain (or
// the limit); the handle stays open.
ReadAllProgress ReadAll(TIFF *tif, const ReadAllLimits &limits = ReadAllLimits());

#endif
