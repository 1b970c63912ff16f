// Fuzz target: open an input as a TIFF file and read everything it offers
// (tests/support/read_all.h: every directory, every tag, every array, every
// strip, tile and scanline), through both the mapped view and the read
// procedure.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kadrin/kadrin.h"
#ifdef KADRIN_FUZZ_CODECS
#include "kadrincodecs/kadrincodecs.h"
#endif
#include "support/read_all.h"
#include "support/read_only_view.h"

namespace {

// At most 64 directories, 64 MB decoded and 16 MB buffers per input: a long
// chain or a large declared image ends there, not in a timeout.
const ReadAllLimits kLimits;

// Formats every report, so that a message whose arguments do not match its
// format shows up under the sanitizers.
void quietHandler(const char *, const char *fmt, va_list ap) {
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
}

void run(const uint8_t *data, size_t size, const char *mode) {
    ReadOnlyView in{data, size, size};
    TIFF *tif = in.open(mode, "fuzz.tif");
    if (tif == nullptr)
        return;
    ReadAllProgress progress;
    do {
        ReadCurrentDirectory(tif, kLimits, progress);
    } while (progress.directories < kLimits.maxDirectories && TIFFReadDirectory(tif));
    TIFFClose(tif);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] {
        TIFFSetErrorHandler(quietHandler);
        TIFFSetWarningHandler(quietHandler);
#ifdef KADRIN_FUZZ_CODECS
        KadrinCodecs_Register();
#endif
        return true;
    }();
    (void)quiet;
    run(data, size, "r");  // mapped view
    run(data, size, "rm"); // read procedure
    return 0;
}
