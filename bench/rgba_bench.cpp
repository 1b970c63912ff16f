// RGBA conversion of a 2048 x 2048 uncompressed image held in memory
// (client procedures over a mapped buffer): the whole TIFFReadRGBAImage
// call, for the common kinds of input.  Items are pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kadrin/kadrin.h"
#include "support/tiff_builder.h"

namespace {

// The side is a multiple of the strip height, so each plane is exactly 2048 / 16 = 128 full
// strips. BuildFile sizes its strips on that and has no case for a short last one. Both values
// must also stay even for the subsampled kinds.
constexpr uint32_t kSide = 2048, kRowsPerStrip = 16;

enum class Kind { RGB8, RGBAUnassoc8, Palette8, Grey8, YCbCr22, YCbCr21, PlanesRGB8 };

// A linear congruential generator modulo 2^32, so a given seed yields the same bytes in each run
// and timings stay comparable. The top byte is taken because the low bits of such a generator
// repeat after short periods. Seed 1 gives 60 first.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    uint32_t s = seed;
    for (uint8_t &b : out) {
        s = s * 1664525u + 1013904223u;
        b = uint8_t(s >> 24);
    }
    return out;
}

std::vector<uint8_t> BuildFile(Kind kind) {
    TiffBuilder b(ByteOrder::Little);
    uint16_t spp = 1, photometric = PHOTOMETRIC_MINISBLACK;
    switch (kind) {
    case Kind::RGB8:
    case Kind::PlanesRGB8:
    case Kind::YCbCr22:
    case Kind::YCbCr21:
        spp = 3, photometric = kind == Kind::YCbCr22 || kind == Kind::YCbCr21 ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB;
        break;
    case Kind::RGBAUnassoc8:
        spp = 4, photometric = PHOTOMETRIC_RGB;
        b.shorts(TIFFTAG_EXTRASAMPLES, {EXTRASAMPLE_UNASSALPHA});
        break;
    case Kind::Palette8: {
        photometric = PHOTOMETRIC_PALETTE;
        std::vector<uint16_t> map(3 * 256);
        // The product is cut to 16 bits, which spreads entries over the whole range: entry 1 is
        // 1799, and entry 37 is 66563 - 65536 = 1027.
        for (size_t i = 0; i < map.size(); i++)
            map[i] = uint16_t(i * 257 * 7);
        b.shorts(TIFFTAG_COLORMAP, map);
        break;
    }
    case Kind::Grey8:
        break;
    }
    b.image(kSide, kSide, 8, spp, photometric).longs(TIFFTAG_ROWSPERSTRIP, {kRowsPerStrip});
    std::vector<std::vector<uint8_t>> strips;
    const uint32_t nstrips = kSide / kRowsPerStrip;
    if (kind == Kind::PlanesRGB8) {
        b.shorts(TIFFTAG_PLANARCONFIG, {PLANARCONFIG_SEPARATE});
        // Separate planes need a set of strips each, 3 * 128 = 384 in all, with one byte per pixel
        // (32768 a strip).
        for (uint32_t s = 0; s < 3 * nstrips; s++)
            strips.push_back(Noise(size_t(kSide) * kRowsPerStrip, s + 1));
    } else if (kind == Kind::YCbCr22) {
        b.shorts(TIFFTAG_YCBCRSUBSAMPLING, {2, 2});
        // Each 2 x 2 block stores four Y, one Cb and one Cr, 6 bytes, so a strip is 1024 * 8 * 6 =
        // 49152 bytes.
        for (uint32_t s = 0; s < nstrips; s++)
            strips.push_back(Noise(size_t(kSide / 2) * (kRowsPerStrip / 2) * 6, s + 1));
    } else if (kind == Kind::YCbCr21) {
        b.shorts(TIFFTAG_YCBCRSUBSAMPLING, {2, 1});
        // Here a block covers two pixels of one row, two Y plus Cb and Cr, so a strip is 1024 * 16
        // * 4 = 65536 bytes.
        for (uint32_t s = 0; s < nstrips; s++)
            strips.push_back(Noise(size_t(kSide / 2) * kRowsPerStrip * 4, s + 1));
    } else {
        for (uint32_t s = 0; s < nstrips; s++)
            strips.push_back(Noise(size_t(kSide) * kRowsPerStrip * spp, s + 1));
    }
    b.strips(strips);
    return b.build();
}

void Quiet(const char *, const char *, va_list) {}

// Building and opening the file happen before the loop and are not timed; one handle serves all
// iterations.
void BM_ReadRGBAImage(benchmark::State &state, Kind kind) {
    TIFFSetWarningHandler(Quiet); // "Assuming 8-bit colormap" is not the point here
    MemStream stream(BuildFile(kind));
    TIFF *tif = stream.open("r");
    if (tif == nullptr) {
        state.SkipWithError("cannot open the image");
        return;
    }
    std::vector<uint32_t> raster(size_t(kSide) * kSide);
    for (auto _ : state) {
        if (!TIFFReadRGBAImage(tif, kSide, kSide, raster.data(), 1)) {
            state.SkipWithError("TIFFReadRGBAImage failed");
            break;
        }
        benchmark::DoNotOptimize(raster.data());
        benchmark::ClobberMemory();
    }
    // Widening first matters: at 4194304 pixels an iteration, 1024 iterations already reach 2^32.
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
    TIFFClose(tif);
}

BENCHMARK_CAPTURE(BM_ReadRGBAImage, rgb8, Kind::RGB8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRGBAImage, rgba8_unassociated, Kind::RGBAUnassoc8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRGBAImage, palette8, Kind::Palette8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRGBAImage, grey8, Kind::Grey8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRGBAImage, ycbcr_2x2, Kind::YCbCr22)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRGBAImage, ycbcr_2x1, Kind::YCbCr21)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRGBAImage, planes_rgb8, Kind::PlanesRGB8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
