// Images in every sample layout for the Deflate tests: the samples of a
// whole image, its strips or tiles, and the writing of it through the
// library's write path.
#ifndef KADRIN_TESTS_KADRINCODECS_DEFLATE_IMAGES_H
#define KADRIN_TESTS_KADRINCODECS_DEFLATE_IMAGES_H

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kadrin/kadrin.h"
#include "support/tiff_builder.h"

namespace deflate_images {

using Bytes = std::vector<uint8_t>;

enum class Unit { Strips, Rows, Tiles };

struct Layout {
    const char *name;
    uint16 scheme;
    int bits;
    int format; // SampleFormat
    int spp;
    int planar;
    Unit unit;
    bool big; // the file's byte order
    int predictor;
    uint32 width, length;
    uint32 block; // rows per strip, or the tile's width and length
    int photometric = -1; // -1: grey, or RGB from three samples up
};

inline void PrintTo(const Layout &l, std::ostream *os) { *os << l.name; }

inline size_t bytesPerSample(const Layout &l) { return size_t(l.bits) / 8; }
inline size_t samplesPerRowChunk(const Layout &l, uint32 width) {
    return size_t(width) * (l.planar == PLANARCONFIG_CONTIG ? size_t(l.spp) : 1);
}
inline int planes(const Layout &l) { return l.planar == PLANARCONFIG_CONTIG ? 1 : l.spp; }

// Samples of the whole image in the machine's order: planes one after the
// other (one plane for contiguous data), rows of each plane in order.  A
// gradient with noise on it, so that the strips compress but not to
// nothing.
inline Bytes makeImage(const Layout &l) {
    const size_t rowSamples = samplesPerRowChunk(l, l.width);
    const size_t n = rowSamples * l.length * size_t(planes(l));
    const size_t k = bytesPerSample(l);
    Bytes img(n * k);
    std::mt19937 rng(l.width * 31 + l.length + uint32(l.bits));
    for (size_t i = 0; i < n; i++) {
        size_t col = i % rowSamples;
        uint64_t v = (col * 5 + i / rowSamples * 3) + (rng() & 7);
        if (l.format == SAMPLEFORMAT_IEEEFP) {
            if (k == 4) {
                float f = float(v) * 0.25f - 3.0f;
                memcpy(&img[i * k], &f, 4);
            } else if (k == 8) {
                double d = double(v) * 0.125 - 7.0;
                memcpy(&img[i * k], &d, 8);
            } else { // half floats: any bit pattern is a value
                uint16 h = uint16(0x3c00 + v);
                memcpy(&img[i * k], &h, 2);
            }
        } else {
            uint64_t s = l.format == SAMPLEFORMAT_INT ? uint64_t(int64_t(v) - 40) : v * 257;
            memcpy(&img[i * k], &s, k); // the low bytes on a little-endian host
        }
    }
    return img;
}

struct Chunk {
    size_t plane;
    uint32 x, y, w, h; // the image area it covers
    uint32 rowsStored; // rows the chunk holds (tiles: the tile length)
    uint32 widthStored;
};

inline std::vector<Chunk> chunksOf(const Layout &l) {
    std::vector<Chunk> out;
    for (size_t p = 0; p < size_t(planes(l)); p++) {
        if (l.unit == Unit::Tiles) {
            for (uint32 y = 0; y < l.length; y += l.block)
                for (uint32 x = 0; x < l.width; x += l.block)
                    out.push_back({p, x, y, std::min(l.block, l.width - x), std::min(l.block, l.length - y), l.block,
                                   l.block});
        } else {
            for (uint32 y = 0; y < l.length; y += l.block) {
                uint32 h = std::min(l.block, l.length - y);
                out.push_back({p, 0, y, l.width, h, h, l.width});
            }
        }
    }
    return out;
}

// The chunk's decoded bytes in the machine's order (tile padding zero).
inline Bytes chunkBytes(const Layout &l, const Bytes &img, const Chunk &c) {
    const size_t k = bytesPerSample(l);
    const size_t s = samplesPerRowChunk(l, 1);
    const size_t imgRow = samplesPerRowChunk(l, l.width) * k;
    const size_t outRow = size_t(c.widthStored) * s * k;
    Bytes out(outRow * c.rowsStored, 0);
    const size_t planeBase = c.plane * imgRow * l.length;
    for (uint32 r = 0; r < c.h; r++)
        memcpy(&out[r * outRow], &img[planeBase + (c.y + r) * imgRow + c.x * s * k], c.w * s * k);
    return out;
}

inline void setLayout(TIFF *tif, const Layout &l) {
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.length), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.format), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar), 1);
    const int photometric = l.photometric >= 0 ? l.photometric : l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric), 1);
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16> map(size_t(3) << l.bits);
        for (size_t i = 0; i < map.size(); i++)
            map[i] = uint16(i * 2654435761u >> 8);
        const size_t n = size_t(1) << l.bits;
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COLORMAP, &map[0], &map[n], &map[2 * n]), 1);
    }
    if (l.spp == 2 || l.spp == 4) {
        uint16 extra = EXTRASAMPLE_UNASSALPHA;
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra), 1);
    }
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, l.scheme), 1);
    if (l.predictor != PREDICTOR_NONE) {
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor), 1);
    }
    if (l.unit == Unit::Tiles) {
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.block), 1);
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TILELENGTH, l.block), 1);
    } else {
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.block), 1);
    }
}

// Writes the image through the unit of the layout; the caller's buffers
// are copies (the write path swaps and differences them in place).
inline void writeImage(MemStream &out, const Layout &l, const Bytes &img) {
    TIFF *tif = out.open(l.big ? "wb" : "wl");
    ASSERT_NE(tif, nullptr);
    setLayout(tif, l);
    const std::vector<Chunk> chunks = chunksOf(l);
    for (size_t i = 0; i < chunks.size(); i++) {
        Bytes data = chunkBytes(l, img, chunks[i]);
        if (l.unit == Unit::Tiles) {
            ASSERT_EQ(TIFFWriteEncodedTile(tif, ttile_t(i), data.data(), tsize_t(data.size())), tsize_t(data.size()));
        } else if (l.unit == Unit::Strips) {
            ASSERT_EQ(TIFFWriteEncodedStrip(tif, tstrip_t(i), data.data(), tsize_t(data.size())),
                      tsize_t(data.size()));
        } else {
            const size_t row = data.size() / chunks[i].h;
            for (uint32 r = 0; r < chunks[i].h; r++)
                ASSERT_EQ(TIFFWriteScanline(tif, &data[r * row], chunks[i].y + r, tsample_t(chunks[i].plane)), 1);
        }
    }
    TIFFClose(tif);
}


} // namespace deflate_images

#endif
