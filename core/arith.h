// Whole pieces that cover a count: the ceiling division that strip, tile
// and row counts are made of, and bits to bytes.
#ifndef KADRIN_CORE_ARITH_H
#define KADRIN_CORE_ARITH_H

#include "kadrin/kadrin.h"

// Number of d-sized pieces that cover x; exact for every 32-bit x (d > 0).
namespace kadrin {
constexpr uint32 howMany(uint32 x, uint32 d) { return uint32((uint64_t(x) + d - 1) / d); }
static_assert(howMany(100, 16) == 7 && howMany(0xffffffffu, 16) == 0x10000000u);
} // namespace kadrin

// Bits to whole bytes.
namespace kadrin {
constexpr uint32 howMany8(uint32 bits) { return (bits >> 3) + ((bits & 7) != 0); }
static_assert(howMany8(9) == 2 && howMany8(8) == 1 && howMany8(0xffffffffu) == 0x20000000u);
} // namespace kadrin

#endif
