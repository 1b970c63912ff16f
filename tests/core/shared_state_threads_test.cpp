// The process-wide state that handles on different threads share: the
// log-luminance codec's tables built on first use, the defaulted
// ReferenceBlackWhite values, and the error and warning handlers.  Every
// thread works on a handle of its own, as a multi-threaded client does.
// The ThreadSanitizer build (KADRIN_TSAN, .ci/steps/35-tsan.sh) runs these
// tests too and fails on any race; each test runs in a process of its own,
// so the first use of every table happens on the threads.
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/luv.h"
#include "support/tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kThreads = 4;

template <typename Work> void onThreads(Work work) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&work, t] { work(t); });
    for (std::thread &t : threads)
        t.join();
}

// A LogLuv image of float X, Y, Z written in one scheme without dithering
// and read back as floats and as 8-bit RGB.  Half its colours lie outside
// the chroma table (coded through the out-of-gamut table).
Bytes logLuvRoundTrip(uint16 scheme) {
    constexpr uint32 kWidth = 64, kLength = 8;
    std::vector<float> xyz;
    for (uint32 i = 0; i < kWidth * kLength; i++) {
        const float y = 0.01f + 0.002f * float(i);
        if (i % 2)
            xyz.insert(xyz.end(), {y * (0.5f + 0.01f * float(i % 50)), y, y * 0.9f});
        else
            xyz.insert(xyz.end(), {y * 3.0f, y, std::cos(float(i)) * y}); // far from every cell
    }
    MemStream file;
    TIFF *out = file.open("w", "luv.tif");
    if (out == nullptr)
        return {};
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, kLength);
    TIFFSetField(out, TIFFTAG_COMPRESSION, scheme);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, kLength);
    TIFFSetField(out, kadrin::TIFFTAG_ORVLOGDATAFMT, kadrin::LOGDATAFMT_FLOAT);
    TIFFSetField(out, kadrin::TIFFTAG_ORVLOGENCODE, kadrin::LOGENCODE_NODITHER);
    const tsize_t size = tsize_t(xyz.size() * sizeof(float));
    const bool written = TIFFWriteEncodedStrip(out, 0, xyz.data(), size) == size;
    TIFFClose(out);
    Bytes result;
    TIFF *in = written ? file.open("r", "luv.tif") : nullptr;
    if (in == nullptr)
        return {};
    for (int fmt : {kadrin::LOGDATAFMT_FLOAT, kadrin::LOGDATAFMT_8BIT}) {
        // The format is fixed by the first read of a directory.
        TIFFSetDirectory(in, 0);
        TIFFSetField(in, kadrin::TIFFTAG_ORVLOGDATAFMT, fmt);
        Bytes strip(size_t(TIFFStripSize(in)));
        if (TIFFReadEncodedStrip(in, 0, strip.data(), -1) != tsize_t(strip.size()))
            strip.clear();
        result.insert(result.end(), strip.begin(), strip.end());
    }
    TIFFClose(in);
    return result;
}

TEST(SharedStateThreads, LogLuvTablesAreBuiltOnceForEveryThread) {
    for (uint16 scheme : {uint16(COMPRESSION_ORVLOG24), uint16(COMPRESSION_ORVLOG)}) {
        std::vector<Bytes> got(kThreads);
        onThreads([&](int t) { got[t] = logLuvRoundTrip(scheme); });
        const Bytes want = logLuvRoundTrip(scheme);
        ASSERT_EQ(want.size(), size_t(64 * 8 * (12 + 3))) << scheme;
        for (const Bytes &g : got)
            EXPECT_TRUE(g == want) << scheme;
    }
}

// Each thread asks for the default of its own sample width, over and over:
// no thread sees another's values, and a pointer keeps its values.
TEST(SharedStateThreads, DefaultedReferenceBlackWhiteIsPerWidth) {
    std::atomic<int> wrong{0};
    onThreads([&](int t) {
        const uint16 bits = uint16(4 * t + 1);
        const float top = float(std::ldexp(1.0, bits) - 1.0);
        MemStream file;
        TIFF *tif = file.open("w", "refbw.tif");
        if (tif == nullptr) {
            wrong++;
            return;
        }
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        const float *first = nullptr;
        for (int i = 0; i < 2000; i++) {
            const float *p = nullptr;
            if (TIFFGetFieldWithDefault(tif, TIFFTAG_REFERENCEBLACKWHITE, &p) != 1 || p[0] != 0.0f || p[1] != top ||
                p[5] != top)
                wrong++;
            if (first == nullptr)
                first = p;
        }
        if (first[3] != top)
            wrong++;
        TIFFClose(tif);
    });
    EXPECT_EQ(wrong, 0);
}

std::atomic<int> g_first{0}, g_second{0};
void countFirst(const char *, const char *, va_list) { g_first.fetch_add(1, std::memory_order_relaxed); }
void countSecond(const char *, const char *, va_list) { g_second.fetch_add(1, std::memory_order_relaxed); }

// Handlers change while other threads report: every report reaches one of
// the handlers installed.
TEST(SharedStateThreads, HandlersChangeWhileThreadsReport) {
    constexpr int kReports = 10000;
    TIFFErrorHandler prevError = TIFFSetErrorHandler(countFirst);
    TIFFErrorHandler prevWarning = TIFFSetWarningHandler(countSecond);
    std::atomic<int> left{kThreads}, swaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            while (swaps == 0) // report while the handlers change
                std::this_thread::yield();
            for (int i = 0; i < kReports; i++) {
                TIFFError("threads", "report %d", i);
                TIFFWarning("threads", "report %d", i);
            }
            left--;
        });
    }
    for (int round = 0; left > 0; round++) {
        TIFFSetErrorHandler(round % 2 ? countFirst : countSecond);
        TIFFSetWarningHandler(round % 2 ? countSecond : countFirst);
        swaps++;
        std::this_thread::yield();
    }
    for (std::thread &t : threads)
        t.join();
    TIFFSetErrorHandler(prevError);
    TIFFSetWarningHandler(prevWarning);
    EXPECT_EQ(g_first + g_second, 2 * kThreads * kReports);
}

} // namespace
