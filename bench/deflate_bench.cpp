// The Deflate codec of the codec package against libdeflate and zlib on
// the same strips: 2048 x 2048 RGB photos in 64-row strips, with and
// without the horizontal predictor (bench_images.h's natural shading with
// mild noise, and the same with grain), and an A4 page at 300 dpi (2480 x
// 3508, one bit a pixel) in 64-row strips.
//
// Images: 0 the photo, 1 with the predictor, 2 the noisy photo, 3 with
// the predictor, 4 the page.
//   DecodeKadrin      TIFFReadEncodedStrip of every strip (mapped file)
//   DecodeLibdeflate  libdeflate_zlib_decompress of the same streams
//   DecodeZlib        zlib's uncompress of the same streams
//   EncodeKadrin      the image written through the package at a level
//                     (every strip with TIFFWriteEncodedStrip, then the
//                     directory)
//   EncodeLibdeflate  libdeflate_zlib_compress of the strips at a level
//   EncodeZlib        zlib's compress2 of the strips (levels 1-9)
// The streams decoded are the package's at level 6.  "bytes" is the
// compressed size of the image.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_images.h"
#include "kadrin/kadrinCodec.h"
#include "kadrincodecs/kadrincodecs.h"
#include "support/tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32 kRowsPerStrip = 64;

struct Image {
    const char *name;
    uint32 width, length;
    uint16 bits, spp;
    int predictor;
    Bytes samples;
    size_t rowBytes() const { return (size_t(width) * spp * bits + 7) / 8; }
    size_t stripBytes(uint32 s) const {
        return rowBytes() * std::min(kRowsPerStrip, length - s * kRowsPerStrip);
    }
    uint32 strips() const { return (length + kRowsPerStrip - 1) / kRowsPerStrip; }
};

// The photo with grain: every sample up to 12 levels off, so that Deflate
// saves only about a tenth, as on a noisy photograph.
Bytes noisyRgb(uint32 width, uint32 rows) {
    Bytes b = kadrin::naturalRgb(width, rows);
    std::mt19937 rng(11);
    for (uint8_t &v : b)
        v = uint8_t(std::clamp(int(v) + int(rng() % 25) - 12, 0, 255));
    return b;
}

constexpr int kImages = 5;
const Image &image(int which) {
    static const Image images[kImages] = {
        {"photo", 2048, 2048, 8, 3, PREDICTOR_NONE, kadrin::naturalRgb(2048, 2048)},
        {"photo+predictor", 2048, 2048, 8, 3, PREDICTOR_HORIZONTAL, kadrin::naturalRgb(2048, 2048)},
        {"noisy", 2048, 2048, 8, 3, PREDICTOR_NONE, noisyRgb(2048, 2048)},
        {"noisy+predictor", 2048, 2048, 8, 3, PREDICTOR_HORIZONTAL, noisyRgb(2048, 2048)},
        {"page", 2480, 3508, 1, 1, PREDICTOR_NONE, kadrin::textPage(2480, 3508)},
    };
    return images[which];
}

bool registered() {
    static const bool ok = KadrinCodecs_Register() == 1;
    return ok;
}

// Writes the image through the package at the level; the file's bytes.
bool writeFile(const Image &im, int level, MemStream &out) {
    TIFF *tif = out.open("w");
    if (tif == nullptr)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, im.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, im.length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, im.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, im.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, im.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, level);
    if (im.predictor != PREDICTOR_NONE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, im.predictor);
    Bytes strip;
    bool ok = true;
    for (uint32 s = 0; s < im.strips() && ok; s++) {
        const size_t n = im.stripBytes(s);
        strip.assign(im.samples.begin() + long(size_t(s) * kRowsPerStrip * im.rowBytes()),
                     im.samples.begin() + long(size_t(s) * kRowsPerStrip * im.rowBytes() + n));
        ok = TIFFWriteEncodedStrip(tif, s, strip.data(), tsize_t(n)) == tsize_t(n);
    }
    TIFFClose(tif);
    return ok;
}

// The image written at level 6, and its strips' streams.
struct Written {
    MemStream file;
    std::vector<Bytes> streams;
};

const Written &written(int which) {
    static Written w[kImages];
    static bool done[kImages];
    if (!done[which]) {
        done[which] = true;
        const Image &im = image(which);
        if (!registered() || !writeFile(im, 6, w[which].file))
            return w[which];
        w[which].file.pos = 0;
        TIFF *tif = w[which].file.open("r");
        for (uint32 s = 0; tif != nullptr && s < im.strips(); s++) {
            Bytes raw(size_t(KADRIN_HANDLE(tif)->tif_dir.td_stripbytecount[s]));
            TIFFReadRawStrip(tif, s, raw.data(), tsize_t(raw.size()));
            w[which].streams.push_back(std::move(raw));
        }
        if (tif != nullptr)
            TIFFClose(tif);
    }
    return w[which];
}

size_t streamBytes(const Written &w) {
    size_t n = 0;
    for (const Bytes &s : w.streams)
        n += s.size();
    return n;
}

void finish(benchmark::State &state, const Image &im, size_t compressed) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.samples.size()));
    state.counters["bytes"] = double(compressed);
}

void DecodeKadrin(benchmark::State &state) {
    const Image &im = image(int(state.range(0)));
    Written &w = const_cast<Written &>(written(int(state.range(0))));
    w.file.pos = 0;
    TIFF *tif = w.file.open("r");
    if (tif == nullptr || w.streams.empty()) {
        state.SkipWithError("no file");
        return;
    }
    Bytes out(im.rowBytes() * kRowsPerStrip);
    bool ok = true;
    for (auto _ : state)
        for (uint32 s = 0; s < im.strips(); s++)
            ok &= TIFFReadEncodedStrip(tif, s, out.data(), -1) == tsize_t(im.stripBytes(s));
    TIFFClose(tif);
    if (!ok)
        state.SkipWithError("decoding failed");
    finish(state, im, streamBytes(w));
}

void DecodeLibdeflate(benchmark::State &state) {
    const Image &im = image(int(state.range(0)));
    const Written &w = written(int(state.range(0)));
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    Bytes out(im.rowBytes() * kRowsPerStrip);
    bool ok = !w.streams.empty();
    for (auto _ : state)
        for (uint32 s = 0; s < w.streams.size(); s++)
            ok &= libdeflate_zlib_decompress(d, w.streams[s].data(), w.streams[s].size(), out.data(),
                                             im.stripBytes(s), nullptr) == LIBDEFLATE_SUCCESS;
    libdeflate_free_decompressor(d);
    if (!ok)
        state.SkipWithError("decoding failed");
    finish(state, im, streamBytes(w));
}

void DecodeZlib(benchmark::State &state) {
    const Image &im = image(int(state.range(0)));
    const Written &w = written(int(state.range(0)));
    Bytes out(im.rowBytes() * kRowsPerStrip);
    bool ok = !w.streams.empty();
    for (auto _ : state)
        for (uint32 s = 0; s < w.streams.size(); s++) {
            uLongf n = uLongf(im.stripBytes(s));
            ok &= uncompress(out.data(), &n, w.streams[s].data(), uLong(w.streams[s].size())) == Z_OK;
        }
    if (!ok)
        state.SkipWithError("decoding failed");
    finish(state, im, streamBytes(w));
}

void EncodeKadrin(benchmark::State &state) {
    const Image &im = image(int(state.range(0)));
    size_t size = 0;
    bool ok = registered();
    for (auto _ : state) {
        MemStream out;
        out.data.reserve(im.samples.size() + (1 << 20));
        ok &= writeFile(im, int(state.range(1)), out);
        size = out.data.size();
    }
    if (!ok)
        state.SkipWithError("encoding failed");
    finish(state, im, size);
}

// The strips as the codec gets them (differenced for the predictor image).
std::vector<Bytes> stripsOf(const Image &im) {
    std::vector<Bytes> strips;
    for (uint32 s = 0; s < im.strips(); s++) {
        Bytes b(im.samples.begin() + long(size_t(s) * kRowsPerStrip * im.rowBytes()),
                im.samples.begin() + long(size_t(s) * kRowsPerStrip * im.rowBytes() + im.stripBytes(s)));
        if (im.predictor == PREDICTOR_HORIZONTAL)
            for (size_t r = 0; r < b.size(); r += im.rowBytes())
                for (size_t i = im.rowBytes(); i-- > im.spp;)
                    b[r + i] = uint8_t(b[r + i] - b[r + i - im.spp]);
        strips.push_back(std::move(b));
    }
    return strips;
}

void EncodeLibdeflate(benchmark::State &state) {
    const Image &im = image(int(state.range(0)));
    const std::vector<Bytes> strips = stripsOf(im);
    libdeflate_compressor *c = libdeflate_alloc_compressor(int(state.range(1)));
    Bytes out(libdeflate_zlib_compress_bound(c, im.rowBytes() * kRowsPerStrip));
    size_t size = 0;
    for (auto _ : state) {
        size = 0;
        for (const Bytes &s : strips)
            size += libdeflate_zlib_compress(c, s.data(), s.size(), out.data(), out.size());
    }
    libdeflate_free_compressor(c);
    finish(state, im, size);
}

void EncodeZlib(benchmark::State &state) {
    const Image &im = image(int(state.range(0)));
    const std::vector<Bytes> strips = stripsOf(im);
    Bytes out(compressBound(uLong(im.rowBytes() * kRowsPerStrip)));
    size_t size = 0;
    for (auto _ : state) {
        size = 0;
        for (const Bytes &s : strips) {
            uLongf n = uLongf(out.size());
            compress2(out.data(), &n, s.data(), uLong(s.size()), int(state.range(1)));
            size += n;
        }
    }
    finish(state, im, size);
}

void images(benchmark::internal::Benchmark *b) {
    b->ArgName("image")->DenseRange(0, kImages - 1)->Unit(benchmark::kMillisecond);
}

void levels(benchmark::internal::Benchmark *b, int maxLevel) {
    b->ArgNames({"image", "level"})->Unit(benchmark::kMillisecond);
    for (int im : {0, 2, 4})
        for (int level = 1; level <= maxLevel; level++)
            b->Args({im, level});
}

BENCHMARK(DecodeKadrin)->Apply(images);
BENCHMARK(DecodeLibdeflate)->Apply(images);
BENCHMARK(DecodeZlib)->Apply(images);
BENCHMARK(EncodeKadrin)->Apply([](auto *b) { levels(b, 12); });
BENCHMARK(EncodeLibdeflate)->Apply([](auto *b) { levels(b, 12); });
BENCHMARK(EncodeZlib)->Apply([](auto *b) { levels(b, 9); });

} // namespace

BENCHMARK_MAIN();
