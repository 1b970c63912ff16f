// Throughput of the LZW and PackBits codecs, in bytes of decoded data per
// second, on 4 MB strips: a smooth RGB image with mild noise (what
// photographs look like to a codec without predictor), an RGB gradient
// under heavy noise, random bytes and highly repetitive bytes.  The
// "ratio" counter is each strip's LZW compression ratio.  Then the
// predictor: its accumulation alone on 8-bit RGB and 16-bit grey rows, and
// LZW with horizontal differencing on the smooth RGB strip, to compare
// with LZW alone on the same strip.  PackBits also decodes a 12 MiB photo
// in strips, against memcpy of the same bytes.
#include <cmath>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_images.h"
#include "bench/codec_driver.h"
#include "codecs/predict.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32 kWidth = 1024; // RGB pixels per row: 3072-byte rows
constexpr uint32 kRows = 1365;  // about 4 MB

// The natural RGB strip of bench_images.h.
Bytes natural() { return kadrin::naturalRgb(kWidth, kRows); }
// A gradient under noise: LZW finds few repeated strings (ratio about
// 1.1).
Bytes noisy() {
    std::mt19937 rng(1);
    Bytes b;
    b.reserve(size_t(kWidth) * 3 * kRows);
    for (uint32 y = 0; y < kRows; y++)
        for (uint32 x = 0; x < kWidth; x++)
            for (uint32 c = 0; c < 3; c++)
                b.push_back(uint8_t((x * (c + 1) + y * 2) / 8 + rng() % 2));
    return b;
}
Bytes randomData() {
    std::mt19937 rng(2);
    Bytes b(size_t(kWidth) * 3 * kRows);
    for (uint8_t &x : b)
        x = uint8_t(rng());
    return b;
}
Bytes repetitive() {
    Bytes b(size_t(kWidth) * 3 * kRows);
    for (size_t i = 0; i < b.size(); i++)
        b[i] = uint8_t((i / 3072) % 4 == 0 ? i % 7 : 200);
    return b;
}
// The smooth shading as 16-bit grey of the same byte size, with noise of
// a few levels in the low byte.
Bytes natural16() {
    std::mt19937 rng(4);
    Bytes b;
    b.reserve(size_t(kWidth) * 3 * kRows);
    for (uint32 y = 0; y < kRows; y++)
        for (uint32 x = 0; x < kWidth * 3 / 2; x++) {
            double v = 30000 + 20000 * std::sin(x / 600.0) * std::cos(y / 500.0);
            uint16 s = uint16(std::lround(v) + int(rng() % 8));
            b.push_back(uint8_t(s));
            b.push_back(uint8_t(s >> 8));
        }
    return b;
}
const Bytes &input(int kind) {
    static const Bytes data[] = {natural(), noisy(), randomData(), repetitive(), natural16()};
    return data[kind];
}

// A handle holding one codec, set up as the read and write paths do.
class Codec : public kadrin::CodecDriver {
  public:
    // predictor 2 with 16 bits makes the rows grey: as many bytes as RGB.
    explicit Codec(int scheme, int predictor = PREDICTOR_NONE, int bits = 8) {
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, scheme);
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, bits == 16 ? kWidth * 3 / 2 : kWidth);
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, bits == 16 ? 1 : 3);
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (predictor != PREDICTOR_NONE)
            TIFFSetField(tif_, TIFFTAG_PREDICTOR, predictor);
        (*tif_->tif_setupdecode)(tif_);
        (*tif_->tif_setupencode)(tif_);
    }
    // Encodes into a buffer big enough that nothing is flushed; in is
    // copied, as a predictor differences it in place.
    Bytes encode(const Bytes &in) {
        Bytes raw(in.size() * 2 + 1024);
        Bytes copy = in;
        raw.resize(encodeInto(copy, raw));
        return raw;
    }
    int decode(Bytes &raw, Bytes &out) { return decode(raw, out.data(), out.size()); }
    int decode(Bytes &raw, uint8_t *out, size_t size) {
        begin(raw);
        return (*tif_->tif_decodestrip)(tif_, out, tsize_t(size), 0);
    }
    // Decodes the strip a row at a time, as scanline reads do.
    int decodeRows(Bytes &raw, Bytes &out, size_t rowSize) {
        begin(raw);
        int ok = 1;
        for (size_t done = 0; ok == 1 && done < out.size(); done += rowSize)
            ok = (*tif_->tif_decoderow)(tif_, out.data() + done, tsize_t(std::min(rowSize, out.size() - done)), 0);
        return ok;
    }
};

// rowSize 0 decodes the whole strip in one call.
void decodeBench(benchmark::State &state, int scheme, size_t rowSize = 0, int predictor = PREDICTOR_NONE) {
    const Bytes &in = input(int(state.range(0)));
    Codec codec(scheme, predictor);
    Bytes raw = codec.encode(in);
    Bytes out(in.size());
    for (auto _ : state) {
        if ((rowSize ? codec.decodeRows(raw, out, rowSize) : codec.decode(raw, out)) != 1)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != in)
        state.SkipWithError("decoded bytes differ");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(in.size()) / double(raw.size());
}

void encodeBench(benchmark::State &state, int scheme) {
    const Bytes &in = input(int(state.range(0)));
    Codec codec(scheme);
    Bytes raw(in.size() * 2 + 1024);
    for (auto _ : state) {
        codec.encodeInto(in, raw);
        benchmark::DoNotOptimize(raw.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_LZWDecode(benchmark::State &state) { decodeBench(state, COMPRESSION_LZW); }
void BM_LZWDecodeRows(benchmark::State &state) { decodeBench(state, COMPRESSION_LZW, size_t(kWidth) * 3); }
void BM_LZWEncode(benchmark::State &state) { encodeBench(state, COMPRESSION_LZW); }
// LZW alone on the strip LZW with the predictor stores (the differenced
// natural RGB): what the predictor's own cost is measured against.
void BM_LZWDecodeDifferenced(benchmark::State &state) {
    const Bytes &in = input(0);
    Codec withPredictor(COMPRESSION_LZW, PREDICTOR_HORIZONTAL);
    Bytes raw = withPredictor.encode(in);
    Codec codec(COMPRESSION_LZW);
    Bytes out(in.size());
    for (auto _ : state) {
        if (codec.decode(raw, out) != 1)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(in.size()) / double(raw.size());
}
void BM_LZWPredictorDecode(benchmark::State &state) { decodeBench(state, COMPRESSION_LZW, 0, PREDICTOR_HORIZONTAL); }
void BM_LZWPredictorDecodeRows(benchmark::State &state) {
    decodeBench(state, COMPRESSION_LZW, size_t(kWidth) * 3, PREDICTOR_HORIZONTAL);
}
// Differencing works in place, so every round encodes a fresh copy; the
// copy alone is BM_CopyStrip.
void BM_LZWPredictorEncode(benchmark::State &state) {
    const Bytes &in = input(int(state.range(0)));
    Codec codec(COMPRESSION_LZW, PREDICTOR_HORIZONTAL);
    Bytes raw(in.size() * 2 + 1024);
    Bytes copy(in.size());
    for (auto _ : state) {
        memcpy(copy.data(), in.data(), in.size());
        codec.encodeInto(copy, raw);
        benchmark::DoNotOptimize(raw.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
void BM_CopyStrip(benchmark::State &state) {
    const Bytes &in = input(0);
    Bytes copy(in.size());
    for (auto _ : state) {
        memcpy(copy.data(), in.data(), in.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// The predictor's routine alone, row by row over the strip as the chunk
// wrapper applies it: undoing (arg 0) or doing (arg 1) the differences of
// 8-bit RGB or 16-bit grey.
void predictorBench(benchmark::State &state, int bits) {
    Bytes buf = input(bits == 16 ? 4 : 0);
    Codec codec(COMPRESSION_LZW, PREDICTOR_HORIZONTAL, bits);
    TIFF *tif = codec.tif();
    const auto *sp = reinterpret_cast<const kadrin::PredictorState *>(tif->tif_data);
    const kadrin::PredictMethod f = state.range(0) == 0 ? sp->decodepfunc : sp->encodepfunc;
    const size_t row = size_t(kWidth) * 3;
    for (auto _ : state) {
        for (size_t at = 0; at < buf.size(); at += row)
            (*f)(tif, buf.data() + at, tsize_t(row));
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
void BM_Predictor8BitRGB(benchmark::State &state) { predictorBench(state, 8); }
void BM_Predictor16BitGrey(benchmark::State &state) { predictorBench(state, 16); }

void BM_PackBitsDecode(benchmark::State &state) { decodeBench(state, COMPRESSION_PACKBITS); }

// A 2048 x 2048 natural RGB photo (12 MiB) in strips of 16 rows, nearly
// all of it 128-byte literal records, decoded strip by strip into one
// image buffer.  The machine's memcpy of the same 12 MiB into the same
// buffer is timed in the same loop; "vs_memcpy" is the memcpy time over
// the decode time.
void BM_PackBitsDecodePhoto(benchmark::State &state) {
    constexpr uint32 kSide = 2048, kStripRows = 16;
    const Bytes image = kadrin::naturalRgb(kSide, kSide);
    const size_t stripBytes = size_t(kSide) * 3 * kStripRows;
    Codec codec(COMPRESSION_PACKBITS);
    std::vector<Bytes> raw;
    for (size_t at = 0; at < image.size(); at += stripBytes)
        raw.push_back(codec.encode(Bytes(image.begin() + ptrdiff_t(at), image.begin() + ptrdiff_t(at + stripBytes))));
    Bytes out(image.size());
    auto decodeAll = [&] {
        int ok = 1;
        for (size_t i = 0; i < raw.size(); i++)
            ok &= codec.decode(raw[i], out.data() + i * stripBytes, stripBytes);
        return ok;
    };
    using Clock = std::chrono::steady_clock;
    Clock::duration decodeTime{}, copyTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (decodeAll() != 1)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
        const auto t1 = Clock::now();
        state.PauseTiming();
        const auto t2 = Clock::now();
        memcpy(out.data(), image.data(), image.size());
        benchmark::DoNotOptimize(out.data());
        const auto t3 = Clock::now();
        state.ResumeTiming();
        decodeTime += t1 - t0;
        copyTime += t3 - t2;
    }
    out.assign(out.size(), 0);
    if (decodeAll() != 1 || out != image)
        state.SkipWithError("decoded bytes differ");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
    state.counters["vs_memcpy"] = double(copyTime.count()) / double(decodeTime.count());
}
void BM_PackBitsEncode(benchmark::State &state) { encodeBench(state, COMPRESSION_PACKBITS); }

// Argument: 0 = natural RGB, 1 = noisy RGB, 2 = random, 3 = repetitive.
BENCHMARK(BM_LZWDecode)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LZWDecodeRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LZWEncode)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LZWDecodeDifferenced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LZWPredictorDecode)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LZWPredictorDecodeRows)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LZWPredictorEncode)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyStrip)->Unit(benchmark::kMillisecond);
// Argument: 0 = accumulate (decoding), 1 = difference (encoding).
BENCHMARK(BM_Predictor8BitRGB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Predictor16BitGrey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackBitsDecode)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackBitsDecodePhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackBitsEncode)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
