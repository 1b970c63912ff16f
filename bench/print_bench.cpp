// Printing a directory of many custom values into the null device: the
// time per value stays flat as their number grows (linear in the text
// written), measured over 1k to 16k values.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_handle.h"
#include "kadrin/kadrin.h"

namespace {

FILE *nullDevice() {
#ifdef _WIN32
    return fopen("NUL", "w");
#else
    return fopen("/dev/null", "w");
#endif
}

void BM_PrintCustomValues(benchmark::State &state) {
    const int n = int(state.range(0));
    // Tags 1000 and up are free of built-in ones below 16384 + 1000.
    std::vector<std::string> names(static_cast<size_t>(n));
    std::vector<TIFFFieldInfo> fields(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        names[size_t(i)] = "Bench" + std::to_string(i);
        fields[size_t(i)] = {ttag_t(1000 + i), 1, 1, TIFF_SHORT, FIELD_BIT_CUSTOM, 1, 0, names[size_t(i)].data()};
    }
    TIFF *tif = createTestHandle("bench.tif", 2);
    FILE *sink = nullDevice();
    if (tif == nullptr || sink == nullptr) {
        state.SkipWithError("no handle or null device");
        return;
    }
    _TIFFMergeFieldInfo(tif, fields.data(), n);
    for (int i = 0; i < n; i++)
        TIFFSetField(tif, ttag_t(1000 + i), i);
    for (auto _ : state)
        TIFFPrintDirectory(tif, sink, TIFFPRINT_NONE);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    state.SetComplexityN(n);
    fclose(sink);
    destroyTestHandle(tif);
}
BENCHMARK(BM_PrintCustomValues)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
