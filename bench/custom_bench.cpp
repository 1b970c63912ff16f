// Directories full of tags the library does not know: every one becomes an
// anonymous descriptor and a custom value, so opening such a directory
// measures how registry and custom-value insertion and lookup grow with the
// number of tags.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dir/fieldinfo.h"
#include "kadrin/kadrin.h"
#include "support/tiff_builder.h"

namespace {

constexpr size_t kUnknownTags = 65000;
constexpr size_t kChained = 8;

bool isBuiltin(uint32_t tag) {
    for (const TIFFFieldInfo &f : kadrin::kBuiltinFieldInfo)
        if (f.fi_tag == tag)
            return true;
    return false;
}

// The first kUnknownTags tag numbers that no built-in descriptor has.
const std::vector<uint16_t> &unknownTags() {
    static const std::vector<uint16_t> tags = [] {
        std::vector<uint16_t> t;
        for (uint32_t tag = 1; tag <= 0xffff && t.size() < kUnknownTags; tag++)
            if (!isBuiltin(tag))
                t.push_back(uint16_t(tag));
        return t;
    }();
    return tags;
}

// `dirs` chained directories, each a 1x1 image with one strip and one SHORT
// value for every unknown tag; `descending` writes the unknown tags in
// descending order (an unsorted directory) after the image tags.
std::vector<uint8_t> buildFile(size_t dirs, bool descending = false) {
    TiffBuilder b;
    for (size_t d = 0; d < dirs; d++) {
        if (d > 0)
            b.newDirectory();
        b.image(1, 1).strips({{0}});
        if (descending) {
            b.unsorted();
            for (size_t i = unknownTags().size(); i-- > 0;)
                b.shorts(unknownTags()[i], {uint16_t(d)});
        } else {
            for (uint16_t tag : unknownTags())
                b.shorts(tag, {uint16_t(d)});
        }
    }
    return b.build();
}

// Every unknown tag is reported once per directory; the reports are not
// what is measured.
struct QuietHandlers {
    TIFFErrorHandler error = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler warning = TIFFSetWarningHandler(nullptr);
    ~QuietHandlers() {
        TIFFSetErrorHandler(error);
        TIFFSetWarningHandler(warning);
    }
};

void BM_OpenUnknownTags(benchmark::State &state) {
    QuietHandlers quiet;
    MemStream stream(buildFile(1, state.range(0) != 0));
    for (auto _ : state) {
        TIFF *tif = stream.open("r");
        if (tif == nullptr) {
            state.SkipWithError("open failed");
            break;
        }
        TIFFClose(tif);
    }
}

void BM_OpenUnknownTagsGetEach(benchmark::State &state) {
    QuietHandlers quiet;
    MemStream stream(buildFile(1));
    for (auto _ : state) {
        TIFF *tif = stream.open("r");
        if (tif == nullptr) {
            state.SkipWithError("open failed");
            break;
        }
        size_t found = 0;
        for (uint16_t tag : unknownTags()) {
            uint16 count = 0;
            void *values = nullptr;
            found += size_t(TIFFGetField(tif, tag, &count, &values));
        }
        TIFFClose(tif);
        if (found != unknownTags().size()) {
            state.SkipWithError("a tag was not found");
            break;
        }
    }
}

void BM_OpenEightChainedDirectories(benchmark::State &state) {
    QuietHandlers quiet;
    MemStream stream(buildFile(kChained));
    for (auto _ : state) {
        TIFF *tif = stream.open("r");
        if (tif == nullptr) {
            state.SkipWithError("open failed");
            break;
        }
        size_t dirs = 1;
        while (TIFFReadDirectory(tif))
            dirs++;
        TIFFClose(tif);
        if (dirs != kChained) {
            state.SkipWithError("wrong directory count");
            break;
        }
    }
}

// Argument 1: the same tags in descending order.
BENCHMARK(BM_OpenUnknownTags)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenUnknownTagsGetEach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenEightChainedDirectories)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
