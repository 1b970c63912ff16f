// JPEG decoding of a 2048 x 2048 YCbCr 4:2:0 image in 16-row strips with its
// tables in JPEGTables (written by the codec package at quality 75, from the
// natural RGB picture of bench_images.h), to RGB: the whole image through
// TIFFReadEncodedStrip with colour mode 1, beside libjpeg decoding the same
// chunks to RGB on its own (one decompressor, the tables read once).  Items
// are pixels.
//
// LongTables: a hostile file of 2000 one-row strips under a JPEGTables
// stream of 4 MiB (quantisation segments, one after the other), each strip
// read once; the strips hold a bare SOI and fail.  The stream is read for
// the first strip only, so the whole costs about one reading of it.  Items
// are strips.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "bench_images.h"
#include "kadrin/kadrin.h"
#include "kadrin/kadrinCodec.h"
#include "kadrincodecs/kadrincodecs.h"
#include "support/tiff_builder.h"

namespace {

constexpr uint32 kSide = 2048, kRows = 16;

// The file, written once.
const std::vector<uint8_t> &File() {
    static const std::vector<uint8_t> file = [] {
        KadrinCodecs_Register();
        MemStream ms;
        TIFF *out = ms.open("w");
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, kRows);
        TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        std::vector<uint8_t> rgb = kadrin::naturalRgb(kSide, kSide);
        const size_t strip = size_t(kSide) * 3 * kRows;
        for (uint32 s = 0; s < kSide / kRows; s++)
            TIFFWriteEncodedStrip(out, s, rgb.data() + s * strip, tsize_t(strip));
        TIFFClose(out);
        return ms.data;
    }();
    return file;
}

void KadrinDecode(benchmark::State &state) {
    MemStream ms(File());
    TIFF *tif = ms.open("r");
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<uint8_t> out(size_t(kSide) * kSide * 3);
    const tsize_t strip = tsize_t(kSide) * 3 * kRows;
    for (auto _ : state) {
        for (uint32 s = 0; s < kSide / kRows; s++)
            if (TIFFReadEncodedStrip(tif, s, out.data() + size_t(s) * size_t(strip), -1) != strip)
                state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    TIFFClose(tif);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(KadrinDecode)->Unit(benchmark::kMillisecond);

struct Jump {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

extern "C" void benchErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<Jump *>(cinfo->err)->jump, 1); }

void LibjpegDecode(benchmark::State &state) {
    MemStream ms(File());
    TIFF *tif = ms.open("r");
    uint32 tablesLength = 0;
    void *tables = nullptr;
    TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesLength, &tables);
    std::vector<uint8_t> tablesCopy(static_cast<uint8_t *>(tables), static_cast<uint8_t *>(tables) + tablesLength);
    std::vector<std::vector<uint8_t>> chunks(kSide / kRows);
    for (uint32 s = 0; s < chunks.size(); s++) {
        uint32 *counts = nullptr;
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
        chunks[s].resize(counts[s]);
        TIFFReadRawStrip(tif, s, chunks[s].data(), tsize_t(counts[s]));
    }
    TIFFClose(tif);

    jpeg_decompress_struct d;
    Jump err;
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = benchErrorExit;
    if (setjmp(err.jump)) {
        state.SkipWithError("libjpeg failed");
        jpeg_destroy_decompress(&d);
        return;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, tablesCopy.data(), tablesCopy.size());
    jpeg_read_header(&d, FALSE);
    std::vector<uint8_t> out(size_t(kSide) * kSide * 3);
    for (auto _ : state) {
        uint8_t *op = out.data();
        for (auto &c : chunks) {
            jpeg_mem_src(&d, c.data(), c.size());
            jpeg_read_header(&d, TRUE);
            d.jpeg_color_space = JCS_YCbCr;
            d.out_color_space = JCS_RGB;
            jpeg_start_decompress(&d);
            while (d.output_scanline < d.output_height) {
                JSAMPROW rows[kRows];
                for (uint32 i = 0; i < kRows; i++)
                    rows[i] = op + size_t(i) * kSide * 3;
                JDIMENSION got = jpeg_read_scanlines(&d, rows, kRows);
                op += size_t(got) * kSide * 3;
            }
            jpeg_finish_decompress(&d);
        }
        benchmark::DoNotOptimize(out.data());
    }
    jpeg_destroy_decompress(&d);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(LibjpegDecode)->Unit(benchmark::kMillisecond);

void quiet(const char *, const char *, va_list) {}

void LongTables(benchmark::State &state) {
    KadrinCodecs_Register();
    constexpr uint32 kStrips = 2000;
    std::vector<uint8_t> tables = {0xFF, 0xD8};
    while (tables.size() < (size_t(4) << 20)) {
        tables.insert(tables.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
        tables.insert(tables.end(), 64, 1);
    }
    tables.insert(tables.end(), {0xFF, 0xD9});
    TiffBuilder b;
    b.image(8, kStrips).shorts(TIFFTAG_COMPRESSION, {COMPRESSION_JPEG}).longs(TIFFTAG_ROWSPERSTRIP, {1});
    b.bytes(TIFFTAG_JPEGTABLES, tables, TIFF_UNDEFINED);
    b.strips(std::vector<std::vector<uint8_t>>(kStrips, std::vector<uint8_t>{0xFF, 0xD8}));
    const std::vector<uint8_t> file = b.build();
    TIFFErrorHandler errors = TIFFSetErrorHandler(quiet), warnings = TIFFSetWarningHandler(quiet);
    std::vector<uint8_t> out(8);
    for (auto _ : state) {
        MemStream ms(file);
        TIFF *tif = ms.open("r");
        for (uint32 s = 0; tif != nullptr && s < kStrips; s++)
            benchmark::DoNotOptimize(TIFFReadEncodedStrip(tif, s, out.data(), -1));
        if (tif != nullptr)
            TIFFClose(tif);
    }
    TIFFSetErrorHandler(errors);
    TIFFSetWarningHandler(warnings);
    state.SetItemsProcessed(int64_t(state.iterations()) * kStrips);
}
BENCHMARK(LongTables)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
