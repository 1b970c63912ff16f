// Deflate files of other writers decoded by the package, and files the
// package writes decoded by other readers: the JDK's javax.imageio
// (WriteDeflateFixtures.java, and ReadDump.java of tests/interop) and
// Python's tifffile (tifffile_fixtures.py) for the layouts the JDK does
// not write or read.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kadrincodecs/kadrincodecs.h"
#include "support/diag_capture.h"
#include "tests/interop/manifest.h"
#include "tests/kadrincodecs/deflate_images.h"

namespace {

using namespace deflate_images;

// Compares decoded samples in two directions. For fixtures, a manifest record becomes a test
// parameter, decodeImage gathers the strips or tiles into one buffer, and that buffer must match
// the stored samples byte for byte. For files written here, the suite's setup writes the kWritten
// rows, hands the paths to the reader programs and keeps their printed lines in a shared map; the
// test then rebuilds each image and works out the line it expects. Registration runs as a global
// environment, so it comes before both suites.
class Registered : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(KadrinCodecs_Register(), 1); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The initializer makes
// the call during static initialization, ahead of RUN_ALL_TESTS, which is when environments must
// already be known.
const auto *const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

// A file that cannot be opened gives an empty result rather than an error; the size comparison in
// the caller is what reports it.
Bytes readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A key the manifest leaves out takes the default, but a value that is not a number makes
// std::stoi throw.
int num(const kadrin::ManifestRecord &r, const char *key, int dflt = 0) {
    auto it = r.find(key);
    return it == r.end() ? dflt : std::stoi(it->second);
}

// The whole image through strips or tiles, in the library's layout
// (planes one after the other, rows of each in order), in the machine's
// byte order.
Bytes decodeImage(TIFF *tif) {
    uint32 width = 0, length = 0, tw = 0, tl = 0;
    uint16 bits = 0, spp = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
    // s is the samples per pixel inside one plane and k the bytes per sample. Three contiguous
    // samples give s = 3 and nplanes = 1; three separate planes give s = 1 and nplanes = 3, so the
    // offsets below serve both layouts.
    const size_t s = planar == PLANARCONFIG_CONTIG ? spp : 1, k = bits / 8u, nplanes = spp / s;
    const size_t row = width * s * k;
    Bytes img(row * length * nplanes);
    if (!TIFFIsTiled(tif)) {
        for (tstrip_t i = 0; i < TIFFNumberOfStrips(tif); i++) {
            Bytes strip(size_t(TIFFStripSize(tif)));
            tsize_t n = TIFFReadEncodedStrip(tif, i, strip.data(), -1);
            // An empty image tells the caller of a failed read, since its size then differs from
            // the expected one.
            if (n < 0)
                return {};
            uint32 rps = 0;
            TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps);
            // Rounded up, so a short last strip counts: 70 rows at 16 per strip make (70 + 15) /
            // 16 = 5 strips a plane.
            const uint32 perPlane = (length + rps - 1) / rps;
            // Strips are numbered through one plane after another. With 5 strips a plane, strip 7
            // is strip 2 of plane 1 and starts at row * 70 + 2 * 16 * row.
            const size_t at = (i / perPlane) * row * length + size_t(i % perPlane) * rps * row;
            // The bound keeps the last strip inside the image even if more bytes come back than
            // its remaining rows need.
            memcpy(&img[at], strip.data(), std::min(size_t(n), img.size() - at));
        }
        return img;
    }
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    Bytes tile(size_t(TIFFTileSize(tif)));
    for (size_t p = 0; p < nplanes; p++)
        for (uint32 y = 0; y < length; y += tl)
            for (uint32 x = 0; x < width; x += tw) {
                // The last argument picks the plane and matters for separate planes; a contiguous
                // image makes a single pass with p = 0.
                if (TIFFReadTile(tif, tile.data(), x, y, 0, tsample_t(p)) < 0)
                    return {};
                // Tiles at the right and bottom edges reach past the image, so only the part
                // inside is copied. With 32 x 32 tiles on 90 x 70 pixels, the tile at x = 64, y =
                // 64 gives 26 columns and 6 rows, while its source rows stay a full tile width
                // apart.
                for (uint32 r = 0; r < tl && y + r < length; r++)
                    memcpy(&img[p * row * length + (y + r) * row + x * s * k], &tile[r * tw * s * k],
                           std::min(tw, width - x) * s * k);
            }
    return img;
}

// The folder travels with the record because the record's file names are relative to it.
struct Fixture {
    std::string dir;
    kadrin::ManifestRecord record;
};
// GoogleTest finds this overload by argument type and shows the file name for a failing parameter
// instead of the object's raw bytes.
void PrintTo(const Fixture &f, std::ostream *os) { *os << f.record.at("file"); }

std::vector<Fixture> fixtures(const std::string &dir) {
    std::vector<Fixture> out;
    for (auto &r : kadrin::readManifest(dir + "/manifest.txt"))
        out.push_back({dir, r});
    return out;
}

// GoogleTest takes no dots in parameter names, so the name ends at the first one. Two files of one
// manifest that differ only after that dot would get the same test name, which is not allowed.
std::string testName(const Fixture &f) {
    std::string n = f.record.at("file");
    return n.substr(0, n.find('.'));
}

class DeflateFixtureTest : public ::testing::TestWithParam<Fixture> {};

// Decoded samples equal the other reader's (the JDK's decode of its own
// file, tifffile's input); the 8-bit images also convert to RGBA.
TEST_P(DeflateFixtureTest, DecodesToTheSamples) {
    const Fixture &f = GetParam();
    DiagCapture diag;
    TIFF *tif = TIFFOpen((f.dir + "/" + f.record.at("file")).c_str(), "r");
    ASSERT_NE(tif, nullptr) << diag.listing();
    Bytes want = readBytes(f.dir + "/" + f.record.at("samples"));
    Bytes got = decodeImage(tif);
    ASSERT_EQ(got.size(), want.size()) << diag.listing();
    // Compared as a plain condition, so a mismatch does not print both arrays.
    EXPECT_TRUE(got == want);
    const int width = num(f.record, "width"), length = num(f.record, "length"), spp = num(f.record, "spp");
    // The pixel lookup below needs 8-bit samples lying side by side, which separate planes do not
    // have. A record without "planar" counts as contiguous.
    if (num(f.record, "bits") == 8 && num(f.record, "planar", 1) == 1) {
        std::vector<uint32> rgba(size_t(width) * length);
        ASSERT_EQ(TIFFReadRGBAImage(tif, width, length, rgba.data(), 1), 1) << diag.listing();
        const int photometric = num(f.record, "photometric", 1);
        // For a palette image the expected samples are indices, not colours, so only the success
        // of the conversion is checked.
        if (photometric != PHOTOMETRIC_PALETTE)
            for (int y = 0; y < length; y++) // the raster's origin is the lower left
                for (int x = 0; x < width; x++) {
                    const uint8_t *px = &want[(size_t(y) * width + x) * spp];
                    // For 90 x 70 pixels the top left pixel is raster entry 69 * 90 = 6210.
                    uint32 v = rgba[size_t(length - 1 - y) * width + x];
                    ASSERT_EQ(TIFFGetA(v), spp == 4 ? px[3] : 255u) << x << "," << y;
                    if (spp == 4) // unassociated alpha comes premultiplied
                        continue;
                    ASSERT_EQ(TIFFGetR(v), px[0]) << x << "," << y;
                    ASSERT_EQ(TIFFGetB(v), spp >= 3 ? px[2] : px[0]) << x << "," << y;
                }
    }
    TIFFClose(tif);
    EXPECT_TRUE(diag.errors.empty()) << diag.listing();
}

INSTANTIATE_TEST_SUITE_P(JavaImageIO, DeflateFixtureTest, ::testing::ValuesIn(fixtures(KADRIN_DEFLATE_JAVA_FIXTURES)),
                         [](const auto &info) { return testName(info.param); });
#ifdef KADRIN_DEFLATE_TIFFFILE_FIXTURES
INSTANTIATE_TEST_SUITE_P(Tifffile, DeflateFixtureTest,
                         ::testing::ValuesIn(fixtures(KADRIN_DEFLATE_TIFFFILE_FIXTURES)),
                         [](const auto &info) { return testName(info.param); });
#endif

// ------------------------------------------------ written by the package

// Lines of a program's standard output.
std::vector<std::string> run(const std::string &cmd) {
    std::vector<std::string> out;
    FILE *p = popen(cmd.c_str(), "r");
    // With no output, the lookups in the test find empty lines and its comparisons fail.
    if (p == nullptr)
        return out;
    char buf[4096];
    std::string line;
    // fgets hands over at most 4095 characters at a time, so a longer line arrives in pieces and
    // is joined until its newline comes.
    while (fgets(buf, sizeof buf, p) != nullptr) {
        line += buf;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            out.push_back(line);
            line.clear();
        }
    }
    pclose(p);
    return out;
}

enum class Reader { ImageIO, Tifffile };

struct Written {
    Layout layout;
    Reader reader;
};

constexpr uint16 kAdobe = COMPRESSION_ADOBE_DEFLATE;
constexpr uint16 kDeflate = COMPRESSION_DEFLATE;
constexpr int kContig = PLANARCONFIG_CONTIG;
constexpr int kSeparate = PLANARCONFIG_SEPARATE;

// Rows with separate planes, 32-bit samples or a predictor on 16-bit samples go to tifffile; the
// ImageIO rows are contiguous, unsigned and 8 or 16 bits deep. Names must be unique, because they
// form both the file name and the key of the reader's result.
const Written kWritten[] = {
    {{"Grey8", kAdobe, 8, SAMPLEFORMAT_UINT, 1, kContig, Unit::Strips, false, 1, 90, 70, 16}, Reader::ImageIO},
    {{"Palette8", kDeflate, 8, SAMPLEFORMAT_UINT, 1, kContig, Unit::Strips, true, 1, 90, 70, 16, PHOTOMETRIC_PALETTE},
     Reader::ImageIO},
    {{"Rgb8Predictor", kDeflate, 8, SAMPLEFORMAT_UINT, 3, kContig, Unit::Strips, true, 2, 90, 70, 16},
     Reader::ImageIO},
    {{"Rgba8TilesPredictor", kAdobe, 8, SAMPLEFORMAT_UINT, 4, kContig, Unit::Tiles, false, 2, 90, 70, 32},
     Reader::ImageIO},
    {{"Rgb8RowsBig", kAdobe, 8, SAMPLEFORMAT_UINT, 3, kContig, Unit::Rows, true, 1, 90, 70, 9}, Reader::ImageIO},
    {{"Grey16Big", kDeflate, 16, SAMPLEFORMAT_UINT, 1, kContig, Unit::Strips, true, 1, 90, 70, 16}, Reader::ImageIO},
    {{"Grey16TilesLittle", kAdobe, 16, SAMPLEFORMAT_UINT, 1, kContig, Unit::Tiles, false, 1, 90, 70, 48},
     Reader::ImageIO},
    {{"Grey16PredictorBig", kAdobe, 16, SAMPLEFORMAT_UINT, 1, kContig, Unit::Strips, true, 2, 90, 70, 16},
     Reader::Tifffile},
    {{"Signed16SeparatePredictor", kDeflate, 16, SAMPLEFORMAT_INT, 3, kSeparate, Unit::Tiles, false, 2, 90, 70, 32},
     Reader::Tifffile},
    {{"Rgb8SeparatePredictorBig", kAdobe, 8, SAMPLEFORMAT_UINT, 3, kSeparate, Unit::Rows, true, 2, 90, 70, 16},
     Reader::Tifffile},
    {{"Grey32Big", kAdobe, 32, SAMPLEFORMAT_UINT, 1, kContig, Unit::Strips, true, 1, 90, 70, 16}, Reader::Tifffile},
    {{"Grey32PredictorBig", kAdobe, 32, SAMPLEFORMAT_UINT, 1, kContig, Unit::Strips, true, 2, 90, 70, 16},
     Reader::Tifffile},
    {{"Signed32RgbPredictorTilesLittle", kDeflate, 32, SAMPLEFORMAT_INT, 3, kContig, Unit::Tiles, false, 2, 90, 70,
      32},
     Reader::Tifffile},
    {{"Signed32SeparatePredictorRowsBig", kAdobe, 32, SAMPLEFORMAT_INT, 3, kSeparate, Unit::Rows, true, 2, 90, 70,
      16},
     Reader::Tifffile},
};

// Without tifffile (see CMakeLists.txt) its rows are neither read nor checked.
#ifdef KADRIN_HAVE_TIFFFILE
constexpr bool kHaveTifffile = true;
#else
// The Python command is still compiled in this case, so its macros must be defined even though it
// is not run.
constexpr bool kHaveTifffile = false;
#endif
// Setup and test both ask this, so the test does not look for a result that was never requested.
bool checked(const Written &w) { return w.reader == Reader::ImageIO || kHaveTifffile; }

// The same string is the file to write, the reader's argument and the key in dump(). It must hold
// no spaces: the commands are put together without quotes, and tifffile's lines are cut at the
// first space.
std::string writtenPath(const Layout &l) { return std::string(KADRIN_DEFLATE_WRITTEN_DIR) + "/" + l.name + ".tif"; }

// ReadDump's check value: CRC-32 of every sample as a 4-byte little-endian
// number, row by row, pixel by pixel, band by band (contiguous images).
uint32_t readDumpCrc(const Layout &l, const Bytes &img) {
    const size_t k = size_t(l.bits) / 8, n = img.size() / k;
    uLong crc = crc32(0, nullptr, 0);
    for (size_t i = 0; i < n; i++) {
        // Bytes the sample does not fill stay zero, so nothing is sign-extended; this suits the
        // ImageIO rows, which are all unsigned.
        uint32_t v = 0;
        memcpy(&v, &img[i * k], k);
        // An 8-bit sample of 200 enters the sum as the bytes 200, 0, 0, 0.
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        crc = crc32(crc, b, 4);
    }
    return uint32_t(crc);
}

class DeflateWrittenTest : public ::testing::Test {
  protected:
    // Every file written once; each reader runs once over its files.
    static void SetUpTestSuite() {
        // std::ofstream creates files but no folders.
        std::filesystem::create_directories(KADRIN_DEFLATE_WRITTEN_DIR);
        std::string java = std::string(KADRIN_JAVA) + " -Djava.awt.headless=true -cp " + KADRIN_INTEROP_CLASSES +
                           " ReadDump";
        std::string python = std::string(KADRIN_PYTHON) + " " + KADRIN_TIFFFILE_SCRIPT + " read";
        for (const Written &w : kWritten) {
            if (!checked(w))
                continue;
            MemStream file;
            writeImage(file, w.layout, makeImage(w.layout));
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before a reader is started on it.
            std::ofstream(writtenPath(w.layout), std::ios::binary)
                .write(reinterpret_cast<const char *>(file.data.data()), std::streamsize(file.data.size()));
            (w.reader == Reader::ImageIO ? java : python) += " " + writtenPath(w.layout);
        }
        std::string current;
        for (const std::string &line : run(java + " 2>&1")) {
            // "file /w/a.tif pages 1" makes "/w/a.tif" current, and the page or error lines after
            // it belong to that file. An error after the page line replaces it, so the failed
            // comparison shows the error text.
            if (line.rfind("file ", 0) == 0)
                current = line.substr(5, line.find(" pages ") - 5);
            else if (line.rfind("page 0 ", 0) == 0 || line.rfind("error", 0) == 0)
                dump()[current] = line;
        }
        if (kHaveTifffile)
            for (const std::string &line : run(python + " 2>&1"))
                dump()[line.substr(0, line.find(' '))] = line;
    }
    // Static, because the suite's setup fills the map before any test object exists.
    static std::map<std::string, std::string> &dump() {
        static std::map<std::string, std::string> d;
        return d;
    }
};

// What the other reader decodes from each file equals the samples given.
TEST_F(DeflateWrittenTest, OtherReadersDecodeTheSamples) {
    for (const Written &w : kWritten) {
        if (!checked(w))
            continue;
        const Layout &l = w.layout;
        SCOPED_TRACE(l.name);
        // makeImage has to return the same samples as in the setup, since the written ones are not
        // kept.
        const Bytes img = makeImage(l);
        // A file the reader said nothing about gets an empty line here and fails the comparison.
        const std::string &line = dump()[writtenPath(l)];
        if (w.reader == Reader::ImageIO) {
            std::ostringstream want;
            // The closing space ends the number, so a check value of 123 does not match a printed
            // 1234; whatever follows it is ignored.
            want << "page 0 width " << l.width << " height " << l.length << " bands " << l.spp << " crc "
                 << readDumpCrc(l, img) << " ";
            EXPECT_EQ(line.rfind(want.str(), 0), 0u) << line;
        } else {
            // Three bands of 90 x 70 pixels read "3x70x90" as separate planes and "70x90x3" when
            // contiguous; a single contiguous band is just "70x90".
            const std::string shape = l.planar == kSeparate ? std::to_string(l.spp) + "x" + std::to_string(l.length) +
                                                                  "x" + std::to_string(l.width)
                                                            : std::to_string(l.length) + "x" + std::to_string(l.width) +
                                                                  (l.spp > 1 ? "x" + std::to_string(l.spp) : "");
            const std::string dtype = std::string(l.format == SAMPLEFORMAT_INT ? "i" : "u") + std::to_string(l.bits / 8);
            // Unlike readDumpCrc, this sum runs over the image bytes as they lie in memory,
            // without widening the samples.
            EXPECT_EQ(line, writtenPath(l) + " " + shape + " " + dtype + " " +
                                std::to_string(crc32(0, img.data(), uInt(img.size()))));
        }
    }
}

} // namespace
