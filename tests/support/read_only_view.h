// A read-only stream over bytes the caller keeps, handed to TIFFClientOpen
// with procedures of its own: the first `length` bytes of a file of `size`
// bytes, every byte past them reading as zero, and reads ending at
// `readable` whatever the size says (a size procedure that lies).  It maps
// only when it has no zero tail; writes store nothing.
#ifndef KADRIN_TESTS_SUPPORT_READ_ONLY_VIEW_H
#define KADRIN_TESTS_SUPPORT_READ_ONLY_VIEW_H

#include <cstdint>

#include "kadrin/kadrin.h"

struct ReadOnlyView {
    const uint8_t *data = nullptr;
    uint64_t length = 0; // bytes at data
    uint64_t size = 0;   // the whole size, at most 2^32 - 1
    uint64_t readable = ~uint64_t(0);
    uint64_t pos = 0;

    bool sparse() const { return size > length; }
    // TIFFClientOpen over the view from its start; the view and its bytes
    // must outlive the handle.
    TIFF *open(const char *mode, const char *name);
};

#endif
