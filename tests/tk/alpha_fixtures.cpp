// Writes, with the library's own writer, one small file for every kind of
// alpha the photo format reads from the samples, into the folder given:
//
//   alpha_fixtures <folder>
//
// and prints the names of the files written, one a line.  The kinds: 8-
// and 16-bit samples, associated and unassociated alpha, grey + alpha and
// RGB + alpha, strips and tiles, contiguous and separate planes, and an RGB
// page of four samples without ExtraSamples (associated alpha by the RGBA
// layer's rule).  The samples are a fixed pseudo-random sequence with
// every pixel kind in it: alpha 0 with colour, alpha at its maximum, and
// (associated) colour at most alpha.  Each file runs through a different
// codec and byte order.  Two large ones (tiles, and separate planes in
// strips) are read on worker threads.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kadrin/kadrin.h"

namespace {

struct Kind {
    int bits;
    uint16 alpha; // EXTRASAMPLE_...; 0 with 4 samples: no ExtraSamples tag
    int colours;
    bool tiled;
    bool separate;
    uint32 width = 37, length = 21; // large ones decode on worker threads
};

constexpr uint32 kRowsPerStrip = 4, kTile = 16;

uint32 g_seed = 12345;
uint32 next() {
    g_seed = g_seed * 1103515245u + 12345u;
    return g_seed >> 8;
}

bool writeKind(const std::string &path, const Kind &k, int n) {
    const uint32 kWidth = k.width, kLength = k.length;
    static const uint16 codecs[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_PACKBITS};
    const uint32 spp = uint32(k.colours) + 1, max = k.bits == 16 ? 65535 : 255;
    TIFF *tif = TIFFOpen(path.c_str(), n % 2 ? "wb" : "wl");
    if (tif == nullptr)
        return false;
    // samples[(y * w + x) * spp + s]
    std::vector<uint32> samples(size_t(kWidth) * kLength * spp);
    for (size_t p = 0; p < size_t(kWidth) * kLength; p++) {
        uint32 r = next() % 8;
        uint32 a = r == 0 ? 0 : r == 1 ? max : next() % (max + 1);
        if (kWidth > 1000) // the same alpha along a row: Tk builds its mask of
            a = uint32(p / kWidth * 37 % (max + 1)); // scattered transparency slowly
        for (uint32 s = 0; s < spp - 1; s++) {
            uint32 c = next() % (max + 1);
            if (k.alpha != EXTRASAMPLE_UNASSALPHA && a != 0)
                c = c % (a + 1); // premultiplied colour never exceeds its alpha
            samples[p * spp + s] = c;
        }
        samples[p * spp + spp - 1] = a;
    }
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kLength) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, k.bits) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, k.colours == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, k.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, codecs[n % 3]);
    if (ok && k.alpha != 0)
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &k.alpha);
    if (ok && k.tiled)
        ok = TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile) && TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    else if (ok)
        ok = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    const uint32 planes = k.separate ? spp : 1, perPixel = k.separate ? 1 : spp, bytes = uint32(k.bits) / 8;
    const uint32 cw = k.tiled ? kTile : kWidth, ch = k.tiled ? kTile : kRowsPerStrip;
    std::vector<uint8_t> chunk(size_t(cw) * ch * perPixel * bytes);
    uint32 index = 0;
    for (uint32 p = 0; ok && p < planes; p++)
        for (uint32 y0 = 0; ok && y0 < kLength; y0 += ch)
            for (uint32 x0 = 0; ok && x0 < kWidth; x0 += cw, index++) {
                std::fill(chunk.begin(), chunk.end(), 0);
                uint32 rows = std::min(ch, kLength - y0);
                for (uint32 y = 0; y < rows; y++)
                    for (uint32 x = 0; x < cw && x0 + x < kWidth; x++)
                        for (uint32 s = 0; s < perPixel; s++) {
                            uint32 v = samples[(size_t(y0 + y) * kWidth + x0 + x) * spp + (k.separate ? p : s)];
                            size_t i = (size_t(y) * cw + x) * perPixel + s;
                            if (bytes == 2)
                                reinterpret_cast<uint16 *>(chunk.data())[i] = uint16(v);
                            else
                                chunk[i] = uint8_t(v);
                        }
                tsize_t size = k.tiled ? tsize_t(chunk.size()) : tsize_t(size_t(rows) * cw * perPixel * bytes);
                ok = (k.tiled ? TIFFWriteEncodedTile(tif, index, chunk.data(), size)
                              : TIFFWriteEncodedStrip(tif, index, chunk.data(), size)) == size;
            }
    TIFFClose(tif);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: alpha_fixtures folder\n");
        return 1;
    }
    std::vector<Kind> kinds;
    for (int bits : {8, 16})
        for (uint16 alpha : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA})
            for (int colours : {1, 3})
                for (bool tiled : {false, true})
                    for (bool separate : {false, true})
                        kinds.push_back({bits, alpha, colours, tiled, separate});
    kinds.push_back({8, 0, 3, false, false});
    kinds.push_back({8, EXTRASAMPLE_UNASSALPHA, 3, true, false, 1100, 1000});
    kinds.push_back({16, EXTRASAMPLE_ASSOCALPHA, 3, false, true, 1100, 1000});
    int n = 0;
    for (const Kind &k : kinds) {
        char name[96];
        snprintf(name, sizeof name, "alpha_%s%d_%s_%s_planar%d%s.tif", k.colours == 3 ? "rgb" : "grey", k.bits,
                 k.alpha == EXTRASAMPLE_UNASSALPHA ? "unassoc" : k.alpha ? "assoc" : "noextra",
                 k.tiled ? "tiles" : "strips", k.separate ? 2 : 1, k.width > 1000 ? "_large" : "");
        std::string path = std::string(argv[1]) + "/" + name;
        if (!writeKind(path, k, n++)) {
            fprintf(stderr, "%s: not written\n", path.c_str());
            return 1;
        }
        puts(name);
    }
    return 0;
}
