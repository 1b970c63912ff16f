// Writes the seed corpus of open_fuzz: small valid files of the layouts
// the reader handles (byte orders, strips, tiles, planes, palettes, chains,
// sub-directories, PackBits, LZW with each predictor, ThunderScan and NeXT
// data).  Usage: make_open_corpus <directory>.
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/lzw_reference.h"
#include "support/tiff_builder.h"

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

Bytes lzw(const Bytes &raw) { return lzwref::pack(lzwref::encode(raw)); }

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
    {
        // Stored bytes are differences: small values after the first pixel.
        Bytes rgb(8 * 4 * 3, 1);
        TiffBuilder b(ByteOrder::Big);
        b.image(8, 4, 8, 3, 2).shorts(259, {5}).shorts(284, {1}).shorts(317, {2}).longs(278, {2});
        b.strips({lzw(Bytes(rgb.begin(), rgb.begin() + 48)), lzw(Bytes(rgb.begin() + 48, rgb.end()))});
        ok &= write(dir, "lzw_predictor2_rgb8_be.tif", b);
    }
    {
        TiffBuilder b(ByteOrder::Big);
        b.image(6, 3, 16).shorts(259, {5}).shorts(317, {2}).strips({lzw(ramp(36))});
        ok &= write(dir, "lzw_predictor2_grey16_be.tif", b);
    }
    {
        // 1.0 and 2.0 in byte planes, differenced, in each of three rows.
        const Bytes row{0x3f, 0x01, 0x40, 0x80, 0, 0, 0, 0};
        Bytes planes;
        for (int i = 0; i < 3; i++)
            planes.insert(planes.end(), row.begin(), row.end());
        TiffBuilder b;
        b.image(2, 3, 32).shorts(259, {5}).shorts(339, {3}).shorts(317, {3}).strips({lzw(planes)});
        ok &= write(dir, "lzw_predictor3_float32_le.tif", b);
    }
    {
        // Raw pixels, a run, 2-bit and 3-bit deltas; rows of 8 pixels.
        const Bytes codes{0xc5, 0x03, 0x46, 0xac, 0xc1, 0xc0, 0x05, 0x9b};
        TiffBuilder b;
        b.image(8, 2, 4).shorts(259, {32809}).strips({codes});
        ok &= write(dir, "thunderscan_le.tif", b);
    }
    {
        // A literal row, a literal span and run codes; rows of 8 pixels.
        const Bytes codes{0x00, 0x1b, 0xe4, 0x40, 0x00, 0x01, 0x00, 0x01, 0x55, 0xc4, 0x44};
        TiffBuilder b(ByteOrder::Big);
        b.image(8, 3, 2).shorts(259, {32766}).strips({codes});
        ok &= write(dir, "next_be.tif", b);
    }
    return ok ? 0 : 1;
}
