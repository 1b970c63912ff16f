// Throughput of the LZW and PackBits codecs, in bytes of decoded data per
// second, on 4 MB strips: an RGB gradient with noise (what photographs
// look like), random bytes and highly repetitive bytes.
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/handle.h"
#include "core/test_handle.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32 kWidth = 1024; // RGB pixels per row: 3072-byte rows
constexpr uint32 kRows = 1365;  // about 4 MB

Bytes natural() {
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
const Bytes &input(int kind) {
    static const Bytes data[] = {natural(), randomData(), repetitive()};
    return data[kind];
}

// A handle holding one codec, set up as the read and write paths do.
class Codec {
  public:
    explicit Codec(int scheme) : tif_(_TIFFCreateTestHandle("bench.tif", 2)) {
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, scheme);
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 3);
        (*tif_->tif_setupdecode)(tif_);
        (*tif_->tif_setupencode)(tif_);
    }
    ~Codec() {
        tif_->tif_rawdata = nullptr;
        tif_->tif_flags &= ~TIFF_MYBUFFER;
        _TIFFDestroyTestHandle(tif_);
    }
    // Encodes into a buffer big enough that nothing is flushed.
    Bytes encode(const Bytes &in) {
        Bytes raw(in.size() * 2 + 1024);
        encodeInto(in, raw);
        raw.resize(size_t(tif_->tif_rawcc));
        return raw;
    }
    void encodeInto(const Bytes &in, Bytes &raw) {
        tif_->tif_rawdata = raw.data();
        tif_->tif_rawdatasize = tsize_t(raw.size());
        tif_->tif_rawcp = raw.data();
        tif_->tif_rawcc = 0;
        (*tif_->tif_preencode)(tif_, 0);
        (*tif_->tif_encodestrip)(tif_, const_cast<uint8_t *>(in.data()), tsize_t(in.size()), 0);
        (*tif_->tif_postencode)(tif_);
    }
    int decode(Bytes &raw, Bytes &out) {
        tif_->tif_rawdata = raw.data();
        tif_->tif_rawdatasize = tsize_t(raw.size());
        tif_->tif_rawcp = raw.data();
        tif_->tif_rawcc = tsize_t(raw.size());
        (*tif_->tif_predecode)(tif_, 0);
        return (*tif_->tif_decodestrip)(tif_, out.data(), tsize_t(out.size()), 0);
    }

  private:
    TIFF *tif_;
};

void decodeBench(benchmark::State &state, int scheme) {
    const Bytes &in = input(int(state.range(0)));
    Codec codec(scheme);
    Bytes raw = codec.encode(in);
    Bytes out(in.size());
    for (auto _ : state) {
        if (codec.decode(raw, out) != 1)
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
void BM_LZWEncode(benchmark::State &state) { encodeBench(state, COMPRESSION_LZW); }
void BM_PackBitsDecode(benchmark::State &state) { decodeBench(state, COMPRESSION_PACKBITS); }
void BM_PackBitsEncode(benchmark::State &state) { encodeBench(state, COMPRESSION_PACKBITS); }

// Argument: 0 = natural RGB, 1 = random, 2 = repetitive.
BENCHMARK(BM_LZWDecode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LZWEncode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackBitsDecode)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackBitsEncode)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
