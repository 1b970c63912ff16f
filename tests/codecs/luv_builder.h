// Byte-level builders of OrvLog and OrvLog24 rows and a natural-looking
// high-dynamic-range scene, for tests, fuzz seeds and benchmarks.  Written
// from the data format, not from the library's encoder: runs are taken
// greedily wherever `minRun` or more equal bytes stand, literals carry the
// rest.  No test framework needed.
#ifndef KADRIN_TESTS_CODECS_LUV_BUILDER_H
#define KADRIN_TESTS_CODECS_LUV_BUILDER_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace luvfix {

using Bytes = std::vector<uint8_t>;

// One byte plane as run-length codes: c >= 128 repeats the next byte
// c - 126 times, c < 128 is followed by c literal bytes.
inline Bytes planeCodes(const Bytes &plane, size_t minRun = 2) {
    Bytes out;
    size_t i = 0, n = plane.size();
    Bytes lit;
    auto flushLiteral = [&] {
        for (size_t k = 0; k < lit.size(); k += 127) {
            size_t m = std::min<size_t>(127, lit.size() - k);
            out.push_back(uint8_t(m));
            out.insert(out.end(), lit.begin() + long(k), lit.begin() + long(k + m));
        }
        lit.clear();
    };
    while (i < n) {
        size_t r = 1;
        while (i + r < n && r < 129 && plane[i + r] == plane[i])
            r++;
        if (r >= minRun && r >= 2) {
            flushLiteral();
            out.push_back(uint8_t(126 + r));
            out.push_back(plane[i]);
        } else {
            lit.insert(lit.end(), plane.begin() + long(i), plane.begin() + long(i + r));
        }
        i += r;
    }
    flushLiteral();
    return out;
}

// The byte plane `shift` of values.
inline Bytes planeOf(const std::vector<uint32_t> &values, int shift) {
    Bytes p;
    for (uint32_t v : values)
        p.push_back(uint8_t(v >> shift));
    return p;
}

// An OrvLog row: 2 planes (LogL16) or 4 (LogLuv32), most significant first.
inline Bytes orvLogRow(const std::vector<uint32_t> &values, int planes, size_t minRun = 2) {
    Bytes out;
    for (int p = planes - 1; p >= 0; p--) {
        Bytes codes = planeCodes(planeOf(values, 8 * p), minRun);
        out.insert(out.end(), codes.begin(), codes.end());
    }
    return out;
}

// An OrvLog24 row: three bytes a pixel, most significant first.
inline Bytes orvLog24Row(const std::vector<uint32_t> &values) {
    Bytes out;
    for (uint32_t v : values) {
        out.push_back(uint8_t(v >> 16));
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }
    return out;
}

// A scene of width x rows XYZ pixels (three floats each): a sky whose
// luminance spans many decades across the image, smooth chroma with a
// little noise, and a few special pixels in the first row: black, tiny and
// huge luminance, a saturated spectral colour and one outside the gamut.
inline std::vector<float> hdrScene(uint32_t width, uint32_t rows, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.01, 0.01);
    std::vector<float> xyz;
    xyz.reserve(size_t(width) * rows * 3);
    for (uint32_t y = 0; y < rows; y++) {
        for (uint32_t x = 0; x < width; x++) {
            double t = width > 1 ? double(x) / (width - 1) : 0.0;
            double s = rows > 1 ? double(y) / (rows - 1) : 0.0;
            double Y = std::pow(10.0, -3.0 + 7.0 * t) * (1.0 + noise(rng));
            double cx = 0.25 + 0.15 * s + noise(rng), cy = 0.30 + 0.1 * t + noise(rng);
            xyz.push_back(float(cx / cy * Y));
            xyz.push_back(float(Y));
            xyz.push_back(float((1 - cx - cy) / cy * Y));
        }
    }
    const float special[][3] = {
        {0, 0, 0},                 // black
        {1e-12f, 1e-12f, 1e-12f},  // below every luminance code
        {3e18f, 3e18f, 3e18f},     // near the top of LogL16
        {0.1741f, 0.005f, 0.8205f}, // saturated violet
        {-0.2f, 1.0f, -0.1f},      // outside the gamut
        {5e4f, 2e4f, 1e3f},        // bright saturated orange
    };
    for (size_t k = 0; k < sizeof(special) / sizeof(special[0]) && k < width; k++)
        for (int c = 0; c < 3; c++)
            xyz[3 * k + size_t(c)] = special[k][c];
    return xyz;
}

} // namespace luvfix

#endif
