// Writing many pages: N directories of a small image each (16 x 16 8-bit
// grey, one strip) into a new file through TIFFOpen, and a file of N pages
// copied page by page into another (as the copy tool does).  Linking a
// directory must not walk the chain written before it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kadrin/kadrin.h"

namespace {

constexpr uint32 kSide = 16;

std::string scratchFile(const char *name) {
    const char *dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

bool writePage(TIFF *tif, uint8_t *pixels) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kSide);
    return TIFFWriteEncodedStrip(tif, 0, pixels, tsize_t(kSide * kSide)) == tsize_t(kSide * kSide) &&
           TIFFWriteDirectory(tif) == 1;
}

void BM_WritePages(benchmark::State &state) {
    const std::string name = scratchFile("kadrin_pages_bench.tif");
    std::vector<uint8_t> pixels(kSide * kSide);
    const int pages = int(state.range(0));
    for (auto _ : state) {
        TIFF *tif = TIFFOpen(name.c_str(), "w");
        for (int p = 0; p < pages; p++) {
            pixels[0] = uint8_t(p);
            if (!writePage(tif, pixels.data())) {
                state.SkipWithError("write failed");
                break;
            }
        }
        TIFFClose(tif);
    }
    std::remove(name.c_str());
    state.counters["pages/s"] = benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Reads each page of a file of N pages and writes it to a new file.
void BM_CopyPages(benchmark::State &state) {
    const std::string in = scratchFile("kadrin_pages_bench_in.tif");
    const std::string out = scratchFile("kadrin_pages_bench_out.tif");
    std::vector<uint8_t> pixels(kSide * kSide);
    const int pages = int(state.range(0));
    TIFF *tif = TIFFOpen(in.c_str(), "w");
    for (int p = 0; p < pages; p++)
        writePage(tif, pixels.data());
    TIFFClose(tif);
    for (auto _ : state) {
        TIFF *src = TIFFOpen(in.c_str(), "r");
        TIFF *dst = TIFFOpen(out.c_str(), "w");
        int copied = 0;
        do {
            if (TIFFReadEncodedStrip(src, 0, pixels.data(), -1) < 0 || !writePage(dst, pixels.data())) {
                state.SkipWithError("copy failed");
                break;
            }
            copied++;
        } while (TIFFReadDirectory(src));
        TIFFClose(dst);
        TIFFClose(src);
        if (copied != pages)
            state.SkipWithError("not every page copied");
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    state.counters["pages/s"] = benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_WritePages)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyPages)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
