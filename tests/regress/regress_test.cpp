// Inputs that once crashed, hung or misbehaved, and the fuzzer's seed
// corpus: each is read with the open fuzz target's own routine (every
// directory, every tag, every array, every strip, tile and scanline) on
// both read paths.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/registry.h"
#include "core/handle.h"
#include "dir/fieldinfo.h"
#include "support/diag_capture.h"
#include "support/read_all.h"
#include "support/tiff_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kHere = fs::path(__FILE__).parent_path();

Bytes load(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> filesIn(const fs::path &dir) {
    std::vector<fs::path> out;
    if (fs::is_directory(dir))
        for (const auto &e : fs::directory_iterator(dir))
            if (e.is_regular_file())
                out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

int readAll(TIFF *tif) { return ReadAll(tif).directories; }

TEST(Regress, UnknownTagOfATypeOutsideTheFormatIsDropped) {
    DiagCapture diag;
    for (const char *mode : {"r", "rm"}) {
        diag.clear();
        MemStream s(load(kHere / "ub_unknown_tag_invalid_type.tif"));
        TIFF *tif = s.open(mode, "fuzz");
        ASSERT_NE(tif, nullptr);
        EXPECT_NE(std::find_if(diag.warnings.begin(), diag.warnings.end(),
                               [](const Report &r) {
                                   return r.text == "fuzz: unknown field with tag 65252 (0xfee4) encountered";
                               }),
                  diag.warnings.end());
        EXPECT_EQ(_TIFFFindFieldInfo(tif, 65252, TIFF_ANY), nullptr);
        readAll(tif);
        TIFFClose(tif);
    }
}

// The defaulted transfer function of a 27-bit image was a table of 2^27
// entries built on request (seconds of work and 768 MB).  A defaulted
// transfer function of a deep image is refused at once instead
// of building a table of 2^BitsPerSample entries.
TEST(Regress, DefaultTransferFunctionOfADeepImageIsBounded) {
    DiagCapture diag;
    MemStream s(load(kHere / "timeout_default_transfer_function.tif"));
    TIFF *tif = s.open("r", "fuzz");
    ASSERT_NE(tif, nullptr);
    ASSERT_GT(tif->tif_dir.td_bitspersample, 16);
    diag.clear();
    uint16 *r = nullptr, *g = nullptr, *b = nullptr;
    EXPECT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b), 0);
    EXPECT_EQ(diag.onlyError(), "No space for \"TransferFunction\" tag");
    EXPECT_EQ(r, nullptr);
    TIFFClose(tif);
}

TEST(Regress, EveryInputIsReadWithoutFault) {
    DiagCapture diag;
    std::vector<fs::path> files = filesIn(kHere);
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const fs::path &p) { return p.extension() != ".tif"; }),
                files.end());
    ASSERT_FALSE(files.empty());
    for (const fs::path &p : files) {
        for (const char *mode : {"r", "rm"}) {
            MemStream s(load(p));
            TIFF *tif = s.open(mode, "fuzz");
            if (tif) {
                readAll(tif);
                TIFFClose(tif);
            }
            EXPECT_EQ(s.closes, tif ? 1 : 0) << p;
        }
    }
}

// True when the file's first image is of a scheme the library knows by
// name but does not carry (the codec package's): tests/kadrincodecs reads
// those seeds with the package registered.
bool needsACodecPackage(const fs::path &p) {
    MemStream s(load(p));
    DiagCapture quiet;
    TIFF *tif = s.open("r", "seed");
    uint16 compression = COMPRESSION_NONE;
    if (tif != nullptr) {
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(tif);
    }
    const TIFFCodec *codec = TIFFFindCODEC(compression);
    return codec != nullptr && codec->init == TIFFInitNotConfigured;
}

TEST(Regress, SeedCorpusFilesAreValid) {
    DiagCapture diag;
    std::vector<fs::path> files = filesIn(kHere.parent_path().parent_path() / "fuzz" / "corpus" / "open");
    ASSERT_GE(files.size(), 5u);
    for (const fs::path &p : files) {
        if (needsACodecPackage(p))
            continue;
        for (const char *mode : {"r", "rm"}) {
            diag.clear();
            MemStream s(load(p));
            TIFF *tif = s.open(mode, "seed");
            ASSERT_NE(tif, nullptr) << p << (diag.errors.empty() ? "" : diag.errors[0].text);
            EXPECT_GE(readAll(tif), 1) << p;
            TIFFClose(tif);
            EXPECT_TRUE(diag.errors.empty()) << p << ": " << diag.errors[0].text;
            EXPECT_TRUE(diag.warnings.empty()) << p << ": " << diag.warnings[0].text;
        }
    }
}

// The seed that holds every tag of the registry (in its chain or in the
// sub-directory it points to) still does: read at the byte level.
TEST(Regress, EveryRegistryTagSeedHoldsEveryTag) {
    Bytes f = load(kHere.parent_path().parent_path() / "fuzz" / "corpus" / "open" / "every_registry_tag_le.tif");
    ASSERT_GE(f.size(), 8u);
    auto u16 = [&](size_t at) { return at + 2 <= f.size() ? uint16_t(f[at] | f[at + 1] << 8) : uint16_t(0); };
    auto u32 = [&](size_t at) { return at + 4 <= f.size() ? uint32_t(u16(at) | uint32_t(u16(at + 2)) << 16) : 0u; };
    std::set<uint32_t> tags, seen;
    std::vector<uint32_t> todo = {u32(4)};
    while (!todo.empty()) {
        uint32_t off = todo.back();
        todo.pop_back();
        if (off == 0 || !seen.insert(off).second)
            continue;
        uint16_t n = u16(off);
        for (uint16_t i = 0; i < n; i++) {
            size_t e = off + 2 + 12 * size_t(i);
            tags.insert(u16(e));
            if (u16(e) == TIFFTAG_SUBIFD && u32(e + 4) == 1)
                todo.push_back(u32(e + 8));
        }
        todo.push_back(u32(off + 2 + 12 * size_t(n)));
    }
    for (const TIFFFieldInfo &fi : kadrin::kBuiltinFieldInfo)
        EXPECT_TRUE(tags.count(fi.fi_tag)) << fi.fi_name;
}

} // namespace
