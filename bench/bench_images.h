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

// The one-bit drawing surface of textPage.
struct TextPage {
    uint32 width, rows, rowBytes;
    std::vector<uint8_t> bits;
    TextPage(uint32 w, uint32 h) : width(w), rows(h), rowBytes((w + 7) / 8), bits(size_t(rowBytes) * h, 0) {}
    void set(uint32 x, uint32 y) {
        if (x < width && y < rows)
            bits[size_t(y) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    void box(uint32 x0, uint32 y0, uint32 w, uint32 h) {
        for (uint32 y = y0; y < y0 + h; y++)
            for (uint32 x = x0; x < x0 + w; x++)
                set(x, y);
    }
    void ring(uint32 cx, uint32 cy, int r, int t) {
        for (int dy = -r; dy <= r; dy++)
            for (int dx = -r; dx <= r; dx++) {
                int d = dx * dx + dy * dy;
                if (d <= r * r && d >= (r - t) * (r - t))
                    set(uint32(int(cx) + dx), uint32(int(cy) + dy));
            }
    }
};

// A glyph in a cell of about 24 x 34 pixels (12 point at 300 dpi): one to
// three strokes chosen by the glyph's number.
inline void glyph(TextPage &p, uint32 x, uint32 base, unsigned g) {
    std::mt19937 rng(g * 7919u + 17);
    const uint32 xh = 22, asc = 32, stem = 4;
    int parts = 1 + int(rng() % 3);
    for (int i = 0; i < parts; i++) {
        switch (rng() % 4) {
        case 0: // stem, ascending or not
        {
            uint32 h = rng() % 3 == 0 ? asc : xh;
            p.box(x + rng() % 14, base - h, stem, h);
            break;
        }
        case 1: // bar
            p.box(x + 1, base - 1 - rng() % xh, 14 + rng() % 6, 3);
            break;
        case 2: // bowl
            p.ring(x + 10, base - 11, 10, 3);
            break;
        default: // descender
            p.box(x + 4 + rng() % 8, base - xh, stem, xh + 9);
            break;
        }
    }
}

// A page of text-like content (at 300 dpi, an A4 page is 2480 x 3508):
// lines of glyph-like blobs made of stems, bars and bowls, with margins and
// paragraph gaps, generated deterministically; width x rows pixels, one bit
// a pixel, most significant bit first, 1 for ink.
inline std::vector<uint8_t> textPage(uint32 width, uint32 rows) {
    TextPage p(width, rows);
    std::mt19937 rng(12345);
    const uint32 margin = 236, lineHeight = 52;
    uint32 y = 300;
    while (y + lineHeight < rows - 300) {
        if (rng() % 9 == 0) { // paragraph gap
            y += lineHeight;
            continue;
        }
        uint32 base = y + 38;
        uint32 x = margin + (rng() % 5 == 0 ? 100 : 0);
        uint32 end = width - margin - (rng() % 7 == 0 ? rng() % 1200 : 0);
        while (x + 30 < end) {
            unsigned letters = 2 + rng() % 8;
            for (unsigned i = 0; i < letters && x + 30 < end; i++) {
                glyph(p, x, base, rng() % 60);
                x += 22 + rng() % 6;
            }
            x += 22; // word space
        }
        y += lineHeight;
    }
    return p.bits;
}

} // namespace kadrin

#endif
