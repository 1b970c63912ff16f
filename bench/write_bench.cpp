// Throughput of the write path: LZW (with and without the horizontal
// predictor, when the build has it) and PackBits encoding of a natural
// 8-bit RGB strip through TIFFWriteEncodedStrip into a stream that keeps
// nothing, in bytes of input per second; and writing a whole 64 MB
// uncompressed image to a file, against write(2) of the same bytes in
// 1 MB pieces; and a 12 MiB uncompressed strip or tile set written over a
// file that stays in the page cache, against write(2) of the same pieces
// in the same program (counter vs_write2: the write(2) time over ours).
#include <chrono>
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

// A file kept in the page cache: opened once, never truncated, so every
// pass writes over pages already there.  The client procedures keep the
// file's logical end themselves, so the TIFF being written is as long as
// what was written into it.
struct CachedFile {
    int fd = -1;
    uint64_t pos = 0, size = 0;
};
tsize_t cachedRead(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t cachedWrite(thandle_t h, tdata_t buf, tsize_t n) {
    CachedFile *f = static_cast<CachedFile *>(h);
    const ssize_t done = write(f->fd, buf, size_t(n));
    if (done > 0)
        f->pos += uint64_t(done);
    if (f->pos > f->size)
        f->size = f->pos;
    return tsize_t(done);
}
toff_t cachedSeek(thandle_t h, toff_t off, int whence) {
    CachedFile *f = static_cast<CachedFile *>(h);
    f->pos = whence == SEEK_SET ? off : whence == SEEK_END ? f->size + int32(off) : f->pos + int32(off);
    return lseek(f->fd, off_t(f->pos), SEEK_SET) < 0 ? toff_t(-1) : toff_t(f->pos);
}
int cachedClose(thandle_t) { return 0; }
toff_t cachedSize(thandle_t h) { return toff_t(static_cast<CachedFile *>(h)->size); }

// 2048 x 2048 8-bit RGB (12 MiB), as strips of 64 rows (384 KiB) or tiles
// of 256 x 256 (192 KiB), through TIFFWriteEncodedStrip or
// TIFFWriteEncodedTile; then, timed apart, write(2) of the same pieces
// from the same buffer at the same place in the file.
void BM_WriteUncompressedCached(benchmark::State &state, bool tiled) {
    constexpr uint32 side = 2048, rps = 64, tileSide = 256;
    static const Bytes image = kadrin::naturalRgb(side, side);
    const size_t piece = tiled ? size_t(tileSide) * tileSide * 3 : size_t(side) * 3 * rps;
    const size_t pieces = image.size() / piece;
    const std::string name = scratchFile();
    CachedFile file;
    file.fd = open(name.c_str(), O_RDWR | O_CREAT, 0666);
    if (file.fd < 0 || ftruncate(file.fd, off_t(image.size() + (1 << 20))) != 0) {
        state.SkipWithError("cannot make the scratch file");
        return;
    }
    Bytes data = image;
    double ours = 0, syscall = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        file.pos = file.size = 0;
        TIFF *tif = TIFFClientOpen("cached.tif", "w", &file, cachedRead, cachedWrite, cachedSeek, cachedClose,
                                   cachedSize, nullptr, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tileSide);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, tileSide);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
        }
        // The pieces are taken in file order from the image as it lies in
        // memory: what is measured is the path to the file, not the tiling.
        const auto start = Clock::now();
        bool ok = true;
        for (size_t i = 0; i < pieces && ok; i++) {
            unsigned char *at = data.data() + i * piece;
            const tsize_t n = tsize_t(piece);
            ok = (tiled ? TIFFWriteEncodedTile(tif, ttile_t(i), at, n) : TIFFWriteEncodedStrip(tif, tstrip_t(i), at, n)) == n;
        }
        const auto mid = Clock::now();
        TIFFClose(tif);
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
        const auto before = Clock::now();
        lseek(file.fd, 8, SEEK_SET);
        for (size_t i = 0; i < pieces; i++)
            if (write(file.fd, data.data() + i * piece, piece) != ssize_t(piece))
                ok = false;
        const auto after = Clock::now();
        if (!ok) {
            state.SkipWithError("write(2) failed");
            break;
        }
        const double t = std::chrono::duration<double>(mid - start).count();
        ours += t;
        syscall += std::chrono::duration<double>(after - before).count();
        state.SetIterationTime(t);
    }
    close(file.fd);
    unlink(name.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pieces * piece));
    state.counters["vs_write2"] = ours > 0 ? syscall / ours : 0;
}
void BM_WriteUncompressedStripsCached(benchmark::State &state) { BM_WriteUncompressedCached(state, false); }
void BM_WriteUncompressedTilesCached(benchmark::State &state) { BM_WriteUncompressedCached(state, true); }
#endif

} // namespace

BENCHMARK(BM_LZWEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LZWPredictorEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackBitsEncode)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_WriteUncompressedFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteSyscall1MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteUncompressedStripsCached)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_WriteUncompressedTilesCached)->Unit(benchmark::kMillisecond)->UseManualTime();
#endif

BENCHMARK_MAIN();
