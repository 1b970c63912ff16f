// Version text and the process-wide error and warning handlers.
#include "core/diag.h"

#include <atomic>

namespace {

// Routes error and warning reports to two process-wide handlers that callers may replace. The four
// variadic functions each collect their arguments and pass them with the current handler to
// report, which calls it or drops the message. The handlers belong to no handle, so replacing one
// affects reports for all open files.
constexpr char kVersion[] =
    "VORLITH, Version 3.8.2\n"
    "Written by the kadrin developers: TIFF reading and writing for Tcl extensions.\n"
    "All rights reserved by its authors.";

// Reports come from any thread that has a handle while a client may
// install other handlers: the pointers are read and swapped atomically
// (a report goes to the handler installed when it is made).  The pointer
// is held in a record: on Windows its va_list parameter carries a type
// attribute that a template argument would drop.
struct Handler {
    TIFFErrorHandler fn;
};
static_assert(std::atomic<Handler>::is_always_lock_free);
std::atomic<Handler> g_errorHandler{Handler{kadrin::defaultErrorHandler}};
std::atomic<Handler> g_warningHandler{Handler{kadrin::defaultWarningHandler}};

TIFFErrorHandler swap(std::atomic<Handler> &slot, TIFFErrorHandler handler) {
    return slot.exchange(Handler{handler}, std::memory_order_acq_rel).fn;
}

// The one body of the four report functions: the handler, when one is
// installed, gets the module and the formatted arguments.
void report(const std::atomic<Handler> &slot, const char *module, const char *fmt, va_list ap) {
    if (TIFFErrorHandler handler = slot.load(std::memory_order_acquire).fn)
        handler(module, fmt, ap);
}

} // namespace

extern "C" const char *TIFFGetVersion(void) { return kVersion; }

extern "C" TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler handler) {
    return swap(g_errorHandler, handler);
}

extern "C" TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler handler) {
    return swap(g_warningHandler, handler);
}

extern "C" void TIFFError(const char *module, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report(g_errorHandler, module, fmt, ap);
    va_end(ap);
}

extern "C" void TIFFWarning(const char *module, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report(g_warningHandler, module, fmt, ap);
    va_end(ap);
}

void TIFFReportError(const char *module, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report(g_errorHandler, module, fmt, ap);
    va_end(ap);
}

void TIFFReportWarning(const char *module, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report(g_warningHandler, module, fmt, ap);
    va_end(ap);
}
