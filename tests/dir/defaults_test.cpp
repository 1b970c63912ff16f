// Defaulted tag queries and the checked allocation.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_handle.h"
#include "core/memory.h"
#include "dir/defaults.h"
#include "dir/fieldinfo.h"
#include "dir/set_get.h"
#include "support/diag_capture.h"

namespace {

// Checks that a defaulted tag query answers with the set value when there is one, and otherwise
// from a directory member, a constant or a table built on demand. Every test starts on a handle of
// its own and reaches the inputs of the defaults in two ways: through TIFFSetField, or by writing
// a tif_dir member directly, which leaves the tag unset. Many tests also look at the captured
// diagnostics, since a missing default must be silent while a refused allocation must report one
// error. The last test calls the checked allocation on its own.
class DefaultsTest : public DiagTest {
  protected:
    void SetUp() override {
        tif = createTestHandle("t.tif", 0);
        // A fatal failure here makes gtest skip the test body, so the tests use tif without
        // checking it again. TearDown still runs.
        ASSERT_NE(tif, nullptr);
    }
    void TearDown() override { destroyTestHandle(tif); }
    TIFF *tif = nullptr;
};

TEST_F(DefaultsTest, ScalarDefaults) {
    struct Case16 {
        ttag_t tag;
        uint16 value;
    };
    // These are the answers of an untouched directory. MAXSAMPLEVALUE is 0 although the width is
    // one bit: the maximum is not derived from the width, which would give 1.
    const Case16 shorts[] = {
        {TIFFTAG_BITSPERSAMPLE, 1},      {TIFFTAG_THRESHHOLDING, THRESHHOLD_BILEVEL},
        {TIFFTAG_FILLORDER, 1},          {TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT},
        {TIFFTAG_SAMPLESPERPIXEL, 1},    {TIFFTAG_MINSAMPLEVALUE, 0},
        {TIFFTAG_MAXSAMPLEVALUE, 0},     {TIFFTAG_PLANARCONFIG, 0},
        {TIFFTAG_RESOLUTIONUNIT, 2},     {TIFFTAG_INKSET, INKSET_CMYK},
        {TIFFTAG_NUMBEROFINKS, 4},       {TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT},
        {TIFFTAG_YCBCRPOSITIONING, 1},   {TIFFTAG_MATTEING, 0},
        {TIFFTAG_DATATYPE, 0},
    };
    for (const Case16 &c : shorts) {
        // The second element is a guard: a query that wrote more than one uint16 would change
        // 0xbbbb.
        uint16 v[2] = {0xaaaa, 0xbbbb};
        ASSERT_EQ(TIFFGetFieldWithDefault(tif, c.tag, &v[0]), 1) << c.tag;
        EXPECT_EQ(v[0], c.value) << c.tag;
        EXPECT_EQ(v[1], 0xbbbb) << c.tag;
    }
    struct Case32 {
        ttag_t tag;
        uint32 value;
    };
    const Case32 longs[] = {
        {TIFFTAG_SUBFILETYPE, 0},
        {TIFFTAG_ROWSPERSTRIP, 0xffffffffu},
        {TIFFTAG_IMAGEDEPTH, 1},
        {TIFFTAG_TILEDEPTH, 1},
    };
    for (const Case32 &c : longs) {
        uint32 v = 0xaaaaaaaa;
        ASSERT_EQ(TIFFGetFieldWithDefault(tif, c.tag, &v), 1) << c.tag;
        EXPECT_EQ(v, c.value) << c.tag;
    }
    uint16 a = 0, b = 0;
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_YCBCRSUBSAMPLING, &a, &b), 1);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 2);
    // Both outputs start with values that differ from the expected ones, so the checks prove that
    // the query wrote a zero count and a null pointer.
    uint16 n = 9, *info = &n;
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_EXTRASAMPLES, &n, &info), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(DefaultsTest, SetValuesWinAndMembersFollowTheDirectory) {
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_MATTEING, 1);
    uint16 v = 0;
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_BITSPERSAMPLE, &v), 1);
    EXPECT_EQ(v, 8);
    // DATATYPE is not set in this test. Its answer follows SAMPLEFORMAT, so 3 comes from
    // SAMPLEFORMAT_IEEEFP.
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_DATATYPE, &v), 1);
    EXPECT_EQ(v, 3);
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_MATTEING, &v), 1);
    EXPECT_EQ(v, 1);

    // A member changed without its tag answers the defaulted query.
    tif->tif_dir.td_planarconfig = PLANARCONFIG_CONTIG;
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_PLANARCONFIG, &v), 1);
    EXPECT_EQ(v, PLANARCONFIG_CONTIG);
    uint16 set[2] = {0, 0};
    TIFFSetField(tif, TIFFTAG_DOTRANGE, 3, 4);
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_DOTRANGE, &set[0], &set[1]), 1);
    EXPECT_EQ(set[0], 3);
    EXPECT_EQ(set[1], 4);
}

TEST_F(DefaultsTest, DotRangeFollowsTheSampleWidth) {
    struct Case {
        int bits;
        uint16 top;
    };
    // The top is 2^bits - 1, held at the uint16 limit: 4 bits give 15, 16 bits give 65535, and 32
    // bits still give 65535.
    const Case cases[] = {{1, 1}, {4, 15}, {8, 255}, {16, 65535}, {32, 65535}};
    for (const Case &c : cases) {
        tif->tif_dir.td_bitspersample = uint16(c.bits);
        uint16 lo = 9, hi = 0;
        ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_DOTRANGE, &lo, &hi), 1);
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, c.top) << c.bits;
    }
}

TEST_F(DefaultsTest, ConstantTables) {
    // The query hands back a pointer to the floats instead of filling caller storage, so one float
    // pointer serves tables of two and of three entries.
    float *p = nullptr;
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_WHITEPOINT, &p), 1);
    EXPECT_FLOAT_EQ(p[0], 0.34574193f);
    EXPECT_FLOAT_EQ(p[1], 0.35856044f);
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_YCBCRCOEFFICIENTS, &p), 1);
    EXPECT_FLOAT_EQ(p[0], 0.299f);
    EXPECT_FLOAT_EQ(p[1], 0.587f);
    EXPECT_FLOAT_EQ(p[2], 0.114f);
}

TEST_F(DefaultsTest, ReferenceBlackWhiteByPhotometric) {
    // Copies the six floats at once, so that each result can be compared after later queries.
    // EXPECT is used because ASSERT macros cannot return from a lambda that yields a value.
    auto query = [&]() {
        float *p = nullptr;
        EXPECT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_REFERENCEBLACKWHITE, &p), 1);
        return p ? std::vector<float>(p, p + 6) : std::vector<float>();
    };
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    EXPECT_EQ(query(), (std::vector<float>{0, 255, 0, 255, 0, 255}));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 4);
    EXPECT_EQ(query(), (std::vector<float>{0, 15, 0, 15, 0, 15}));
    tif->tif_dir.td_bitspersample = 200; // beyond float range
    EXPECT_EQ(query()[1], HUGE_VALF);
    // The width member is still 200 here, yet the answer is finite: the YCbCr default is fixed and
    // ignores the sample width.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    EXPECT_EQ(query(), (std::vector<float>{0, 255, 128, 255, 128, 255}));

    float own[6] = {1, 2, 3, 4, 5, 6};
    TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, own);
    EXPECT_EQ(query(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

// The default is a constant of each sample width: a pointer handed out
// keeps its values whatever is asked next.  2^127 - 1 is the last width
// within float range.
TEST_F(DefaultsTest, DefaultReferenceBlackWhiteKeepsItsValues) {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // 2^24 - 1 is exact in a float, while 2^127 - 1 rounds to 2^127. From 128 bits on the top no
    // longer fits and becomes HUGE_VALF.
    const struct {
        uint16 bits;
        float top;
    } widths[] = {{1, 1.0f}, {8, 255.0f}, {24, 16777215.0f}, {127, 0x1p127f}, {128, HUGE_VALF}, {65535, HUGE_VALF}};
    std::vector<const float *> got;
    for (const auto &w : widths) {
        tif->tif_dir.td_bitspersample = w.bits;
        const float *p = nullptr;
        ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_REFERENCEBLACKWHITE, &p), 1);
        got.push_back(p);
    }
    // Values are read only after the last query. Had the queries shared one buffer, every earlier
    // pointer would now show the top of the 65535-bit case.
    for (size_t i = 0; i < got.size(); i++) {
        const float t = widths[i].top;
        EXPECT_EQ(std::vector<float>(got[i], got[i] + 6), (std::vector<float>{0, t, 0, t, 0, t})) << widths[i].bits;
    }
}

TEST_F(DefaultsTest, TransferFunctionOfOneChannel) {
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    uint16 *t0 = nullptr, *t1 = nullptr;
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_TRANSFERFUNCTION, &t0, &t1), 1);
    ASSERT_NE(t0, nullptr);
    EXPECT_EQ(t1, nullptr); // one table written
    EXPECT_EQ(t0[0], 0);
    // The curve is a 2.2 power scaled to 65535 and rounded. Entry 1 comes to about 0.33 and rounds
    // to 0; entry 128 comes to 14386.
    EXPECT_EQ(t0[1], uint16(floor(65535.0 * pow(1.0 / 255.0, 2.2) + 0.5)));
    EXPECT_EQ(t0[128], uint16(floor(65535.0 * pow(128.0 / 255.0, 2.2) + 0.5)));
    EXPECT_EQ(t0[255], 65535);
    // The table may repeat a value but must not fall: entries 0 and 1 are both 0, so a strict
    // comparison would fail.
    for (int i = 1; i < 256; i++)
        ASSERT_GE(t0[i], t0[i - 1]) << i;
    // Kept in the directory without making the tag set.
    EXPECT_EQ(tif->tif_dir.td_transferfunction[0], t0);
    EXPECT_FALSE(TIFFFieldSet(tif, FIELD_TRANSFERFUNCTION));
    // Building the default fills the member but not the field bit, so the plain query still
    // reports the tag as absent.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &t1), 0);
}

TEST_F(DefaultsTest, TransferFunctionOfThreeChannelsIsBuiltOnce) {
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    uint16 *t[3] = {};
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_TRANSFERFUNCTION, &t[0], &t[1], &t[2]), 1);
    ASSERT_TRUE(t[0] && t[1] && t[2]);
    EXPECT_NE(t[0], t[1]);
    EXPECT_NE(t[1], t[2]);
    // Each channel has its own table with the same curve, 65536 entries of two bytes.
    EXPECT_EQ(memcmp(t[0], t[1], 65536 * 2), 0);
    EXPECT_EQ(memcmp(t[0], t[2], 65536 * 2), 0);
    EXPECT_EQ(t[0][65535], 65535);
    uint16 *again[3] = {};
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_TRANSFERFUNCTION, &again[0], &again[1], &again[2]), 1);
    // The second query must return the same pointers, so tables already handed out stay in use.
    EXPECT_EQ(again[0], t[0]);
    EXPECT_EQ(again[1], t[1]);
    EXPECT_EQ(again[2], t[2]);
}

// A one-table default built before the channel count grew is rebuilt so
// that no null table is handed out.
TEST_F(DefaultsTest, TransferFunctionRebuiltWhenChannelsGrow) {
    uint16 *t[3] = {};
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_TRANSFERFUNCTION, &t[0]), 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_TRANSFERFUNCTION, &t[0], &t[1], &t[2]), 1);
    ASSERT_TRUE(t[0] && t[1] && t[2]);
    EXPECT_EQ(t[1][1], 65535); // one bit per sample: 0, 65535
}

TEST_F(DefaultsTest, TransferFunctionTooWideFails) {
    // 2^30 entries of two bytes need 2^31 bytes, a size CheckedAlloc below also expects to be
    // refused. The failure must leave both the caller's pointer and the directory member null.
    tif->tif_dir.td_bitspersample = 30;
    uint16 *t0 = nullptr;
    EXPECT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_TRANSFERFUNCTION, &t0), 0);
    ASSERT_EQ(diag.errors.size(), 1u);
    EXPECT_EQ(diag.errors[0].module, "t.tif");
    EXPECT_EQ(diag.errors[0].text, "No space for \"TransferFunction\" tag");
    EXPECT_EQ(t0, nullptr);
    EXPECT_EQ(tif->tif_dir.td_transferfunction[0], nullptr);
}

TEST_F(DefaultsTest, TagsWithoutDefault) {
    char *text = nullptr;
    uint32 v = 7;
    // A tag without a value or default fails quietly and leaves the caller's variable as it was.
    EXPECT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_ARTIST, &text), 0);
    EXPECT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_IMAGEWIDTH, &v), 0);
    EXPECT_EQ(TIFFGetFieldWithDefault(tif, 9999, &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(diag.errors.empty());
}

// The predictor value lives in codec state, reached through the codec's
// hook; without such a codec there is no value and no state is touched.
constexpr unsigned kPredictorBit = FIELD_CODEC;
// The getter that predictorGet replaces. The hook is a plain function pointer and cannot carry
// state, so this must be assigned before predictorGet is installed.
TIFFVGetMethod g_parentGet;
int predictorGet(TIFF *tif, ttag_t tag, va_list ap) {
    if (tag != TIFFTAG_PREDICTOR)
        return g_parentGet(tif, tag, ap);
    *va_arg(ap, uint16 *) = PREDICTOR_NONE;
    return 1;
}
// Kept at namespace scope because lookups return the address of the merged descriptor itself, so
// the array has to outlive the handle's use of it.
const TIFFFieldInfo kPredictorField[] = {
    {TIFFTAG_PREDICTOR, 1, 1, TIFF_SHORT, kPredictorBit, 0, 0, const_cast<char *>("Predictor")}};

TEST_F(DefaultsTest, PredictorComesFromTheCodec) {
    uint16 p = 9;
    EXPECT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_PREDICTOR, &p), 0);
    EXPECT_EQ(p, 9);
    EXPECT_TRUE(diag.errors.empty());

    _TIFFMergeFieldInfo(tif, kPredictorField, 1);
    EXPECT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_PREDICTOR, &p), 0); // no codec hook yet
    EXPECT_TRUE(diag.errors.empty());
    g_parentGet = tif->tif_tagmethods.vgetfield;
    tif->tif_tagmethods.vgetfield = predictorGet;
    // The plain query stops at the unset field bit, even with the hook in place. Only the
    // defaulted query goes on to ask the hook.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_PREDICTOR, &p), 0); // its bit is not set
    ASSERT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_PREDICTOR, &p), 1);
    EXPECT_EQ(p, PREDICTOR_NONE);
}

TEST_F(DefaultsTest, CheckedAlloc) {
    void *p = _TIFFCheckedAlloc(tif, 3, 4, "for test");
    ASSERT_NE(p, nullptr);
    _TIFFFree(p);
    EXPECT_TRUE(diag.errors.empty());

    struct Case {
        size_t count, size;
    };
    // Zero in either factor is refused, and so are products that are too large: 0x10000 x 0x10000
    // is 2^32, which would wrap to 0 in 32 bits, 0x80000000 x 1 is 2^31, and the last pair
    // overflows size_t itself.
    const Case refused[] = {{0, 4}, {4, 0}, {0x10000, 0x10000}, {0x80000000u, 1}, {~size_t(0), 2}};
    for (const Case &c : refused) {
        EXPECT_EQ(_TIFFCheckedAlloc(tif, c.count, c.size, "for \"StripByteCounts\" array"), nullptr);
        ASSERT_EQ(diag.errors.size(), 1u) << c.count << " x " << c.size;
        EXPECT_EQ(diag.errors[0].module, "t.tif");
        EXPECT_EQ(diag.errors[0].text, "No space for \"StripByteCounts\" array");
        // Cleared on each pass so that the count of one error belongs to the current case alone.
        diag.clear();
    }
}

} // namespace
