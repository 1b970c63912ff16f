// Throughput of the fax codecs in pixels per second ("Gpix/s") on an A4
// page at 300 dpi (2480 x 3508) of text-like content: lines of glyph-like
// blobs made of stems, bars and bowls, with margins and paragraph gaps,
// generated deterministically.  Decoding in Group 4, Group 3 2-D, Group 3
// 1-D and RLE, whole strips and scanline by scanline; encoding in Group 4
// and Group 3 2-D.  "ratio" is the compression ratio of the page.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/codec_driver.h"
#include "codecs/fax3.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32 kWidth = 2480;
constexpr uint32 kRows = 3508;
// Rounds up to whole bytes. 2480 pixels divide evenly into 310 bytes, so rows carry no padding
// bits and the exact comparison in decodeBench covers image pixels only.
constexpr uint32 kRowBytes = (kWidth + 7) / 8;

// One bit per pixel, most significant bit leftmost, with set bits as ink on a zeroed page.
struct Page {
    Bytes bits = Bytes(size_t(kRowBytes) * kRows, 0);
    // Drops pixels off the page, including negative coordinates, which wrap to huge unsigned
    // values. Pixel x = 10 sets mask 0x20 in byte 1 of its row.
    void set(uint32 x, uint32 y) {
        if (x < kWidth && y < kRows)
            bits[size_t(y) * kRowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    void box(uint32 x0, uint32 y0, uint32 w, uint32 h) {
        for (uint32 y = y0; y < y0 + h; y++)
            for (uint32 x = x0; x < x0 + w; x++)
                set(x, y);
    }
    void ring(uint32 cx, uint32 cy, int r, int t) {
        for (int dy = -r; dy <= r; dy++)
            for (int dx = -r; dx <= r; dx++) {
                // Comparing squared distances avoids a square root. For r = 10 and t = 3, pixels
                // with d from 49 to 100 are inked.
                int d = dx * dx + dy * dy;
                if (d <= r * r && d >= (r - t) * (r - t))
                    set(uint32(int(cx) + dx), uint32(int(cy) + dy));
            }
    }
};

// A glyph in a cell of about 24 x 34 pixels (12 point at 300 dpi): one to
// three strokes chosen by the glyph's number.
void glyph(Page &p, uint32 x, uint32 base, unsigned g) {
    // Seeding from g alone makes a glyph number repeat the same strokes wherever it is placed, as
    // letters recur in text.
    std::mt19937 rng(g * 7919u + 17);
    const uint32 xh = 22, asc = 32, stem = 4;
    int parts = 1 + int(rng() % 3);
    for (int i = 0; i < parts; i++) {
        switch (rng() % 4) {
        case 0: // stem, ascending or not
        {
            uint32 h = rng() % 3 == 0 ? asc : xh;
            p.box(x + rng() % 14, base - h, stem, h);
            break;
        }
        case 1: // bar
            p.box(x + 1, base - 1 - rng() % xh, 14 + rng() % 6, 3);
            break;
        case 2: // bowl
            p.ring(x + 10, base - 11, 10, 3);
            break;
        default: // descender
            // 31 rows starting 22 above the baseline, so the stroke ends 8 rows below it.
            p.box(x + 4 + rng() % 8, base - xh, stem, xh + 9);
            break;
        }
    }
}

Page textPage() {
    Page p;
    std::mt19937 rng(12345);
    const uint32 margin = 236, lineHeight = 52;
    uint32 y = 300;
    // Both branches of the loop advance y by one line, so it ends with at least 300 blank rows at
    // the bottom.
    while (y + lineHeight < kRows - 300) {
        if (rng() % 9 == 0) { // paragraph gap
            y += lineHeight;
            continue;
        }
        // Ascenders reach up to y + 6 and descenders down to y + 46, so strokes stay inside their
        // own 52-row line.
        uint32 base = y + 38;
        uint32 x = margin + (rng() % 5 == 0 ? 100 : 0);
        // About one line in seven ends early, by up to 1199 pixels. The smallest end is 1045,
        // still well right of the largest indent, 336.
        uint32 end = kWidth - margin - (rng() % 7 == 0 ? rng() % 1200 : 0);
        while (x + 30 < end) {
            unsigned letters = 2 + rng() % 8;
            for (unsigned i = 0; i < letters && x + 30 < end; i++) {
                glyph(p, x, base, rng() % 60);
                // The widest stroke, the bowl, reaches x + 20, so a step of at least 22 leaves a
                // white column between neighbouring glyphs.
                x += 22 + rng() % 6;
            }
            x += 22; // word space
        }
        y += lineHeight;
    }
    return p;
}

// Drawn once on first use and then shared, so the schemes are compared on identical pixels.
// Callers fetch it before their timed loop.
const Bytes &page() {
    static const Bytes bits = textPage().bits;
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
