// Version text and the process-wide error and warning handlers.
#include "core/diag.h"

namespace {

// Routes error and warning reports to two process-wide handlers that callers may replace. The four
// variadic functions each collect their arguments and pass them with the current handler to
// report, which calls it or drops the message. The handlers belong to no handle, so replacing one
// affects reports for all open files.
constexpr char kVersion[] =
    "VORLITH, Version 3.8.2\n"
    "Written by the kadrin developers: TIFF reading and writing for Tcl extensions.\n"
    "All rights reserved by its authors.";

// Both start as addresses of functions, which are constants, so reports work even while other
// static objects are still being constructed.
TIFFErrorHandler g_errorHandler = kadrin::defaultErrorHandler;
TIFFErrorHandler g_warningHandler = kadrin::defaultWarningHandler;

// The one body of the four report functions: the handler, when one is
// installed, gets the module and the formatted arguments.
void report(TIFFErrorHandler handler, const char *module, const char *fmt, va_list ap) {
    // A null handler is the way to silence a channel.
    if (handler)
        handler(module, fmt, ap);
}

} // namespace

extern "C" const char *TIFFGetVersion(void) { return kVersion; }

extern "C" TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler handler) {
    // The previous handler, possibly null, goes back to the caller so that it can be restored
    // later.
    TIFFErrorHandler prev = g_errorHandler;
    g_errorHandler = handler;
    return prev;
}

extern "C" TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler handler) {
    TIFFErrorHandler prev = g_warningHandler;
    g_warningHandler = handler;
    return prev;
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
