// Byte patterns for codec tests: counting bytes, runs of random length
// mixed with single bytes, and random bytes, repeatable from a seed.
#ifndef KADRIN_TESTS_CODECS_SAMPLE_BYTES_H
#define KADRIN_TESTS_CODECS_SAMPLE_BYTES_H

#include <algorithm>
#include <random>

#include "tests/codecs/codec_harness.h"

inline Bytes distinct(size_t n, uint8_t from = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(from + i);
    return b;
}
inline Bytes mixed(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        size_t run = rng() % 3 == 0 ? 1 + rng() % 200 : 1;
        b.insert(b.end(), std::min(run, n - b.size()), uint8_t(rng() % 4 == 0 ? 7 : rng()));
    }
    return b;
}
inline Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t &x : b)
        x = uint8_t(rng());
    return b;
}

#endif
