// Images the benchmarks share, generated deterministically.
#ifndef KADRIN_BENCH_BENCH_IMAGES_H
#define KADRIN_BENCH_BENCH_IMAGES_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kadrin/kadrin.h"

namespace kadrin {

// A natural 8-bit RGB strip of width x rows pixels: smooth shading, slowly
// changing across rows and columns, plus mild noise (one sample in four one
// level off, one in sixteen two levels).  LZW compresses it about 1.45
// times, as it does photographs without a predictor.
inline std::vector<uint8_t> naturalRgb(uint32 width, uint32 rows) {
    std::mt19937 rng(3);
    std::vector<uint8_t> b;
    b.reserve(size_t(width) * 3 * rows);
    for (uint32 y = 0; y < rows; y++)
        for (uint32 x = 0; x < width; x++)
            for (uint32 c = 0; c < 3; c++) {
                double v = 120 + 90 * std::sin(x / (400.0 + 40 * c) + c) * std::cos(y / (500.0 - 30 * c));
                unsigned r = rng() % 32;
                int noise = r < 4 ? 1 : r < 8 ? -1 : r == 8 ? 2 : r == 9 ? -2 : 0;
                b.push_back(uint8_t(std::lround(v) + noise));
            }
    return b;
}

} // namespace kadrin

#endif
