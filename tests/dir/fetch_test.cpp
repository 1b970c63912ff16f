// Tag value fetching: every data type, inline and out of line, both byte
// orders, through the directory reader.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/handle.h"
#include "support/built_file_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds small TIFF images with TiffBuilder, opens them through the fixture's open() and compares
// what the directory reader stored with what was written. The parameterized test runs a table of
// types across byte orders and counts; the others aim at single rules, such as trimmed counts,
// zero denominators, disagreeing samples and strip arrays. Bad values either cost one tag or make
// the whole open fail, and the tests tell these apart by the result of open() and the captured
// messages. Tests that open several files call diag.clear() where they count messages per file.
class TagFetchTest : public BuiltFileTest {};

// ---------------------------------------------------------------------------
// Every type, read as an unknown tag (kept in the entry's own type).

constexpr uint16 kTag = 65100;

// One row of the type table. add writes the sequence and expected computes it again, so both must
// use the same base and step.
struct TypeCase {
    const char *name;
    uint16 type;
    // This is the size in memory, not in the file: a rational takes eight bytes in the file but is
    // held as a four-byte float.
    size_t storage; // bytes per value as held
    // Adds n values of the type; value i is expected(i).
    std::function<void(TiffBuilder &, uint32)> add;
    std::function<double(uint32)> expected;
};

// Doubles hold every 32-bit integer exactly, so one formula serves the integer types without
// rounding.
double intValue(uint32 i, double base, double step) { return base + step * i; }

template <typename T> std::vector<T> seq(uint32 n, double base, double step) {
    std::vector<T> v;
    for (uint32 i = 0; i < n; i++)
        v.push_back(T(intValue(i, base, step)));
    return v;
}

// The starting values make a wrong reading visible: Byte, Short and Long begin above the signed
// range of their width, and the signed types begin below zero. With at most five values none of
// them wraps; Byte ends at 200 + 4 * 11 = 244 and Short at 60000 + 4 * 1001 = 64004.
const TypeCase kTypes[] = {
    {"Byte", TIFF_BYTE, 1, [](TiffBuilder &b, uint32 n) { b.bytes(kTag, seq<uint8_t>(n, 200, 11)); },
     [](uint32 i) { return double(uint8_t(intValue(i, 200, 11))); }},
    {"SByte", TIFF_SBYTE, 1, [](TiffBuilder &b, uint32 n) { b.sbytes(kTag, seq<int8_t>(n, -5, -20)); },
     [](uint32 i) { return intValue(i, -5, -20); }},
    {"Undefined", TIFF_UNDEFINED, 1,
     [](TiffBuilder &b, uint32 n) { b.bytes(kTag, seq<uint8_t>(n, 1, 3), TIFF_UNDEFINED); },
     [](uint32 i) { return intValue(i, 1, 3); }},
    {"Short", TIFF_SHORT, 2, [](TiffBuilder &b, uint32 n) { b.shorts(kTag, seq<uint16_t>(n, 60000, 1001)); },
     [](uint32 i) { return double(uint16_t(intValue(i, 60000, 1001))); }},
    {"SShort", TIFF_SSHORT, 2, [](TiffBuilder &b, uint32 n) { b.sshorts(kTag, seq<int16_t>(n, -300, 7)); },
     [](uint32 i) { return intValue(i, -300, 7); }},
    {"Long", TIFF_LONG, 4, [](TiffBuilder &b, uint32 n) { b.longs(kTag, seq<uint32_t>(n, 4000000000.0, 5)); },
     [](uint32 i) { return intValue(i, 4000000000.0, 5); }},
    {"SLong", TIFF_SLONG, 4, [](TiffBuilder &b, uint32 n) { b.slongs(kTag, seq<int32_t>(n, -70000, 3)); },
     [](uint32 i) { return intValue(i, -70000, 3); }},
    {"Rational", TIFF_RATIONAL, 4,
     [](TiffBuilder &b, uint32 n) {
         // The values are 3/4, 4/4, 5/4 and so on, all exact in a float.
         std::vector<std::pair<uint32_t, uint32_t>> v;
         for (uint32 i = 0; i < n; i++)
             v.push_back({3 + i, 4});
         b.rationals(kTag, v);
     },
     [](uint32 i) { return (3.0 + i) / 4.0; }},
    {"SRational", TIFF_SRATIONAL, 4,
     [](TiffBuilder &b, uint32 n) {
         // The sign sits in the numerator, giving -3/2, -4/2, -5/2, so reading it as unsigned
         // would give a huge positive number.
         std::vector<std::pair<int32_t, int32_t>> v;
         for (uint32 i = 0; i < n; i++)
             v.push_back({-3 - int32_t(i), 2});
         b.srationals(kTag, v);
     },
     [](uint32 i) { return (-3.0 - i) / 2.0; }},
    {"Float", TIFF_FLOAT, 4, [](TiffBuilder &b, uint32 n) { b.floats(kTag, seq<float>(n, -1.25, 0.5)); },
     [](uint32 i) { return intValue(i, -1.25, 0.5); }},
    {"Double", TIFF_DOUBLE, 8, [](TiffBuilder &b, uint32 n) { b.doubles(kTag, seq<double>(n, 1e100, -3e99)); },
     [](uint32 i) { return intValue(i, 1e100, -3e99); }},
};

double heldValue(const void *p, uint16 type, uint32 i) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
        return static_cast<const uint8 *>(p)[i];
    case TIFF_SBYTE:
        return static_cast<const int8 *>(p)[i];
    case TIFF_SHORT:
        return static_cast<const uint16 *>(p)[i];
    case TIFF_SSHORT:
        return static_cast<const int16 *>(p)[i];
    case TIFF_LONG:
        return static_cast<const uint32 *>(p)[i];
    case TIFF_SLONG:
        return static_cast<const int32 *>(p)[i];
    case TIFF_DOUBLE:
        return static_cast<const double *>(p)[i];
    // FLOAT, RATIONAL and SRATIONAL all end up here because each of them is held as a float.
    default:
        return static_cast<const float *>(p)[i];
    }
}

struct TypeParam {
    // Points into kTypes, which lives as long as the program, so the parameters can be copied
    // freely.
    const TypeCase *tc;
    ByteOrder order;
    uint32 count;
};

class TagFetchTypeTest : public TagFetchTest, public ::testing::WithParamInterface<TypeParam> {};

TEST_P(TagFetchTypeTest, ValuesComeBackInHostForm) {
    const TypeParam &p = GetParam();
    // The m in a mode turns memory mapping off, so the same file is read both through a mapping
    // and by plain reads.
    for (const char *mode : {"r", "rm"}) {
        diag.clear();
        TiffBuilder b = GreyStrip(p.order);
        p.tc->add(b, p.count);
        ASSERT_NE(open(b, mode), nullptr) << firstError();
        EXPECT_TRUE(diag.errors.empty()) << firstError();
        // An unknown tag is returned as a count and a pointer; the values stay in the directory's
        // storage and are not freed here.
        uint16 count = 0;
        void *values = nullptr;
        ASSERT_EQ(TIFFGetField(tif, kTag, &count, &values), 1);
        ASSERT_EQ(count, p.count);
        for (uint32 i = 0; i < p.count; i++) {
            double want = p.tc->expected(i);
            // Selects the types held as float. LONG and SLONG also take four bytes but must stay
            // exact: as a float, 4000000005 would become 4000000000.
            if (p.tc->storage == 4 && p.tc->type != TIFF_LONG && p.tc->type != TIFF_SLONG)
                want = double(float(want));
            EXPECT_EQ(heldValue(values, p.tc->type, i), want) << p.tc->name << " value " << i << " " << mode;
        }
    }
}

// Eleven types, two byte orders and three counts make 66 cases. The value field holds four bytes,
// so two shorts still fit in it, two longs do not, and five values of any type lie elsewhere.
std::vector<TypeParam> allTypeParams() {
    std::vector<TypeParam> v;
    for (const TypeCase &tc : kTypes)
        for (ByteOrder o : {ByteOrder::Little, ByteOrder::Big})
            for (uint32 n : {1u, 2u, 5u}) // one value, a few (inline for small types), out of line
                v.push_back({&tc, o, n});
    return v;
}

// gtest wants unique names made of letters, digits and underscores, so the parts are simply
// joined, as in ShortBig5.
INSTANTIATE_TEST_SUITE_P(Types, TagFetchTypeTest, ::testing::ValuesIn(allTypeParams()), [](const auto &info) {
    return std::string(info.param.tc->name) + (info.param.order == ByteOrder::Big ? "Big" : "Little") +
           std::to_string(info.param.count);
});

TEST_F(TagFetchTest, TextIsTakenFromTheEntryOrFromItsOffset) {
    for (ByteOrder o : {ByteOrder::Little, ByteOrder::Big}) {
        TiffBuilder b = GreyStrip(o);
        // With its terminator "ab" takes three bytes and fits in the value field; "abcde" takes
        // six and is stored at an offset.
        b.ascii(TIFFTAG_ARTIST, "ab").ascii(TIFFTAG_MAKE, "abcde");
        ASSERT_NE(open(b), nullptr);
        const char *s = nullptr;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ARTIST, &s), 1);
        EXPECT_STREQ(s, "ab");
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_MAKE, &s), 1);
        EXPECT_STREQ(s, "abcde");
    }
}

// ---------------------------------------------------------------------------
// Values in the entry itself.

TEST_F(TagFetchTest, ShortInABigEndianValueFieldIsTakenFromItsHighBytes) {
    // The SHORT 0x0200 = 512 fills the first two bytes of the field. Taking the low half of the
    // 32-bit word would give 0.
    TiffBuilder b(ByteOrder::Big);
    // One row of 512 eight-bit pixels needs the 512 bytes of the strip, which matches the expected
    // width.
    b.raw(TIFFTAG_IMAGEWIDTH, TIFF_SHORT, 1, 0x02000000).longs(257, {1}).shorts(258, {8}).strips({Bytes(512, 0)});
    ASSERT_NE(open(b), nullptr) << firstError();
    EXPECT_EQ(tif->tif_dir.td_imagewidth, 512u);
}

TEST_F(TagFetchTest, TrimmedValuesMoveIntoTheValueField) {
    // Two LONGs stand out of line; trimmed to one, the first is the value.
    for (ByteOrder o : {ByteOrder::Little, ByteOrder::Big}) {
        diag.clear();
        TiffBuilder b(o);
        // The 99 is a decoy: a width of 99, or the file offset of the pair, would show that the
        // wrong number was taken. The right width 16 times 8 rows gives the 128 bytes of the
        // strip.
        b.longs(256, {16, 99}).longs(257, {8}).shorts(258, {8}).strips({Bytes(128, 0)});
        ASSERT_NE(open(b), nullptr) << firstError();
        EXPECT_EQ(diag.onlyWarning(), "incorrect count for field \"ImageWidth\" (2, expecting 1); tag trimmed");
        EXPECT_EQ(tif->tif_dir.td_imagewidth, 16u);
    }
}

TEST_F(TagFetchTest, PairsComeFromBytesOrShorts) {
    TiffBuilder b = GreyStrip(ByteOrder::Big);
    // Two bytes and two shorts both fit in the value field but are packed differently, and both
    // must come out as uint16.
    b.bytes(TIFFTAG_DOTRANGE, {3, 250}).shorts(TIFFTAG_YCBCRSUBSAMPLING, {4, 1});
    ASSERT_NE(open(b), nullptr) << firstError();
    uint16 lo = 0, hi = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DOTRANGE, &lo, &hi), 1);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 250);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_YCBCRSUBSAMPLING, &lo, &hi), 1);
    EXPECT_EQ(lo, 4);
    EXPECT_EQ(hi, 1);
}

// ---------------------------------------------------------------------------
// Rationals.

TEST_F(TagFetchTest, RationalWithZeroDenominatorBecomesOne) {
    // The second case has a numerator of 300 and no usable denominator. An error is reported, yet
    // the tag is still set, with the value 1.
    for (auto [num, den, want] : {std::tuple<uint32, uint32, float>{300, 1, 300.0f}, {300, 0, 1.0f}}) {
        diag.clear();
        TiffBuilder b = GreyStrip(ByteOrder::Big);
        b.rationals(TIFFTAG_XRESOLUTION, {{num, den}});
        ASSERT_NE(open(b), nullptr);
        float x = 0;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x), 1);
        EXPECT_EQ(x, want);
        if (den == 0) {
            EXPECT_EQ(diag.onlyError(), "XResolution: Rational with zero denominator (num = 300)");
            EXPECT_EQ(diag.errors[0].module, "mem.tif");
        } else {
            EXPECT_TRUE(diag.errors.empty());
        }
    }
}

TEST_F(TagFetchTest, RationalArrayWithZeroDenominatorIsNotSet) {
    TiffBuilder b = GreyStrip();
    // The first value is a valid 0.5, but one bad element drops the whole array, unlike the single
    // rational above, which is replaced by 1.
    b.rationals(TIFFTAG_WHITEPOINT, {{1, 2}, {7, 0}});
    ASSERT_NE(open(b), nullptr);
    EXPECT_EQ(diag.onlyError(), "WhitePoint: Rational with zero denominator (num = 7)");
    float *wp = nullptr;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_WHITEPOINT, &wp), 0);
}

TEST_F(TagFetchTest, SignedRationalKeepsItsSign) {
    TiffBuilder b = GreyStrip(ByteOrder::Big);
    // Read as unsigned, the numerator -3 would be 4294967293 and the result about 2147483646.5.
    b.srationals(TIFFTAG_BASELINEEXPOSURE, {{-3, 2}});
    ASSERT_NE(open(b), nullptr);
    float v = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_BASELINEEXPOSURE, &v), 1);
    EXPECT_EQ(v, -1.5f);
}

TEST_F(TagFetchTest, ReferenceBlackWhiteOfLongsBecomesFloats) {
    TiffBuilder b = GreyStrip();
    // The six values are stored as integers, but the caller gets floats, so the reader has to
    // convert them and not just copy the bytes.
    b.longs(TIFFTAG_REFERENCEBLACKWHITE, {0, 255, 128, 255, 128, 255});
    ASSERT_NE(open(b), nullptr) << firstError();
    float *v = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_REFERENCEBLACKWHITE, &v), 1);
    EXPECT_EQ(v[1], 255.0f);
    EXPECT_EQ(v[2], 128.0f);
    EXPECT_EQ(v[5], 255.0f);
}

// ---------------------------------------------------------------------------
// Per-sample values.

TEST_F(TagFetchTest, PerSampleValuesOfAnyTypeAreCheckedForAgreement) {
    TiffBuilder b;
    // The file has one value for each of the two samples, while the directory keeps a single one,
    // so the values must agree. Types differ on purpose: doubles here, shorts below, both returned
    // as double.
    b.image(2, 2, 8, 2, PHOTOMETRIC_MINISBLACK).doubles(TIFFTAG_SMINSAMPLEVALUE, {1.5, 1.5});
    b.shorts(TIFFTAG_SMAXSAMPLEVALUE, {7, 7}).strips({Bytes(8, 0)});
    ASSERT_NE(open(b), nullptr) << firstError();
    double lo = 0, hi = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &lo), 1);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &hi), 1);
    EXPECT_EQ(lo, 1.5);
    EXPECT_EQ(hi, 7.0);

    // A NaN never agrees, not even with itself.
    TiffBuilder c;
    c.image(2, 2, 8, 2, PHOTOMETRIC_MINISBLACK).doubles(TIFFTAG_SMINSAMPLEVALUE, {NAN, NAN}).strips({Bytes(8, 0)});
    // Disagreement is fatal for the whole directory, not just for the tag.
    EXPECT_EQ(open(c), nullptr);
    EXPECT_EQ(diag.onlyError(), "Cannot handle different per-sample values for field \"SMinSampleValue\"");
}

TEST_F(TagFetchTest, PerSampleCountsAreChecked) {
    TiffBuilder b;
    // Two values for three samples cannot be matched up, so the tag is skipped and the file still
    // opens.
    b.image(2, 2, 8, 3, PHOTOMETRIC_RGB).shorts(TIFFTAG_MAXSAMPLEVALUE, {200, 200}).strips({Bytes(12, 0)});
    ASSERT_NE(open(b), nullptr) << firstError();
    EXPECT_EQ(diag.onlyWarning(), "incorrect count for field \"MaxSampleValue\" (2, expecting 3); tag ignored");
    // The maximum stays at 2^8 - 1 = 255 for eight-bit samples; the 200 from the ignored tag must
    // not appear.
    EXPECT_EQ(tif->tif_dir.td_maxsamplevalue, 255);
}

TEST_F(TagFetchTest, TextCannotBeReadAsANumber) {
    TiffBuilder b = GreyStrip();
    // The tag expects numbers, so an ASCII entry is refused for its type (2), and the open fails
    // with it.
    b.ascii(TIFFTAG_SMINSAMPLEVALUE, "");
    EXPECT_EQ(open(b), nullptr);
    EXPECT_EQ(diag.onlyError(), "cannot read TIFF_ANY type 2 for field \"SMinSampleValue\"");
}

// ---------------------------------------------------------------------------
// Strip arrays.

TEST_F(TagFetchTest, ShortStripArrayIsPaddedWithZeros) {
    TiffBuilder b;
    // Three rows at one row per strip need three offsets, but only two are given, for strips of 16
    // bytes at 40 and 56.
    b.image(16, 3).longs(278, {1}).shorts(273, {40, 56}).longs(279, {16, 16, 16});
    ASSERT_NE(open(b), nullptr) << firstError();
    EXPECT_EQ(diag.onlyWarning(), "incorrect count for field \"StripOffsets\" (2, expecting 3); tag ignored");
    ASSERT_EQ(tif->tif_dir.td_nstrips, 3u);
    EXPECT_EQ(tif->tif_dir.td_stripoffset[0], 40u);
    EXPECT_EQ(tif->tif_dir.td_stripoffset[1], 56u);
    // The missing offset must be a defined zero and not leftover memory.
    EXPECT_EQ(tif->tif_dir.td_stripoffset[2], 0u);
    // The offsets 40, 56, 0 do not rise, so the array is marked as unsorted.
    EXPECT_EQ(tif->tif_dir.td_stripbytecountsorted, 0);
}

TEST_F(TagFetchTest, StripArrayTrimmedIntoTheValueFieldIsReadFromItsOffset) {
    // Two offsets for one strip: the first is the strip's, not the offset of
    // the pair.  When the pair lies outside the file the directory fails,
    // with one report.
    for (ByteOrder o : {ByteOrder::Little, ByteOrder::Big}) {
        diag.clear();
        TiffBuilder b(o);
        b.image(16, 8).chunks({Bytes(128, 0)}).longs(TIFFTAG_STRIPBYTECOUNTS, {128});
        // The first offset is where the builder put the strip and the 7 is a decoy. Both longs
        // together take eight bytes, so the entry holds the place of the pair and not an offset of
        // the strip.
        b.longs(TIFFTAG_STRIPOFFSETS, {b.chunkOffset(0, 0), 7});
        ASSERT_NE(open(b), nullptr) << firstError();
        EXPECT_EQ(diag.onlyWarning(), "incorrect count for field \"StripOffsets\" (2, expecting 1); tag trimmed");
        EXPECT_EQ(tif->tif_dir.td_stripoffset[0], b.chunkOffset(0, 0));
    }
    for (const char *mode : {"r", "rm"}) {
        diag.clear();
        TiffBuilder b;
        // Eight bytes at 0xfffffff0 lie far beyond the end of this small file.
        b.image(16, 8).raw(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 2, 0xfffffff0u).longs(TIFFTAG_STRIPBYTECOUNTS, {128});
        // Without its strip offset the image cannot be used, so here the open fails, while an
        // unreadable ordinary tag is only left unset.
        EXPECT_EQ(open(b, mode), nullptr) << mode;
        EXPECT_EQ(diag.onlyWarning(), "incorrect count for field \"StripOffsets\" (2, expecting 1); tag trimmed");
        EXPECT_EQ(diag.onlyError(), "Error fetching data for field \"StripOffsets\"") << mode;
    }
}

TEST_F(TagFetchTest, SubIFDOfTypeIFDIsNotFetched) {
    TiffBuilder b = GreyStrip();
    // The same two numbers are written twice, first with type IFD and then as LONG. Only the
    // second form is fetched, and skipping the first gives no warning.
    b.longs(TIFFTAG_SUBIFD, {1000, 2000}, TIFF_IFD);
    ASSERT_NE(open(b), nullptr);
    EXPECT_TRUE(diag.warnings.empty());
    uint16 n = 0;
    uint32 *offs = nullptr;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offs), 0);

    TiffBuilder c = GreyStrip();
    c.longs(TIFFTAG_SUBIFD, {1000, 2000});
    ASSERT_NE(open(c), nullptr);
    // The offsets come back as plain numbers; 1000 and 2000 need not lead to real directories for
    // this test.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offs), 1);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(offs[1], 2000u);
}

// ---------------------------------------------------------------------------
// Values that cannot be read.

TEST_F(TagFetchTest, ValuesOutsideTheFileAreReportedAndNotSet) {
    for (const char *mode : {"r", "rm"}) {
        // The sizes are chosen to strain 32-bit sums: 0x40000000 longs are 2^32 bytes, which wrap
        // to 0, and 0x1fffffff doubles are 0xfffffff8 bytes, which wrap once the offset is added.
        for (auto [tag, type, count, name] :
             {std::tuple<uint16, uint16, uint32, const char *>{TIFFTAG_ARTIST, TIFF_ASCII, 10, "Artist"},
              {65001, TIFF_LONG, 0x40000000, "Tag 65001"},
              {65002, TIFF_DOUBLE, 0x1fffffff, "Tag 65002"}}) {
            diag.clear();
            TiffBuilder b = GreyStrip();
            b.raw(tag, type, count, 0xfffffff0u);
            // An unreadable ordinary tag costs only that tag, so the file must still open.
            ASSERT_NE(open(b, mode), nullptr) << name << mode;
            ASSERT_EQ(diag.errors.size(), 1u) << name << mode;
            EXPECT_EQ(diag.errors[0].module, "mem.tif");
            EXPECT_EQ(diag.errors[0].text, std::string("Error fetching data for field \"") + name + "\"");
            void *v = nullptr;
            uint16 n = 0;
            // The arguments have to fit the tag: Artist fills one pointer, whereas unknown tags
            // fill a count first and then the pointer.
            EXPECT_EQ(tag == TIFFTAG_ARTIST ? TIFFGetField(tif, tag, &v) : TIFFGetField(tif, tag, &n, &v), 0);
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Single values of tags whose set path takes its values through a pointer.

namespace {

// Adds one value 7 of the given type.
void addSeven(TiffBuilder &b, uint16 tag, uint16 type) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        b.bytes(tag, {7}, type);
        break;
    case TIFF_SHORT:
    case TIFF_SSHORT:
    // A descriptor without a fixed type still needs a concrete type in the file, so it is written
    // as SHORT.
    case TIFF_NOTYPE:
        b.shorts(tag, {7});
        break;
    case TIFF_RATIONAL:
    // 7/1 has the same bytes signed or unsigned, so the unsigned builder call serves both types.
    case TIFF_SRATIONAL:
        b.rationals(tag, {{7, 1}});
        break;
    case TIFF_FLOAT:
        b.floats(tag, {7.0f});
        break;
    case TIFF_DOUBLE:
        b.doubles(tag, {7.0});
        break;
    default:
        // The type code is passed on, so one call writes LONG, SLONG and IFD entries, all four
        // bytes wide.
        b.longs(tag, {7}, type);
        break;
    }
}

// Reads one value in the form the directory holds it. The type must be that of the stored value,
// as it decides how many bytes are read through p.
double storedValue(const void *p, uint16 type) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
        return *static_cast<const uint8 *>(p);
    case TIFF_SBYTE:
        return *static_cast<const int8 *>(p);
    case TIFF_SHORT:
        return *static_cast<const uint16 *>(p);
    case TIFF_SSHORT:
        return *static_cast<const int16 *>(p);
    case TIFF_LONG:
    case TIFF_IFD:
        return *static_cast<const uint32 *>(p);
    case TIFF_SLONG:
        return *static_cast<const int32 *>(p);
    case TIFF_DOUBLE:
        return *static_cast<const double *>(p);
    default:
        return *static_cast<const float *>(p);
    }
}

} // namespace

TEST_F(TagFetchTest, OneValueOfEveryTagWithASpecialWriteCountReachesTheSetPathInItsForm) {
    // Every descriptor of the registry whose write count is special and whose
    // count is not passed: a one-sample file holding one value of its type.
    ASSERT_NE(open(GreyStrip()), nullptr);
    // Holds copies of the descriptors because each open in the loop below replaces tif, and its
    // field table with it.
    std::vector<TIFFFieldInfo> cls;
    for (size_t i = 0; i < tif->tif_nfields; i++) {
        const TIFFFieldInfo &f = *tif->tif_fieldinfo[i];
        bool special =
            f.fi_writecount == TIFF_VARIABLE || f.fi_writecount == TIFF_SPP || f.fi_writecount == TIFF_VARIABLE2;
        // Tags that pass a count hand their values over with it, and text has its own path, so
        // both are left out here.
        if (special && !f.fi_passcount && f.fi_type != TIFF_ASCII)
            cls.push_back(f);
    }
    ASSERT_GE(cls.size(), 2u); // WhiteLevel as SHORT and LONG among them
    int custom = 0;
    for (const TIFFFieldInfo &f : cls) {
        for (const char *mode : {"r", "rm"}) {
            // Names the tag, type and mode in each failure message; without it a failure would not
            // say which of the many files caused it.
            SCOPED_TRACE(std::string(f.fi_name) + " type " + std::to_string(f.fi_type) + " " + mode);
            diag.clear();
            TiffBuilder b = GreyStrip();
            addSeven(b, uint16(f.fi_tag), f.fi_type);
            // Built-in tags of this kind have cases of their own in the
            // reader; what counts for them is that the read is sound.
            if (!open(b, mode) || f.fi_bit != FIELD_CUSTOM)
                continue;
            void *v = nullptr;
            ASSERT_EQ(TIFFGetField(tif, f.fi_tag, &v), 1);
            ASSERT_NE(v, nullptr);
            // A tag may have more than one descriptor, as WhiteLevel has for SHORT and LONG. The
            // type is looked up in the opened file because the one in f need not be the one the
            // value was stored under.
            EXPECT_EQ(storedValue(v, TIFFFieldWithTag(tif, f.fi_tag)->fi_type), 7.0);
            custom++;
        }
    }
    // The loop skips files that fail to open and built-in tags, so this keeps it from passing
    // without having compared anything. Four is two descriptors in two modes.
    EXPECT_GE(custom, 4);
}

TEST_F(TagFetchTest, EmptyStripArrayHasNoSpaceForItsValues) {
    for (uint16 type : {uint16(TIFF_LONG), uint16(TIFF_SHORT)}) {
        for (const char *mode : {"r", "rm"}) {
            diag.clear();
            TiffBuilder b;
            // The entry has a count of 0 and the byte count is a valid 128, so only the offsets
            // can be the cause.
            b.image(16, 8).raw(TIFFTAG_STRIPOFFSETS, type, 0, 0).longs(TIFFTAG_STRIPBYTECOUNTS, {128});
            EXPECT_EQ(open(b, mode), nullptr);
            // An empty array is reported as lack of space, once, and the directory fails whichever
            // type or mode is used.
            EXPECT_EQ(diag.onlyError(), "No space to fetch strip tag") << type << mode;
        }
    }
}
