// Throughput of the write path: LZW (with and without the horizontal
// predictor, when the build has it) and PackBits encoding of a natural
// 8-bit RGB strip through TIFFWriteEncodedStrip into a stream that keeps
// nothing, in bytes of input per second; and writing a whole 64 MB
// uncompressed image to a file, against write(2) of the same bytes in
// 1 MB pieces.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_images.h"
#include "kadrin/kadrin.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32 kWidth = 1024; // RGB pixels per row: 3072-byte rows
constexpr uint32 kRows = 1365;  // about 4 MB

// A stream that counts what is written and keeps nothing.
struct Sink {
    uint64_t pos = 0, size = 0, written = 0;
};
tsize_t sinkRead(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t sinkWrite(thandle_t h, tdata_t, tsize_t n) {
    Sink *s = static_cast<Sink *>(h);
    s->pos += uint64_t(n);
    s->written += uint64_t(n);
    if (s->pos > s->size)
        s->size = s->pos;
    return n;
}
toff_t sinkSeek(thandle_t h, toff_t off, int whence) {
    Sink *s = static_cast<Sink *>(h);
    s->pos = whence == SEEK_SET ? off : whence == SEEK_END ? s->size + int32(off) : s->pos + int32(off);
    return toff_t(s->pos);
}
int sinkClose(thandle_t) { return 0; }
toff_t sinkSize(thandle_t h) { return toff_t(static_cast<Sink *>(h)->size); }

void quiet(const char *, const char *, va_list) {}

// Encodes the strip `state.iterations()` times through the write path: one
// directory with one strip per iteration.
void encodeBench(benchmark::State &state, uint16 scheme, bool predictor) {
    static const Bytes input = kadrin::naturalRgb(kWidth, kRows);
    TIFFSetErrorHandler(quiet);
    Sink sink;
    TIFF *tif = TIFFClientOpen("bench.tif", "w", &sink, sinkRead, sinkWrite, sinkSeek, sinkClose, sinkSize, nullptr,
                               nullptr);
    Bytes copy(input.size());
    uint64_t out = 0;
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(copy.data(), input.data(), input.size()); // the predictor differences in place
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kRows);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
        if (predictor && !TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL)) {
            state.SkipWithError("no predictor in this build");
            break;
        }
        uint64_t before = sink.written;
        state.ResumeTiming();
        if (TIFFWriteEncodedStrip(tif, 0, copy.data(), tsize_t(copy.size())) != tsize_t(copy.size())) {
            state.SkipWithError("encoding failed");
            break;
        }
        state.PauseTiming();
        out = sink.written - before;
        TIFFWriteDirectory(tif);
        state.ResumeTiming();
    }
    TIFFClose(tif);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["ratio"] = out ? double(input.size()) / double(out) : 0;
}

void BM_LZWEncode(benchmark::State &state) { encodeBench(state, COMPRESSION_LZW, false); }
void BM_LZWPredictorEncode(benchmark::State &state) { encodeBench(state, COMPRESSION_LZW, true); }
void BM_PackBitsEncode(benchmark::State &state) { encodeBench(state, COMPRESSION_PACKBITS, false); }

#ifndef _WIN32
constexpr uint32 kFileWidth = 4096;            // 8-bit RGB: 12 KiB rows
constexpr uint32 kFileRows = (64u << 20) / (kFileWidth * 3);
constexpr size_t kFileBytes = size_t(kFileWidth) * 3 * kFileRows; // 64 MiB

std::string scratchFile() {
    const char *dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/kadrin_write_bench.tif";
}

// A whole 64 MB uncompressed image through TIFFOpen, strips of 64 rows
// (768 KiB) written with TIFFWriteEncodedStrip.
void BM_WriteUncompressedFile(benchmark::State &state) {
    static const Bytes image(kFileBytes, 0x5a);
    const std::string name = scratchFile();
    const uint32 rps = 64;
    for (auto _ : state) {
        TIFF *tif = TIFFOpen(name.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kFileWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kFileRows);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
        const tsize_t stripBytes = tsize_t(kFileWidth * 3 * rps);
        for (tstrip_t s = 0; s * rps < kFileRows; s++) {
            size_t at = size_t(s) * size_t(stripBytes);
            tsize_t n = tsize_t(std::min(size_t(stripBytes), kFileBytes - at));
            if (TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t *>(image.data()) + at, n) != n) {
                state.SkipWithError("write failed");
                break;
            }
        }
        TIFFClose(tif);
    }
    unlink(name.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

// The same bytes with write(2), 1 MB at a time, into a new file.
void BM_WriteSyscall1MB(benchmark::State &state) {
    static const Bytes image(kFileBytes, 0x5a);
    const std::string name = scratchFile();
    for (auto _ : state) {
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        for (size_t at = 0; at < kFileBytes; at += 1 << 20) {
            size_t n = std::min(size_t(1) << 20, kFileBytes - at);
            if (write(fd, image.data() + at, n) != ssize_t(n)) {
                state.SkipWithError("write failed");
                break;
            }
        }
        close(fd);
    }
    unlink(name.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
#endif

} // namespace

BENCHMARK(BM_LZWEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LZWPredictorEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackBitsEncode)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_WriteUncompressedFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteSyscall1MB)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK_MAIN();
