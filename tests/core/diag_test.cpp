#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/diag.h"
#include "support/diag_capture.h"

namespace {

// Installs the given handlers for the test's lifetime and puts back
// whatever was there before.
class HandlerScope {
  public:
    HandlerScope(TIFFErrorHandler error, TIFFErrorHandler warning)
        : prevError_(TIFFSetErrorHandler(error)), prevWarning_(TIFFSetWarningHandler(warning)) {}
    ~HandlerScope() {
        TIFFSetErrorHandler(prevError_);
        TIFFSetWarningHandler(prevWarning_);
    }

  private:
    TIFFErrorHandler prevError_;
    TIFFErrorHandler prevWarning_;
};

// On Windows the default handlers show a message box instead of writing
// to standard error.
#ifdef _WIN32
#define SKIP_WHERE_HANDLERS_SHOW_A_MESSAGE_BOX() GTEST_SKIP() << "default handlers show a message box here"
#else
#define SKIP_WHERE_HANDLERS_SHOW_A_MESSAGE_BOX() (void)0
#endif

TEST(Version, FirstLineNamesTheReleaseAndTextHasThreeLines) {
    const char *v = TIFFGetVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, TIFFGetVersion());
    std::string text(v);
    EXPECT_EQ(text.substr(0, text.find('\n')), "VORLITH, Version 3.8.2");
    int lineFeeds = 0;
    for (char c : text)
        lineFeeds += c == '\n';
    EXPECT_EQ(lineFeeds, 2);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

TEST(DefaultHandlers, WriteCaptionAndTextAsOneLineOnStandardError) {
    SKIP_WHERE_HANDLERS_SHOW_A_MESSAGE_BOX();
    HandlerScope scope(kadrin::defaultErrorHandler, kadrin::defaultWarningHandler);
    struct Case {
        bool error;
        const char *module;
        const char *expected;
    } cases[] = {
        {true, "TIFFReadDirectory", "TIFFReadDirectory Error: bad count 7 in tag Orientation\n"},
        {true, nullptr, "VORLITH Error: bad count 7 in tag Orientation\n"},
        {false, "a.tif", "a.tif Warning: bad count 7 in tag Orientation\n"},
        {false, nullptr, "VORLITH Warning: bad count 7 in tag Orientation\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        if (c.error)
            TIFFError(c.module, "bad count %d in tag %s", 7, "Orientation");
        else
            TIFFWarning(c.module, "bad count %d in tag %s", 7, "Orientation");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected)
            << (c.module ? c.module : "(null)");
    }
    // The internal reporting functions reach the same handlers.
    testing::internal::CaptureStderr();
    TIFFReportError("TIFFFillStrip", "strip %lu", 3ul);
    TIFFReportWarning(nullptr, "%s", "tolerated");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TIFFFillStrip Error: strip 3\nVORLITH Warning: tolerated\n");
}

// The message room is strlen(format) + 128 bytes with its NUL; a longer
// message is cut to that room, never written past the block.
TEST(DefaultHandlers, CutOverlongMessagesToTheirRoom) {
    SKIP_WHERE_HANDLERS_SHOW_A_MESSAGE_BOX();
    HandlerScope scope(kadrin::defaultErrorHandler, kadrin::defaultWarningHandler);
    struct Case {
        const char *fmt;
        size_t argLength;
        size_t shown; // characters of the formatted message that appear
    } cases[] = {
        {"%s", 129, 129},      // exactly fills the room
        {"%s", 130, 129},      // one too many
        {"%s", 100000, 129},   // far too many
        {"tag %s", 1000, 133}, // the room grows with the format
    };
    for (const Case &c : cases) {
        std::string arg(c.argLength, 'x');
        std::string full = std::string(c.fmt).substr(0, strlen(c.fmt) - 2) + arg;
        for (const char *module : {"m", static_cast<const char *>(nullptr)}) {
            testing::internal::CaptureStderr();
            TIFFError(module, c.fmt, arg.c_str());
            TIFFWarning(module, c.fmt, arg.c_str());
            std::string caption = module ? module : "VORLITH";
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      caption + " Error: " + full.substr(0, c.shown) + "\n" + caption +
                          " Warning: " + full.substr(0, c.shown) + "\n")
                << c.fmt << " " << c.argLength;
        }
    }
}

TEST(DefaultHandlers, LongModuleNameDoesNotShortenTheMessage) {
    SKIP_WHERE_HANDLERS_SHOW_A_MESSAGE_BOX();
    HandlerScope scope(kadrin::defaultErrorHandler, kadrin::defaultWarningHandler);
    std::string module(5000, 'm');
    std::string arg(129, 'y');
    testing::internal::CaptureStderr();
    TIFFError(module.c_str(), "%s", arg.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), module + " Error: " + arg + "\n");
}

// The recording handlers used by the replacement tests.
std::string g_seen;

void recordA(const char *module, const char *fmt, va_list ap) {
    char buf[256];
    vsnprintf(buf, sizeof buf, fmt, ap);
    g_seen += std::string("A[") + (module ? module : "(null)") + "|" + buf + "]";
}

void recordB(const char *module, const char *fmt, va_list ap) {
    char buf[256];
    vsnprintf(buf, sizeof buf, fmt, ap);
    g_seen += std::string("B[") + (module ? module : "(null)") + "|" + buf + "]";
}

// Each setter returns the handler it replaces, starting from the default;
// reports go to whatever is installed at the time, and null drops them.
TEST(HandlerReplacement, SettersReturnThePreviousHandler) {
    struct Kind {
        const char *name;
        TIFFErrorHandler (*set)(TIFFErrorHandler);
        TIFFErrorHandler defaultHandler;
        void (*report)(const char *module, int n);
    } kinds[] = {
        {"error", TIFFSetErrorHandler, kadrin::defaultErrorHandler,
         [](const char *module, int n) { TIFFError(module, "n=%d", n); }},
        {"warning", TIFFSetWarningHandler, kadrin::defaultWarningHandler,
         [](const char *module, int n) { TIFFWarning(module, "n=%d", n); }},
        {"report error", TIFFSetErrorHandler, kadrin::defaultErrorHandler,
         [](const char *module, int n) { TIFFReportError(module, "n=%d", n); }},
        {"report warning", TIFFSetWarningHandler, kadrin::defaultWarningHandler,
         [](const char *module, int n) { TIFFReportWarning(module, "n=%d", n); }},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        g_seen.clear();
        EXPECT_EQ(k.set(nullptr), k.defaultHandler);
        testing::internal::CaptureStderr();
        k.report("silenced", 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(k.set(recordA), nullptr);
        k.report("first", 2);
        EXPECT_EQ(k.set(recordB), recordA);
        k.report(nullptr, 3);
        EXPECT_EQ(k.set(k.defaultHandler), recordB);
        EXPECT_EQ(g_seen, "A[first|n=2]B[(null)|n=3]");
    }
}

// A report of one kind never reaches the other kind's handler.
TEST(HandlerReplacement, ErrorsAndWarningsHaveSeparateHandlers) {
    g_seen.clear();
    HandlerScope scope(recordA, recordB);
    TIFFError("e", "%s", "one");
    TIFFWarning("w", "%s", "two");
    TIFFReportWarning("w2", "%u", 3u);
    EXPECT_EQ(g_seen, "A[e|one]B[w|two]B[w2|3]");
}

// The capture fixture the rest of the suite relies on sees the exact text
// and module, and puts the previous handlers back.
TEST(DiagCaptureFixture, RecordsModuleAndTextAndRestoresHandlers) {
    {
        DiagCapture diag;
        TIFFReportError("TIFFAppendToStrip", "Write error at scanline %lu",
                        static_cast<unsigned long>(12));
        TIFFReportWarning(nullptr, "odd");
        ASSERT_EQ(diag.errors.size(), 1u);
        EXPECT_EQ(diag.errors[0].module, "TIFFAppendToStrip");
        EXPECT_EQ(diag.onlyError(), "Write error at scanline 12");
        EXPECT_EQ(diag.warnings[0].module, "(null)");
        EXPECT_EQ(diag.onlyWarning(), "odd");
    }
    TIFFErrorHandler e = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler w = TIFFSetWarningHandler(nullptr);
    EXPECT_EQ(e, kadrin::defaultErrorHandler);
    EXPECT_EQ(w, kadrin::defaultWarningHandler);
    TIFFSetErrorHandler(e);
    TIFFSetWarningHandler(w);
}

} // namespace
