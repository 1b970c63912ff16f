// The fax encoders: the exact bits of short rows, the K factor and fill
// bits, RTC, and encode-then-decode round trips for every scheme and
// option over widths and contents that stress the run and mode codes.
#include <string>
#include <vector>

#include "support/diag_capture.h"
#include "tests/codecs/fax3_test_support.h"

namespace {

std::string repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

struct BitsCase {
    const char *name;
    int scheme;
    uint32 width;
    uint32 options;
    Bytes rows;
    std::string bits; // expected output, padded to a byte
};

std::vector<BitsCase> bitsCases() {
    return {
        // make-up 1728, white 0
        {"WhiteRowOf1728", COMPRESSION_CCITTRLE, 1728, 0, Bytes(216, 0), "010011011 00110101"},
        // white 0, black 8
        {"RowStartingBlack", COMPRESSION_CCITTRLE, 8, 0, Bytes{0xff}, "00110101 000101"},
        // make-up 2560, make-up 2432, white 8
        {"WhiteRunOf5000", COMPRESSION_CCITTRLE, 5000, 0, Bytes(625, 0), "000000011111 000000011101 10011"},
        // each row on a new byte
        {"RleRowsByteAligned", COMPRESSION_CCITTRLE, 8, 0, Bytes{0x00, 0x3f}, "10011000 01110010"},
        // rows on even offsets
        {"RleWRowsWordAligned", COMPRESSION_CCITTRLEW, 8, 0, Bytes{0x00, 0x3f, 0xff},
         "10011000 00000000 01110010 00000000 00110101 000101"},
        // horizontal white 2 black 6; V0 V0; end of block; byte padding
        {"Group4TwoRows", COMPRESSION_CCITTFAX4, 8, 0, Bytes{0x3f, 0x3f}, "001 0111 0010 1 1 000000000001 000000000001"},
        // EOL before each row, no alignment
        {"Group3OneDimensional", COMPRESSION_CCITTFAX3, 8, 0, Bytes{0x3f, 0x00},
         "000000000001 0111 0010 000000000001 10011"},
        // fill bits end each EOL on a byte boundary, the tag bit starts the
        // next byte; K = 2 with no resolution
        {"Group3TwoDimensionalWithFillBits", COMPRESSION_CCITTFAX3, 8, T4OPT_2DCODING | T4OPT_FILLBITS,
         Bytes{0x3f, 0x3f, 0x3f},
         "0000 000000000001 1 0111 0010 000 000000000001 0 1 1 0 000000000001 1 0111 0010"},
    };
}

class FaxBits : public ::testing::TestWithParam<BitsCase> {};

TEST_P(FaxBits, EncodeExactly) {
    const BitsCase &c = GetParam();
    FaxHandle h(c.scheme, c.width, c.options);
    bool ok = false;
    Bytes out = h.encode(c.rows, 256, CodecHandle::Unit::Strip, 0, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(hex(out), hex(bitsToBytes(c.bits)));
    // Row by row gives the same bytes.
    Bytes rows = h.encode(c.rows, 256, CodecHandle::Unit::Rows, rowBytes(c.width), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(hex(rows), hex(out));
}

INSTANTIATE_TEST_SUITE_P(Cases, FaxBits, ::testing::ValuesIn(bitsCases()),
                         [](const ::testing::TestParamInfo<BitsCase> &i) { return std::string(i.param.name); });

TEST(FaxEncode, KFactorFollowsTheVerticalResolution) {
    struct Case {
        float yres;
        uint16 unit;
        int kmax;
    } cases[] = {{196, RESUNIT_INCH, 4}, {77, RESUNIT_CENTIMETER, 4}, {98, RESUNIT_INCH, 2}, {196, RESUNIT_NONE, 4},
                 {150, RESUNIT_INCH, 2}};
    for (const Case &c : cases) {
        FaxHandle h(COMPRESSION_CCITTFAX3, 8, T4OPT_2DCODING);
        ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_YRESOLUTION, double(c.yres)), 1);
        ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_RESOLUTIONUNIT, c.unit), 1);
        ASSERT_TRUE(h.startEncode(64));
        EXPECT_EQ(h.state()->kmax, c.kmax) << c.yres;
        EXPECT_EQ(h.state()->kleft, c.kmax - 1) << c.yres;
        // Rows go 1-D, then K - 1 rows 2-D: the tag bits after the EOLs.
        Bytes rows(size_t(2 * c.kmax), 0x00);
        ASSERT_EQ((*h.tif->tif_encodestrip)(h.tif, rows.data(), tsize_t(rows.size()), 0), 1);
        ASSERT_EQ((*h.tif->tif_postencode)(h.tif), 1);
        std::string oneD = "000000000001 1 10011";
        std::string twoD = "000000000001 0 1";
        std::string expect = oneD + repeat(twoD, c.kmax - 1);
        EXPECT_EQ(hex(h.produced()), hex(bitsToBytes(expect + expect))) << c.yres;
    }
}

TEST(FaxEncode, CloseWritesRtcWithTheCurrentTagBit) {
    FaxHandle h(COMPRESSION_CCITTFAX3, 8, T4OPT_2DCODING);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_FAXMODE, 0), 1);
    Bytes out = h.encode(Bytes{0x3f}, 256);
    // After one 1-D row the next would be 2-D: tag bits 0.
    EXPECT_EQ(hex(out), hex(bitsToBytes("000000000001 1 0111 0010")));
    (*h.tif->tif_close)(h.tif);
    EXPECT_EQ(hex(h.produced()),
              hex(bitsToBytes("000000000001 1 0111 0010")) + hex(bitsToBytes(repeat("0000000000010", 6))));
}

TEST(FaxEncode, CloseWithoutDataOrWithNoRtcWritesNothing) {
    FaxHandle h(COMPRESSION_CCITTFAX3, 8);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_FAXMODE, 0), 1);
    (*h.tif->tif_close)(h.tif); // no raw buffer yet
    EXPECT_EQ(h.tif->tif_rawcc, 0);
    FaxHandle g(COMPRESSION_CCITTFAX3, 8); // FaxMode 1: no RTC
    g.encode(Bytes{0x00}, 256);
    tsize_t before = g.tif->tif_rawcc;
    (*g.tif->tif_close)(g.tif);
    EXPECT_EQ(g.tif->tif_rawcc, before);
}

TEST(FaxEncode, FlushesTheRawBufferWhenFull) {
    const uint32 w = 1728;
    Bytes img = makeImage(Content::Noise, w, 20, 5);
    FaxHandle big(COMPRESSION_CCITTFAX4, w);
    Bytes whole = big.encode(img, 1 << 20);
    EXPECT_EQ(big.flushes, 0);
    FaxHandle small(COMPRESSION_CCITTFAX4, w);
    Bytes flushed = small.encode(img, 7);
    EXPECT_GT(small.flushes, 10);
    EXPECT_EQ(flushed, whole);
}

// ------------------------------------------------------------ round trips

struct Config {
    const char *name;
    int scheme;
    uint32 options;
    float yres; // K = 4 above 150
};
const Config kConfigs[] = {
    {"Rle", COMPRESSION_CCITTRLE, 0, 0},
    {"RleW", COMPRESSION_CCITTRLEW, 0, 0},
    {"G3", COMPRESSION_CCITTFAX3, 0, 0},
    {"G3Fill", COMPRESSION_CCITTFAX3, T4OPT_FILLBITS, 0},
    {"G3TwoD", COMPRESSION_CCITTFAX3, T4OPT_2DCODING, 0},
    {"G3TwoDK4Fill", COMPRESSION_CCITTFAX3, T4OPT_2DCODING | T4OPT_FILLBITS, 200},
    {"G4", COMPRESSION_CCITTFAX4, 0, 0},
};

class FaxRoundTrip : public ::testing::TestWithParam<Config> {};

TEST_P(FaxRoundTrip, EveryContentAndWidthDecodesToItsSource) {
    const Config &cfg = GetParam();
    const Content contents[] = {Content::Noise, Content::Text, Content::White, Content::Black,
                                Content::AlternateFromBlack, Content::SparseDots};
    const uint32 widths[] = {1, 7, 8, 33, 1728, 2481, 5003};
    DiagCapture diag;
    unsigned seed = 1;
    for (Content content : contents) {
        for (uint32 w : widths) {
            const uint32 rows = w > 2000 ? 6 : 11;
            Bytes img = makeImage(content, w, rows, seed++);
            FaxHandle enc(cfg.scheme, w, cfg.options);
            if (cfg.yres > 0) {
                ASSERT_EQ(TIFFSetField(enc.tif, TIFFTAG_YRESOLUTION, double(cfg.yres)), 1);
            }
            bool ok = false;
            Bytes coded = enc.encode(img, 4096, CodecHandle::Unit::Strip, 0, &ok);
            ASSERT_TRUE(ok);

            FaxHandle dec(cfg.scheme, w, cfg.options);
            ASSERT_EQ(dec.begin(coded), 1);
            Bytes out;
            EXPECT_EQ(dec.decode(out, img.size(), false, 0), 1);
            clearPadBits(out, w);
            ASSERT_TRUE(out == img) << cfg.name << " content " << int(content) << " width " << w;

            // Scanline by scanline from the same data.
            ASSERT_EQ(dec.begin(coded), 1);
            ASSERT_EQ(dec.decodeRows(out, img.size(), rowBytes(w)), 1);
            clearPadBits(out, w);
            ASSERT_TRUE(out == img) << cfg.name << " rows, content " << int(content) << " width " << w;
        }
    }
    EXPECT_TRUE(diag.errors.empty());
    EXPECT_TRUE(diag.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Schemes, FaxRoundTrip, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config> &i) { return std::string(i.param.name); });

} // namespace
