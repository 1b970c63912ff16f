// The library's one diagnostics channel.
#ifndef KADRIN_CORE_DIAG_H
#define KADRIN_CORE_DIAG_H

#include "kadrin/kadrin.h"

#if defined(__GNUC__)
#define KADRIN_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KADRIN_PRINTF(f, a)
#endif

// Every report of the library goes through these two, to the installed
// error or warning handler.
void TIFFReportError(const char *module, const char *fmt, ...) KADRIN_PRINTF(2, 3);
void TIFFReportWarning(const char *module, const char *fmt, ...) KADRIN_PRINTF(2, 3);

// The handlers installed at load time (platform layer).
namespace kadrin {
void defaultErrorHandler(const char *module, const char *fmt, va_list ap);
void defaultWarningHandler(const char *module, const char *fmt, va_list ap);
} // namespace kadrin

#endif
