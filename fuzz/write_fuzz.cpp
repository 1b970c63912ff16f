// Fuzz target: the input is a recipe for writing a TIFF file through the
// public write path into memory (client procedures): image size and kind,
// codec, strip or tile layout, tags, which write call, the sample values,
// pages, an append, and optionally a write procedure that fails from its
// n-th call on.  The file is then read back; every page whose writes and
// directory write all succeeded must read back with the samples written.
// A mismatch aborts, so the fuzzer reports it.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kadrin/kadrin.h"

namespace {

// The file stays small: a recipe cannot make the target slow or large.
constexpr size_t kMaxFile = 16 << 20;

struct MemFile {
    std::vector<uint8_t> data;
    size_t pos = 0;
    int writes = 0;
    int failAt = 0; // 0: never
    tsize_t partial = 0;
};

tsize_t readProc(thandle_t h, tdata_t buf, tsize_t size) {
    MemFile *f = static_cast<MemFile *>(h);
    if (size <= 0 || f->pos >= f->data.size())
        return 0;
    size_t n = std::min(size_t(size), f->data.size() - f->pos);
    memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    return tsize_t(n);
}

tsize_t writeProc(thandle_t h, tdata_t buf, tsize_t size) {
    MemFile *f = static_cast<MemFile *>(h);
    ++f->writes;
    if (size <= 0)
        return 0;
    size_t n = size_t(size);
    if (f->failAt && f->writes >= f->failAt)
        n = std::min(n, size_t(f->partial));
    if (n == 0 || f->pos + n > kMaxFile)
        return 0;
    if (f->pos + n > f->data.size())
        f->data.resize(f->pos + n);
    memcpy(f->data.data() + f->pos, buf, n);
    f->pos += n;
    return tsize_t(n);
}

toff_t seekProc(thandle_t h, toff_t off, int whence) {
    MemFile *f = static_cast<MemFile *>(h);
    int64_t base = whence == SEEK_CUR ? int64_t(f->pos) : whence == SEEK_END ? int64_t(f->data.size()) : 0;
    int64_t target = whence == SEEK_SET ? int64_t(off) : base + int64_t(int32_t(off));
    if (target < 0 || target > int64_t(kMaxFile))
        return toff_t(-1);
    f->pos = size_t(target);
    return toff_t(target);
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return toff_t(static_cast<MemFile *>(h)->data.size()); }
int mapProc(thandle_t h, tdata_t *base, toff_t *size) {
    MemFile *f = static_cast<MemFile *>(h);
    *base = f->data.data();
    *size = toff_t(f->data.size());
    return 1;
}
void unmapProc(thandle_t, tdata_t, toff_t) {}

TIFF *open(MemFile &f, const char *mode) {
    f.pos = 0;
    return TIFFClientOpen("fuzz.tif", mode, &f, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                          unmapProc);
}

void quiet(const char *, const char *, va_list) {}
// KADRIN_FUZZ_VERBOSE=1 prints every report, for looking into a finding.
void loud(const char *module, const char *fmt, va_list ap) {
    fprintf(stderr, "%s: ", module ? module : "-");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
}

// Recipe bytes, read in order; zeros after the end.
struct Recipe {
    const uint8_t *p;
    size_t n, i = 0;
    uint8_t byte() { return i < n ? p[i++] : 0; }
    uint32_t u16() { return uint32_t(byte()) | uint32_t(byte()) << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
    float f32() {
        uint32_t b = u32();
        float v;
        memcpy(&v, &b, 4);
        return v;
    }
};

struct Kind {
    uint16_t bits, spp, photometric, extra;
};
const Kind kKinds[] = {
    {1, 1, PHOTOMETRIC_MINISWHITE, 0}, {2, 1, PHOTOMETRIC_MINISBLACK, 0}, {4, 1, PHOTOMETRIC_MINISBLACK, 0},
    {8, 1, PHOTOMETRIC_MINISBLACK, 0}, {16, 1, PHOTOMETRIC_MINISBLACK, 0}, {4, 1, PHOTOMETRIC_PALETTE, 0},
    {8, 1, PHOTOMETRIC_PALETTE, 0},    {8, 3, PHOTOMETRIC_RGB, 0},         {16, 3, PHOTOMETRIC_RGB, 0},
    {8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA}, {8, 4, PHOTOMETRIC_SEPARATED, 0}, {32, 1, PHOTOMETRIC_MINISBLACK, 0},
};
const uint16_t kSchemes[] = {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW, COMPRESSION_LZW,
                             COMPRESSION_CCITTRLE, COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4, 32809};

struct Page {
    uint32_t width, height;
    Kind kind;
    uint16_t scheme;
    bool predictor, tiled, separate;
    bool big = false; // the file's byte order, for the raw-data copy
    uint32_t rps, tw, tl;
    int call; // 0 scanlines, 1 encoded strips/tiles, 2 raw strips/tiles
    std::vector<uint8_t> image; // packed rows (planes one after the other when separate)
    std::string description;
    bool written = false;  // every write call succeeded
    bool directory = false; // its directory write succeeded
};

uint32_t rowBytes(const Page &pg, uint32_t width) {
    uint32_t spp = pg.separate ? 1 : pg.kind.spp;
    return (width * spp * pg.kind.bits + 7) / 8;
}
uint32_t planes(const Page &pg) { return pg.separate ? pg.kind.spp : 1; }

Page makePage(Recipe &r) {
    Page pg;
    uint8_t flags = r.byte();
    pg.kind = kKinds[r.byte() % (sizeof kKinds / sizeof kKinds[0])];
    pg.width = 1 + r.byte() % 200;
    pg.height = 1 + r.byte() % 48;
    pg.scheme = kSchemes[(flags >> 2) % 8];
    pg.predictor = (flags >> 2) % 8 == 3;
    pg.tiled = flags & 1;
    pg.separate = (flags & 2) && pg.kind.spp > 1;
    pg.call = (flags >> 5) % 3;
    pg.rps = 1 + r.byte() % 64;
    pg.tw = 16 * (1 + r.byte() % 4);
    pg.tl = 16 * (1 + r.byte() % 4);
    size_t bytes = size_t(rowBytes(pg, pg.width)) * pg.height * planes(pg);
    pg.image.resize(bytes);
    uint8_t mix = r.byte();
    for (size_t i = 0; i < bytes; i++)
        pg.image[i] = uint8_t(r.i + i < r.n ? r.p[r.i + i] : i * mix);
    r.i = std::min(r.n, r.i + bytes);
    // Padding bits past the last sample of a row are not samples: zero
    // them, since a reader does not keep them.
    uint32_t rb = rowBytes(pg, pg.width);
    uint32_t used = pg.width * (pg.separate ? 1 : pg.kind.spp) * pg.kind.bits;
    if (used % 8)
        for (size_t row = 0; row < size_t(pg.height) * planes(pg); row++)
            pg.image[row * rb + rb - 1] &= uint8_t(0xff << (8 - used % 8));
    uint8_t dl = r.byte() % 12;
    for (uint8_t k = 0; k < dl; k++)
        pg.description.push_back(char(1 + r.byte() % 126));
    return pg;
}

// The bytes of strip or tile i as the caller gives them (tiles padded with
// zeros).  Empty when i lies outside the image.
std::vector<uint8_t> chunkOf(const Page &pg, uint32_t i, uint32_t *rowsOut = nullptr) {
    const uint32_t rb = rowBytes(pg, pg.width);
    const size_t planeBytes = size_t(rb) * pg.height;
    if (!pg.tiled) {
        uint32_t spi = (pg.height + pg.rps - 1) / pg.rps;
        uint32_t plane = i / spi, s = i % spi;
        uint32_t first = s * pg.rps, rows = std::min(pg.rps, pg.height - first);
        if (rowsOut)
            *rowsOut = rows;
        const uint8_t *src = pg.image.data() + plane * planeBytes + size_t(first) * rb;
        return std::vector<uint8_t>(src, src + size_t(rows) * rb);
    }
    uint32_t across = (pg.width + pg.tw - 1) / pg.tw, down = (pg.height + pg.tl - 1) / pg.tl;
    uint32_t plane = i / (across * down), t = i % (across * down);
    uint32_t x0 = (t % across) * pg.tw, y0 = (t / across) * pg.tl;
    const uint32_t tb = rowBytes(pg, pg.tw);
    const uint32_t skip = uint32_t(uint64_t(x0) * (pg.separate ? 1 : pg.kind.spp) * pg.kind.bits / 8);
    std::vector<uint8_t> out(size_t(tb) * pg.tl, 0);
    for (uint32_t y = 0; y < pg.tl && y0 + y < pg.height; y++)
        memcpy(out.data() + size_t(y) * tb, pg.image.data() + plane * planeBytes + size_t(y0 + y) * rb + skip,
               std::min(tb, rb - skip));
    // Bits past the image width inside the tile's last byte are padding.
    return out;
}

uint32_t chunkCount(const Page &pg) {
    if (pg.tiled)
        return ((pg.width + pg.tw - 1) / pg.tw) * ((pg.height + pg.tl - 1) / pg.tl) * planes(pg);
    return ((pg.height + pg.rps - 1) / pg.rps) * planes(pg);
}

bool setTags(TIFF *tif, const Page &pg, Recipe &r) {
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, pg.width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, pg.height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, pg.kind.bits) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, pg.kind.spp) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, pg.kind.photometric) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, pg.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, pg.scheme);
    if (!ok)
        return false;
    if (pg.predictor)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (pg.kind.extra) {
        uint16_t e = pg.kind.extra;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &e);
    }
    if (pg.kind.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> map(3u << pg.kind.bits);
        for (size_t i = 0; i < map.size(); i++)
            map[i] = uint16_t(r.u16());
        const size_t n = map.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    uint8_t extras = r.byte();
    if (extras & 1)
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(r.f32()));
    if (extras & 2)
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(r.f32()));
    if (extras & 4)
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, int(r.u16()), int(r.u16()));
    if (extras & 8) {
        double v;
        uint32_t lo = r.u32(), hi = r.u32();
        uint64_t b = uint64_t(hi) << 32 | lo;
        memcpy(&v, &b, 8);
        TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, v);
        TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, -v);
    }
    if ((extras & 16) && pg.kind.bits <= 8) {
        std::vector<uint16_t> t(1u << pg.kind.bits);
        for (size_t i = 0; i < t.size(); i++)
            t[i] = uint16_t(r.u16());
        TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, t.data(), t.data(), t.data());
    }
    if (extras & 32)
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, r.u32());
    if (extras & 64)
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "write_fuzz");
    if (!pg.description.empty())
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, pg.description.c_str());
    if (pg.tiled)
        return TIFFSetField(tif, TIFFTAG_TILEWIDTH, pg.tw) && TIFFSetField(tif, TIFFTAG_TILELENGTH, pg.tl);
    return TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, pg.rps);
}

// Raw chunks: the page written with encoded calls into a scratch file and
// read back raw.
bool rawChunks(Page pg, Recipe r, std::vector<std::vector<uint8_t>> *out);

bool writePage(TIFF *tif, Page &pg, Recipe &r) {
    const Recipe tags = r;
    if (!setTags(tif, pg, r))
        return false;
    std::vector<std::vector<uint8_t>> raw;
    if (pg.call == 2 && !rawChunks(pg, tags, &raw))
        return false;
    bool ok = true;
    const uint32_t n = chunkCount(pg);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t rows = 0;
        std::vector<uint8_t> c = chunkOf(pg, i, &rows);
        if (pg.call == 2) {
            tsize_t cc = tsize_t(raw[i].size());
            tsize_t got = pg.tiled ? TIFFWriteRawTile(tif, i, raw[i].data(), cc)
                                   : TIFFWriteRawStrip(tif, i, raw[i].data(), cc);
            ok = ok && got == cc;
        } else if (pg.call == 0 && !pg.tiled) {
            const uint32_t rb = rowBytes(pg, pg.width);
            uint32_t spi = (pg.height + pg.rps - 1) / pg.rps;
            for (uint32_t y = 0; y < rows; y++) {
                std::vector<uint8_t> line(c.begin() + size_t(y) * rb, c.begin() + size_t(y + 1) * rb);
                ok = TIFFWriteScanline(tif, line.data(), (i % spi) * pg.rps + y, tsample_t(i / spi)) == 1 && ok;
            }
        } else {
            tsize_t cc = tsize_t(c.size());
            tsize_t got = pg.tiled ? TIFFWriteEncodedTile(tif, i, c.data(), cc)
                                   : TIFFWriteEncodedStrip(tif, i, c.data(), cc);
            ok = ok && got == cc;
        }
    }
    return ok;
}

bool rawChunks(Page pg, Recipe r, std::vector<std::vector<uint8_t>> *out) {
    MemFile f;
    TIFF *tif = open(f, pg.big ? "wb" : "wl");
    if (tif == nullptr)
        return false;
    pg.call = 1;
    bool ok = writePage(tif, pg, r) && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    if (!ok || (tif = open(f, "rc")) == nullptr)
        return false;
    uint32_t *counts = nullptr;
    TIFFGetField(tif, pg.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    for (uint32_t i = 0; counts && i < chunkCount(pg); i++) {
        std::vector<uint8_t> b(counts[i]);
        tsize_t got = pg.tiled ? TIFFReadRawTile(tif, i, b.data(), tsize_t(b.size()))
                               : TIFFReadRawStrip(tif, i, b.data(), tsize_t(b.size()));
        if (got != tsize_t(b.size()))
            break;
        out->push_back(std::move(b));
    }
    TIFFClose(tif);
    return out->size() == chunkCount(pg);
}

// The page read back must hold what was written.
void check(TIFF *tif, const Page &pg) {
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (w != pg.width || h != pg.height)
        abort();
    char *desc = nullptr;
    if (!pg.description.empty() && (!TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &desc) || pg.description != desc))
        abort();
    const uint32_t n = chunkCount(pg);
    for (uint32_t i = 0; i < n; i++) {
        std::vector<uint8_t> want = chunkOf(pg, i);
        std::vector<uint8_t> got(want.size() + 8);
        tsize_t r = pg.tiled ? TIFFReadEncodedTile(tif, i, got.data(), tsize_t(got.size()))
                             : TIFFReadEncodedStrip(tif, i, got.data(), tsize_t(got.size()));
        if (r != tsize_t(want.size()) || memcmp(got.data(), want.data(), want.size()) != 0) {
            if (getenv("KADRIN_FUZZ_VERBOSE"))
                fprintf(stderr, "chunk %u of %u: read %d of %zu bytes\n", i, n, int(r), want.size());
            abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool verbose = getenv("KADRIN_FUZZ_VERBOSE") != nullptr;
    TIFFSetErrorHandler(verbose ? loud : quiet);
    TIFFSetWarningHandler(verbose ? loud : quiet);
    Recipe r{data, size};
    uint8_t head = r.byte();
    MemFile f;
    const int pageCount = 1 + (head & 3);
    const int appendAt = (head >> 2) & 3; // pages written before reopening with "a"
    if (head & 0x80) {
        f.failAt = 1 + r.byte();
        f.partial = r.byte() % 4;
    }
    bool big = head & 0x10, subifd = head & 0x20;

    std::vector<Page> pages;
    TIFF *tif = open(f, big ? "wb" : "wl");
    if (tif == nullptr)
        return 0;
    bool subs = false;
    for (int p = 0; p < pageCount; p++) {
        if (p == appendAt && p > 0) {
            TIFFClose(tif);
            if ((tif = open(f, "a")) == nullptr)
                break;
        }
        Page pg = makePage(r);
        pg.big = big;
        pg.written = writePage(tif, pg, r);
        // The first page may carry one SubIFD, which the next page fills.
        // (Not when the handle is closed before that page: the pending
        // SubIFD goes with the handle.)
        bool sub = subifd && p == 0 && pageCount > 1 && appendAt != 1;
        uint32_t slot = 0;
        if (sub)
            sub = TIFFSetField(tif, TIFFTAG_SUBIFD, 1, &slot) != 0;
        pg.directory = TIFFWriteDirectory(tif) == 1;
        subs = subs || (sub && pg.directory);
        pages.push_back(std::move(pg));
    }
    if (tif)
        TIFFClose(tif);

    if (const char *dump = verbose ? getenv("KADRIN_FUZZ_DUMP") : nullptr) {
        if (FILE *out = fopen(dump, "wb")) {
            fwrite(f.data.data(), 1, f.data.size(), out);
            fclose(out);
        }
    }

    // Read back.  The main chain holds, in order, every page whose
    // directory was written except the sub-image; each of them whose data
    // writes all succeeded must hold what was written.
    std::vector<const Page *> chain;
    for (size_t p = 0; p < pages.size(); p++)
        if (pages[p].directory && !(subs && p == 1))
            chain.push_back(&pages[p]);
    f.failAt = 0;
    for (const char *mode : {"rc", "rcm"}) {
        if ((tif = open(f, mode)) == nullptr) {
            if (!chain.empty())
                abort();
            return 0;
        }
        size_t k = 0;
        do {
            if (k < chain.size() && chain[k]->written)
                check(tif, *chain[k]);
            k++;
        } while (k < 16 && TIFFReadDirectory(tif));
        if (k < chain.size())
            abort(); // a page reported as written is not in the file
        TIFFClose(tif);
    }
    return 0;
}
