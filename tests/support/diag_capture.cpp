/*
 * Routes the library's error and warning reports into the one active capture object. Its
 * constructor swaps in two handlers and keeps the earlier ones, the handlers format each report
 * and append it to the object's lists, and its destructor puts the earlier handlers back. The
 * active object is a single global pointer, so captures must not overlap.
 */
#include "support/diag_capture.h"

#include <cstdarg>
#include <cstdio>

namespace {

DiagCapture *g_active = nullptr;

std::string format(const char *fmt, va_list ap) {
    char buf[8192];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}

void onError(const char *module, const char *fmt, va_list ap) {
    if (g_active)
        g_active->errors.push_back({module ? module : "(null)", format(fmt, ap)});
}

void onWarning(const char *module, const char *fmt, va_list ap) {
    if (g_active)
        g_active->warnings.push_back({module ? module : "(null)", format(fmt, ap)});
}

} // namespace

DiagCapture::DiagCapture()
    : prevError_(TIFFSetErrorHandler(onError)), prevWarning_(TIFFSetWarningHandler(onWarning)) {
    g_active = this;
}

DiagCapture::~DiagCapture() {
    g_active = nullptr;
    TIFFSetErrorHandler(prevError_);
    TIFFSetWarningHandler(prevWarning_);
}

// The expectation doesn't end the test, so an empty list must still return something.
std::string DiagCapture::onlyError() const {
    EXPECT_EQ(errors.size(), 1u);
    return errors.empty() ? std::string() : errors.back().text;
}

std::string DiagCapture::onlyWarning() const {
    EXPECT_EQ(warnings.size(), 1u);
    return warnings.empty() ? std::string() : warnings.back().text;
}

std::string DiagCapture::listing() const {
    std::string out;
    for (const Report &r : errors)
        out += "\n  error   [" + r.module + "] " + r.text;
    for (const Report &r : warnings)
        out += "\n  warning [" + r.module + "] " + r.text;
    return out;
}
