// Decodes the CCITT files written by the JDK's javax.imageio TIFF plugin
// (WriteFaxFixtures.java, run at build time): every strip, tile and
// scanline must give the samples of the source image, through the mapped
// view and through the read procedure, with nothing reported.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kadrin/kadrin.h"
#include "interop/manifest.h"
#include "support/diag_capture.h"

namespace {

const std::string kDir = KADRIN_FAX_FIXTURES;

struct Fixture {
    std::map<std::string, std::string> kv;
    // A missing key yields a reference to the static empty string, which stays valid after the
    // call.
    const std::string &str(const std::string &k) const {
        static const std::string none;
        auto it = kv.find(k);
        return it == kv.end() ? none : it->second;
    }
    // std::stoul throws on empty text, so a missing number ends the test with an exception instead
    // of passing as 0.
    uint32_t num(const std::string &k) const { return uint32_t(std::stoul(str(k))); }
    std::string file() const { return str("file"); }
};

void PrintTo(const Fixture &f, std::ostream *os) { *os << f.file(); }

std::vector<Fixture> loadManifest() {
    std::vector<Fixture> out;
    // The returned vector lives until the loop ends, so its records can be moved out instead of
    // copied.
    for (kadrin::ManifestRecord &record : kadrin::readManifest(kDir + "/fax_manifest.txt"))
        out.push_back({std::move(record)});
    return out;
}

std::vector<uint8_t> readFile(const std::string &name) {
    std::ifstream in(kDir + "/" + name, std::ios::binary);
    // ASSERT macros need a void function; an unreadable file is only recorded here, and the size
    // check in SetUp stops the test.
    EXPECT_TRUE(in.good()) << "cannot read " << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Closer {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, Closer>;

// Pixels are packed from the high bit down: x = 10 is in byte 1 at shift 7 - 2 = 5.
inline bool bit(const uint8_t *row, uint32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

class JavaFax : public ::testing::TestWithParam<Fixture> {
  protected:
    void SetUp() override {
        const Fixture &f = GetParam();
        width = f.num("width");
        length = f.num("length");
        // Rows of the .bits file start on a byte boundary, so 13 pixels take 2 bytes.
        rowBytes = (width + 7) / 8;
        // Cuts a four-character extension: page.tif is compared with page.bits.
        expected = readFile(f.str("file").substr(0, f.file().size() - 4) + ".bits");
        ASSERT_EQ(expected.size(), size_t(rowBytes) * length);
    }
    // Failures are recorded but do not stop the caller, who must test the result for null before
    // using it.
    TiffPtr open(const char *mode) {
        TiffPtr tif(TIFFOpen((kDir + "/" + GetParam().file()).c_str(), mode));
        EXPECT_NE(tif, nullptr) << diag.listing();
        if (tif) {
            uint16 compression = 0;
            EXPECT_EQ(TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression), 1);
            EXPECT_EQ(compression, GetParam().num("compression"));
        }
        return tif;
    }
    // The first pixel of rows [row0, row0 + rows) and columns [col0, col0 +
    // cols) of the image that differs from a chunk laid out in rows of
    // chunkRowBytes bytes; an empty text when all agree.
    std::string compare(const uint8_t *chunk, uint32_t chunkRowBytes, uint32_t row0, uint32_t rows, uint32_t col0,
                        uint32_t cols) const {
        // Clips to the image, so padding in edge tiles is not compared: with width 100 and
        // 64-pixel tiles, the second tile is checked for columns 0 to 35 only.
        for (uint32_t r = 0; r < rows && row0 + r < length; r++)
            for (uint32_t c = 0; c < cols && col0 + c < width; c++)
                if (bit(chunk + size_t(r) * chunkRowBytes, c) !=
                    bit(expected.data() + size_t(row0 + r) * rowBytes, col0 + c))
                    return "pixel (" + std::to_string(col0 + c) + ", " + std::to_string(row0 + r) + ")";
        return "";
    }

    uint32_t width = 0, length = 0, rowBytes = 0;
    std::vector<uint8_t> expected;
    DiagCapture diag;
};

TEST_P(JavaFax, StripsAndTilesDecode) {
    for (const char *mode : {"r", "rm"}) {
        TiffPtr tif = open(mode);
        ASSERT_NE(tif, nullptr);
        if (TIFFIsTiled(tif.get())) {
            uint32 tw = 0, tl = 0;
            ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tw), 1);
            ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &tl), 1);
            std::vector<uint8_t> buf(size_t(TIFFTileSize(tif.get())));
            // Rounded up to count the partial last column: width 100 with 64-pixel tiles gives 2,
            // so tile 3 starts at row tl and column 64.
            const uint32_t across = (width + tw - 1) / tw;
            for (ttile_t t = 0; t < TIFFNumberOfTiles(tif.get()); t++) {
                ASSERT_EQ(TIFFReadEncodedTile(tif.get(), t, buf.data(), tsize_t(buf.size())), tsize_t(buf.size()))
                    << "tile " << t << diag.listing();
                std::string diff = compare(buf.data(), (tw + 7) / 8, (t / across) * tl, tl, (t % across) * tw, tw);
                ASSERT_EQ(diff, "") << mode << " tile " << t;
            }
        } else {
            uint32 rps = 0;
            ASSERT_EQ(TIFFGetFieldWithDefault(tif.get(), TIFFTAG_ROWSPERSTRIP, &rps), 1);
            std::vector<uint8_t> buf(size_t(TIFFStripSize(tif.get())));
            for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif.get()); s++) {
                // The last strip may be short: length 100 at 32 rows a strip leaves 4 rows for
                // strip 3, and the read must return just their bytes.
                uint32_t row0 = s * rps, rows = std::min<uint32_t>(rps, length - row0);
                ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), s, buf.data(), -1), tsize_t(rows * rowBytes))
                    << "strip " << s << diag.listing();
                ASSERT_EQ(compare(buf.data(), rowBytes, row0, rows, 0, width), "") << mode << " strip " << s;
            }
        }
    }
    // diag is not cleared between the modes, so this covers both.
    EXPECT_TRUE(diag.errors.empty() && diag.warnings.empty()) << diag.listing();
}

TEST_P(JavaFax, ScanlinesDecode) {
    TiffPtr tif = open("r");
    ASSERT_NE(tif, nullptr);
    if (TIFFIsTiled(tif.get()))
        GTEST_SKIP() << "tiled";
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif.get())));
    for (uint32_t y = 0; y < length; y++) {
        ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), y, 0), 1) << "row " << y << diag.listing();
        ASSERT_EQ(compare(row.data(), rowBytes, y, 1, 0, width), "") << "row " << y;
    }
    EXPECT_TRUE(diag.errors.empty() && diag.warnings.empty()) << diag.listing();
}

// googletest accepts only letters, digits and underscores in these names and requires them to be
// unique, so files differing only in punctuation would clash.
std::string fixtureName(const ::testing::TestParamInfo<Fixture> &info) {
    std::string n = info.param.file();
    n = n.substr(0, n.size() - 4);
    for (char &c : n)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JavaFax, ::testing::ValuesIn(loadManifest()), fixtureName);
// Without a manifest there are no parameters, which googletest would otherwise report as a
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(JavaFax);

} // namespace
