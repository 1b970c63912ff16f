// Reading a whole uncompressed 64 MB image strip by strip, through the
// mapped view and through the read procedure, against a plain memory copy
// of the same size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kadrin/kadrin.h"

namespace {

// Builds a little-endian TIFF in memory once and times three ways of copying its pixels into a
// buffer. TIFFClientOpen gets a Stream as its handle, and the procedures below serve that handle
// from the shared vector. readImage opens the file in the mode it is given, then reads the strips
// in order into one output buffer. The m in "rm" turns mapping off, so that run goes through
// seekProc and readProc. The baseline copies the same pixel bytes with one memcpy.
constexpr uint32_t kWidth = 8192, kLength = 8192, kRowsPerStrip = 16;
constexpr uint32_t kStrips = kLength / kRowsPerStrip;
constexpr size_t kImageBytes = size_t(kWidth) * kLength;

// A little-endian file: header, strips, the two strip arrays, directory.
std::vector<uint8_t> buildFile() {
    std::vector<uint8_t> f(8 + kImageBytes);
    std::memcpy(f.data(), "II*\0", 4);
    for (size_t i = 0; i < kImageBytes; i++)
        f[8 + i] = uint8_t(i * 131 >> 7);
    auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; k++)
            f.push_back(uint8_t(v >> (8 * k)));
    };
    auto put16 = [&](uint16_t v) {
        f.push_back(uint8_t(v));
        f.push_back(uint8_t(v >> 8));
    };
    // The pixels end at 8 + 67108864, so the offsets array starts at 67108872. Its 512 four-byte
    // entries put the counts at 67110920 and the directory at 67112968.
    uint32_t offsets = uint32_t(f.size());
    for (uint32_t s = 0; s < kStrips; s++)
        put32(8 + s * kWidth * kRowsPerStrip);
    uint32_t counts = uint32_t(f.size());
    for (uint32_t s = 0; s < kStrips; s++)
        put32(kWidth * kRowsPerStrip);
    uint32_t dir = uint32_t(f.size());
    std::memcpy(f.data() + 4, &dir, 4);
    // One directory entry in file order: type 3 is a 16-bit value and type 4 a 32-bit one. Writing
    // a small 16-bit value with put32 works because little-endian order puts its two bytes first.
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    } const entries[] = {
        {256, 4, 1, kWidth},   {257, 4, 1, kLength},         {258, 3, 1, 8},       {259, 3, 1, 1},
        {262, 3, 1, 1},        {273, 4, kStrips, offsets},   {277, 3, 1, 1},       {278, 4, 1, kRowsPerStrip},
        {279, 4, kStrips, counts},
    };
    put16(uint16_t(std::size(entries)));
    for (const Entry &e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        put32(e.value);
    }
    // A next-directory offset of zero ends the chain after this one image.
    put32(0);
    return f;
}

struct Stream {
    const std::vector<uint8_t> *data;
    size_t pos = 0;
};

tsize_t readProc(thandle_t h, tdata_t buf, tsize_t size) {
    auto *s = static_cast<Stream *>(h);
    // The position is tested before the subtraction, which would wrap to a huge count if a seek
    // had gone past the end.
    size_t n = size <= 0 || s->pos >= s->data->size() ? 0 : std::min(size_t(size), s->data->size() - s->pos);
    std::memcpy(buf, s->data->data() + s->pos, n);
    s->pos += n;
    return tsize_t(n);
}
tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto *s = static_cast<Stream *>(h);
    size_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data->size() : 0;
    // Only SEEK_SET takes off as unsigned. Otherwise it is a signed distance: from position 100,
    // an off holding -4 sign-extends and the sum wraps round to 96.
    s->pos = base + (whence == SEEK_SET ? off : size_t(int32_t(off)));
    return toff_t(s->pos);
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return toff_t(static_cast<Stream *>(h)->data->size()); }
int mapProc(thandle_t h, tdata_t *base, toff_t *size) {
    auto *s = static_cast<Stream *>(h);
    *base = const_cast<uint8_t *>(s->data->data());
    *size = toff_t(s->data->size());
    return 1;
}
// Nothing to release: the mapped bytes belong to the static vector in file().
void unmapProc(thandle_t, tdata_t, toff_t) {}

const std::vector<uint8_t> &file() {
    static const std::vector<uint8_t> f = buildFile();
    return f;
}

void readImage(benchmark::State &state, const char *mode) {
    std::vector<uint8_t> out(kImageBytes);
    Stream stream{&file()};
    TIFF *tif = TIFFClientOpen("bench.tif", mode, &stream, readProc, writeProc, seekProc, closeProc, sizeProc,
                               mapProc, unmapProc);
    if (tif == nullptr) {
        state.SkipWithError("open failed");
        return;
    }
    tsize_t stripSize = TIFFStripSize(tif);
    tstrip_t n = TIFFNumberOfStrips(tif);
    for (auto _ : state) {
        uint8_t *p = out.data();
        for (tstrip_t s = 0; s < n; s++) {
            tsize_t got = TIFFReadEncodedStrip(tif, s, p, -1);
            // The row count is a multiple of 16, so the last strip is full too and one expected
            // size fits them all.
            if (got != stripSize) {
                state.SkipWithError("read failed");
                break;
            }
            p += got;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
    TIFFClose(tif);
}

void BM_ReadMapped(benchmark::State &state) { readImage(state, "r"); }
void BM_ReadThroughProcedure(benchmark::State &state) { readImage(state, "rm"); }

void BM_MemcpyBaseline(benchmark::State &state) {
    const std::vector<uint8_t> &src = file();
    std::vector<uint8_t> out(kImageBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), src.data() + 8, kImageBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}

BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMapped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadThroughProcedure)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
