// The JPEG codec of the codec package against independent JPEG programs:
// files written by the JDK's javax.imageio TIFF plugin (complete streams),
// files built byte by byte around cjpeg's streams (abbreviated chunks with
// their tables moved into JPEGTables, as most TIFF writers store them) and
// checked against djpeg's decode, and files written here read back by
// ImageIO.  ImageIO and libjpeg decode the same stream with different
// inverse transforms and upsampling, so their samples are compared within
// kImageIOTolerance; djpeg runs the same library as the codec and must
// agree exactly.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interop/manifest.h"
#include "kadrin/kadrin.h"
#include "kadrin/kadrinCodec.h"
#include "kadrincodecs/kadrincodecs.h"
#include "support/alloc_stats.h"
#include "support/diag_capture.h"
#include "support/hostile_files.h"
#include "support/read_all.h"
#include "support/scratch_file.h"
#include "support/tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Largest difference between a sample decoded here and ImageIO's decode of
// the same stream.
constexpr int kImageIOTolerance = 6;
// Largest and mean difference between a written sample and its decode at
// quality 90 (the largest at the colour edge, which 2 x 2 chroma blurs).
constexpr int kRoundTripTolerance = 40;
constexpr double kRoundTripMeanTolerance = 2.0;

class JpegEnv : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(KadrinCodecs_Register(), 1); }
};
const auto *const kEnv = ::testing::AddGlobalTestEnvironment(new JpegEnv);

Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const Bytes &b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// A file of the scratch folder, named for the running test too (CTest runs
// tests in parallel).
std::string scratch(const std::string &name) {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = t != nullptr ? std::string(t->test_suite_name()) + "." + t->name() + "." : "";
    for (char &ch : test)
        ch = ch == '/' ? '_' : ch;
    return std::string(KADRIN_JPEG_SCRATCH) + "/" + test + name;
}

// Runs a command; true when it exits with 0.
bool run(const std::string &cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

// The largest difference between two sample arrays of the same size.
int maxDiff(const Bytes &a, const Bytes &b) {
    int m = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

double meanDiff(const Bytes &a, const Bytes &b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0 : sum / double(a.size());
}

// The whole image as contiguous samples (colour mode 1 for YCbCr).
Bytes decodeImage(TIFF *tif, int bands) {
    uint32 w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    Bytes out(size_t(w) * h * bands);
    if (TIFFIsTiled(tif)) {
        uint32 tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        Bytes tile(size_t(TIFFTileSize(tif)));
        for (uint32 y = 0; y < h; y += th)
            for (uint32 x = 0; x < w; x += tw) {
                if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) != tsize_t(tile.size()))
                    return {};
                for (uint32 r = 0; r < th && y + r < h; r++)
                    for (uint32 c = 0; c < tw && x + c < w; c++)
                        for (int b = 0; b < bands; b++)
                            out[((size_t(y) + r) * w + x + c) * bands + b] = tile[(size_t(r) * tw + c) * bands + b];
            }
        return out;
    }
    uint32 rps = h;
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    for (uint32 s = 0, y = 0; y < h; s++, y += rps) {
        tsize_t n = TIFFReadEncodedStrip(tif, s, out.data() + size_t(y) * w * bands, -1);
        if (n != tsize_t(size_t(std::min(rps, h - y)) * w * bands))
            return {};
    }
    return out;
}

// --- Files from ImageIO -----------------------------------------------------

struct ImageIOCase {
    std::string name, file;
    int width, height, bands;
};

std::vector<ImageIOCase> imageIOCases() {
    std::vector<ImageIOCase> out;
    for (const auto &r : kadrin::readManifest(std::string(KADRIN_JPEG_FIXTURES) + "/jpeg_manifest.txt"))
        out.push_back({r.at("name"), r.at("file"), std::stoi(r.at("width")), std::stoi(r.at("height")),
                       std::stoi(r.at("bands"))});
    return out;
}

class ImageIOFiles : public ::testing::TestWithParam<ImageIOCase> {
  protected:
    DiagCapture diag;
};

// Samples (YCbCr converted to RGB by the colour mode) and RGBA pixels
// against ImageIO's decode of the same file.
TEST_P(ImageIOFiles, DecodeAsImageIODoes) {
    const ImageIOCase &c = GetParam();
    Bytes expected = readFile(c.file + ".samples");
    ASSERT_EQ(expected.size(), size_t(c.width) * c.height * c.bands);
    TIFF *tif = TIFFOpen(c.file.c_str(), "r");
    ASSERT_NE(tif, nullptr) << diag.listing();
    if (c.bands == 3) {
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), 1);
        EXPECT_EQ(TIFFIsUpsampled(tif), 1);
    }
    Bytes got = decodeImage(tif, c.bands);
    EXPECT_LE(maxDiff(got, expected), kImageIOTolerance) << diag.listing();

    std::vector<uint32> raster(size_t(c.width) * c.height);
    ASSERT_EQ(TIFFReadRGBAImage(tif, c.width, c.height, raster.data(), 1), 1) << diag.listing();
    int worst = 0;
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++) {
            uint32 px = raster[size_t(c.height - 1 - y) * c.width + x]; // the raster starts at the bottom
            const uint8_t *s = &expected[(size_t(y) * c.width + x) * c.bands];
            int rgb[3] = {int(TIFFGetR(px)), int(TIFFGetG(px)), int(TIFFGetB(px))};
            for (int b = 0; b < 3; b++)
                worst = std::max(worst, std::abs(rgb[b] - int(s[c.bands == 3 ? b : 0])));
        }
    EXPECT_LE(worst, kImageIOTolerance);
    TIFFClose(tif);
    EXPECT_TRUE(diag.errors.empty()) << diag.listing();
}

INSTANTIATE_TEST_SUITE_P(Jpeg, ImageIOFiles, ::testing::ValuesIn(imageIOCases()),
                         [](const auto &info) { return info.param.name; });

// --- Files built around cjpeg's streams ------------------------------------

// Splits a complete stream into a tables-only stream (SOI, its DQT and DHT
// segments, EOI) and the abbreviated rest.
void splitTables(const Bytes &full, Bytes &tables, Bytes &rest) {
    tables = {0xFF, 0xD8};
    rest = {0xFF, 0xD8};
    size_t i = 2;
    while (i + 4 <= full.size() && full[i] == 0xFF && full[i + 1] != 0xDA) {
        size_t len = size_t(full[i + 2]) << 8 | full[i + 3];
        Bytes &to = full[i + 1] == 0xDB || full[i + 1] == 0xC4 ? tables : rest;
        to.insert(to.end(), full.begin() + long(i), full.begin() + long(i + 2 + len));
        i += 2 + len;
    }
    rest.insert(rest.end(), full.begin() + long(i), full.end());
    tables.insert(tables.end(), {0xFF, 0xD9});
}

// Samples of a w x h block with the given bands: ramps (no wrap below 160
// x 120 pixels) with an edge on even rows and columns, so that 2 x 2
// chroma subsampling keeps it close.
Bytes picture(uint32 w, uint32 h, int bands, uint32 x0 = 0, uint32 y0 = 0) {
    Bytes out(size_t(w) * h * bands);
    for (uint32 y = 0; y < h; y++)
        for (uint32 x = 0; x < w; x++)
            for (int b = 0; b < bands; b++) {
                uint32 gx = x0 + x, gy = y0 + y;
                int v = int((gx + gy + uint32(b) * 40) % 256);
                out[(size_t(y) * w + x) * bands + b] = uint8_t(gx >= 40 && gy >= 30 ? 255 - v / 2 : v);
            }
    return out;
}

// cjpeg's stream of the samples, and djpeg's decode of that stream.
bool cjpeg(const Bytes &samples, uint32 w, uint32 h, int bands, const std::string &options, Bytes &stream,
           Bytes &decoded) {
    std::string pnm = scratch("in.pnm"), jpg = scratch("out.jpg"), back = scratch("back.pnm");
    std::string header = (bands == 1 ? "P5\n" : "P6\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), samples.begin(), samples.end());
    writeFile(pnm, file);
    if (!run(std::string(KADRIN_CJPEG) + " " + options + " -outfile " + jpg + " " + pnm) ||
        !run(std::string(KADRIN_DJPEG) + " -pnm -outfile " + back + " " + jpg))
        return false;
    stream = readFile(jpg);
    Bytes pnmBack = readFile(back);
    decoded.assign(pnmBack.end() - long(samples.size()), pnmBack.end());
    return true;
}

struct BuiltCase {
    const char *name;
    ByteOrder order;
    uint32 width, height;
    uint16 photometric; // 1 grey, 2 RGB, 6 YCbCr
    uint16 h, v;        // YCbCr subsampling
    uint32 rows;        // rows per strip, 0 for tiles
    uint32 tile;        // tile size, 0 for strips
    bool tablesInTag;
};

const BuiltCase kBuiltCases[] = {
    {"GreyStripsTablesInTag", ByteOrder::Little, 70, 45, PHOTOMETRIC_MINISBLACK, 1, 1, 16, 0, true},
    {"YCbCr22StripsTablesInTag", ByteOrder::Big, 70, 45, PHOTOMETRIC_YCBCR, 2, 2, 16, 0, true},
    {"YCbCr21StripsComplete", ByteOrder::Little, 61, 33, PHOTOMETRIC_YCBCR, 2, 1, 8, 0, false},
    {"YCbCr11TilesTablesInTag", ByteOrder::Big, 70, 45, PHOTOMETRIC_YCBCR, 1, 1, 0, 32, true},
    {"YCbCr42StripsTablesInTag", ByteOrder::Little, 70, 45, PHOTOMETRIC_YCBCR, 4, 2, 32, 0, true},
    {"YCbCr24StripsComplete", ByteOrder::Big, 70, 45, PHOTOMETRIC_YCBCR, 2, 4, 32, 0, false},
    {"YCbCr12TilesTablesInTag", ByteOrder::Little, 70, 45, PHOTOMETRIC_YCBCR, 1, 2, 0, 48, true},
    {"RGBStripsTablesInTag", ByteOrder::Big, 50, 20, PHOTOMETRIC_RGB, 1, 1, 8, 0, true},
};

// A file of cjpeg chunks, with the image djpeg decodes them to.
struct BuiltFile {
    Bytes file;
    Bytes expected; // whole image, contiguous samples
    std::vector<Bytes> chunks;
};

bool buildFile(const BuiltCase &c, BuiltFile &out, int bands) {
    std::string options = "-quality 90 -dct int";
    if (c.photometric == PHOTOMETRIC_MINISBLACK)
        options += " -grayscale";
    else if (c.photometric == PHOTOMETRIC_RGB)
        options += " -rgb";
    else
        options += " -sample " + std::to_string(c.h) + "x" + std::to_string(c.v) + ",1x1,1x1";
    out.expected.assign(size_t(c.width) * c.height * bands, 0);
    Bytes tables;
    auto add = [&](uint32 x0, uint32 y0, uint32 w, uint32 h) {
        Bytes stream, decoded, tbl, rest;
        if (!cjpeg(picture(w, h, bands, x0, y0), w, h, bands, options, stream, decoded))
            return false;
        splitTables(stream, tbl, rest);
        tables = tbl;
        out.chunks.push_back(c.tablesInTag ? rest : stream);
        for (uint32 y = 0; y < h && y0 + y < c.height; y++)
            for (uint32 x = 0; x < w && x0 + x < c.width; x++)
                for (int b = 0; b < bands; b++)
                    out.expected[((size_t(y0) + y) * c.width + x0 + x) * bands + b] =
                        decoded[(size_t(y) * w + x) * bands + b];
        return true;
    };
    if (c.tile) {
        for (uint32 y = 0; y < c.height; y += c.tile)
            for (uint32 x = 0; x < c.width; x += c.tile)
                if (!add(x, y, c.tile, c.tile))
                    return false;
    } else {
        for (uint32 y = 0; y < c.height; y += c.rows)
            if (!add(0, y, c.width, std::min(c.rows, c.height - y)))
                return false;
    }
    TiffBuilder b(c.order);
    b.image(c.width, c.height, 8, uint16(bands), c.photometric).shorts(TIFFTAG_COMPRESSION, {COMPRESSION_JPEG});
    if (c.photometric == PHOTOMETRIC_YCBCR)
        b.shorts(TIFFTAG_YCBCRSUBSAMPLING, {c.h, c.v});
    if (c.tablesInTag)
        b.bytes(TIFFTAG_JPEGTABLES, tables, TIFF_UNDEFINED);
    if (c.tile) {
        b.longs(TIFFTAG_TILEWIDTH, {c.tile}).longs(TIFFTAG_TILELENGTH, {c.tile}).tiles(out.chunks);
    } else {
        b.longs(TIFFTAG_ROWSPERSTRIP, {c.rows}).strips(out.chunks);
    }
    out.file = b.build();
    return true;
}

class BuiltFiles : public ::testing::TestWithParam<BuiltCase> {
  protected:
    DiagCapture diag;
};

TEST_P(BuiltFiles, DecodeAsDjpegDoes) {
    const BuiltCase &c = GetParam();
    int bands = c.photometric == PHOTOMETRIC_MINISBLACK ? 1 : 3;
    BuiltFile f;
    ASSERT_TRUE(buildFile(c, f, bands));
    MemStream stream(f.file);
    TIFF *tif = stream.open("r");
    ASSERT_NE(tif, nullptr) << diag.listing();
    if (c.photometric == PHOTOMETRIC_YCBCR) {
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), 1);
    }
    EXPECT_EQ(decodeImage(tif, bands), f.expected) << diag.listing();
    if (!c.tile) {
        // Scanline by scanline, the same rows.
        const size_t line = size_t(c.width) * bands;
        ASSERT_EQ(TIFFScanlineSize(tif), tsize_t(line));
        Bytes row(line);
        for (uint32 y = 0; y < c.height; y++) {
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1) << diag.listing();
            ASSERT_TRUE(std::equal(row.begin(), row.end(), f.expected.begin() + long(y * line))) << "row " << y;
        }
    }
    TIFFClose(tif);
    EXPECT_TRUE(diag.errors.empty()) << diag.listing();
}

INSTANTIATE_TEST_SUITE_P(Jpeg, BuiltFiles, ::testing::ValuesIn(kBuiltCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A complete chunk whose tables differ from JPEGTables between abbreviated
// ones: each chunk decodes with its own tables, in any order of reading
// (the tables stream is read again once a chunk has changed the tables).
TEST(JpegTables, CompleteChunkAmongAbbreviatedOnes) {
    DiagCapture diag;
    const uint32 w = 64, rows = 16;
    Bytes fine, fineDecoded, coarse, coarseDecoded, tables, abbreviated;
    ASSERT_TRUE(cjpeg(picture(w, rows, 1), w, rows, 1, "-grayscale -quality 95", fine, fineDecoded));
    ASSERT_TRUE(cjpeg(picture(w, rows, 1, 0, rows), w, rows, 1, "-grayscale -quality 20", coarse, coarseDecoded));
    ASSERT_NE(fineDecoded, coarseDecoded);
    splitTables(fine, tables, abbreviated);
    TiffBuilder b;
    b.image(w, 3 * rows).shorts(TIFFTAG_COMPRESSION, {COMPRESSION_JPEG}).longs(TIFFTAG_ROWSPERSTRIP, {rows});
    b.bytes(TIFFTAG_JPEGTABLES, tables, TIFF_UNDEFINED).strips({abbreviated, coarse, abbreviated});
    MemStream ms(b.build());
    TIFF *tif = ms.open("r");
    ASSERT_NE(tif, nullptr) << diag.listing();
    Bytes got(size_t(w) * rows);
    for (tstrip_t s : {0u, 0u, 1u, 2u, 1u, 0u}) {
        SCOPED_TRACE("strip " + std::to_string(s));
        ASSERT_EQ(TIFFReadEncodedStrip(tif, s, got.data(), -1), tsize_t(got.size())) << diag.listing();
        EXPECT_EQ(got, s == 1 ? coarseDecoded : fineDecoded);
    }
    TIFFClose(tif);
    EXPECT_TRUE(diag.errors.empty()) << diag.listing();
}

// The pseudo-tags' defaults and bounds, and the codec's printed line.
TEST(JpegTags, PseudoTagsAndPrintedTables) {
    DiagCapture diag;
    BuiltFile f;
    ASSERT_TRUE(buildFile(kBuiltCases[1], f, 3));
    MemStream ms(f.file);
    TIFF *tif = ms.open("r");
    ASSERT_NE(tif, nullptr);
    int quality = 0, mode = -1, tablesMode = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_JPEGQUALITY, &quality), 1);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_JPEGCOLORMODE, &mode), 1);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_JPEGTABLESMODE, &tablesMode), 1);
    EXPECT_EQ(quality, 75);
    EXPECT_EQ(mode, JPEGCOLORMODE_RAW);
    EXPECT_EQ(tablesMode, JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF);
    uint32 tablesLength = 0;
    void *tables = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesLength, &tables), 1);

    const struct {
        ttag_t tag;
        int value;
        const char *error;
    } bad[] = {
        {TIFFTAG_JPEGQUALITY, 101, "JPEGVSetField: Bad value 101 for \"JPEGQuality\""},
        {TIFFTAG_JPEGCOLORMODE, 2, "JPEGVSetField: Bad value 2 for \"JPEGColorMode\""},
        {TIFFTAG_JPEGTABLESMODE, 4, "JPEGVSetField: Bad value 4 for \"JPEGTablesMode\""},
    };
    for (const auto &b : bad) {
        diag.clear();
        EXPECT_EQ(TIFFSetField(tif, b.tag, b.value), 0);
        EXPECT_EQ(diag.onlyError(), b.error);
    }

    const std::string text = capturePrinted([&](FILE *out) { TIFFPrintDirectory(tif, out, 0); });
    EXPECT_NE(text.find("  JPEG Tables: (" + std::to_string(tablesLength) + " bytes)\n"), std::string::npos) << text;
    TIFFClose(tif);
}

// --- Damaged and hostile chunks ----------------------------------------------

// A grey image of one 64-row strip whose chunk `damage` changes.
struct DamageCase {
    const char *name;
    void (*damage)(Bytes &chunk);
    uint32 goodRows; // rows that still decode exactly
    const char *error;
};

// The offset of the first entropy-coded byte (after the SOS segment).
size_t scanStart(const Bytes &s) {
    for (size_t i = 2; i + 4 <= s.size();) {
        size_t len = size_t(s[i + 2]) << 8 | s[i + 3];
        if (s[i + 1] == 0xDA)
            return i + 2 + len;
        i += 2 + len;
    }
    return s.size();
}

const DamageCase kDamageCases[] = {
    {"Truncated", [](Bytes &s) { s.resize(scanStart(s) + (s.size() - scanStart(s)) / 2); }, 16,
     "JPEGDecode: Premature end of input file"},
    {"MarkerInsideScan",
     [](Bytes &s) {
         size_t at = scanStart(s) + (s.size() - scanStart(s)) / 2;
         s[at] = 0xFF, s[at + 1] = 0xD9;
     },
     16, "JPEGDecode: Corrupt JPEG data: premature end of data segment"},
};

class DamagedChunks : public ::testing::TestWithParam<DamageCase> {
  protected:
    DiagCapture diag;
};

// The rows before the damage are delivered, then the error.
TEST_P(DamagedChunks, DeliverRowsBeforeTheDamage) {
    const DamageCase &c = GetParam();
    const uint32 w = 64, h = 64;
    Bytes stream, decoded;
    ASSERT_TRUE(cjpeg(picture(w, h, 1), w, h, 1, "-grayscale -quality 90", stream, decoded));
    c.damage(stream);
    TiffBuilder b;
    b.image(w, h).shorts(TIFFTAG_COMPRESSION, {COMPRESSION_JPEG}).longs(TIFFTAG_ROWSPERSTRIP, {h}).strips({stream});
    MemStream ms(b.build());
    TIFF *tif = ms.open("r");
    ASSERT_NE(tif, nullptr);
    Bytes out(size_t(w) * h, 0);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), -1);
    EXPECT_EQ(diag.onlyError(), c.error);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(c.goodRows * w), decoded.begin()));
    TIFFClose(tif);
}

INSTANTIATE_TEST_SUITE_P(Jpeg, DamagedChunks, ::testing::ValuesIn(kDamageCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Chunks refused before any row is decoded.
struct RefusedCase {
    const char *name;
    uint32 tiffWidth, tiffRows; // the strip's geometry in the directory
    uint32 jpegWidth, jpegRows; // the stream's frame
    int repeatScan;             // copies of the progressive stream's first scan added
    const char *error;
    size_t warnings; // libjpeg's warnings reported: the first of a chunk only
};

const RefusedCase kRefusedCases[] = {
    {"NarrowerStrip", 96, 16, 100, 16, 0, "JPEGPreDecode: Improper JPEG strip size: 100x16, expected 96x16", 0},
    {"TallerFrame", 100, 16, 100, 24, 0, "JPEGPreDecode: Improper JPEG strip size: 100x24, expected 100x16", 0},
    {"ScanFlood", 64, 64, 64, 64, 600, "JPEGPreDecode: Too many scans in JPEG data (more than 500)", 1},
};

class RefusedChunks : public ::testing::TestWithParam<RefusedCase> {
  protected:
    DiagCapture diag;
};

TEST_P(RefusedChunks, AreRefusedWithTheirError) {
    const RefusedCase &c = GetParam();
    Bytes stream, decoded;
    ASSERT_TRUE(cjpeg(picture(c.jpegWidth, c.jpegRows, 1), c.jpegWidth, c.jpegRows, 1,
                      c.repeatScan ? "-grayscale -progressive" : "-grayscale", stream, decoded));
    if (c.repeatScan) {
        // The first scan (the DC scan, which decodes the same way each
        // time) again and again right after itself.
        size_t first = scanStart(stream), end = first;
        while (end + 1 < stream.size() &&
               !(stream[end] == 0xFF && stream[end + 1] != 0x00 && (stream[end + 1] < 0xD0 || stream[end + 1] > 0xD7)))
            end++;
        size_t sos = first;
        while (sos > 2 && !(stream[sos - 1] == 0xDA && stream[sos - 2] == 0xFF))
            sos--;
        ASSERT_LT(end + 1, stream.size());
        Bytes scan(stream.begin() + long(sos - 2), stream.begin() + long(end));
        for (int k = 0; k < c.repeatScan; k++)
            stream.insert(stream.begin() + long(end), scan.begin(), scan.end());
    }
    TiffBuilder b;
    b.image(c.tiffWidth, c.tiffRows).shorts(TIFFTAG_COMPRESSION, {COMPRESSION_JPEG})
        .longs(TIFFTAG_ROWSPERSTRIP, {c.tiffRows}).strips({stream});
    MemStream ms(b.build());
    TIFF *tif = ms.open("r");
    ASSERT_NE(tif, nullptr);
    Bytes out(size_t(c.tiffWidth) * c.tiffRows);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), -1);
    ASSERT_FALSE(diag.errors.empty());
    EXPECT_EQ(diag.errors.back().text, c.error) << diag.listing();
    EXPECT_EQ(diag.warnings.size(), c.warnings) << diag.listing();
    TIFFClose(tif);
}

INSTANTIATE_TEST_SUITE_P(Jpeg, RefusedChunks, ::testing::ValuesIn(kRefusedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A progressive stream whose frame claims 12000 x 12000 (288 MB of
// coefficients) in a few hundred bytes, read a scanline at a time: libjpeg
// is refused the memory, and the read fails with the codec's text.
TEST(JpegHostile, HugeProgressiveFrameIsRefusedItsMemory) {
    DiagCapture diag;
    Bytes stream, decoded;
    ASSERT_TRUE(cjpeg(picture(16, 16, 1), 16, 16, 1, "-grayscale -progressive", stream, decoded));
    for (size_t i = 2; i + 9 < stream.size(); i += 2 + (size_t(stream[i + 2]) << 8 | stream[i + 3]))
        if (stream[i + 1] == 0xC2) { // the progressive frame header: height and width after the precision
            stream[i + 5] = stream[i + 7] = 12000 >> 8;
            stream[i + 6] = stream[i + 8] = 12000 & 0xff;
            break;
        }
    TiffBuilder b;
    b.image(12000, 12000).shorts(TIFFTAG_COMPRESSION, {COMPRESSION_JPEG}).longs(TIFFTAG_ROWSPERSTRIP, {12000})
        .strips({stream});
    MemStream ms(b.build());
    TIFF *tif = ms.open("r");
    ASSERT_NE(tif, nullptr);
    Bytes row(12000);
    EXPECT_EQ(TIFFReadScanline(tif, row.data(), 0, 0), -1);
    EXPECT_EQ(diag.onlyError(), "JPEGPreDecode: JPEG data needs more than 256 MiB of working memory");
    TIFFClose(tif);
}

// A one-strip JPEG image of 256 x 256 whose strip claims 0x7ffff000 bytes
// of a sparse 4 GiB file: the strip costs its raw bound (8 bytes a decoded
// byte and 1 MiB), not its claim.
TEST(JpegHostile, HugeStripClaimCostsItsBound) {
    VirtualFile file = hostile::sparseHugeStrip(COMPRESSION_JPEG);
    for (const char *mode : {"r", "rm"}) {
        SCOPED_TRACE(mode);
        DiagCapture diag;
        alloc_stats::resetPeak();
        int64_t before = alloc_stats::live();
        TIFF *tif = file.open(mode);
        ASSERT_NE(tif, nullptr);
        ReadAll(tif);
        EXPECT_EQ(diag.errors.empty() ? std::string() : diag.errors.front().text,
                  "JPEGPreDecode: Not a JPEG file: starts with 0x83 0x11");
        TIFFClose(tif);
        if (alloc_stats::available()) {
            RecordProperty(std::string("peak_") + mode, std::to_string(alloc_stats::peak() - before));
            EXPECT_LE(alloc_stats::peak() - before, 3 << 20);
            EXPECT_EQ(alloc_stats::live(), before);
        }
    }
}

// --- Files written here ------------------------------------------------------

struct WriteCase {
    const char *name;
    uint16 photometric;
    uint16 planar;
    int colorMode;  // input as RGB (1) or as the file stores it (0)
    int tablesMode; // JPEGTablesMode
    uint32 tile;    // 0 for 16-row strips
    bool bigEndian;
};

const WriteCase kWriteCases[] = {
    {"GreyStrips", PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 0, 3, 0, false},
    {"YCbCrFromRGBStrips", PHOTOMETRIC_YCBCR, PLANARCONFIG_CONTIG, 1, 3, 0, true},
    {"YCbCrFromRGBTilesCompleteStreams", PHOTOMETRIC_YCBCR, PLANARCONFIG_CONTIG, 1, 0, 32, false},
    {"RGBTilesQuantInTag", PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 0, 1, 32, true},
    {"RGBSeparatePlanes", PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, 0, 3, 0, false},
};

class WrittenFiles : public ::testing::TestWithParam<WriteCase> {
  protected:
    DiagCapture diag;
};

// Written with the codec, read back here and by ImageIO.
TEST_P(WrittenFiles, ReadBackHereAndByImageIO) {
    const WriteCase &c = GetParam();
    const uint32 w = 90, h = 70;
    const int bands = c.photometric == PHOTOMETRIC_MINISBLACK ? 1 : 3;
    Bytes image = picture(w, h, bands);
    std::string path = scratch(std::string("written_") + c.name + ".tif");
    TIFF *out = TIFFOpen(path.c_str(), c.bigEndian ? "wb" : "wl");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, bands);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, c.planar);
    ASSERT_EQ(TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_JPEG), 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, c.photometric);
    ASSERT_EQ(TIFFSetField(out, TIFFTAG_JPEGQUALITY, 90), 1);
    ASSERT_EQ(TIFFSetField(out, TIFFTAG_JPEGTABLESMODE, c.tablesMode), 1);
    ASSERT_EQ(TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, c.colorMode), 1);
    if (c.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        float refbw[6] = {0, 255, 128, 255, 128, 255};
        TIFFSetField(out, TIFFTAG_REFERENCEBLACKWHITE, refbw);
    }
    uint16 planes = c.planar == PLANARCONFIG_SEPARATE ? uint16(bands) : 1;
    int per = c.planar == PLANARCONFIG_SEPARATE ? 1 : bands;
    auto plane = [&](uint16 p, uint32 x0, uint32 y0, uint32 cw, uint32 ch) {
        Bytes chunk(size_t(cw) * ch * per, 0);
        for (uint32 y = 0; y < ch && y0 + y < h; y++)
            for (uint32 x = 0; x < cw && x0 + x < w; x++)
                for (int b = 0; b < per; b++)
                    chunk[(size_t(y) * cw + x) * per + b] = image[((size_t(y0) + y) * w + x0 + x) * bands + p + b];
        return chunk;
    };
    if (c.tile) {
        TIFFSetField(out, TIFFTAG_TILEWIDTH, c.tile);
        TIFFSetField(out, TIFFTAG_TILELENGTH, c.tile);
        for (uint16 p = 0; p < planes; p++)
            for (uint32 y = 0; y < h; y += c.tile)
                for (uint32 x = 0; x < w; x += c.tile) {
                    Bytes t = plane(p, x, y, c.tile, c.tile);
                    ASSERT_EQ(TIFFWriteTile(out, t.data(), x, y, 0, p), tsize_t(t.size())) << diag.listing();
                }
    } else {
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 16);
        for (uint16 p = 0; p < planes; p++)
            for (uint32 y = 0; y < h; y++) {
                Bytes row = plane(p, 0, y, w, 1);
                ASSERT_EQ(TIFFWriteScanline(out, row.data(), y, p), 1) << diag.listing();
            }
    }
    TIFFClose(out);
    ASSERT_TRUE(diag.errors.empty()) << diag.listing();

    TIFF *in = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(in, nullptr) << diag.listing();
    uint32 tablesLength = 0;
    void *tables = nullptr;
    EXPECT_EQ(TIFFGetField(in, TIFFTAG_JPEGTABLES, &tablesLength, &tables), c.tablesMode != 0 ? 1 : 0);
    Bytes here;
    if (c.planar == PLANARCONFIG_SEPARATE) {
        here.assign(size_t(w) * h * bands, 0);
        Bytes strip(size_t(TIFFStripSize(in)));
        for (uint16 p = 0; p < planes; p++)
            for (uint32 y = 0; y < h; y += 16) {
                tsize_t n = TIFFReadEncodedStrip(in, TIFFComputeStrip(in, y, p), strip.data(), -1);
                ASSERT_EQ(n, tsize_t(size_t(std::min(16u, h - y)) * w)) << diag.listing();
                for (size_t i = 0; i < size_t(n); i++)
                    here[(size_t(y) * w + i) * bands + p] = strip[i];
            }
    } else {
        if (c.photometric == PHOTOMETRIC_YCBCR) {
            ASSERT_EQ(TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), 1);
        }
        here = decodeImage(in, bands);
    }
    TIFFClose(in);
    EXPECT_LE(maxDiff(here, image), kRoundTripTolerance) << diag.listing();
    EXPECT_LE(meanDiff(here, image), kRoundTripMeanTolerance);

    std::string dump = path + ".samples";
    ASSERT_TRUE(run(std::string(KADRIN_JAVA) + " -Djava.awt.headless=true -cp " + KADRIN_INTEROP_CLASSES +
                    " JpegFixtures decode " + path + " " + dump));
    EXPECT_LE(maxDiff(readFile(dump), here), kImageIOTolerance);
}

INSTANTIATE_TEST_SUITE_P(Jpeg, WrittenFiles, ::testing::ValuesIn(kWriteCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Packed YCbCr written as stored (colour mode 0) reads back as stored, for
// every subsampling JPEG can code: 40 x 20 pixels, blocks of smooth luma
// with a slope inside each, chroma changing from block to block.
struct Subsampling {
    uint16 h, v;
};

class JpegRaw : public ::testing::TestWithParam<Subsampling> {};

TEST_P(JpegRaw, PackedYCbCrRoundTrip) {
    DiagCapture diag;
    const uint16 h = GetParam().h, v = GetParam().v;
    const uint32 w = 40, rows = 20, across = (w + h - 1) / h, down = (rows + v - 1) / v;
    MemStream ms;
    TIFF *out = ms.open("w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, h, v);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(out, TIFFTAG_JPEGQUALITY, 95);
    const tsize_t size = TIFFStripSize(out);
    ASSERT_EQ(size, tsize_t(across * down * (h * v + 2u)));
    Bytes packed;
    for (uint32 by = 0; by < down; by++)
        for (uint32 bx = 0; bx < across; bx++) {
            for (uint32 y = 0; y < v; y++)
                for (uint32 x = 0; x < h; x++)
                    packed.push_back(uint8_t(60 + (bx * h + x) * 2 + (by * v + y) * 3));
            packed.push_back(uint8_t(100 + bx * 2));
            packed.push_back(uint8_t(150 - by * 2));
        }
    ASSERT_EQ(TIFFWriteEncodedStrip(out, 0, packed.data(), size), size) << diag.listing();
    TIFFClose(out);
    ms.pos = 0;
    TIFF *in = ms.open("r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(TIFFIsUpsampled(in), 0);
    Bytes back(static_cast<size_t>(size));
    ASSERT_EQ(TIFFReadEncodedStrip(in, 0, back.data(), -1), size) << diag.listing();
    EXPECT_LE(maxDiff(back, packed), 6);

    // The same chunk as RGB agrees with the packed samples converted (so a
    // layout that packing and unpacking got wrong alike shows here).
    ASSERT_EQ(TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), 1);
    Bytes rgb(size_t(w) * rows * 3);
    ASSERT_EQ(TIFFReadEncodedStrip(in, 0, rgb.data(), -1), tsize_t(rgb.size())) << diag.listing();
    int worst = 0;
    for (uint32 y = 0; y < rows; y++)
        for (uint32 x = 0; x < w; x++) {
            const uint8_t *block = &packed[((y / v) * across + x / h) * (h * v + 2u)];
            double luma = block[(y % v) * h + x % h], cb = block[h * v] - 128.0, cr = block[h * v + 1] - 128.0;
            double expected[3] = {luma + 1.402 * cr, luma - 0.344136 * cb - 0.714136 * cr, luma + 1.772 * cb};
            for (int b = 0; b < 3; b++)
                worst = std::max(worst, int(std::abs(std::clamp(expected[b], 0.0, 255.0) -
                                                     rgb[(size_t(y) * w + x) * 3 + b]) + 0.5));
        }
    EXPECT_LE(worst, 10);
    TIFFClose(in);
    EXPECT_TRUE(diag.errors.empty()) << diag.listing();
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegRaw,
                         ::testing::Values(Subsampling{1, 1}, Subsampling{2, 1}, Subsampling{1, 2}, Subsampling{2, 2},
                                           Subsampling{4, 1}, Subsampling{4, 2}, Subsampling{2, 4}),
                         [](const auto &info) {
                             return "H" + std::to_string(info.param.h) + "V" + std::to_string(info.param.v);
                         });

} // namespace
