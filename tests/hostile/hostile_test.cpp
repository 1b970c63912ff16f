// Hostile files: one row per attack, each read completely through the
// mapped view and through the read procedure.  Every row must end with
// the expected result (read, or refused with a clear error) while the
// memory obtained through the memory services stays within the row's
// bound, whatever the file's counts, offsets and byte counts claim.
// Time is not checked here; bench/hostile_bench.cpp measures it.
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/handle.h"
#include "support/alloc_stats.h"
#include "support/diag_capture.h"
#include "support/hostile_files.h"
#include "support/read_all.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

struct Attack {
    const char *name;
    std::function<VirtualFile()> make;
    // The last error of a refused open, or null when the file opens.
    const char *refusal;
    // Most bytes held through the memory services while it is read.
    int64_t maxPeak;
    // Directories the walk reads (0: do not check).
    int directories = 0;
    // The error that ends the walk, if one must.
    const char *walkEnd = nullptr;
    // The init of a codec registered at kRunTimeScheme while the row runs.
    TIFFInitMethod codec = nullptr;
};

constexpr uint16 kRunTimeScheme = 40001;

// A run-time codec that opts out of the raw bound: its decoder is handed
// the whole byte count, read in growing pieces as the bytes arrive.
int consumeEverything(TIFF *tif, tidata_t, tsize_t, tsample_t) {
    tif->tif_rawcp += tif->tif_rawcc;
    tif->tif_rawcc = 0;
    return 1;
}
uint64_t noRawBound(TIFF *, uint64_t) { return kNoRawBound; }
int initUnbounded(TIFF *tif, int) {
    tif->tif_decodestrip = consumeEverything;
    tif->tif_rawbound = noRawBound;
    return 1;
}

void PrintTo(const Attack &a, std::ostream *os) { *os << a.name; }

// Every directory, tag, strip, tile and scanline, with no budget short of
// what the attack itself asks for.
ReadAllLimits everything(bool tags) {
    ReadAllLimits l;
    l.maxDirectories = 1 << 20;
    l.decodeBudget = int64_t(1) << 40;
    l.maxBuffer = 64 * kMiB;
    l.tags = tags;
    return l;
}

const Attack kAttacks[] = {
    {"HugeEntryCount", hostile::hugeEntryCount, "hostile.tif: Can not read TIFF directory", kMiB / 8},
    // A full directory of unknown tags, in descending order: every tag gets
    // a descriptor and a custom value, and every one is queried.
    {"UnknownTagFlood", [] { return hostile::unknownTagFlood(65535); }, nullptr, 16 * kMiB, 1},
    {"OverlappingStrips", [] { return hostile::overlappingStrips(300000, 2 * kMiB); }, nullptr, 4 * kMiB, 1},
    {"SparseHugePackBitsStrip", [] { return hostile::sparseHugeStrip(COMPRESSION_PACKBITS); }, nullptr, 2 * kMiB,
     1},
    {"SparseHugeLZWStrip", [] { return hostile::sparseHugeStrip(COMPRESSION_LZW); }, nullptr, 2 * kMiB, 1},
    {"SparseHugeUncompressedStrip", [] { return hostile::sparseHugeStrip(COMPRESSION_NONE); }, nullptr, kMiB, 1},
    {"SparseHugeThunderScanStrip", [] { return hostile::sparseHugeStrip(COMPRESSION_THUNDERSCAN); }, nullptr, kMiB,
     1},
    {"SparseHugeNeXTStrip", [] { return hostile::sparseHugeStrip(COMPRESSION_NEXT); }, nullptr, kMiB, 1},
    {"SparseHugeOrvLogStrip", [] { return hostile::sparseHugeStrip(COMPRESSION_ORVLOG); }, nullptr, kMiB, 1},
    {"SparseHugeOrvLog24Strip", [] { return hostile::sparseHugeStrip(COMPRESSION_ORVLOG24); }, nullptr, kMiB,
     1},
    {"SparseHugeCCITTRLEStrip", [] { return hostile::sparseHugeStrip(COMPRESSION_CCITTRLE); }, nullptr, kMiB, 1},
    {"SparseHugeCCITTRLEWStrip", [] { return hostile::sparseHugeStrip(COMPRESSION_CCITTRLEW); }, nullptr, kMiB, 1},
    {"SparseHugeGroup3Strip", [] { return hostile::sparseHugeStrip(COMPRESSION_CCITTFAX3); }, nullptr, kMiB, 1},
    {"SparseHugeGroup4Strip", [] { return hostile::sparseHugeStrip(COMPRESSION_CCITTFAX4); }, nullptr, kMiB, 1},
    // Schemes known by name but not configured fail before a byte of the
    // strip is read.
    {"SparseHugeJPEGStrip", [] { return hostile::sparseHugeStrip(COMPRESSION_JPEG); }, nullptr, kMiB / 16, 1},
    {"SparseHugeAdobeDeflateStrip", [] { return hostile::sparseHugeStrip(COMPRESSION_ADOBE_DEFLATE); }, nullptr,
     kMiB / 16, 1},
    {"UnboundedStripInALyingFile", [] { return hostile::unboundedStripInALyingFile(kRunTimeScheme); }, nullptr,
     3 * kMiB, 1, nullptr, initUnbounded},
    {"MillionTinyStrips", [] { return hostile::tinyStrips(1000000); }, nullptr, 12 * kMiB, 1},
    {"LongDirectoryChain", [] { return hostile::directoryChain(70000); }, nullptr, 2 * kMiB, 65535,
     "hostile.tif: Too many directories in the chain (more than 65535)"},
    {"ColorMapAtItsLimit", [] { return hostile::colorMap(true); }, nullptr, 2 * kMiB, 1},
    {"ColorMapClaimPastTheEnd", [] { return hostile::colorMap(false); },
     "hostile.tif: TIFF directory is missing required \"Colormap\" field", kMiB / 8},
    {"ExtraSamplesClaim", hostile::extraSamplesClaim, "hostile.tif: Bad value 65535 for \"ExtraSamples\"", kMiB / 2},
    {"TransferFunctionAtItsLimit", hostile::transferFunction, nullptr, 2 * kMiB, 1},
    {"SubIFDClaimPastTheEnd", hostile::subIFDClaim, nullptr, kMiB / 8, 1},
    {"UncompressedEstimateClaim", hostile::uncompressedEstimateClaim, nullptr, kMiB / 4, 1},
    {"StripCountClaim", hostile::stripCountClaim, "hostile.tif: Too many strips (4294967295) for a file of 98 bytes",
     kMiB / 8},
};

class HostileTest : public ::testing::TestWithParam<Attack> {};

TEST_P(HostileTest, IsReadWithinItsMemoryBound) {
    const Attack &a = GetParam();
    VirtualFile file = a.make();
    TIFFCodec *codec = a.codec ? TIFFRegisterCODEC(kRunTimeScheme, "RunTime", a.codec) : nullptr;
    for (const char *mode : {"r", "rm"}) {
        SCOPED_TRACE(mode);
        DiagCapture diag;
        alloc_stats::resetPeak();
        int64_t before = alloc_stats::live();
        TIFF *tif = file.open(mode);
        if (a.refusal) {
            EXPECT_EQ(tif, nullptr);
            ASSERT_FALSE(diag.errors.empty());
            EXPECT_EQ(diag.errors.back().text, a.refusal);
        } else {
            ASSERT_NE(tif, nullptr) << (diag.errors.empty() ? "" : diag.errors[0].text);
            diag.clear();
            ReadAllProgress p = ReadAll(tif, everything(a.directories <= 1));
            if (a.directories) {
                EXPECT_EQ(p.directories, a.directories);
            }
            if (a.walkEnd) {
                ASSERT_FALSE(diag.errors.empty());
                EXPECT_EQ(diag.errors.back().text, a.walkEnd);
            }
            TIFFClose(tif);
        }
        if (alloc_stats::available()) {
            RecordProperty(std::string("peak_") + mode, std::to_string(alloc_stats::peak() - before));
            EXPECT_LE(alloc_stats::peak() - before, a.maxPeak);
            EXPECT_EQ(alloc_stats::live(), before); // and nothing is left behind
        }
    }
    if (codec)
        TIFFUnRegisterCODEC(codec);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileTest, ::testing::ValuesIn(kAttacks),
                         [](const auto &info) { return std::string(info.param.name); });

// A codec registered at run time that sets no raw bound of its own gets the
// default one: a strip claiming 2 GB brings its decoder four times the
// strip's decoded size and 64 KiB, not the claim.
tsize_t g_rawSeen = 0;
int consumeAll(TIFF *tif, tidata_t, tsize_t, tsample_t) {
    g_rawSeen = tif->tif_rawcc;
    tif->tif_rawcp += tif->tif_rawcc;
    tif->tif_rawcc = 0;
    return 1;
}
int initConsumer(TIFF *tif, int) {
    tif->tif_decodestrip = consumeAll;
    return 1;
}

TEST(HostileCodecs, RunTimeCodecWithoutABoundGetsTheDefault) {
    constexpr uint16 kScheme = 40000;
    TIFFCodec *codec = TIFFRegisterCODEC(kScheme, "Consumer", initConsumer);
    ASSERT_NE(codec, nullptr);
    VirtualFile file = hostile::sparseHugeStrip(kScheme);
    std::vector<uint8_t> buf(256 * 256);
    for (const char *mode : {"r", "rm"}) {
        SCOPED_TRACE(mode);
        DiagCapture diag;
        alloc_stats::resetPeak();
        int64_t before = alloc_stats::live();
        TIFF *tif = file.open(mode);
        ASSERT_NE(tif, nullptr);
        g_rawSeen = 0;
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), tsize_t(buf.size()));
        EXPECT_EQ(g_rawSeen, tsize_t(4 * buf.size() + 64 * 1024));
        TIFFClose(tif);
        EXPECT_TRUE(diag.errors.empty()) << diag.listing();
        if (alloc_stats::available()) {
            EXPECT_LE(alloc_stats::peak() - before, kMiB / 2);
        }
    }
    TIFFUnRegisterCODEC(codec);
}

} // namespace
