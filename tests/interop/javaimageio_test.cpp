// Reads the TIFF files written by the JDK's javax.imageio TIFF plugin
// (WriteFixtures.java, run at build time) and checks every directory, every
// decoded strip or tile and every scanline against what the Java side wrote.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/handle.h"
#include "support/test_handle.h"
#include "kadrin/kadrin.h"
#include "interop/manifest.h"
#include "support/diag_capture.h"

namespace {

// Groups the manifest's records into one Fixture per file, then walks the pages and compares tags,
// strips or tiles, and scanlines with the companion files. layoutOf works out the chunk sizes and
// bytes the library should present, and the directory, chunk and encoder tests build on it. Pages
// are reached by stepping forward on one handle, so they must be visited in order. The predictor
// test reads no TIFF file: it calls the codec's encode hooks directly on a test handle and
// compares the differenced samples.
const std::string kFixtureDir = KADRIN_INTEROP_FIXTURES;

// Target size of the strips a reader cuts one large uncompressed strip into.
constexpr uint32_t kChopStripBytes = 8192;

// One page of the manifest: key=value pairs as WriteFixtures.java wrote them.
struct Page {
    std::map<std::string, std::string> kv;

    // A missing key is recorded as a failure and gives empty text; num then throws from std::stol,
    // so the test cannot go on with a made-up number.
    const std::string &str(const std::string &key) const {
        static const std::string missing;
        auto it = kv.find(key);
        EXPECT_NE(it, kv.end()) << "manifest has no " << key;
        return it == kv.end() ? missing : it->second;
    }
    long num(const std::string &key) const { return std::stol(str(key)); }
    // A lone "-" stands for the empty list; "8100,5700" gives two numbers.
    std::vector<long> list(const std::string &key) const {
        std::vector<long> out;
        const std::string &v = str(key);
        if (v == "-")
            return out;
        std::stringstream ss(v);
        for (std::string item; std::getline(ss, item, ',');)
            out.push_back(std::stol(item));
        return out;
    }
    bool tiled() const { return num("tiled") != 0; }
};

struct Fixture {
    std::string file;
    std::vector<Page> pages;
};

void PrintTo(const Fixture &f, std::ostream *os) { *os << f.file; }

std::vector<Fixture> loadManifest() {
    std::vector<Fixture> files;
    for (kadrin::ManifestRecord &record : kadrin::readManifest(kFixtureDir + "/manifest.txt")) {
        Page page{std::move(record)};
        const std::string file = page.kv["file"];
        // Only neighbouring records are merged, so the pages of a file must be on consecutive
        // records: a, a, b makes two fixtures, but a, b, a would make three, two of them with the
        // same test name.
        if (files.empty() || files.back().file != file)
            files.push_back({file, {}});
        files.back().pages.push_back(page);
    }
    return files;
}

const std::vector<Fixture> &fixtures() {
    // Built on the first call and kept for the program's life, so the parameterised suite and the
    // plain tests below share one parse of the manifest.
    static const std::vector<Fixture> all = loadManifest();
    return all;
}

std::vector<uint8_t> readFile(const std::string &name) {
    std::ifstream in(kFixtureDir + "/" + name, std::ios::binary);
    // Not fatal, because the function returns a value; callers get an empty vector and compare its
    // size with what they expect.
    EXPECT_TRUE(in.good()) << "cannot read " << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sample bytes of a companion file in machine order (the files hold 16-bit
// samples little-endian).
std::vector<uint8_t> samples(const Page &p, const std::string &key) {
    std::vector<uint8_t> data = readFile(p.str(key));
    // The library delivers 16-bit samples in machine order, so on a big-endian machine the stored
    // bytes 34 12 must become 12 34 before a bytewise comparison. Other depths are left as they
    // are.
    if (std::endian::native == std::endian::big && p.num("bits") == 16)
        for (size_t i = 0; i + 1 < data.size(); i += 2)
            std::swap(data[i], data[i + 1]);
    return data;
}

// Strip or tile layout as the library presents it: the file's own, except
// that with chopping on one large uncompressed strip is cut into strips of
// about 8 KiB.
struct Layout {
    uint32_t rowsPerStrip = 0;
    std::vector<size_t> chunkBytes; // decoded size of each strip or tile
    std::vector<uint8_t> expected;  // every strip or tile, one after the other
    std::vector<uint8_t> stored;    // same before undoing a predictor (empty without one)
};

// Pass chop = false to get the strips as they lie in the file, for mode "c" and for the encoder
// test.
Layout layoutOf(const Page &p, bool chop = true) {
    Layout l;
    l.rowsPerStrip = static_cast<uint32_t>(p.num("rowsperstrip"));
    for (long n : p.list("chunkbytes"))
        l.chunkBytes.push_back(static_cast<size_t>(n));
    l.expected = samples(p, "chunkraw");
    if (p.str("storedraw") != "-")
        l.stored = samples(p, "storedraw");
    const uint32_t scanline = static_cast<uint32_t>(p.num("scanline"));
    const uint32_t length = static_cast<uint32_t>(p.num("length"));
    // Just a lone uncompressed strip is cut. Decoding a compressed strip has to begin at its
    // start, so it cannot be divided without being rewritten.
    if (chop && !p.tiled() && l.chunkBytes.size() == 1 && p.num("compression") == COMPRESSION_NONE) {
        // Strips hold whole rows: a scanline of 300 bytes gives 27 rows, or 8100 bytes, and one
        // longer than 8192 bytes gives one row. The scanline must not be 0.
        const uint32_t rows = scanline > kChopStripBytes ? 1 : kChopStripBytes / scanline;
        // A strip that already fits stays whole. Otherwise 100 rows of 300 bytes become strips of
        // 8100, 8100, 8100 and 5700 bytes; expected needs no change, since the cuts fall between
        // rows and the bytes keep their order.
        if (rows < l.rowsPerStrip) {
            l.rowsPerStrip = rows;
            l.chunkBytes.clear();
            for (uint32_t row = 0; row < length; row += rows)
                l.chunkBytes.push_back(size_t{std::min(rows, length - row)} * scanline);
        }
    }
    return l;
}

// The offset of the first differing byte, or -1 when the ranges are equal.
long firstDifference(const uint8_t *got, const uint8_t *want, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (got[i] != want[i])
            return static_cast<long>(i);
    return -1;
}

struct Closer {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, Closer>;

// A 16-bit tag that every page stores, or that may be absent when the file
// relies on its default.
void expectShort(TIFF *tif, ttag_t tag, long want, const char *name, long absentDefault = -1) {
    uint16 v = 0;
    // TIFFGetField does not fill in defaults, so absence is visible here. With absentDefault left
    // at -1 an absent tag fails for every non-negative value wanted.
    if (TIFFGetField(tif, tag, &v))
        EXPECT_EQ(v, want) << name;
    else
        EXPECT_EQ(absentDefault, want) << name << " not set";
}

void expectLong(TIFF *tif, ttag_t tag, long want, const char *name) {
    // The variable's type must match what the library stores through the variable argument list:
    // 32 bits here, 16 bits in expectShort. The compiler cannot check it.
    uint32 v = 0;
    EXPECT_EQ(TIFFGetField(tif, tag, &v), 1) << name << " not set";
    EXPECT_EQ(v, static_cast<uint32>(want)) << name;
}

class JavaImageIO : public ::testing::TestWithParam<Fixture> {
  protected:
    std::string path() const { return kFixtureDir + "/" + GetParam().file; }

    TiffPtr open(const char *mode) {
        TiffPtr tif(TIFFOpen(path().c_str(), mode));
        EXPECT_NE(tif, nullptr) << "TIFFOpen(" << mode << ") failed:" << diag.listing();
        return tif;
    }

    // Steps from page - 1 to page (page 0 is read by TIFFOpen).
    bool reach(TIFF *tif, size_t page) {
        // Moves one directory forward at most, so callers must ask for pages 0, 1, 2 and so on, on
        // the same handle, and stop when it returns false.
        if (page == 0)
            return true;
        const int ok = TIFFReadDirectory(tif);
        EXPECT_EQ(ok, 1) << "TIFFReadDirectory to page " << page << diag.listing();
        return ok == 1;
    }

    void expectNoReports() { EXPECT_TRUE(diag.errors.empty() && diag.warnings.empty()) << diag.listing(); }

    // As a fixture member it outlives the handles opened in a test body, so it still exists while
    // they are closed.
    DiagCapture diag;
};

void checkDirectory(TIFF *tif, const Page &p, const Layout &l) {
    expectLong(tif, TIFFTAG_IMAGEWIDTH, p.num("width"), "ImageWidth");
    expectLong(tif, TIFFTAG_IMAGELENGTH, p.num("length"), "ImageLength");
    // Bilevel pages carry no BitsPerSample: the default of 1 applies.
    expectShort(tif, TIFFTAG_BITSPERSAMPLE, p.num("bits"), "BitsPerSample", p.num("bitstag") ? -1 : 1);
    expectShort(tif, TIFFTAG_SAMPLESPERPIXEL, p.num("spp"), "SamplesPerPixel", 1);
    expectShort(tif, TIFFTAG_PHOTOMETRIC, p.num("photometric"), "PhotometricInterpretation");
    expectShort(tif, TIFFTAG_COMPRESSION, p.num("compression"), "Compression");
    expectShort(tif, TIFFTAG_PLANARCONFIG, p.num("planar"), "PlanarConfiguration", PLANARCONFIG_CONTIG);
    expectShort(tif, TIFFTAG_FILLORDER, p.num("fillorder"), "FillOrder", FILLORDER_MSB2LSB);
    expectShort(tif, TIFFTAG_RESOLUTIONUNIT, p.num("resunit"), "ResolutionUnit");
    float xres = 0, yres = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres), 1);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres), 1);
    // Compared with a few units of rounding tolerance, because the manifest's decimal text and the
    // file's value reach float by different routes.
    EXPECT_FLOAT_EQ(xres, std::stof(p.str("xres")));
    EXPECT_FLOAT_EQ(yres, std::stof(p.str("yres")));

    const std::vector<long> extra = p.list("extrasamples");
    uint16 nextra = 0;
    uint16 *info = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &nextra, &info)) {
        // The counts must agree before the loop, which indexes info by the length of the
        // manifest's list.
        ASSERT_EQ(nextra, extra.size()) << "ExtraSamples count";
        for (size_t i = 0; i < extra.size(); i++)
            EXPECT_EQ(info[i], extra[i]) << "ExtraSamples[" << i << "]";
    } else {
        // An absent tag is right only when the manifest lists no extra samples.
        EXPECT_TRUE(extra.empty()) << "ExtraSamples not set";
    }

    if (p.str("colormap") != "-") {
        const std::vector<uint8_t> raw = readFile(p.str("colormap"));
        // The companion file holds three channels of 2^bits entries, two bytes each: 8 bits per
        // sample make 3 * 256 * 2 = 1536 bytes.
        const size_t n = size_t{1} << p.num("bits");
        ASSERT_EQ(raw.size(), 3 * n * 2);
        uint16 *map[3] = {};
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &map[0], &map[1], &map[2]), 1) << "ColorMap";
        for (size_t c = 0; c < 3; c++)
            for (size_t i = 0; i < n; i++) {
                // Channels follow one another whole: with 256 entries, entry 5 of channel 1 is at
                // byte 2 * (256 + 5) = 522. The value is put together from low and high byte, so
                // this read needs no swap on any machine.
                const size_t at = 2 * (c * n + i);
                const uint16 want = static_cast<uint16>(raw[at] | raw[at + 1] << 8);
                ASSERT_EQ(map[c][i], want) << "ColorMap channel " << c << " entry " << i;
            }
    }

    expectShort(tif, TIFFTAG_PREDICTOR, p.num("predictor"), "Predictor", 1);

    // Swapping is expected when file and machine differ. On a little-endian machine that means
    // "MM"; on a big-endian one both sides turn round, so "II" must report a swap.
    EXPECT_EQ(TIFFIsByteSwapped(tif) != 0, (p.str("byteorder") == "MM") == (std::endian::native == std::endian::little));
    EXPECT_EQ(TIFFScanlineSize(tif), p.num("scanline"));
    EXPECT_EQ(TIFFIsTiled(tif) != 0, p.tiled());
    if (p.tiled()) {
        expectLong(tif, TIFFTAG_TILEWIDTH, p.num("tilewidth"), "TileWidth");
        expectLong(tif, TIFFTAG_TILELENGTH, p.num("tilelength"), "TileLength");
        EXPECT_EQ(TIFFNumberOfTiles(tif), l.chunkBytes.size());
        EXPECT_EQ(TIFFTileSize(tif), static_cast<tsize_t>(l.chunkBytes[0]));
    } else {
        expectLong(tif, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip, "RowsPerStrip");
        EXPECT_EQ(TIFFNumberOfStrips(tif), l.chunkBytes.size());
        // The first strip stands for the nominal size; a short one can only come at the end of the
        // image or of a plane. The layout must therefore have at least one chunk.
        EXPECT_EQ(TIFFStripSize(tif), static_cast<tsize_t>(l.chunkBytes[0]));
    }
}

// With chopping off ("c") the strips are exactly those Java wrote.
TEST_P(JavaImageIO, DirectoriesMatchWhatJavaWrote) {
    for (const char *mode : {"r", "rc"}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        TiffPtr tif = open(mode);
        ASSERT_NE(tif, nullptr);
        const std::vector<Page> &pages = GetParam().pages;
        for (size_t i = 0; i < pages.size(); i++) {
            SCOPED_TRACE("page " + std::to_string(i));
            ASSERT_TRUE(reach(tif.get(), i));
            EXPECT_EQ(TIFFCurrentDirectory(tif.get()), i);
            checkDirectory(tif.get(), pages[i], layoutOf(pages[i], std::string(mode) == "r"));
        }
        // Running off the end of the chain has to return 0 quietly; an error or warning from this
        // call would fail expectNoReports below.
        EXPECT_EQ(TIFFReadDirectory(tif.get()), 0) << "a directory after the last page";
    }
    expectNoReports();
}

// Every strip or tile decodes to the bytes Java wrote, mapped and unmapped,
// in file order and backwards.
TEST_P(JavaImageIO, StripsAndTilesDecode) {
    for (const char *mode : {"r", "rm"}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        TiffPtr tif = open(mode);
        ASSERT_NE(tif, nullptr);
        const std::vector<Page> &pages = GetParam().pages;
        for (size_t i = 0; i < pages.size(); i++) {
            SCOPED_TRACE("page " + std::to_string(i));
            ASSERT_TRUE(reach(tif.get(), i));
            const Page &p = pages[i];
            const Layout l = layoutOf(p);
            // Checks that the chunk sizes add up to the companion file's size, which keeps every
            // later index into expected within bounds.
            ASSERT_EQ(l.expected.size(), [&] {
                size_t s = 0;
                for (size_t n : l.chunkBytes)
                    s += n;
                return s;
            }());
            // Running sums of the sizes: chunks of 8100, 8100 and 5700 bytes start at 0, 8100 and
            // 16200.
            std::vector<size_t> start(l.chunkBytes.size());
            for (size_t c = 1; c < start.size(); c++)
                start[c] = start[c - 1] + l.chunkBytes[c - 1];
            // Each order is tied to one mode: mapped reads go forwards and unmapped ones
            // backwards, so three chunks are read as 2, 1, 0 and no read can rely on the previous
            // one having left the file position in the right place.
            const bool backwards = std::string(mode) == "rm";
            for (size_t k = 0; k < l.chunkBytes.size(); k++) {
                const size_t c = backwards ? l.chunkBytes.size() - 1 - k : k;
                SCOPED_TRACE((p.tiled() ? "tile " : "strip ") + std::to_string(c));
                // Exactly the decoded size: a write past it is caught by the sanitizers.
                std::vector<uint8_t> buf(l.chunkBytes[c], 0xA5);
                // A size of -1 asks for the whole chunk, however short, and the return value must
                // then equal its decoded size.
                const tsize_t got = p.tiled() ? TIFFReadEncodedTile(tif.get(), c, buf.data(), -1)
                                              : TIFFReadEncodedStrip(tif.get(), c, buf.data(), -1);
                ASSERT_EQ(got, static_cast<tsize_t>(buf.size())) << diag.listing();
                const long diff = firstDifference(buf.data(), &l.expected[start[c]], buf.size());
                // The streamed text is evaluated only when the assertion fails, so buf is not
                // indexed with a diff of -1.
                ASSERT_EQ(diff, -1) << "first difference at byte " << diff << ": got "
                                    << int{buf[diff]} << ", Java wrote " << int{l.expected[start[c] + diff]};
            }
        }
    }
    expectNoReports();
}

// Every row of a stripped page reads back with TIFFReadScanline, then the
// first row once more (which restarts the first strip); tiled pages refuse
// scanlines.
TEST_P(JavaImageIO, ScanlinesDecode) {
    TiffPtr tif = open("r");
    ASSERT_NE(tif, nullptr);
    const std::vector<Page> &pages = GetParam().pages;
    for (size_t i = 0; i < pages.size(); i++) {
        SCOPED_TRACE("page " + std::to_string(i));
        ASSERT_TRUE(reach(tif.get(), i));
        const Page &p = pages[i];
        const size_t scanline = static_cast<size_t>(p.num("scanline"));
        std::vector<uint8_t> buf(scanline);
        if (p.tiled()) {
            EXPECT_EQ(TIFFReadScanline(tif.get(), buf.data(), 0, 0), -1);
            ASSERT_EQ(diag.errors.size(), 1u) << diag.listing();
            EXPECT_EQ(diag.errors[0].module, path());
            EXPECT_EQ(diag.errors[0].text, "Can not read scanlines from a tiled image");
            // The refusal is the expected result here. Clearing it leaves expectNoReports to see
            // just the unexpected ones.
            diag.clear();
            continue;
        }
        const std::vector<uint8_t> image = samples(p, "imageraw");
        const uint32_t length = static_cast<uint32_t>(p.num("length"));
        ASSERT_EQ(image.size(), size_t{length} * scanline);
        // One step more than there are rows: a length of 3 reads rows 0, 1, 2 and then 0.
        for (uint32_t k = 0; k <= length; k++) {
            const uint32_t row = k == length ? 0 : k;
            SCOPED_TRACE("row " + std::to_string(row));
            // Refilled for each row, so a call that reports success without writing cannot pass on
            // the bytes of an earlier row.
            std::fill(buf.begin(), buf.end(), 0xA5);
            ASSERT_EQ(TIFFReadScanline(tif.get(), buf.data(), row, 0), 1) << diag.listing();
            const size_t at = size_t{row} * scanline;
            const long diff = firstDifference(buf.data(), &image[at], scanline);
            ASSERT_EQ(diff, -1) << "first difference at byte " << diff << ": got " << int{buf[diff]}
                                << ", Java wrote " << int{image[at + diff]};
        }
    }
    expectNoReports();
}

// The encoder side of the predictor: differencing the samples Java wrote
// gives exactly the bytes Java stored, strip by strip.
TEST(JavaImageIOPredictor, EncoderDifferencesAsJavaStored) {
    DiagCapture diag;
    size_t checked = 0;
    for (const Fixture &f : fixtures())
        for (const Page &p : f.pages) {
            // The comparison needs the strips as Java stored them, hence no chopping.
            const Layout l = layoutOf(p, false);
            if (l.stored.empty() || p.tiled())
                continue;
            SCOPED_TRACE(f.file);
            TIFF *tif = createTestHandle("encode.tif", 2);
            ASSERT_NE(tif, nullptr);
            // Compression comes before Predictor, which in libtiff's design is a tag of the codec
            // and is known only once that codec is selected.
            ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW), 1);
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32(p.num("width")));
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32(p.num("length")));
            // Arguments for 16-bit tags travel through a variable argument list as int, the 32-bit
            // ones as uint32.
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, int(p.num("bits")));
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, int(p.num("spp")));
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, int(p.num("planar")));
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
            ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PREDICTOR, int(p.num("predictor"))), 1);
            // LZW can enlarge data: a code of up to 12 bits for each byte makes 1.5 times the
            // input. Twice the page plus 1024 bytes holds any strip, so the encoder need not flush
            // its output midway.
            std::vector<uint8_t> raw(l.expected.size() * 2 + 1024);
            // Clearing the flag marks the raw buffer as not owned by the library, which must not
            // free memory belonging to the vector.
            tif->tif_flags &= ~TIFF_MYBUFFER;
            tif->tif_rawdata = raw.data();
            tif->tif_rawdatasize = tsize_t(raw.size());
            // Runs once for the handle, before any strip; the pre-encode hook then resets the
            // codec's state for each strip.
            ASSERT_EQ((*tif->tif_setupencode)(tif), 1) << diag.listing();
            size_t at = 0;
            for (size_t c = 0; c < l.chunkBytes.size(); c++) {
                // The strip is copied because the predictor differences the samples in place.
                // Those changed bytes are what gets compared below, while expected must stay
                // intact.
                std::vector<uint8_t> strip(l.expected.begin() + long(at), l.expected.begin() + long(at + l.chunkBytes[c]));
                // Each strip's compressed output starts again at the front of raw and overwrites
                // the last, since the compressed bytes themselves are not examined.
                tif->tif_rawcp = raw.data();
                tif->tif_rawcc = 0;
                ASSERT_EQ((*tif->tif_preencode)(tif, 0), 1);
                ASSERT_EQ((*tif->tif_encodestrip)(tif, strip.data(), tsize_t(strip.size()), 0), 1);
                EXPECT_EQ(firstDifference(strip.data(), &l.stored[at], strip.size()), -1) << "strip " << c;
                at += l.chunkBytes[c];
            }
            // Detaches the vector's memory before the handle is destroyed.
            tif->tif_rawdata = nullptr;
            destroyTestHandle(tif);
            checked++;
        }
    // Guards against a loop that skipped every page and so checked nothing.
    EXPECT_GE(checked, 2u) << "no fixture with a predictor";
    EXPECT_TRUE(diag.errors.empty()) << diag.listing();
}

std::string fixtureName(const ::testing::TestParamInfo<Fixture> &info) {
    std::string name = info.param.file.substr(0, info.param.file.rfind('.'));
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JavaImageIO, ::testing::ValuesIn(fixtures()), fixtureName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(JavaImageIO);

// Without the manifest every test above silently vanishes.
TEST(JavaImageIOManifest, ListsTheFixtures) {
    ASSERT_FALSE(fixtures().empty()) << "no fixtures in " << kFixtureDir << "/manifest.txt";
    size_t pages = 0;
    for (const Fixture &f : fixtures())
        pages += f.pages.size();
    // Each fixture holds at least one page, so more pages than files proves that some file has
    // several and that stepping between directories is tested.
    EXPECT_GT(pages, fixtures().size()) << "no file with several pages";
}

} // namespace
