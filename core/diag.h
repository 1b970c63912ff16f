// The library's one diagnostics channel.
#ifndef KADRIN_CORE_DIAG_H
#define KADRIN_CORE_DIAG_H

#include "kadrin/kadrin.h"

#if defined(__GNUC__)
#define KADRIN_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KADRIN_PRINTF(f, a)
#endif

// Every Part reports through these two; the client data is the handle's
// tif_clientdata (or 0) and is not passed on to the handler.
void TIFFReportError(thandle_t clientdata, const char *module, const char *fmt, ...) KADRIN_PRINTF(3, 4);
void TIFFReportWarning(thandle_t clientdata, const char *module, const char *fmt, ...) KADRIN_PRINTF(3, 4);

// The handlers installed at load time (platform layer).
namespace kadrin {
void defaultErrorHandler(const char *module, const char *fmt, va_list ap);
void defaultWarningHandler(const char *module, const char *fmt, va_list ap);
} // namespace kadrin

#endif
