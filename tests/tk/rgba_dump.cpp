// Prints the pixels of one page of a TIFF file as "width height" and then
// one line a row, top row first, of RGBA pixels as hexadecimal bytes.
//
//   rgba_dump rgba file.tif [page]   what a Tk photo should hold: the
//                                    library's RGBA layer, alpha straight
//                                    (not premultiplied)
//   rgba_dump photo file.tif [page]  what a Tk photo should hold: for a
//                                    grey or RGB page of 8- or 16-bit samples
//                                    with alpha, the file's own samples as
//                                    straight RGBA (below); for every other
//                                    page the same as rgba
//   rgba_dump samples file.tif       the stored samples of an 8-bit RGB or
//                                    RGBA image, as the photo format writes
//                                    them (alpha ff for RGB)
//
// Straight RGBA of stored samples: unassociated alpha and its colour as
// stored, associated alpha's colour divided by the alpha and rounded (a
// pixel of alpha 0 keeps its stored colour), 16-bit samples by their high
// byte after that division.  The samples come from whole decoded strips or
// tiles, and the alpha kind from the RGBA layer's view of the page.
//
// With the mode written hash-rgba, hash-photo or hash-samples, the output
// is one line: the 64-bit FNV-1a hash of the text the mode prints, in
// hexadecimal, for comparing large images quickly.
//
// Exit status 0 with the pixels; 2 when the RGBA layer does not convert
// the page (the photo tests skip it); 1 with the reason when reading fails.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kadrin/kadrin.h"

namespace {

std::string g_error;

void keepError(const char *module, const char *fmt, va_list ap) {
    if (!g_error.empty())
        return;
    char text[1024];
    vsnprintf(text, sizeof text, fmt, ap);
    g_error = std::string(module ? module : "") + (module ? ": " : "") + text;
}

void ignore(const char *, const char *, va_list) {}

// The same rounding the photo format uses to take premultiplication out.
uint32 straight(uint32 p) {
    uint32 a = TIFFGetA(p);
    if (a == 255)
        return p;
    if (a == 0)
        return 0;
    auto un = [a](uint32 c) { return std::min<uint32>(255, (c * 255 + a / 2) / a); };
    return un(TIFFGetR(p)) | un(TIFFGetG(p)) << 8 | un(TIFFGetB(p)) << 16 | a << 24;
}

// The page's straight RGBA from its decoded samples, or false when the
// page is not a grey or RGB page of 8- or 16-bit samples with alpha.
bool storedPixels(TIFF *tif, const TIFFRGBAImage &img, std::vector<uint32> &out) {
    uint16 photometric = 0, bits = 0, planar = 0, nextra = 0, *extra = nullptr;
    if (img.ri_alpha == 0 || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric > 2 ||
        photometric != img.ri_photometric)
        return false;
    TIFFGetFieldWithDefault(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldWithDefault(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldWithDefault(tif, TIFFTAG_EXTRASAMPLES, &nextra, &extra);
    const uint32 w = img.ri_width, h = img.ri_height, spp = img.ri_samplesperpixel;
    const uint32 colours = photometric == 2 ? 3 : 1;
    if ((bits != 8 && bits != 16) || spp <= colours)
        return false;
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    const uint32 planes = separate ? spp : 1, perPixel = separate ? 1 : spp, bytes = bits / 8;
    // samples[plane][(row * w + x) * perPixel + s]
    std::vector<std::vector<uint32>> samples(planes, std::vector<uint32>(size_t(w) * h * perPixel));
    auto take = [&](const std::vector<uint8_t> &buf, uint32 plane, uint32 x0, uint32 y0, uint32 cw, uint32 ch,
                    uint32 pitch) {
        for (uint32 y = 0; y < ch && y0 + y < h; y++)
            for (uint32 x = 0; x < cw && x0 + x < w; x++)
                for (uint32 s = 0; s < perPixel; s++) {
                    size_t i = (size_t(y) * pitch + x) * perPixel + s;
                    uint32 v = bytes == 2 ? reinterpret_cast<const uint16 *>(buf.data())[i] : buf[i];
                    samples[plane][(size_t(y0 + y) * w + x0 + x) * perPixel + s] = v;
                }
    };
    if (TIFFIsTiled(tif)) {
        uint32 tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        std::vector<uint8_t> buf(size_t(TIFFTileSize(tif)));
        for (uint32 p = 0; p < planes; p++)
            for (uint32 y = 0; y < h; y += tl)
                for (uint32 x = 0; x < w; x += tw) {
                    if (TIFFReadTile(tif, buf.data(), x, y, 0, tsample_t(p)) < 0)
                        return false;
                    take(buf, p, x, y, tw, tl, tw);
                }
    } else {
        uint32 rps = 0;
        TIFFGetFieldWithDefault(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        rps = std::min(rps, h);
        std::vector<uint8_t> buf(size_t(TIFFStripSize(tif)));
        uint32 perPlane = (h + rps - 1) / rps;
        for (uint32 p = 0; p < planes; p++)
            for (uint32 k = 0; k < perPlane; k++) {
                if (TIFFReadEncodedStrip(tif, p * perPlane + k, buf.data(), -1) < 0)
                    return false;
                take(buf, p, 0, k * rps, w, rps, w);
            }
    }
    auto sample = [&](uint32 x, uint32 y, uint32 s) {
        return separate ? samples[s][size_t(y) * w + x] : samples[0][(size_t(y) * w + x) * spp + s];
    };
    const uint32 max = bits == 16 ? 65535 : 255, shift = bits == 16 ? 8 : 0;
    out.assign(size_t(w) * h, 0);
    for (uint32 y = 0; y < h; y++)
        for (uint32 x = 0; x < w; x++) {
            uint32 a = sample(x, y, colours), rgb[3];
            for (uint32 c = 0; c < 3; c++) {
                uint32 v = sample(x, y, colours == 3 ? c : 0);
                if (photometric == 0)
                    v = max - v;
                if (img.ri_alpha == ALPHA_ASSOCIATED && a != 0)
                    v = uint32(std::min<uint64_t>(max, (uint64_t(v) * max + a / 2) / a));
                rgb[c] = v >> shift;
            }
            out[size_t(y) * w + x] = rgb[0] | rgb[1] << 8 | rgb[2] << 16 | (a >> shift) << 24;
        }
    return true;
}

// Output text, or with g_hash only its hash.
bool g_hash = false;
uint64_t g_fnv = 14695981039346656037ull;
void emit(const std::string &text) {
    if (!g_hash) {
        fputs(text.c_str(), stdout);
        return;
    }
    for (unsigned char c : text)
        g_fnv = (g_fnv ^ c) * 1099511628211ull;
}

} // namespace

void printRow(const std::vector<uint32> &row) {
    std::string line;
    for (uint32 p : row) {
        char hex[9];
        snprintf(hex, sizeof hex, "%02x%02x%02x%02x", TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p));
        line += hex;
    }
    emit(line + "\n");
}

int dumpSamples(TIFF *tif) {
    uint32 w = 0, h = 0;
    uint16 bits = 0, spp = 0, planar = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldWithDefault(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldWithDefault(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldWithDefault(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (bits != 8 || (spp != 3 && spp != 4) || planar != PLANARCONFIG_CONTIG) {
        fprintf(stderr, "not an 8-bit contiguous RGB or RGBA image\n");
        return 1;
    }
    emit(std::to_string(w) + " " + std::to_string(h) + "\n");
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
    std::vector<uint32> row(w);
    for (uint32 y = 0; y < h; y++) {
        if (TIFFReadScanline(tif, line.data(), y, 0) != 1) {
            fprintf(stderr, "%s\n", g_error.c_str());
            return 1;
        }
        for (uint32 x = 0; x < w; x++) {
            const uint8_t *s = &line[size_t(x) * spp];
            row[x] = uint32(s[0]) | uint32(s[1]) << 8 | uint32(s[2]) << 16 | uint32(spp == 4 ? s[3] : 255) << 24;
        }
        printRow(row);
    }
    if (g_hash)
        printf("%016llx\n", static_cast<unsigned long long>(g_fnv));
    return 0;
}

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode.rfind("hash-", 0) == 0) {
        g_hash = true;
        mode = mode.substr(5);
    }
    if (argc < 3 || (mode != "rgba" && mode != "photo" && mode != "samples")) {
        fprintf(stderr, "usage: rgba_dump [hash-]rgba|photo|samples file.tif [page]\n");
        return 1;
    }
    TIFFSetErrorHandler(keepError);
    TIFFSetWarningHandler(ignore);
    int page = argc > 3 ? atoi(argv[3]) : 0;
    TIFF *tif = TIFFOpen(argv[2], "r");
    for (int i = 0; tif != nullptr && i < page; i++) {
        if (!TIFFReadDirectory(tif)) {
            fprintf(stderr, "no page %d\n", page);
            return 1;
        }
    }
    if (tif == nullptr) {
        fprintf(stderr, "%s\n", g_error.c_str());
        return 1;
    }
    if (mode == "samples") {
        int rc = dumpSamples(tif);
        TIFFClose(tif);
        return rc;
    }
    char emsg[1024];
    TIFFRGBAImage img;
    if (!TIFFRGBAImageCheck(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 1, emsg)) {
        printf("%s\n", emsg);
        TIFFClose(tif);
        return 2;
    }
    img.ri_reqorientation = ORIENTATION_TOPLEFT;
    uint32 w = img.ri_width, h = img.ri_height;
    std::vector<uint32> raster(size_t(w) * h);
    uint16 orientation = 0;
    TIFFGetFieldWithDefault(tif, TIFFTAG_ORIENTATION, &orientation);
    bool stored = mode == "photo" && orientation == ORIENTATION_TOPLEFT && storedPixels(tif, img, raster);
    bool ok = stored || TIFFRGBAImageGet(&img, raster.data(), w, h) != 0;
    bool premultiplied = !stored && img.ri_alpha != 0;
    TIFFRGBAImageEnd(&img);
    TIFFClose(tif);
    if (!ok) {
        fprintf(stderr, "%s\n", g_error.c_str());
        return 1;
    }
    emit(std::to_string(w) + " " + std::to_string(h) + "\n");
    std::vector<uint32> row(w);
    for (uint32 y = 0; y < h; y++) {
        for (uint32 x = 0; x < w; x++) {
            uint32 p = raster[size_t(y) * w + x];
            row[x] = premultiplied ? straight(p) : p;
        }
        printRow(row);
    }
    if (g_hash)
        printf("%016llx\n", static_cast<unsigned long long>(g_fnv));
    return 0;
}
