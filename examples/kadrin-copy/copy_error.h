// The reason a copy failed: the first report wins, whether it comes from
// the library's error handler or from the tool itself.  Fixed storage, so
// recording a failure can never fail in turn.
#ifndef KADRIN_COPY_ERROR_H
#define KADRIN_COPY_ERROR_H

#include <cstdarg>
#include <cstddef>

namespace kadrin_copy {

// The file the steps that follow work on: a failure is said to be of the
// file current when it is recorded.
void working(const char *file);

// Records the reason unless one is recorded already; always false, so a
// failing step can `return fail(...)`.
bool fail(const char *fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Clears the reason recorded, for one that is known to be better.
void forgetFailure();
// The library's error handler: "module: text" as the reason.
void keepLibraryError(const char *module, const char *fmt, va_list ap);
// The reason recorded, or "" when none was, and the file it concerns.
const char *failure();
const char *failedFile();
bool failed();

// malloc that records "cannot allocate N bytes for what" when it fails.
void *allocate(size_t bytes, const char *what);

} // namespace kadrin_copy

#endif
