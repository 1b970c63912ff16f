// Writes the seed corpus of open_fuzz: small valid files of the layouts
// the reader handles (byte orders, strips, tiles, planes, palettes, chains,
// sub-directories, PackBits data, log-luminance data).  Usage:
// make_open_corpus <directory>.
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/luv_convert.h"
#include "support/tiff_builder.h"
#include "tests/codecs/luv_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool write(const std::string &dir, const char *name, const TiffBuilder &b) {
    Bytes data = b.build();
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

Bytes ramp(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(i * 7);
    return b;
}

// PackBits: one literal run per row (rows of at most 128 bytes), since
// runs do not cross rows.
Bytes packbits(const Bytes &raw, size_t rowbytes) {
    Bytes out;
    for (size_t i = 0; i < raw.size(); i += rowbytes) {
        out.push_back(uint8_t(rowbytes - 1));
        out.insert(out.end(), raw.begin() + long(i), raw.begin() + long(i + rowbytes));
    }
    return out;
}

// Log-luminance files: OrvLog LogL and LogLuv rows and OrvLog24 rows of a
// high-dynamic-range scene, stripped and tiled, with the 16-bit signed
// samples files hold and with 32-bit float and 8-bit samples, which select
// the float and 8-bit decodings.
bool logLuvFiles(const std::string &dir) {
    struct File {
        const char *name;
        ByteOrder order;
        uint16_t compression, photometric, bits, sampleformat;
        uint32_t width, length, tile; // tile 0: strips of 4 rows
    };
    const File files[] = {
        {"logluv32_strips_le.tif", ByteOrder::Little, 34676, 32845, 16, 2, 12, 6, 0},
        {"logluv32_float_be.tif", ByteOrder::Big, 34676, 32845, 32, 3, 9, 5, 0},
        {"logluv24_tiles_be.tif", ByteOrder::Big, 34677, 32845, 16, 2, 20, 18, 16},
        {"logluv24_rgb8_le.tif", ByteOrder::Little, 34677, 32845, 8, 1, 10, 4, 0},
        {"logl_strips_be.tif", ByteOrder::Big, 34676, 32844, 16, 2, 16, 4, 0},
        {"logl_grey8_tiles_le.tif", ByteOrder::Little, 34676, 32844, 8, 1, 17, 16, 16},
    };
    bool ok = true;
    for (const File &f : files) {
        const bool logl = f.photometric == 32844, packed = f.compression == 34677 && !logl;
        const uint32_t across = f.tile ? f.tile : f.width, rows = f.tile ? f.tile : 4;
        std::vector<float> xyz = luvfix::hdrScene(f.width, f.length, 2);
        auto word = [&](uint32_t x, uint32_t y) -> uint32_t {
            if (x >= f.width || y >= f.length)
                return 0;
            const float *p = &xyz[3 * (size_t(y) * f.width + x)];
            return logl ? uint32_t(kadrin::LogL16FromY(p[1], 0))
                   : packed ? kadrin::LogLuv24FromXYZ(p, 0)
                            : kadrin::LogLuv32FromXYZ(p, 0);
        };
        std::vector<Bytes> chunks;
        for (uint32_t cy = 0; cy < f.length; cy += rows) {
            for (uint32_t cx = 0; cx < f.width; cx += across) {
                Bytes chunk;
                for (uint32_t y = cy; y < cy + rows && (f.tile || y < f.length); y++) {
                    std::vector<uint32_t> w;
                    for (uint32_t x = cx; x < cx + across; x++)
                        w.push_back(word(x, y));
                    Bytes r = packed ? luvfix::orvLog24Row(w) : luvfix::orvLogRow(w, logl ? 2 : 4);
                    chunk.insert(chunk.end(), r.begin(), r.end());
                }
                chunks.push_back(chunk);
            }
        }
        uint16_t spp = logl ? 1 : 3;
        TiffBuilder b(f.order);
        b.image(f.width, f.length, f.bits, spp, f.photometric).shorts(259, {f.compression});
        b.shorts(339, std::vector<uint16_t>(spp, f.sampleformat)).shorts(284, {1});
        if (f.tile)
            b.longs(322, {f.tile}).longs(323, {f.tile}).tiles(chunks);
        else
            b.longs(278, {rows}).strips(chunks);
        ok &= write(dir, f.name, b);
    }
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    bool ok = true;
    {
        TiffBuilder b;
        b.image(16, 8).rationals(282, {{72, 1}}).rationals(283, {{72, 1}}).shorts(296, {2});
        b.ascii(305, "seed").strips({ramp(128)});
        ok &= write(dir, "grey8_le.tif", b);
    }
    {
        TiffBuilder b(ByteOrder::Big);
        b.image(8, 6, 16, 3, 2).longs(278, {3}).shorts(284, {1}).strips({ramp(144), ramp(144)});
        ok &= write(dir, "rgb16_be_2strips.tif", b);
    }
    {
        TiffBuilder b;
        b.image(32, 32).longs(322, {16}).longs(323, {16}).tiles({ramp(256), ramp(256), ramp(256), ramp(256)});
        ok &= write(dir, "tiled_le.tif", b);
    }
    {
        TiffBuilder b(ByteOrder::Big);
        b.image(4, 4, 8, 3, 2).shorts(284, {2}).strips({ramp(16), ramp(16), ramp(16)});
        ok &= write(dir, "planar_be.tif", b);
    }
    {
        std::vector<uint16_t> map(3 * 16);
        for (size_t i = 0; i < map.size(); i++)
            map[i] = uint16_t(i * 4000);
        TiffBuilder b;
        b.image(8, 4, 4, 1, 3).shorts(320, map).strips({ramp(16)});
        ok &= write(dir, "palette4_le.tif", b);
    }
    {
        TiffBuilder b;
        b.image(16, 8).shorts(259, {32773}).strips({packbits(ramp(128), 16)});
        b.newDirectory();
        b.image(8, 8, 1, 1, 0).shorts(259, {32773}).strips({packbits(ramp(8), 1)});
        b.newSubDirectory();
        b.image(4, 4).strips({ramp(16)});
        b.select(0).directoryOffsets(330, {2});
        ok &= write(dir, "packbits_chain_subifd_le.tif", b);
    }
    {
        TiffBuilder b(ByteOrder::Big);
        b.image(3, 2, 1, 1, 0).shorts(266, {2}).shorts(301, {0, 65535}).strips({Bytes{0xa0, 0x40}});
        ok &= write(dir, "bilevel_be.tif", b);
    }
    ok &= logLuvFiles(dir);
    return ok ? 0 : 1;
}
