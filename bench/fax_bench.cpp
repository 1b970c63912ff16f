// Throughput of the fax codecs in pixels per second ("Gpix/s") on an A4
// page at 300 dpi (2480 x 3508) of text-like content: lines of glyph-like
// blobs made of stems, bars and bowls, with margins and paragraph gaps,
// generated deterministically.  Decoding in Group 4, Group 3 2-D, Group 3
// 1-D and RLE, whole strips and scanline by scanline; encoding in Group 4
// and Group 3 2-D.  "ratio" is the compression ratio of the page.
#include <algorithm>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_images.h"
#include "bench/codec_driver.h"
#include "codecs/fax3.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32 kWidth = 2480;
constexpr uint32 kRows = 3508;
// Rounds up to whole bytes. 2480 pixels divide evenly into 310 bytes, so rows carry no padding
// bits and the exact comparison in decodeBench covers image pixels only.
constexpr uint32 kRowBytes = (kWidth + 7) / 8;

const Bytes &page() {
    static const Bytes bits = kadrin::textPage(kWidth, kRows);
    return bits;
}

// A handle of one fax scheme over the page, set up as the read and write
// paths do.
class Fax : public kadrin::CodecDriver {
  public:
    // The compression scheme is set first because it installs the codec that the later options and
    // the setup call address. Options of 0 leave the Group 3 tag unset.
    Fax(int scheme, uint32 options) {
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, scheme);
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif_, TIFFTAG_YRESOLUTION, 300.0);
        if (options)
            TIFFSetField(tif_, TIFFTAG_GROUP3OPTIONS, options);
        (*tif_->tif_setupdecode)(tif_);
    }
    Bytes encode(const Bytes &in) {
        Bytes raw(in.size() * 2 + 1024);
        // Shrinks raw to the coded length, since begin treats the full size of the vector as input
        // to decode.
        raw.resize(encodeInto(in, raw));
        return raw;
    }
    // Returns 1 on success. begin rewinds the codec to the start of raw, so one encoded page can
    // be decoded repeatedly.
    int decode(Bytes &raw, Bytes &out, bool rows) {
        begin(raw);
        if (!rows)
            return (*tif_->tif_decodestrip)(tif_, out.data(), tsize_t(out.size()), 0);
        int ok = 1;
        // out must hold whole rows, as each call asks for 310 bytes without clamping the last one.
        // The first failing row ends the loop and its result is returned.
        for (size_t done = 0; ok == 1 && done < out.size(); done += kRowBytes)
            ok = (*tif_->tif_decoderow)(tif_, out.data() + done, tsize_t(kRowBytes), 0);
        return ok;
    }
};

void setRate(benchmark::State &state, size_t coded) {
    // kIsRate divides by elapsed time. One page is 8,699,840 pixels, so 1 ms per iteration shows
    // as about 8.7 Gpix/s.
    state.counters["Gpix/s"] =
        benchmark::Counter(double(state.iterations()) * kWidth * kRows / 1e9, benchmark::Counter::kIsRate);
    state.counters["ratio"] = double(page().size()) / double(coded);
}

void decodeBench(benchmark::State &state, int scheme, uint32 options, bool rows) {
    const Bytes &in = page();
    Fax fax(scheme, options);
    Bytes raw = fax.encode(in);
    Bytes out(in.size());
    for (auto _ : state) {
        if (fax.decode(raw, out, rows) != 1)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Checked once, outside the timing, against what the last iteration left in out.
    if (out != in)
        state.SkipWithError("decoded page differs");
    setRate(state, raw.size());
}

void encodeBench(benchmark::State &state, int scheme, uint32 options) {
    const Bytes &in = page();
    Fax fax(scheme, options);
    Bytes raw(in.size() * 2 + 1024);
    size_t n = 0;
    for (auto _ : state) {
        // Each round overwrites raw from its start, so n is the length of one encoded page and not
        // a running total.
        n = fax.encodeInto(in, raw);
        benchmark::DoNotOptimize(raw.data());
    }
    setRate(state, n);
}

void BM_FaxDecodeG4(benchmark::State &s) { decodeBench(s, COMPRESSION_CCITTFAX4, 0, false); }
void BM_FaxDecodeG4Rows(benchmark::State &s) { decodeBench(s, COMPRESSION_CCITTFAX4, 0, true); }
// The 2-D flag is what separates this from the 1-D run below, which uses the same scheme with no
// options.
void BM_FaxDecodeG3TwoD(benchmark::State &s) { decodeBench(s, COMPRESSION_CCITTFAX3, T4OPT_2DCODING, false); }
void BM_FaxDecodeG3OneD(benchmark::State &s) { decodeBench(s, COMPRESSION_CCITTFAX3, 0, false); }
void BM_FaxDecodeRLE(benchmark::State &s) { decodeBench(s, COMPRESSION_CCITTRLE, 0, false); }
void BM_FaxDecodeRLERows(benchmark::State &s) { decodeBench(s, COMPRESSION_CCITTRLE, 0, true); }
void BM_FaxEncodeG4(benchmark::State &s) { encodeBench(s, COMPRESSION_CCITTFAX4, 0); }
void BM_FaxEncodeG3TwoD(benchmark::State &s) { encodeBench(s, COMPRESSION_CCITTFAX3, T4OPT_2DCODING); }

BENCHMARK(BM_FaxDecodeG4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaxDecodeG4Rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaxDecodeG3TwoD)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaxDecodeG3OneD)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaxDecodeRLE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaxDecodeRLERows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaxEncodeG4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaxEncodeG3TwoD)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
