// Reading everything a handle offers; see read_all.h.
#include "support/read_all.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/handle.h"
#include "dir/layout.h"

namespace {

volatile uint64_t g_sink;

void touch(const void *p, size_t n) {
    if (p == nullptr || n == 0)
        return;
    const unsigned char *b = static_cast<const unsigned char *>(p);
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i++)
        sum += b[i];
    g_sink = g_sink + sum;
}

// Every tag the registry knows is queried with storage for the largest
// argument form a get can write: up to three results, each a pointer, a
// double or a count, into separate 8-byte-aligned slots of 64 bytes.
void queryTags(TIFF *tif) {
    std::vector<ttag_t> tags;
    for (size_t i = 0; i < tif->tif_nfields; i++) {
        ttag_t t = tif->tif_fieldinfo[i]->fi_tag;
        if (tags.empty() || tags.back() != t)
            tags.push_back(t);
    }
    alignas(16) uint64_t slots[8][8];
    for (ttag_t t : tags) {
        memset(slots, 0, sizeof slots);
        TIFFGetField(tif, t, slots[0], slots[1], slots[2], slots[3], slots[4], slots[5], slots[6], slots[7]);
        // The defaulted transfer function is a table of 2^bits entries per
        // channel: past 16 bits it is refused with a report, which the
        // regression test would count as a fault of the file.
        if (t == TIFFTAG_TRANSFERFUNCTION && tif->tif_dir.td_bitspersample > 16)
            continue;
        memset(slots, 0, sizeof slots);
        TIFFGetFieldWithDefault(tif, t, slots[0], slots[1], slots[2], slots[3], slots[4], slots[5], slots[6],
                                slots[7]);
    }
}

// Reads every array of the directory over the length the directory claims
// for it: a short allocation shows up as a heap overflow.
void touchArrays(TIFF *tif) {
    const TIFFDirectory &td = tif->tif_dir;
    touch(td.td_stripoffset, size_t(td.td_nstrips) * 4);
    touch(td.td_stripbytecount, size_t(td.td_nstrips) * 4);
    if (TIFFFieldSet(tif, FIELD_EXTRASAMPLES))
        touch(td.td_sampleinfo, size_t(td.td_extrasamples) * 2);
    if (TIFFFieldSet(tif, FIELD_SUBIFD))
        touch(td.td_subifd, size_t(td.td_nsubifd) * 4);
    if (TIFFFieldSet(tif, FIELD_INKNAMES))
        touch(td.td_inknames, size_t(td.td_inknameslen));
    if (td.td_bitspersample <= 16) {
        size_t n = size_t(1) << td.td_bitspersample;
        if (TIFFFieldSet(tif, FIELD_COLORMAP))
            for (int c = 0; c < 3; c++)
                touch(td.td_colormap[c], n * 2);
        if (TIFFFieldSet(tif, FIELD_TRANSFERFUNCTION)) {
            int tables = kadrin::transferTableCount(td);
            for (int c = 0; c < tables; c++)
                touch(td.td_transferfunction[c], n * 2);
        }
    }
    for (int i = 0; i < td.td_customValueCount; i++) {
        const TIFFTagValue &tv = td.td_customValues[i];
        if (tv.tv_count > 0)
            touch(tv.tv_value, size_t(tv.tv_count) * size_t(_TIFFTypeStorageSize(tv.tv_info->fi_type)));
    }
}

void decode(TIFF *tif, const ReadAllLimits &limits, ReadAllProgress &result) {
    auto budget = [&] { return limits.decodeBudget - result.decoded; };
    const TIFFDirectory &td = tif->tif_dir;
    bool tiled = TIFFIsTiled(tif) != 0;
    tsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (size <= 0 || size > limits.maxBuffer)
        return;
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    for (uint32 s = 0; s < td.td_nstrips && budget() > 0; s++) {
        result.decoded += 2 * int64_t(size);
        if (tiled) {
            result.chunks += TIFFReadEncodedTile(tif, s, buf.data(), size) > 0;
            TIFFReadRawTile(tif, s, buf.data(), size);
        } else {
            result.chunks += TIFFReadEncodedStrip(tif, s, buf.data(), size) > 0;
            TIFFReadRawStrip(tif, s, buf.data(), size);
        }
    }
    if (tiled)
        return;
    tsize_t line = TIFFScanlineSize(tif);
    if (line <= 0 || line > limits.maxBuffer)
        return;
    std::vector<uint8_t> row(static_cast<size_t>(line));
    uint16 planes = td.td_planarconfig == PLANARCONFIG_SEPARATE ? td.td_samplesperpixel : 1;
    for (uint16 p = 0; p < planes && budget() > 0; p++) {
        for (uint32 r = 0; r < td.td_imagelength && budget() > 0; r++) {
            result.decoded += line;
            if (TIFFReadScanline(tif, row.data(), r, p) < 0)
                break;
            result.scanlines++;
        }
    }
}

// Prints the directory with every flag into the null device (a rewound
// temporary file where there is none), so that the printer walks every
// array and custom value the directory holds.
void printDirectory(TIFF *tif) {
    static FILE *sink = [] {
#ifdef _WIN32
        FILE *f = fopen("NUL", "w");
#else
        FILE *f = fopen("/dev/null", "w");
#endif
        return f != nullptr ? f : tmpfile();
    }();
    if (sink == nullptr)
        return;
    rewind(sink);
    TIFFPrintDirectory(tif, sink, TIFFPRINT_STRIPS | TIFFPRINT_CURVES | TIFFPRINT_COLORMAP);
}

// RGBA reads of a directory that TIFFRGBAImageCheck accepts: the whole
// image into a raster of its size, and the first and last strip or tile.
// Rasters above a few megapixels and blocks above the buffer limit are
// skipped (the library allocates one block plus nothing but the caller's
// raster).
constexpr uint64_t kMaxRGBAPixels = 4u << 20;

void readRGBA(TIFF *tif, const ReadAllLimits &limits) {
    char emsg[1024];
    if (!TIFFRGBAImageCheck(tif, emsg))
        return;
    uint32 w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    const bool tiled = TIFFIsTiled(tif) != 0;
    const int64_t block = int64_t(tiled ? TIFFTileSize(tif) : TIFFStripSize(tif)) *
                          (tif->tif_dir.td_planarconfig == PLANARCONFIG_SEPARATE ? 4 : 1);
    if (block > limits.maxBuffer)
        return;
    if (uint64_t(w) * h <= kMaxRGBAPixels) {
        std::vector<uint32> raster(size_t(w) * h + 1);
        TIFFReadRGBAImage(tif, w, h, raster.data(), 0);
        touch(raster.data(), raster.size() * sizeof(uint32));
    }
    if (tiled) {
        uint32 tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0 || uint64_t(tw) * th > kMaxRGBAPixels)
            return;
        std::vector<uint32> raster(size_t(tw) * th);
        TIFFReadRGBATile(tif, 0, 0, raster.data());
        if (w > 0 && h > 0)
            TIFFReadRGBATile(tif, (w - 1) / tw * tw, (h - 1) / th * th, raster.data());
        touch(raster.data(), raster.size() * sizeof(uint32));
    } else {
        uint32 rps = 0;
        TIFFGetFieldWithDefault(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        const uint32 rows = rps < h ? rps : h;
        if (rps == 0 || uint64_t(w) * rows > kMaxRGBAPixels)
            return;
        std::vector<uint32> raster(size_t(w) * rows + 1);
        TIFFReadRGBAStrip(tif, 0, raster.data());
        if (h > 0)
            TIFFReadRGBAStrip(tif, (h - 1) / rps * rps, raster.data());
        touch(raster.data(), raster.size() * sizeof(uint32));
    }
}

} // namespace

void ReadCurrentDirectory(TIFF *tif, const ReadAllLimits &limits, ReadAllProgress &progress) {
    progress.directories++;
    if (limits.tags)
        queryTags(tif);
    touchArrays(tif);
    printDirectory(tif);
    decode(tif, limits, progress);
    readRGBA(tif, limits);
}

ReadAllProgress ReadAll(TIFF *tif, const ReadAllLimits &limits) {
    ReadAllProgress progress;
    do
        ReadCurrentDirectory(tif, limits, progress);
    while (progress.directories < limits.maxDirectories && TIFFReadDirectory(tif));
    return progress;
}
