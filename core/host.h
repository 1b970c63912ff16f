// Facts about the machine the library runs on, each stated once.
#ifndef KADRIN_CORE_HOST_H
#define KADRIN_CORE_HOST_H

#include <bit>

namespace kadrin {

// The library is built for little-endian machines only: the header's
// byte-order mark is read as one machine-order 16-bit value, TIFF_SWAB
// means "the file is big-endian", the code bit readers load little-endian
// words and the pixel routines read packed samples as little-endian words.
static_assert(std::endian::native == std::endian::little, "the library assumes a little-endian host");

#if defined(__SSE2__)
// Whether the processor has the SSSE3 byte shuffle, asked once when the
// library is loaded.  Routines that need it are compiled for it with a
// target attribute and chosen at run time, with a portable fallback.
inline const bool kHostHasSsse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();
// The same for AVX2 (32-byte vectors).
inline const bool kHostHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

} // namespace kadrin

#endif
