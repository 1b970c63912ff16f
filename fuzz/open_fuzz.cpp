// Fuzz target: open an input as a TIFF file and read everything it offers
// (tests/support/read_all.h: every directory, every tag, every array, every
// strip, tile and scanline), through both the mapped view and the read
// procedure.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kadrin/kadrin.h"
#include "support/read_all.h"

namespace {

// At most 64 directories, 64 MB decoded and 16 MB buffers per input: a long
// chain or a large declared image ends there, not in a timeout.
const ReadAllLimits kLimits;

struct Input {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

tsize_t readProc(thandle_t h, tdata_t buf, tsize_t size) {
    Input *in = static_cast<Input *>(h);
    if (size <= 0 || in->pos >= in->size)
        return 0;
    size_t n = size_t(size) < in->size - in->pos ? size_t(size) : in->size - in->pos;
    memcpy(buf, in->data + in->pos, n);
    in->pos += n;
    return tsize_t(n);
}

tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return 0; }

toff_t seekProc(thandle_t h, toff_t off, int whence) {
    Input *in = static_cast<Input *>(h);
    int64_t base = whence == SEEK_CUR ? int64_t(in->pos) : whence == SEEK_END ? int64_t(in->size) : 0;
    int64_t target = whence == SEEK_SET ? int64_t(off) : base + int64_t(int32_t(off));
    if (target < 0)
        return toff_t(-1);
    in->pos = size_t(target);
    return toff_t(target);
}

int closeProc(thandle_t) { return 0; }

toff_t sizeProc(thandle_t h) { return toff_t(static_cast<Input *>(h)->size); }

int mapProc(thandle_t h, tdata_t *base, toff_t *size) {
    Input *in = static_cast<Input *>(h);
    *base = const_cast<uint8_t *>(in->data);
    *size = toff_t(in->size);
    return 1;
}

void unmapProc(thandle_t, tdata_t, toff_t) {}

// Formats every report, so that a message whose arguments do not match its
// format shows up under the sanitizers.
void quietHandler(const char *, const char *fmt, va_list ap) {
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
}

void run(const uint8_t *data, size_t size, const char *mode) {
    Input in{data, size, 0};
    TIFF *tif = TIFFClientOpen("fuzz.tif", mode, &in, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                               unmapProc);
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
        return true;
    }();
    (void)quiet;
    run(data, size, "r");  // mapped view
    run(data, size, "rm"); // read procedure
    return 0;
}
