// The fax decoders on hand-coded streams: exact rows, repairs and reports
// for damaged and truncated data, alignment between rows, fill order, and
// the bounds that hostile rows run into.
#include <string>
#include <vector>

#include "support/diag_capture.h"
#include "support/tiff_builder.h"
#include "tests/codecs/fax3_test_support.h"

namespace {

// Code words used below, leftmost bit first:
//   EOL 000000000001
//   white 0 00110101, 2 0111, 3 1000, 8 10011, 36 00010101,
//     make-up 64 11011, 2432 000000011101, 2560 000000011111
//   black 2 11, 5 0011, 6 0010, 8 000101, 1 010
//   pass 0001, horizontal 001, V0 1, VR3 0000011, VL1 010, VL3 0000010,
//   extension 0000001

struct StreamCase {
    const char *name;
    int scheme;
    uint32 width;
    uint32 options;
    std::string bits;
    size_t rows;
    std::string rowsHex; // every decoded byte, the unwritten ones 0xEE
    int result;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    bool lsbFirst = false; // the same stream in fill order 2
};

std::string repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

const std::string kEOL = "000000000001";

std::vector<StreamCase> streamCases() {
    std::vector<StreamCase> v;
    // The data stops right after a make-up code of the second row (a code
    // of 12 bits, so that no bit is left over): the row keeps its runs, the
    // pending make-up included, and is completed with white.
    v.push_back({"PrematureEofKeepsPendingMakeup", COMPRESSION_CCITTFAX3, 3000, 0,
                 kEOL + "000000011111 00110111 01011001" + "00" + kEOL + "1000 11 000000011111", 2,
                 repeat("00", 375) + "18" + repeat("00", 374), -1, {},
                 {"codec.tif: Premature EOF at line 1 of strip 0 (x 2565)",
                  "codec.tif: Premature EOL at line 1 of strip 0 (got 2565, expected 3000)"}});
    // Data ending inside a code: the missing bits count as 0 bits, which
    // read as an EOL here.
    v.push_back({"DataEndingInsideACodeReadsAsEol", COMPRESSION_CCITTFAX3, 100, 0,
                 kEOL + "11011 00010101" + kEOL + "1000 11 11011", 2,
                 repeat("00", 12) + "0e" + "18" + repeat("00", 11) + "0e", 1, {},
                 {"codec.tif: Premature EOL at line 1 of strip 0 (got 69, expected 100)"}});
    // White 5000 as make-up 2560, make-up 2432 and terminating 8.
    v.push_back({"SeveralMakeupCodesMakeOneRun", COMPRESSION_CCITTRLE, 5002, 0,
                 "000000011111 000000011101 10011 010 000111", 1, repeat("00", 625) + "ae", 1, {}, {}});
    // An EOL in the middle of a Group 4 row ends the row and the call.
    v.push_back({"EolInsideGroup4Row", COMPRESSION_CCITTFAX4, 16, 0, "001 1000 11" + kEOL, 1, "1800", -1, {},
                 {"codec.tif: Premature EOL at line 0 of strip 0 (got 5, expected 16)"}});
    // A colour change at every pixel from a black first pixel (a row the
    // JDK's RLE writer cannot produce): white 0, then runs of 1.
    v.push_back({"RleRowAlternatingFromBlack", COMPRESSION_CCITTRLE, 5, 0,
                 "00110101 010 000111 010 000111 010", 1, "ae", 1, {}, {}});
    // RLE rows carry on where a bad code word stopped: a row that reads no
    // bit at all would repeat for ever, so the data counts as ended there.
    v.push_back({"RleRowReadingNothingEndsTheData", COMPRESSION_CCITTRLE, 8, 0, "000000001111", 3, "00eeee", -1,
                 {"codec.tif: Bad code word at line 0 of strip 0 (x 0)"},
                 {"codec.tif: Premature EOL at line 0 of strip 0 (got 0, expected 8)"}});
    // Rows at even offsets, padded with a zero byte when they end at an
    // odd one; byte-aligned rows have no padding.
    v.push_back({"RleWordAlignment", COMPRESSION_CCITTRLEW, 8, 0,
                 "10011000 00000000 01110010 00000000 00110101 000101", 3, "003fff", 1, {}, {}});
    // The last code of row 1 is read with 0 bits standing in for data past
    // the end (13 bits wanted, 12 left); they must not move the byte
    // boundary before row 2.  Found by fuzzing an encode-decode round trip.
    v.push_back({"RleAlignmentIgnoresEndPadding", COMPRESSION_CCITTRLE, 8, 0, "1100 10 00 10011", 2, "0700", 1, {},
                 {}});
    v.push_back({"RleByteAlignment", COMPRESSION_CCITTRLE, 8, 0, "10011000 01110010 00110101 000101", 3, "003fff", 1,
                 {}, {}});
    // A bad code word ends its row, which is repaired; decoding resumes at
    // the next EOL, skipping the rubbish before it.
    v.push_back({"BadCodeWordResynchronisesAtEol", COMPRESSION_CCITTFAX3, 8, 0,
                 kEOL + "0111 000000001111 1111" + kEOL + "1000 0011", 2, "001f", 1,
                 {"codec.tif: Bad code word at line 0 of strip 0 (x 2)"},
                 {"codec.tif: Premature EOL at line 0 of strip 0 (got 2, expected 8)"}});
    v.push_back({"Group3TwoDimensionalRows", COMPRESSION_CCITTFAX3, 8, T4OPT_2DCODING,
                 kEOL + "1 0111 0010" + kEOL + "0 1 1", 2, "3f3f", 1, {}, {}});
    v.push_back({"UncompressedModeRefused", COMPRESSION_CCITTFAX4, 16, 0, "0000001 111", 1, "0000", 1,
                 {"codec.tif: Uncompressed data (not supported) at line 0 of strip 0 (x 0)"},
                 {"codec.tif: Premature EOL at line 0 of strip 0 (got 0, expected 16)"}});
    // Row 1 is white 2, black 6; row 2 moves past the right end with VR3.
    v.push_back({"VerticalCodePastRightEnd", COMPRESSION_CCITTFAX4, 8, 0, "001 0111 0010" "1 0000011", 2, "3f00", 1,
                 {}, {"codec.tif: Line length mismatch at line 1 of strip 0 (got 11, expected 8)"}});
    // Row 2 moves before the row start with VL3, then asks for a reference
    // change before the reference row's first.
    v.push_back({"VerticalCodePastLeftEnd", COMPRESSION_CCITTFAX4, 8, 0, "001 0111 0010" "0000010 010", 2, "3f00", 1,
                 {"codec.tif: Bad code word at line 1 of strip 0 (x 4294967295)"},
                 {"codec.tif: Line length mismatch at line 1 of strip 0 (got 4294967295, expected 8)"}});
    // Zero-length runs without progress until the run array is full.
    v.push_back({"EndlessZeroRunsHitTheRunBound", COMPRESSION_CCITTFAX4, 8, 0, repeat("0000010", 40), 1, "00", 1,
                 {"codec.tif: Bad code word at line 0 of strip 0 (x 5)"},
                 {"codec.tif: Premature EOL at line 0 of strip 0 (got 5, expected 8)"}});
    // Fill order 2 data decodes as its bit-reversed fill order 1 form.
    for (const char *name : {"EolInsideGroup4Row", "BadCodeWordResynchronisesAtEol", "RleWordAlignment"}) {
        for (const StreamCase &c : std::vector<StreamCase>(v)) {
            if (std::string(c.name) != name)
                continue;
            StreamCase lsb = c;
            lsb.lsbFirst = true;
            v.push_back(lsb);
        }
    }
    return v;
}

class FaxStreams : public ::testing::TestWithParam<StreamCase> {};

std::vector<std::string> texts(const std::vector<Report> &r) {
    std::vector<std::string> t;
    for (const Report &x : r)
        t.push_back(x.text);
    return t;
}

TEST_P(FaxStreams, DecodeToExactRowsAndReports) {
    const StreamCase &c = GetParam();
    DiagCapture diag;
    FaxHandle h(c.scheme, c.width, c.options);
    Bytes raw = bitsToBytes(c.bits);
    if (c.lsbFirst) {
        // As a read-only handle sees the file's bytes.
        ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB), 1);
        h.tif->tif_flags |= TIFF_NOBITREV;
        raw = reverseEachByte(raw);
    }
    ASSERT_EQ(h.begin(raw), 1);
    Bytes out;
    EXPECT_EQ(h.decode(out, rowBytes(c.width) * c.rows), c.result);
    EXPECT_EQ(hex(out), c.rowsHex);
    EXPECT_EQ(texts(diag.errors), c.errors);
    EXPECT_EQ(texts(diag.warnings), c.warnings);
    for (const Report &r : diag.errors)
        EXPECT_EQ(r.module.rfind("Fax", 0), 0u) << r.module;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaxStreams, ::testing::ValuesIn(streamCases()),
                         [](const ::testing::TestParamInfo<StreamCase> &i) {
                             return std::string(i.param.lsbFirst ? "FillOrder2" : "") + i.param.name;
                         });

// ------------------------------------------------------------ call shapes

// The fill routine sees the runs the decoder kept: two consecutive zero
// runs after the first pair are dropped.
std::vector<uint32> g_runs;
void recordRuns(unsigned char *buf, uint32 *runs, uint32 *erun, uint32 lastx) {
    g_runs.assign(runs, erun);
    FaxFillRuns(buf, runs, erun, lastx);
}

TEST(FaxDecode, ConsecutiveZeroRunsAreDropped) {
    FaxHandle h(COMPRESSION_CCITTRLE, 8);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_FAXFILLFUNC, recordRuns), 1);
    TIFFFaxFillProc got = nullptr;
    ASSERT_EQ(TIFFGetField(h.tif, TIFFTAG_FAXFILLFUNC, &got), 1);
    EXPECT_EQ(got, recordRuns);
    // white 2, black 2, white 0, black 0, white 4
    ASSERT_EQ(h.begin(bitsToBytes("0111 11 00110101 0000110111 1011")), 1);
    Bytes out;
    ASSERT_EQ(h.decode(out, 1), 1);
    EXPECT_EQ(g_runs, (std::vector<uint32>{2, 2, 4}));
    EXPECT_EQ(hex(out), "30");
}

// A fill routine that leaves the reference row's runs summing to 0 instead
// of the row width: the next row's reference reads stop at its end.
void fillThenZeroRuns(unsigned char *buf, uint32 *runs, uint32 *erun, uint32 lastx) {
    FaxFillRuns(buf, runs, erun, lastx);
    for (uint32 *r = runs; r < erun; r++)
        *r = 0;
}

TEST(FaxDecode, ReferenceRowShorterThanItsClaimsIsABadCodeWord) {
    DiagCapture diag;
    FaxHandle h(COMPRESSION_CCITTFAX4, 8);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_FAXFILLFUNC, fillThenZeroRuns), 1);
    ASSERT_EQ(h.begin(bitsToBytes("001 0111 0010 1 1")), 1);
    Bytes out;
    EXPECT_EQ(h.decode(out, 2), 1);
    EXPECT_EQ(hex(out), "3f00");
    EXPECT_EQ(diag.onlyError(), "codec.tif: Bad code word at line 1 of strip 0 (x 0)");
    EXPECT_EQ(diag.onlyWarning(), "codec.tif: Premature EOL at line 1 of strip 0 (got 0, expected 8)");
}

TEST(FaxDecode, ScanlinesContinueWhereTheLastCallStopped) {
    // Group 4 rows of 13 pixels, decoded as a strip and then row by row.
    const uint32 w = 13;
    Bytes img = makeImage(Content::Noise, w, 9, 3);
    FaxHandle enc(COMPRESSION_CCITTFAX4, w);
    bool ok = false;
    Bytes coded = enc.encode(img, 64, CodecHandle::Unit::Strip, 0, &ok);
    ASSERT_TRUE(ok);

    FaxHandle h(COMPRESSION_CCITTFAX4, w);
    ASSERT_EQ(h.begin(coded), 1);
    Bytes strip;
    ASSERT_EQ(h.decode(strip, img.size(), false, 0), 1);
    clearPadBits(strip, w);
    EXPECT_EQ(strip, img);

    ASSERT_EQ(h.begin(coded), 1);
    Bytes rows;
    ASSERT_EQ(h.decodeRows(rows, img.size(), rowBytes(w)), 1);
    clearPadBits(rows, w);
    EXPECT_EQ(rows, img);
}

TEST(FaxDecode, CountEndingInsideARowWritesNothingPastIt) {
    // Rows of 40 pixels (5 bytes); asking for 12 bytes decodes three rows
    // and hands over the first two bytes of the third, into a block of
    // exactly 12 bytes.
    const uint32 w = 40;
    Bytes img = makeImage(Content::Noise, w, 3, 9);
    for (int scheme : {COMPRESSION_CCITTRLE, COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4}) {
        FaxHandle enc(scheme, w);
        Bytes coded = enc.encode(img, 1000);
        FaxHandle h(scheme, w);
        ASSERT_EQ(h.begin(coded), 1);
        Bytes out;
        ASSERT_EQ(h.decode(out, 12), 1) << scheme;
        EXPECT_EQ(out, Bytes(img.begin(), img.begin() + 12)) << scheme;
    }
}

TEST(FaxDecode, TileMessagesNameTheTile) {
    DiagCapture diag;
    FaxHandle h(COMPRESSION_CCITTFAX4, 64);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_TILEWIDTH, 16), 1);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_TILELENGTH, 16), 1);
    h.tif->tif_curtile = 3;
    ASSERT_EQ(h.begin(bitsToBytes("0000001 111")), 1);
    EXPECT_EQ(h.state()->rowpixels, 16u);
    EXPECT_EQ(h.state()->rowbytes, 2u);
    Bytes out;
    EXPECT_EQ(h.decode(out, 2), 1);
    EXPECT_EQ(diag.onlyError(), "codec.tif: Uncompressed data (not supported) at line 0 of tile 3 (x 0)");
    EXPECT_EQ(diag.onlyWarning(), "codec.tif: Premature EOL at line 0 of tile 3 (got 0, expected 16)");
}

TEST(FaxDecode, FillOrderChoosesTheByteMap) {
    FaxHandle h(COMPRESSION_CCITTFAX3, 8);
    h.tif->tif_flags |= TIFF_NOBITREV; // as read-only handles have it
    ASSERT_EQ(h.begin(Bytes{0}), 1);
    EXPECT_EQ(h.state()->bitrevmap, TIFFBitReverseTable(1));
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB), 1);
    ASSERT_EQ(h.begin(Bytes{0}), 1);
    EXPECT_EQ(h.state()->bitrevmap, TIFFBitReverseTable(0));
    // A read-write handle gets the bytes already reversed by the data layer.
    h.tif->tif_flags &= ~TIFF_NOBITREV;
    ASSERT_EQ(h.begin(Bytes{0}), 1);
    EXPECT_EQ(h.state()->bitrevmap, TIFFBitReverseTable(1));
}

TEST(FaxDecode, FillOrder2FilesDecodeReadOnlyAndReadWrite) {
    // Group 4, 8 x 2: horizontal white 2 black 6, then V0 V0, stored least
    // significant bit first.
    Bytes coded = reverseEachByte(bitsToBytes("001 0111 0010 1 1"));
    TiffBuilder b;
    b.image(8, 2, 1, 1, 0).shorts(TIFFTAG_COMPRESSION, {4}).shorts(TIFFTAG_FILLORDER, {2}).strips({coded});
    for (const char *mode : {"r", "r+", "rm", "r+m"}) {
        DiagCapture diag;
        MemStream stream;
        TIFF *tif = OpenBuilt(stream, b, mode);
        ASSERT_NE(tif, nullptr) << mode;
        Bytes out(2);
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), 2), 2) << mode;
        EXPECT_EQ(hex(out), "3f3f") << mode;
        TIFFClose(tif);
        EXPECT_TRUE(diag.errors.empty() && diag.warnings.empty()) << mode;
    }
}

// ------------------------------------------------------------ raw bound

// Rows of 8 pixels alternating from black (0xaa), in their densest coding,
// each after as many codes that yield nothing as fit the raw bound: the
// strip decodes in full through the read path, whatever it claims.  With
// one such code more, the bound cuts the last bits of the last row, which
// is read with 0 bits in their place and repaired.
struct BoundCase {
    const char *name;
    int scheme;
    uint32 options;
    std::string idle;             // a code that yields nothing
    std::vector<std::string> row; // the rows' codes, in turn
    int align;                    // bits each row is padded to from the strip start (0: none)
    // What the read gives when the bound cuts the last row: the result (-1
    // when the data ends inside a code word), the rows and the warnings.
    int cutResult;
    const char *cutRows;
    std::vector<std::string> cutWarnings;
};

const std::string kDenseRow = "00110101" + repeat("010 000111", 4); // white 0, then runs of 1

std::vector<BoundCase> boundCases() {
    const std::string zeroPair = "00110101 0000110111"; // white 0, black 0: dropped
    return {
        {"Rle", COMPRESSION_CCITTRLE, 0, zeroPair, {kDenseRow}, 8, 4, "aaaaaaa8",
         {"mem.tif: Line length mismatch at line 3 of strip 0 (got 24, expected 8)"}},
        {"RleWord", COMPRESSION_CCITTRLEW, 0, zeroPair, {kDenseRow}, 16, 4, "aaaaaaaa",
         {"mem.tif: Line length mismatch at line 3 of strip 0 (got 27, expected 8)"}},
        // Fill bits before each EOL.
        {"Group3", COMPRESSION_CCITTFAX3, 0, "00000000", {kEOL + kDenseRow}, 0, 4, "aaaaaaa8",
         {"mem.tif: Premature EOL at line 3 of strip 0 (got 6, expected 8)"}},
        // One-dimensional rows, each followed by the same row coded with V0.
        {"Group3TwoDimensional", COMPRESSION_CCITTFAX3, T4OPT_2DCODING, "00000000",
         {kEOL + "1" + kDenseRow, kEOL + "0" + repeat("1", 9)}, 8, -1, "aaaaaabf",
         {"mem.tif: Premature EOF at line 3 of strip 0 (x 2)",
          "mem.tif: Premature EOL at line 3 of strip 0 (got 2, expected 8)"}},
    };
}

void PrintTo(const BoundCase &c, std::ostream *os) { *os << c.name; }

class FaxRawBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(FaxRawBound, PaddedDenseRowsDecodeUpToTheBound) {
    const BoundCase &c = GetParam();
    const uint32 width = 8, rows = 4;
    // A byte a pixel and 8 bytes a row, twice over.
    const size_t bound = 2 * rows * (width + 8);
    auto strip = [&](const std::vector<int> &idle) {
        std::string bits;
        for (uint32 r = 0; r < rows; r++) {
            for (char b : repeat(c.idle, idle[r]) + c.row[r % c.row.size()])
                if (b != ' ')
                    bits += b;
            while (c.align && bits.size() % c.align)
                bits += '0';
        }
        return bitsToBytes(bits);
    };
    // As many idle codes as fit, spread over the rows.
    std::vector<int> idle(rows, 0);
    for (bool grew = true; grew;) {
        grew = false;
        for (uint32 r = 0; r < rows; r++) {
            idle[r]++;
            if (strip(idle).size() <= bound)
                grew = true;
            else
                idle[r]--;
        }
    }
    std::vector<int> more = idle;
    more[0]++;
    ASSERT_GT(strip(more).size(), bound);
    for (bool cut : {false, true}) {
        TiffBuilder b;
        b.image(width, rows, 1, 1, 0).shorts(TIFFTAG_COMPRESSION, {uint16_t(c.scheme)});
        if (c.options)
            b.longs(TIFFTAG_GROUP3OPTIONS, {c.options});
        b.strips({strip(cut ? more : idle)});
        for (const char *mode : {"r", "rm"}) {
            SCOPED_TRACE(std::string(mode) + (cut ? " cut" : ""));
            DiagCapture diag;
            MemStream stream;
            TIFF *tif = OpenBuilt(stream, b, mode);
            ASSERT_NE(tif, nullptr);
            Bytes out(rows);
            const int result = TIFFReadEncodedStrip(tif, 0, out.data(), -1);
            EXPECT_EQ((*tif->tif_rawbound)(tif, rows * rowBytes(width)), bound);
            EXPECT_EQ(hex(out), cut ? c.cutRows : "aaaaaaaa");
            EXPECT_EQ(texts(diag.warnings), cut ? c.cutWarnings : std::vector<std::string>{});
            EXPECT_EQ(result, cut ? c.cutResult : int(rows));
            EXPECT_TRUE(diag.errors.empty()) << diag.listing();
            TIFFClose(tif);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, FaxRawBound, ::testing::ValuesIn(boundCases()),
                         [](const ::testing::TestParamInfo<BoundCase> &i) { return std::string(i.param.name); });

// ------------------------------------------------------------ setup

TEST(FaxSetup, RefusesOtherSampleSizes) {
    DiagCapture diag;
    FaxHandle h(COMPRESSION_CCITTFAX3, 8);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_BITSPERSAMPLE, 2), 1);
    EXPECT_EQ(h.begin(Bytes{0}), 0);
    EXPECT_EQ(diag.onlyError(), "Bits/sample must be 1 for Group 3/4 encoding/decoding");
    diag.clear();
    EXPECT_FALSE(h.startEncode(16));
    EXPECT_EQ(diag.onlyError(), "Bits/sample must be 1 for Group 3/4 encoding/decoding");
}

TEST(FaxSetup, WidthsBeyondTheRunCountsAreRefused) {
    // Run arrays for 2^31 pixels (or 2^30 with a reference row) would not
    // fit 32-bit counts: setup fails, with one report, before allocating
    // anything that big.
    struct Case {
        int scheme;
        uint32 width;
        uint32 options;
        const char *error;
    } cases[] = {
        {COMPRESSION_CCITTFAX3, 0x7fffffffu, 0, "No space for Group 3/4 run arrays"},
        {COMPRESSION_CCITTFAX3, 0x40000000u, T4OPT_2DCODING, "No space for Group 3/4 run arrays"},
        {COMPRESSION_CCITTFAX4, 0x40000000u, 0, "No space for Group 3/4 run arrays"},
        {COMPRESSION_CCITTRLE, 0x80000000u, 0, "Integer overflow in TIFFScanlineSize"},
        {COMPRESSION_CCITTRLE, 0, 0, "Cannot code Group 3/4 rows of 0 pixels in 0 bytes"},
    };
    for (const Case &c : cases) {
        DiagCapture diag;
        FaxHandle h(c.scheme, c.width, c.options);
        diag.clear(); // the harness's default of 8 bits per sample overflows the row size
        EXPECT_EQ(h.begin(Bytes{0}), 0) << c.width;
        EXPECT_EQ(diag.onlyError(), c.error) << c.width;
        EXPECT_EQ(h.state()->runs, nullptr);
        EXPECT_EQ(h.state()->refline, nullptr);
    }
}

TEST(FaxSetup, RowOfAMillionRunsDecodes) {
    // Alternating pixels from black: 2^20 + 1 runs in one row.
    const uint32 w = 1u << 20;
    Bytes img = makeImage(Content::AlternateFromBlack, w, 2, 0);
    for (int scheme : {COMPRESSION_CCITTRLE, COMPRESSION_CCITTFAX4}) {
        FaxHandle enc(scheme, w);
        Bytes coded = enc.encode(img, 1 << 16);
        FaxHandle h(scheme, w);
        ASSERT_EQ(h.begin(coded), 1);
        EXPECT_LE(h.state()->runcap, w + 32);
        Bytes out;
        ASSERT_EQ(h.decode(out, img.size(), false, 0), 1);
        EXPECT_TRUE(out == img) << scheme;
    }
}

} // namespace
