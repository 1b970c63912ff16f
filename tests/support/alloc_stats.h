// The peak of memory obtained through the library's memory services, for
// tests that check what reading a hostile file costs.
//
// The test program is linked with the memory services wrapped
// (-Wl,--wrap=_TIFFAlloc and friends, see tests/CMakeLists.txt): every block
// the library asks for carries its size in front of it, so that the bytes
// held at any moment, and their high-water mark, are known.  The library
// itself is unchanged.
#ifndef KADRIN_TESTS_SUPPORT_ALLOC_STATS_H
#define KADRIN_TESTS_SUPPORT_ALLOC_STATS_H

#include <cstdint>

namespace alloc_stats {

// True when the program was linked with the wrapped services.
bool available();
// Bytes held now through the memory services.
int64_t live();
// Starts a new high-water mark at the bytes held now.
void resetPeak();
// Most bytes held since resetPeak().
int64_t peak();

} // namespace alloc_stats

#endif
