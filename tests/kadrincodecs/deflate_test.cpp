// The Deflate codec of the package, through the library's public read and
// write paths over memory streams.  What the writer stores is checked
// against a model built here from the format's rules (zlib's inflate of
// every chunk, the predictors' byte layout), not only by reading it back.
#include <zlib.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kadrin/kadrinCodec.h"
#include "kadrincodecs/kadrincodecs.h"
#include "support/alloc_stats.h"
#include "support/diag_capture.h"
#include "support/hostile_files.h"
#include "support/read_all.h"
#include "support/tiff_builder.h"
#include "tests/kadrincodecs/deflate_images.h"

namespace {

using namespace deflate_images;

constexpr bool kBigHost = std::endian::native == std::endian::big;

class Registered : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(KadrinCodecs_Register(), 1); }
};
const auto *const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

uint64_t load(const uint8_t *p, size_t k) {
    uint64_t v = 0;
    memcpy(&v, p, k);
    return v;
}

void storeInOrder(uint8_t *p, uint64_t v, size_t k, bool big) {
    for (size_t j = 0; j < k; j++)
        p[big ? k - 1 - j : j] = uint8_t(v >> (8 * j));
}

// What the file must hold for a chunk once inflated: the samples in the
// file's byte order, differenced (horizontal: the sample values, each row
// on its own) or laid out in byte planes, most significant first, and
// differenced bytewise (floating point).  A little-endian host is assumed
// for the machine order of the input.
Bytes storedModel(const Layout &l, const Bytes &chunk, const Chunk &c) {
    const size_t k = bytesPerSample(l);
    const size_t stride = samplesPerRowChunk(l, 1);
    const size_t rowSamples = size_t(c.widthStored) * stride;
    Bytes out(chunk.size());
    for (uint32 r = 0; r < c.rowsStored; r++) {
        const uint8_t *in = &chunk[r * rowSamples * k];
        uint8_t *o = &out[r * rowSamples * k];
        if (l.predictor == PREDICTOR_FLOATINGPOINT) {
            Bytes planes(rowSamples * k);
            for (size_t i = 0; i < rowSamples; i++)
                for (size_t j = 0; j < k; j++)
                    planes[(k - j - 1) * rowSamples + i] = in[i * k + j];
            for (size_t i = planes.size(); i-- > stride;)
                planes[i] = uint8_t(planes[i] - planes[i - stride]);
            memcpy(o, planes.data(), planes.size());
            continue;
        }
        const uint64_t mask = k == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * k)) - 1;
        for (size_t i = 0; i < rowSamples; i++) {
            uint64_t v = load(in + i * k, k);
            if (l.predictor == PREDICTOR_HORIZONTAL && i >= stride)
                v = (v - load(in + (i - stride) * k, k)) & mask;
            storeInOrder(o + i * k, v, k, l.big);
        }
    }
    return out;
}

Bytes inflated(const Bytes &stream, size_t size) {
    Bytes out(size + 1);
    uLongf n = uLongf(out.size());
    int ret = uncompress(out.data(), &n, stream.data(), uLong(stream.size()));
    EXPECT_EQ(ret, Z_OK);
    out.resize(ret == Z_OK ? n : 0);
    return out;
}

// Samples read back equal the input, chunk by chunk and row by row, and
// each stored chunk inflates to the model of the file's bytes.
void checkFile(MemStream &in, const Layout &l, const Bytes &img) {
    in.pos = 0;
    TIFF *tif = in.open("r");
    ASSERT_NE(tif, nullptr);
    const std::vector<Chunk> chunks = chunksOf(l);
    for (size_t i = 0; i < chunks.size(); i++) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        Bytes want = chunkBytes(l, img, chunks[i]);
        Bytes got(want.size());
        tsize_t n = l.unit == Unit::Tiles ? TIFFReadEncodedTile(tif, ttile_t(i), got.data(), -1)
                                          : TIFFReadEncodedStrip(tif, tstrip_t(i), got.data(), -1);
        ASSERT_EQ(n, tsize_t(want.size()));
        EXPECT_TRUE(got == want);
        Bytes raw(size_t(KADRIN_HANDLE(tif)->tif_dir.td_stripbytecount[i]));
        ASSERT_EQ(l.unit == Unit::Tiles ? TIFFReadRawTile(tif, ttile_t(i), raw.data(), tsize_t(raw.size()))
                                        : TIFFReadRawStrip(tif, tstrip_t(i), raw.data(), tsize_t(raw.size())),
                  tsize_t(raw.size()));
        EXPECT_TRUE(inflated(raw, want.size()) == storedModel(l, want, chunks[i]));
    }
    if (l.unit != Unit::Tiles) {
        const size_t row = samplesPerRowChunk(l, l.width) * bytesPerSample(l);
        Bytes got(row);
        for (int p = 0; p < planes(l); p++)
            for (uint32 r = 0; r < l.length; r++) {
                ASSERT_EQ(TIFFReadScanline(tif, got.data(), r, tsample_t(p)), 1) << "row " << r;
                ASSERT_EQ(memcmp(got.data(), &img[(size_t(p) * l.length + r) * row], row), 0) << "row " << r;
            }
    }
    TIFFClose(tif);
}

constexpr uint16 kAdobe = COMPRESSION_ADOBE_DEFLATE;
constexpr uint16 kDeflate = COMPRESSION_DEFLATE;
constexpr int kContig = PLANARCONFIG_CONTIG;
constexpr int kSeparate = PLANARCONFIG_SEPARATE;
constexpr int kUint = SAMPLEFORMAT_UINT;
constexpr int kInt = SAMPLEFORMAT_INT;
constexpr int kFloat = SAMPLEFORMAT_IEEEFP;

const Layout kLayouts[] = {
    {"Grey8Strips", kAdobe, 8, kUint, 1, kContig, Unit::Strips, false, 1, 97, 45, 16},
    {"Grey8RowsPredictor", kDeflate, 8, kUint, 1, kContig, Unit::Rows, true, 2, 97, 45, 16},
    {"Rgb8StripsPredictor", kAdobe, 8, kUint, 3, kContig, Unit::Strips, false, 2, 200, 70, 64},
    {"Rgba8TilesPredictor", kDeflate, 8, kUint, 4, kContig, Unit::Tiles, true, 2, 70, 50, 32},
    {"Rgb8SeparateRows", kAdobe, 8, kUint, 3, kSeparate, Unit::Rows, false, 2, 33, 20, 7},
    {"Grey16StripsBig", kAdobe, 16, kUint, 1, kContig, Unit::Strips, true, 1, 64, 40, 13},
    {"Grey16PredictorBig", kAdobe, 16, kUint, 1, kContig, Unit::Strips, true, 2, 64, 40, 13},
    {"Grey16PredictorLittleRows", kDeflate, 16, kUint, 1, kContig, Unit::Rows, false, 2, 64, 40, 13},
    {"Signed16PredictorTilesBig", kAdobe, 16, kInt, 2, kContig, Unit::Tiles, true, 2, 40, 40, 16},
    {"Rgb16SeparatePredictorBig", kDeflate, 16, kUint, 3, kSeparate, Unit::Strips, true, 2, 30, 22, 8},
    {"Grey32Strips", kAdobe, 32, kUint, 1, kContig, Unit::Strips, true, 1, 50, 20, 9},
    {"Grey32PredictorBig", kDeflate, 32, kUint, 1, kContig, Unit::Strips, true, 2, 50, 20, 9},
    {"Signed32Rgb3PredictorRowsLittle", kAdobe, 32, kInt, 3, kContig, Unit::Rows, false, 2, 21, 12, 5},
    {"Signed64PredictorTilesBig", kAdobe, 64, kInt, 1, kContig, Unit::Tiles, true, 2, 40, 30, 16},
    {"Float32PredictorLittle", kAdobe, 32, kFloat, 1, kContig, Unit::Strips, false, 3, 50, 20, 9},
    {"Float32Rgb3PredictorBigRows", kDeflate, 32, kFloat, 3, kContig, Unit::Rows, true, 3, 21, 12, 5},
    {"Float64PredictorBigTiles", kAdobe, 64, kFloat, 1, kContig, Unit::Tiles, true, 3, 40, 30, 16},
    {"Float16PredictorSeparateLittle", kDeflate, 16, kFloat, 2, kSeparate, Unit::Strips, false, 3, 31, 17, 6},
    {"OneByOne", kAdobe, 8, kUint, 1, kContig, Unit::Strips, false, 2, 1, 1, 1},
};

class DeflateLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(DeflateLayoutTest, WritesTheModelAndReadsBackTheSamples) {
    ASSERT_FALSE(kBigHost) << "the models assume a little-endian machine";
    const Layout &l = GetParam();
    DiagCapture diag;
    Bytes img = makeImage(l);
    MemStream file;
    writeImage(file, l, img);
    checkFile(file, l, img);
    EXPECT_TRUE(diag.errors.empty()) << diag.listing();
}

INSTANTIATE_TEST_SUITE_P(Layouts, DeflateLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------ streams from elsewhere

// A zlib stream of stored blocks, one per piece: the byte where each
// piece's block begins is known, for damage at an exact row.
struct StoredStream {
    Bytes bytes;
    std::vector<size_t> blockAt;
};

StoredStream storedStream(const Bytes &data, size_t piece) {
    StoredStream s;
    s.bytes = {0x78, 0x01};
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        s.blockAt.push_back(s.bytes.size());
        s.bytes.push_back(at + n == data.size() ? 1 : 0); // BFINAL on the last, BTYPE 00
        s.bytes.insert(s.bytes.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        s.bytes.insert(s.bytes.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    uLong a = adler32(adler32(0, nullptr, 0), data.data(), uInt(data.size()));
    s.bytes.insert(s.bytes.end(), {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)});
    return s;
}

Bytes compressed(const Bytes &data) {
    uLongf n = compressBound(uLong(data.size()));
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, data.data(), uLong(data.size()), 6), Z_OK);
    out.resize(n);
    return out;
}

// A one-strip 8-bit grey image of the given rows over a Deflate stream.
TiffBuilder greyStrip(uint32 width, uint32 rows, const Bytes &stream, ByteOrder order = ByteOrder::Little) {
    TiffBuilder b(order);
    b.image(width, rows).shorts(TIFFTAG_COMPRESSION, {COMPRESSION_ADOBE_DEFLATE}).longs(TIFFTAG_ROWSPERSTRIP, {rows});
    b.strips({stream});
    return b;
}

Bytes rowsOf(uint32 width, uint32 rows) {
    Bytes img(size_t(width) * rows);
    for (size_t i = 0; i < img.size(); i++)
        img[i] = uint8_t(i * 7 + i / width);
    return img;
}

enum class Damage { Truncated, BadBlockType };
enum class Read { Strip, Rows };

struct DamageCase {
    const char *name;
    Damage damage;
    Read read;
    uint32 atRow; // the first row whose bytes are damaged
    const char *error;
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

constexpr uint32 kDamageWidth = 40, kDamageRows = 10;

const DamageCase kDamageCases[] = {
    {"TruncatedStrip", Damage::Truncated, Read::Strip, 6, "DeflateDecode: Not enough data at scanline 6 (short 160 bytes)"},
    {"TruncatedRows", Damage::Truncated, Read::Rows, 3, "DeflateDecode: Not enough data at scanline 3 (short 40 bytes)"},
    {"BadBlockStrip", Damage::BadBlockType, Read::Strip, 4,
     "DeflateDecode: Decoding error at scanline 4, invalid block type"},
    {"BadBlockRows", Damage::BadBlockType, Read::Rows, 8,
     "DeflateDecode: Decoding error at scanline 8, invalid block type"},
};

class DeflateDamageTest : public ::testing::TestWithParam<DamageCase> {};

// The rows before the damage arrive, then the error names the row.
TEST_P(DeflateDamageTest, DeliversTheRowsBeforeTheDamage) {
    const DamageCase &c = GetParam();
    const Bytes img = rowsOf(kDamageWidth, kDamageRows);
    StoredStream s = storedStream(img, kDamageWidth);
    Bytes stream = s.bytes;
    if (c.damage == Damage::Truncated)
        stream.resize(s.blockAt[c.atRow]);
    else
        stream[s.blockAt[c.atRow]] = 0x06; // BTYPE 11
    MemStream file;
    DiagCapture diag;
    TIFF *tif = OpenBuilt(file, greyStrip(kDamageWidth, kDamageRows, stream));
    ASSERT_NE(tif, nullptr) << diag.listing();
    Bytes got(img.size(), 0xee);
    if (c.read == Read::Strip) {
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, got.data(), -1), -1);
    } else {
        for (uint32 r = 0; r < c.atRow; r++)
            ASSERT_EQ(TIFFReadScanline(tif, &got[r * kDamageWidth], r, 0), 1) << diag.listing();
        EXPECT_EQ(TIFFReadScanline(tif, &got[c.atRow * kDamageWidth], c.atRow, 0), -1);
    }
    const size_t good = size_t(c.atRow) * kDamageWidth;
    EXPECT_EQ(memcmp(got.data(), img.data(), good), 0);
    EXPECT_EQ(diag.onlyError(), c.error);
    TIFFClose(tif);
}

INSTANTIATE_TEST_SUITE_P(Streams, DeflateDamageTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A stream that inflates to more than the strip gives the strip; one that
// ends short gives what it holds and says how much is missing.
TEST(DeflateStreamTest, LongerAndShorterStreamsThanTheStrip) {
    const Bytes img = rowsOf(16, 8);
    Bytes longer = img;
    longer.resize(img.size() + 100, 0x42);
    MemStream a;
    DiagCapture diag;
    TIFF *tif = OpenBuilt(a, greyStrip(16, 8, compressed(longer)));
    ASSERT_NE(tif, nullptr);
    Bytes got(img.size());
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, got.data(), -1), tsize_t(img.size()));
    EXPECT_TRUE(got == img);
    // A request for less than the strip gets its first bytes.
    Bytes part(50, 0);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, part.data(), tsize_t(part.size())), tsize_t(part.size()));
    EXPECT_TRUE(std::equal(part.begin(), part.end(), img.begin()));
    TIFFClose(tif);
    EXPECT_TRUE(diag.errors.empty()) << diag.listing();

    Bytes shorter(img.begin(), img.end() - 20);
    MemStream b;
    tif = OpenBuilt(b, greyStrip(16, 8, compressed(shorter)));
    ASSERT_NE(tif, nullptr);
    std::fill(got.begin(), got.end(), 0);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, got.data(), -1), -1);
    EXPECT_EQ(memcmp(got.data(), img.data(), shorter.size()), 0);
    EXPECT_EQ(diag.onlyError(), "DeflateDecode: Not enough data at scanline 6 (short 20 bytes)");
    TIFFClose(tif);
}

// Floating-point predictor files built byte by byte: the planes of each
// row, most significant byte first, differenced, then deflated by zlib.
TEST(DeflateStreamTest, FloatingPointPredictorFilesOfEitherByteOrder) {
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big})
        for (int bits : {16, 32, 64}) {
            SCOPED_TRACE(std::to_string(bits) + (order == ByteOrder::Big ? " big" : " little"));
            Layout l{"", kAdobe, bits, kFloat, 3, kContig, Unit::Strips, order == ByteOrder::Big, 3, 9, 4, 4};
            Bytes img = makeImage(l);
            Chunk c{0, 0, 0, l.width, l.length, l.length, l.width};
            TiffBuilder b(order);
            b.image(l.width, l.length, uint16(bits), 3, PHOTOMETRIC_RGB)
                .shorts(TIFFTAG_COMPRESSION, {kAdobe})
                .shorts(TIFFTAG_PREDICTOR, {PREDICTOR_FLOATINGPOINT})
                .shorts(TIFFTAG_SAMPLEFORMAT, {SAMPLEFORMAT_IEEEFP, SAMPLEFORMAT_IEEEFP, SAMPLEFORMAT_IEEEFP})
                .longs(TIFFTAG_ROWSPERSTRIP, {l.length})
                .strips({compressed(storedModel(l, img, c))});
            MemStream file;
            DiagCapture diag;
            TIFF *tif = OpenBuilt(file, b);
            ASSERT_NE(tif, nullptr) << diag.listing();
            Bytes got(img.size());
            EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, got.data(), -1), tsize_t(img.size())) << diag.listing();
            EXPECT_TRUE(got == img);
            TIFFClose(tif);
        }
}

// ------------------------------------------------------------- the level

TEST(DeflateLevelTest, SetGetRangeAndPrint) {
    MemStream file;
    DiagCapture diag;
    TIFF *tif = file.open("w");
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE), 1);
    int level = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ZIPQUALITY, &level), 1);
    EXPECT_EQ(level, 6);
    for (int bad : {0, 13, -1}) {
        diag.clear();
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_ZIPQUALITY, bad), 0);
        EXPECT_EQ(diag.onlyError(), "DeflateVSetField: Level " + std::to_string(bad) + " is not between 1 and 12");
        EXPECT_EQ(diag.errors[0].module, "mem.tif");
    }
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 12), 1);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL), 1);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ZIPQUALITY, &level), 1);
    EXPECT_EQ(level, 12);

    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    TIFFPrintDirectory(tif, out, 0);
    fclose(out);
    std::string printed(text, size);
    free(text);
    EXPECT_NE(printed.find("  Predictor: horizontal differencing 2 (0x2)\n  Deflate Level: 12\n"), std::string::npos)
        << printed;
    TIFFClose(tif);
}

// Every level writes a stream that reads back; the highest is not larger
// than the lowest on compressible data.
TEST(DeflateLevelTest, EveryLevelReadsBack) {
    const Layout l{"", kDeflate, 8, kUint, 3, kContig, Unit::Strips, false, 2, 120, 40, 40};
    const Bytes img = makeImage(l);
    std::vector<size_t> sizes;
    for (int level = 1; level <= 12; level++) {
        SCOPED_TRACE(level);
        MemStream file;
        TIFF *tif = file.open("w");
        ASSERT_NE(tif, nullptr);
        setLayout(tif, l);
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ZIPQUALITY, level), 1);
        Bytes data = img;
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, data.data(), tsize_t(data.size())), tsize_t(data.size()));
        TIFFClose(tif);
        sizes.push_back(file.data.size());
        checkFile(file, l, img);
    }
    EXPECT_LE(sizes.back(), sizes.front());
}

// ------------------------------------------------------- fuzz seeds

// The Deflate seeds of the open fuzz target (the library's own test passes
// over them) read without a report once the package's codecs are
// registered.
TEST(DeflateSeedTest, OpenSeedsReadWithoutReports) {
    const std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                                      "fuzz" / "corpus" / "open";
    int deflateSeeds = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".tif")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        MemStream s{Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
        for (const char *mode : {"r", "rm"}) {
            DiagCapture diag;
            s.pos = 0;
            TIFF *tif = s.open(mode, "seed");
            ASSERT_NE(tif, nullptr) << e.path() << diag.listing();
            uint16 compression = COMPRESSION_NONE;
            TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
            if (compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) {
                TIFFClose(tif);
                break;
            }
            deflateSeeds += mode[1] == '\0';
            EXPECT_GE(ReadAll(tif).directories, 1) << e.path();
            TIFFClose(tif);
            EXPECT_TRUE(diag.errors.empty() && diag.warnings.empty()) << e.path() << "\n" << diag.listing();
        }
    }
    EXPECT_GE(deflateSeeds, 4);
}

// ------------------------------------------------------- hostile input

// A strip claiming 2 GB in a sparse file of 4 GiB costs what its decoded
// size allows, not what the claim says.
TEST(DeflateHostileTest, HugeStripClaimCostsItsDecodedSize) {
    VirtualFile f = hostile::sparseHugeStrip(COMPRESSION_ADOBE_DEFLATE);
    for (const char *mode : {"r", "rm"}) {
        SCOPED_TRACE(mode);
        DiagCapture diag;
        alloc_stats::resetPeak();
        int64_t before = alloc_stats::live();
        TIFF *tif = f.open(mode);
        ASSERT_NE(tif, nullptr) << diag.listing();
        ReadAllLimits limits;
        ReadAll(tif, limits);
        TIFFClose(tif);
        if (alloc_stats::available()) {
            RecordProperty(std::string("peak_") + mode, std::to_string(alloc_stats::peak() - before));
            EXPECT_LE(alloc_stats::peak() - before, int64_t(2) << 20);
            EXPECT_EQ(alloc_stats::live(), before);
        }
    }
}

} // namespace
