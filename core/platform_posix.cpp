// POSIX platform layer: memory allocation on the C allocator, the default
// diagnostics on standard error, and (with the file layer) the file
// procedures on file descriptors.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/diag.h"

namespace {

// A default handler: the caption is the title format with the module in
// place of %s; the message is formatted into the room the block leaves
// (strlen(fmt) + 128 bytes with its NUL) and is cut there, never written
// past it.  Both go to standard error as one line: caption, colon, text.
void showMessage(const char *module, const char *titleFormat, const char *fmt, va_list ap) {
    if (module == nullptr)
        module = "VORLITH";
    size_t size = strlen(module) + strlen(titleFormat) + strlen(fmt) + 128;
    char *block = static_cast<char *>(malloc(size));
    if (block == nullptr)
        return;
    int titleLen = snprintf(block, size, titleFormat, module);
    char *text = block + titleLen + 2;
    size_t room = strlen(fmt) + 128;
    vsnprintf(text, room, fmt, ap);
    fprintf(stderr, "%s: %s\n", block, text);
    fflush(stderr);
    free(block);
}

} // namespace

void _TIFFDefaultErrorHandler(const char *module, const char *fmt, va_list ap) {
    showMessage(module, "%s Error", fmt, ap);
}

void _TIFFDefaultWarningHandler(const char *module, const char *fmt, va_list ap) {
    showMessage(module, "%s Warning", fmt, ap);
}

extern "C" tdata_t _TIFFAlloc(tsize_t size) {
    if (size < 0)
        return nullptr;
    return malloc(static_cast<size_t>(size));
}

// realloc keeps the old block on failure and copies the smaller of the
// old block's real size and the new size, as the contract asks.
extern "C" tdata_t _TIFFRealloc(tdata_t p, tsize_t size) {
    if (size < 0)
        return nullptr;
    if (p == nullptr)
        return malloc(static_cast<size_t>(size));
    if (size == 0) { // realloc(p, 0) may free p and return null
        void *q = malloc(0);
        if (q != nullptr)
            free(p);
        return q;
    }
    return realloc(p, static_cast<size_t>(size));
}

extern "C" void _TIFFFree(tdata_t p) { free(p); }
