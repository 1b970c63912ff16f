// Decoding throughput of the log-luminance codecs, in pixels per second:
// a 2048 x 2048 high-dynamic-range scene (luminance over seven decades,
// smooth chroma, mild noise) stored as OrvLog LogLuv32 run-length rows or
// as OrvLog24 packed rows, decoded as one strip to float XYZ and to 8-bit
// RGB.  The "ratio" counter is the encoded size against 4 bytes a pixel.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "codecs/luv.h"
#include "core/handle.h"
#include "support/test_handle.h"
#include "tests/codecs/luv_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32 kSide = 2048;

// The scene's rows, encoded once per scheme.
Bytes encode(bool packed) {
    std::vector<float> xyz = luvfix::hdrScene(kSide, kSide, 9);
    Bytes raw;
    std::vector<uint32_t> row(kSide);
    for (uint32 y = 0; y < kSide; y++) {
        for (uint32 x = 0; x < kSide; x++) {
            const float *p = &xyz[3 * (size_t(y) * kSide + x)];
            row[x] = packed ? kadrin::LogLuv24FromXYZ(p, kadrin::LOGENCODE_NODITHER)
                            : kadrin::LogLuv32FromXYZ(p, kadrin::LOGENCODE_NODITHER);
        }
        Bytes r = packed ? luvfix::orvLog24Row(row) : luvfix::orvLogRow(row, 4, 4);
        raw.insert(raw.end(), r.begin(), r.end());
    }
    return raw;
}
const Bytes &encoded(bool packed) {
    static const Bytes data[2] = {encode(false), encode(true)};
    return data[packed ? 1 : 0];
}

// Decodes the whole image as one strip per iteration.
void decode(benchmark::State &state, bool packed, int datafmt) {
    const Bytes &raw = encoded(packed);
    TIFF *tif = createTestHandle("bench.tif", 0);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, packed ? COMPRESSION_ORVLOG24 : COMPRESSION_ORVLOG);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kSide);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, kadrin::TIFFTAG_ORVLOGDATAFMT, datafmt);
    if (!(*tif->tif_setupdecode)(tif)) {
        state.SkipWithError("setup failed");
        destroyTestHandle(tif);
        return;
    }
    const size_t pixel = datafmt == kadrin::LOGDATAFMT_FLOAT ? 12 : datafmt == kadrin::LOGDATAFMT_RAW ? 4 : 3;
    std::vector<uint8_t> out(pixel * kSide * kSide);
    Bytes copy = raw;
    for (auto _ : state) {
        tif->tif_rawdata = copy.data();
        tif->tif_rawcp = copy.data();
        tif->tif_rawcc = tsize_t(copy.size());
        tif->tif_rawdatasize = tsize_t(copy.size());
        tif->tif_row = 0;
        if ((*tif->tif_decodestrip)(tif, out.data(), tsize_t(out.size()), 0) != 1) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
    state.counters["ratio"] = double(raw.size()) / (4.0 * kSide * kSide);
    tif->tif_rawdata = nullptr;
    tif->tif_rawdatasize = 0;
    tif->tif_flags &= ~TIFF_MYBUFFER;
    destroyTestHandle(tif);
}

void BM_OrvLogToXYZ(benchmark::State &s) { decode(s, false, kadrin::LOGDATAFMT_FLOAT); }
void BM_OrvLogToRGB(benchmark::State &s) { decode(s, false, kadrin::LOGDATAFMT_8BIT); }
void BM_OrvLog24ToXYZ(benchmark::State &s) { decode(s, true, kadrin::LOGDATAFMT_FLOAT); }
void BM_OrvLog24ToRGB(benchmark::State &s) { decode(s, true, kadrin::LOGDATAFMT_8BIT); }

void BM_OrvLogToRaw(benchmark::State &s) { decode(s, false, kadrin::LOGDATAFMT_RAW); }
BENCHMARK(BM_OrvLogToRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrvLogToXYZ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrvLogToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrvLog24ToXYZ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrvLog24ToRGB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
