#include "copy_error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kadrin_copy {
namespace {

// Worker threads report too: one lock over the record, and the file each
// thread works on is its own.
std::mutex g_lock;
char g_reason[2048];
thread_local const char *g_working = "";
char g_failedFile[1024]; // a copy: the name may be freed before it is printed

void keep(const char *module, const char *fmt, va_list ap) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_reason[0] != '\0')
        return; // the first report names the cause
    snprintf(g_failedFile, sizeof g_failedFile, "%s", g_working);
    int used = 0;
    // The file is printed before the reason: a module that only names it
    // again is left out.
    if (module != nullptr && strcmp(module, g_working) != 0)
        used = snprintf(g_reason, sizeof g_reason, "%s: ", module);
    if (used < 0 || size_t(used) >= sizeof g_reason)
        used = 0;
    vsnprintf(g_reason + used, sizeof g_reason - size_t(used), fmt, ap);
    if (g_reason[0] == '\0')
        snprintf(g_reason, sizeof g_reason, "copy failed");
}

} // namespace

bool fail(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    keep(nullptr, fmt, ap);
    va_end(ap);
    return false;
}

void forgetFailure() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_reason[0] = '\0';
    g_failedFile[0] = '\0';
}

void keepLibraryError(const char *module, const char *fmt, va_list ap) { keep(module, fmt, ap); }

void working(const char *file) { g_working = file != nullptr ? file : ""; }

const char *failure() { return g_reason; }

const char *failedFile() { return g_failedFile; }

bool failed() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_reason[0] != '\0';
}

void *allocate(size_t bytes, const char *what) {
    void *p = malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr)
        fail("cannot allocate %zu bytes for %s", bytes, what);
    return p;
}

} // namespace kadrin_copy
