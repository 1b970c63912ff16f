// Small images for the RGBA tests, described by their tags and built byte
// by byte with TiffBuilder, and the raster reads the tests compare.
#ifndef KADRIN_TESTS_RGBA_RGBA_IMAGES_H
#define KADRIN_TESTS_RGBA_RGBA_IMAGES_H

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "rgba/rgba.h"
#include "support/tiff_builder.h"

using Bytes = std::vector<uint8_t>;

constexpr uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}
constexpr uint32_t Grey(uint32_t v) { return Pack(v, v, v); }

// The tags of one image; zero / empty members are left out of the file.
struct ImageSpec {
    uint32_t width = 1, length = 1;
    uint16_t bits = 8, spp = 1, photometric = 1;
    bool noPhotometric = false;
    uint16_t planar = 0, orientation = 0, inkset = 0, compression = 0;
    uint32_t rps = 0;  // RowsPerStrip (absent: one strip)
    uint32_t tile = 0; // square tiles of this size instead of strips
    std::vector<uint16_t> extras, colormap, subsampling;
    std::vector<std::pair<uint32_t, uint32_t>> refbw;
    ByteOrder order = ByteOrder::Little;
};

inline TiffBuilder Build(const ImageSpec &s, const std::vector<Bytes> &chunks) {
    TiffBuilder b(s.order);
    b.longs(256, {s.width}).longs(257, {s.length}).shorts(258, std::vector<uint16_t>(s.spp, s.bits));
    if (!s.noPhotometric)
        b.shorts(262, {s.photometric});
    if (s.spp > 1)
        b.shorts(277, {s.spp});
    if (s.compression)
        b.shorts(259, {s.compression});
    if (s.planar)
        b.shorts(284, {s.planar});
    if (s.orientation)
        b.shorts(274, {s.orientation});
    if (s.inkset)
        b.shorts(332, {s.inkset});
    if (s.rps)
        b.longs(278, {s.rps});
    if (!s.extras.empty())
        b.shorts(338, s.extras);
    if (!s.colormap.empty())
        b.shorts(320, s.colormap);
    if (!s.subsampling.empty())
        b.shorts(530, s.subsampling);
    if (!s.refbw.empty())
        b.rationals(532, s.refbw);
    if (s.tile)
        b.longs(322, {s.tile}).longs(323, {s.tile}).tiles(chunks);
    else
        b.strips(chunks);
    return b;
}

// Rows of rowBytes bytes cut into strips of rps rows.
inline std::vector<Bytes> SplitRows(const Bytes &data, size_t rowBytes, uint32_t rps) {
    std::vector<Bytes> out;
    const size_t strip = rowBytes * rps;
    for (size_t at = 0; at < data.size(); at += strip)
        out.emplace_back(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + strip)));
    return out;
}

// The whole image through the internal read with requested orientation o
// into a raster of exactly its size; for o = 1 raster row 0 is the top.
inline std::vector<uint32_t> ReadOriented(TIFF *tif, int o, int *ok = nullptr, int stop = 0) {
    uint32 w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h, 0xdeadbeef);
    const int r = kadrin::readRGBAImageOriented(tif, w, h, raster.data(), stop, o);
    if (ok)
        *ok = r;
    return raster;
}

// Rows of a raster in the other vertical order.
inline std::vector<uint32_t> FlipRows(const std::vector<uint32_t> &r, uint32_t w) {
    std::vector<uint32_t> out;
    for (size_t y = r.size() / w; y-- > 0;)
        out.insert(out.end(), r.begin() + long(y * w), r.begin() + long((y + 1) * w));
    return out;
}

#endif
