// The "hostile" group: what reading the attack files of
// tests/support/hostile_files.h costs in time.  The hostile test table
// checks their memory; this measures the time side, through the read
// procedure (the path that copies).
//
//   hostile/OverlappingStrips/strips     300,000 one-row PackBits strips, each
//   hostile/OverlappingStrips/scanlines  claiming one shared 2 MB region
//   hostile/DirectoryChain               a chain of 100,000 small directories
//   hostile/SparseHugeStrip/LZW          a 256 x 256 strip claiming 2 GB in a
//   hostile/SparseHugeStrip/PackBits     sparse file of 4 GiB - 1 (and the
//   hostile/SparseHugeStrip/ThunderScan  same for ThunderScan, NeXT, the
//   ...                                  log-luminance and fax schemes
//                                        and two schemes not configured)
//   hostile/UnknownTagFlood              65535 entries, unknown tags descending
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <vector>

#include "kadrin/kadrin.h"
#include "support/hostile_files.h"

namespace {

void quiet(const char *, const char *, va_list) {}

struct Quiet {
    Quiet() {
        TIFFSetErrorHandler(quiet);
        TIFFSetWarningHandler(quiet);
    }
};

void OverlappingStrips(benchmark::State &state, bool scanlines) {
    Quiet q;
    VirtualFile f = hostile::overlappingStrips(300000, 2 << 20);
    std::vector<uint8_t> buf(64);
    for (auto _ : state) {
        TIFF *tif = f.open("rm");
        uint32 rows = 0;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &rows);
        for (uint32 r = 0; r < rows; r++) {
            if (scanlines)
                TIFFReadScanline(tif, buf.data(), r, 0);
            else
                TIFFReadEncodedStrip(tif, r, buf.data(), -1);
        }
        TIFFClose(tif);
    }
}

void DirectoryChain(benchmark::State &state) {
    Quiet q;
    VirtualFile f = hostile::directoryChain(100000);
    int64_t dirs = 0;
    for (auto _ : state) {
        TIFF *tif = f.open("rm");
        dirs = 1;
        while (TIFFReadDirectory(tif))
            dirs++;
        TIFFClose(tif);
    }
    state.counters["directories"] = double(dirs);
}

void SparseHugeStrip(benchmark::State &state, uint16 compression) {
    Quiet q;
    VirtualFile f = hostile::sparseHugeStrip(compression);
    std::vector<uint8_t> buf(256 * 256);
    for (auto _ : state) {
        TIFF *tif = f.open("rm");
        TIFFReadEncodedStrip(tif, 0, buf.data(), -1);
        TIFFClose(tif);
    }
}

void UnknownTagFlood(benchmark::State &state) {
    Quiet q;
    VirtualFile f = hostile::unknownTagFlood(65535);
    for (auto _ : state) {
        TIFF *tif = f.open("rm");
        TIFFClose(tif);
    }
}

// Before the bounds, single iterations took up to a minute: one is enough.
BENCHMARK_CAPTURE(OverlappingStrips, strips, false)->Name("hostile/OverlappingStrips/strips")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OverlappingStrips, scanlines, true)->Name("hostile/OverlappingStrips/scanlines")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectoryChain)->Name("hostile/DirectoryChain")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SparseHugeStrip, LZW, uint16(COMPRESSION_LZW))->Name("hostile/SparseHugeStrip/LZW")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SparseHugeStrip, PackBits, uint16(COMPRESSION_PACKBITS))->Name("hostile/SparseHugeStrip/PackBits")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SparseHugeStrip, ThunderScan, uint16(COMPRESSION_THUNDERSCAN))->Name("hostile/SparseHugeStrip/ThunderScan")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SparseHugeStrip, NeXT, uint16(COMPRESSION_NEXT))->Name("hostile/SparseHugeStrip/NeXT")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SparseHugeStrip, OrvLog, uint16(COMPRESSION_ORVLOG))->Name("hostile/SparseHugeStrip/OrvLog")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SparseHugeStrip, OrvLog24, uint16(COMPRESSION_ORVLOG24))->Name("hostile/SparseHugeStrip/OrvLog24")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SparseHugeStrip, CCITTRLE, uint16(COMPRESSION_CCITTRLE))->Name("hostile/SparseHugeStrip/CCITTRLE")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SparseHugeStrip, CCITTRLEW, uint16(COMPRESSION_CCITTRLEW))->Name("hostile/SparseHugeStrip/CCITTRLEW")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SparseHugeStrip, Group3, uint16(COMPRESSION_CCITTFAX3))->Name("hostile/SparseHugeStrip/Group3")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SparseHugeStrip, Group4, uint16(COMPRESSION_CCITTFAX4))->Name("hostile/SparseHugeStrip/Group4")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SparseHugeStrip, JPEG, uint16(COMPRESSION_JPEG))->Name("hostile/SparseHugeStrip/JPEG")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SparseHugeStrip, AdobeDeflate, uint16(COMPRESSION_ADOBE_DEFLATE))->Name("hostile/SparseHugeStrip/AdobeDeflate")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(UnknownTagFlood)->Name("hostile/UnknownTagFlood")->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
