// The codec list and the tag extender while other threads open files:
// several threads open and decode (or print) files of a scheme that
// another thread keeps registering and removing, while it also swaps the
// tag extender.
// The ThreadSanitizer build (KADRIN_TSAN, .ci/steps/35-tsan.sh) runs this
// test alone and fails on any race.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/handle.h"
#include "support/read_only_view.h"
#include "support/scratch_file.h"
#include "support/tiff_builder.h"

namespace {

constexpr uint16 kScheme = 40001;

int copyDecode(TIFF *tif, tidata_t buf, tsize_t n, tsample_t) {
    if (tif->tif_rawcc < n)
        return 0;
    memcpy(buf, tif->tif_rawcp, size_t(n));
    tif->tif_rawcp += n;
    tif->tif_rawcc -= n;
    return 1;
}
int copyInit(TIFF *tif, int) {
    tif->tif_decodestrip = copyDecode;
    return 1;
}

std::atomic<int> g_extended{0};
void countingExtender(TIFF *) { g_extended.fetch_add(1, std::memory_order_relaxed); }

// Handlers are process-wide: installed before the threads start, they
// only count what the threads report.
std::atomic<int> g_reports{0};
void counting(const char *, const char *, va_list) { g_reports.fetch_add(1, std::memory_order_relaxed); }

// A 16 x 16 grey image of one strip in the run-time scheme.
std::vector<uint8_t> stripFile() {
    TiffBuilder b;
    b.longs(256, {16}).longs(257, {16}).shorts(258, {8}).shorts(259, {kScheme}).shorts(262, {1});
    b.longs(278, {16}).strips({std::vector<uint8_t>(256, 7)});
    return b.build();
}

// Registers and removes the codec (and swaps the tag extender) until no
// thread is left working; the number of rounds.  The workers start (go)
// only once the codec has come and gone at least once, so that on a busy
// machine they cannot all finish before this thread has run at all.
int comeAndGo(const std::atomic<int> &left, std::atomic<bool> &go) {
    int rounds = 0;
    do {
        TIFFCodec *c = TIFFRegisterCODEC(kScheme, "Copy", copyInit);
        EXPECT_NE(c, nullptr);
        TIFFSetTagExtender(rounds++ % 2 ? countingExtender : nullptr);
        go = true;
        std::this_thread::yield();
        if (c)
            TIFFUnRegisterCODEC(c);
    } while (left > 0);
    TIFFSetTagExtender(nullptr);
    return rounds;
}

TEST(CodecRegistryThreads, OpensWhileACodecComesAndGoes) {
    const std::vector<uint8_t> file = stripFile();
    TIFFErrorHandler prevError = TIFFSetErrorHandler(counting);
    TIFFErrorHandler prevWarning = TIFFSetWarningHandler(counting);
    g_reports = 0;

    constexpr int kReaders = 4, kOpens = 200;
    std::atomic<int> readersLeft{kReaders}, decoded{0}, refused{0}, opened{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; t++) {
        readers.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            std::vector<uint8_t> buf(256);
            for (int i = 0; i < kOpens; i++) {
                ReadOnlyView view{file.data(), file.size(), file.size()};
                TIFF *tif = view.open("r", "threads.tif");
                if (tif == nullptr)
                    continue;
                opened++;
                // Decoded by the registered codec, or refused as a scheme
                // without a decoder while it is not registered.
                if (TIFFReadEncodedStrip(tif, 0, buf.data(), -1) == 256 && buf[255] == 7)
                    decoded++;
                else
                    refused++;
                TIFFClose(tif);
            }
            readersLeft--;
        });
    }
    const int rounds = comeAndGo(readersLeft, go);
    for (std::thread &t : readers)
        t.join();
    TIFFSetErrorHandler(prevError);
    TIFFSetWarningHandler(prevWarning);

    EXPECT_EQ(opened, kReaders * kOpens);
    EXPECT_EQ(decoded + refused, kReaders * kOpens);
    EXPECT_EQ(g_reports, refused.load()); // one report for each refusal
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(TIFFFindCODEC(kScheme), nullptr);
}

// The printed compression line names the codec from a copy taken while it
// is registered: a removal between the lookup and the print frees nothing
// the printer still reads.
TEST(CodecRegistryThreads, PrintsWhileACodecComesAndGoes) {
    const std::vector<uint8_t> file = stripFile();
    constexpr int kPrinters = 4, kPrints = 200;
    std::atomic<int> printersLeft{kPrinters}, named{0}, numbered{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> printers;
    for (int t = 0; t < kPrinters; t++) {
        printers.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            ReadOnlyView view{file.data(), file.size(), file.size()};
            TIFF *tif = view.open("r", "threads.tif");
            ScratchFile scratch;
            FILE *f = scratch.get();
            for (int i = 0; tif && f && i < kPrints; i++) {
                rewind(f);
                TIFFPrintDirectory(tif, f, 0);
                fputc(0, f);
                rewind(f);
                char text[4096] = {};
                if (fread(text, 1, sizeof text - 1, f) == 0)
                    continue;
                if (strstr(text, "  Compression Scheme: Copy\n"))
                    named++;
                else if (strstr(text, "  Compression Scheme: 40001 (0x9c41)\n"))
                    numbered++;
            }
            if (tif)
                TIFFClose(tif);
            printersLeft--;
        });
    }
    comeAndGo(printersLeft, go);
    for (std::thread &t : printers)
        t.join();
    EXPECT_EQ(named + numbered, kPrinters * kPrints);
}

} // namespace
