// Writes the seed corpus of open_fuzz: small valid files of the layouts
// the reader handles (byte orders, strips, tiles, planes, palettes, chains,
// sub-directories, PackBits data, CCITT schemes the JDK cannot write).
// Usage: make_open_corpus <directory>.
#include <cstdio>
#include <string>
#include <vector>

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
        // CCITT RLE/W (rows at even offsets) and Group 3 2-D with the fax
        // tags; the JDK writes neither.
        TiffBuilder b;
        b.image(8, 3, 1, 1, 0).shorts(259, {32771});
        b.strips({Bytes{0x98, 0x00, 0x72, 0x00, 0x35, 0x14}});
        ok &= write(dir, "fax_rlew_le.tif", b);
        TiffBuilder g(ByteOrder::Big);
        // EOL, 1-D tag, white 2, black 6; EOL, 2-D tag, V0, V0.
        g.image(8, 2, 1, 1, 0).shorts(259, {3}).longs(292, {1}).longs(326, {1}).shorts(327, {2});
        g.longs(34908, {0x12345678}).ascii(34909, "12#34").longs(34910, {30}).ascii(34911, "dcs");
        g.strips({Bytes{0x00, 0x1b, 0x90, 0x00, 0xb0}});
        ok &= write(dir, "fax_g3_2d_tags_be.tif", g);
    }
    return ok ? 0 : 1;
}
