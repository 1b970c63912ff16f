// Writes the seed corpus of open_fuzz: small valid files of the layouts
// the reader handles (byte orders, strips, tiles, planes, palettes, chains,
// sub-directories, PackBits, LZW with each predictor, ThunderScan, NeXT,
// log-luminance data and the CCITT schemes the JDK cannot write, every tag
// of the registry), and with a
// second argument the fuzzer's dictionary (fuzz/open.dict: every registry
// tag number and every field type in both byte orders).
// Usage: make_open_corpus <directory> [<dictionary>].
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codecs/luv_convert.h"
#include "codecs/lzw_reference.h"
#include "dir/fieldinfo.h"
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

// One value of every tag the registry knows, in the first type the table
// gives for it, with counts and values that pass the reader's checks.  Tile
// tags and those that need more than one sample go into a second directory
// (a tiled grey image with alpha); the rest into a stripped grey image, or
// into the sub-directory that image points to.
bool isTileTag(uint16_t tag) { return tag == 322 || tag == 323 || tag == 324 || tag == 325 || tag == 32998 || tag == 338; }

void addTag(TiffBuilder &b, const TIFFFieldInfo &f, uint16_t spp) {
    const uint16_t tag = uint16_t(f.fi_tag);
    // Tags whose values the reader or the set path checks.
    static const std::map<uint16_t, std::vector<uint16_t>> shortValues = {
        {254, {0}},     {255, {1}},        {259, {1}},        {266, {1}},    {274, {1}}, {280, {0}},
        {281, {255}},   {284, {1}},        {290, {2}},        {296, {2}},    {297, {0, 1}}, {321, {0, 255}},
        {332, {1}},     {334, {1}},        {336, {0, 255}},   {339, {1}},    {342, {0, 255, 0, 255, 0, 255}},
        {530, {1, 1}},  {531, {1}},        {32995, {0}},      {32996, {1}},  {338, {2}},   {322, {16}},
        {323, {16}},
    };
    if (tag == 301 || tag == 320) {
        std::vector<uint16_t> table(tag == 320 ? 3 * 256 : 256);
        for (size_t i = 0; i < table.size(); i++)
            table[i] = uint16_t(i * 257);
        b.shorts(tag, table);
        return;
    }
    if (tag == 340 || tag == 341) {
        b.doubles(tag, std::vector<double>(spp, tag == 340 ? 0.0 : 255.0));
        return;
    }
    auto it = shortValues.find(tag);
    if (it != shortValues.end()) {
        if (f.fi_type == TIFF_LONG)
            b.longs(tag, std::vector<uint32_t>(it->second.begin(), it->second.end()));
        else
            b.shorts(tag, it->second);
        return;
    }
    uint32_t n = f.fi_readcount > 0 ? uint32_t(f.fi_readcount) : f.fi_readcount == TIFF_SPP ? spp : 1;
    switch (f.fi_type) {
    case TIFF_ASCII:
        b.ascii(tag, tag == 306 ? "2024:01:01 00:00:00" : "seed");
        break;
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
        b.bytes(tag, Bytes(n == 1 && f.fi_readcount < 0 ? 4 : n, 1), uint16_t(f.fi_type));
        break;
    case TIFF_SBYTE:
        b.sbytes(tag, std::vector<int8_t>(n, 1));
        break;
    case TIFF_SHORT:
        b.shorts(tag, std::vector<uint16_t>(n, 1));
        break;
    case TIFF_SSHORT:
        b.sshorts(tag, std::vector<int16_t>(n, 1));
        break;
    case TIFF_SLONG:
        b.slongs(tag, std::vector<int32_t>(n, 1));
        break;
    case TIFF_RATIONAL:
        b.rationals(tag, std::vector<std::pair<uint32_t, uint32_t>>(n, {1, 1}));
        break;
    case TIFF_SRATIONAL:
        b.srationals(tag, std::vector<std::pair<int32_t, int32_t>>(n, {1, 1}));
        break;
    case TIFF_FLOAT:
        b.floats(tag, std::vector<float>(n, 1.0f));
        break;
    case TIFF_DOUBLE:
        b.doubles(tag, std::vector<double>(n, 1.0));
        break;
    default:
        b.longs(tag, std::vector<uint32_t>(n, 1), f.fi_type == TIFF_IFD ? uint16_t(TIFF_LONG) : uint16_t(f.fi_type));
        break;
    }
}

TiffBuilder everyTag() {
    // The image tags the builder writes itself, and those it lays out.
    const std::set<uint16_t> laidOut = {256, 257, 258, 262, 273, 277, 278, 279, 324, 325, 330};
    TiffBuilder b;
    b.image(16, 8).longs(278, {8}).strips({ramp(128)});
    b.newDirectory();
    b.image(16, 16, 8, 2).tiles({ramp(512)});
    b.newSubDirectory();
    b.image(4, 4).strips({ramp(16)});
    b.select(0).directoryOffsets(330, {2});
    std::set<uint16_t> done;
    for (const TIFFFieldInfo &f : kadrin::kBuiltinFieldInfo) {
        uint16_t tag = uint16_t(f.fi_tag);
        if (laidOut.count(tag) || !done.insert(tag).second)
            continue;
        bool tiled = isTileTag(tag);
        // With SubfileType set, a query of OldSubfileType (which shares its
        // field bit) is reported as invalid: it stays out of the chain.
        b.select(tag == 254 ? 2 : tiled ? 1 : 0);
        addTag(b, f, tiled ? 2 : 1);
    }
    return b;
}

// Dictionary entries: every registry tag and every field type as the two
// bytes of either byte order.
bool writeDictionary(const char *path) {
    FILE *f = fopen(path, "w");
    if (!f)
        return false;
    fprintf(f, "# Generated by fuzz/make_open_corpus.cpp: every registry tag and every field\n"
               "# type as two bytes, little-endian (_le) and big-endian (_be).\n");
    std::set<unsigned> tags;
    for (const TIFFFieldInfo &fi : kadrin::kBuiltinFieldInfo)
        tags.insert(fi.fi_tag);
    auto entry = [&](const char *kind, unsigned v) {
        fprintf(f, "%s_%u_le=\"\\x%02X\\x%02X\"\n", kind, v, v & 0xff, v >> 8);
        fprintf(f, "%s_%u_be=\"\\x%02X\\x%02X\"\n", kind, v, v >> 8, v & 0xff);
    };
    for (unsigned t : tags)
        entry("tag", t);
    for (unsigned t = TIFF_BYTE; t <= TIFF_IFD; t++)
        entry("type", t);
    return fclose(f) == 0;
}

Bytes lzw(const Bytes &raw) { return lzwref::pack(lzwref::encode(raw)); }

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
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s <directory> [<dictionary>]\n", argv[0]);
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
    ok &= write(dir, "every_registry_tag_le.tif", everyTag());
    if (argc == 3)
        ok &= writeDictionary(argv[2]);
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
    ok &= logLuvFiles(dir);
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
