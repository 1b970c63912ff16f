// Prints the pixels of one page of a TIFF file as "width height" and then
// one line a row, top row first, of RGBA pixels as hexadecimal bytes.
//
//   rgba_dump rgba file.tif [page]   what a Tk photo should hold: the
//                                    library's RGBA layer, alpha straight
//                                    (not premultiplied)
//   rgba_dump samples file.tif       the stored samples of an 8-bit RGB or
//                                    RGBA image, as the photo format writes
//                                    them (alpha ff for RGB)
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

} // namespace

void printRow(const std::vector<uint32> &row) {
    std::string line;
    for (uint32 p : row) {
        char hex[9];
        snprintf(hex, sizeof hex, "%02x%02x%02x%02x", TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p));
        line += hex;
    }
    puts(line.c_str());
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
    printf("%u %u\n", w, h);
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
    return 0;
}

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (argc < 3 || (mode != "rgba" && mode != "samples")) {
        fprintf(stderr, "usage: rgba_dump rgba|samples file.tif [page]\n");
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
    bool ok = TIFFRGBAImageGet(&img, raster.data(), w, h) != 0;
    bool premultiplied = img.ri_alpha != 0;
    TIFFRGBAImageEnd(&img);
    TIFFClose(tif);
    if (!ok) {
        fprintf(stderr, "%s\n", g_error.c_str());
        return 1;
    }
    printf("%u %u\n", w, h);
    std::vector<uint32> row(w);
    for (uint32 y = 0; y < h; y++) {
        for (uint32 x = 0; x < w; x++) {
            uint32 p = raster[size_t(y) * w + x];
            row[x] = premultiplied ? straight(p) : p;
        }
        printRow(row);
    }
    return 0;
}
