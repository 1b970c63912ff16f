// The member table checked against the library: the registry agrees with
// every row, and each row's set, get and default behave as the row says
// when driven through TIFFSetField, TIFFGetField and
// TIFFGetFieldWithDefault.
#include <string>

#include <gtest/gtest.h>

#include "support/test_handle.h"
#include "dir/fieldinfo.h"
#include "dir/members.h"
#include "support/diag_capture.h"

namespace {

using kadrin::DirectoryMember;
using kadrin::MemberDefault;
using kadrin::MemberSet;
using kadrin::MemberShape;

class MembersTest : public DiagTest {
  protected:
    void SetUp() override { fresh(); }
    void TearDown() override { destroyTestHandle(tif); }
    void fresh() {
        destroyTestHandle(tif);
        tif = createTestHandle("t.tif", 0);
        ASSERT_NE(tif, nullptr);
        diag.clear();
    }
    TIFF *tif = nullptr;
};

// What a get through the row's shape wrote, as numbers.
struct Got {
    int result = -1;
    double v0 = -1, v1 = -1;
};

template <typename Get> Got getByShape(const DirectoryMember &m, Get get) {
    Got g;
    switch (m.shape) {
    case MemberShape::U32: {
        uint32 v = 0xdeadbeef;
        g.result = get(&v, nullptr);
        g.v0 = v;
        break;
    }
    case MemberShape::U16: {
        uint16 v = 0xbeef;
        g.result = get(&v, nullptr);
        g.v0 = v;
        break;
    }
    case MemberShape::Float: {
        float v = -1;
        g.result = get(&v, nullptr);
        g.v0 = v;
        break;
    }
    case MemberShape::Double: {
        double v = -1;
        g.result = get(&v, nullptr);
        g.v0 = v;
        break;
    }
    case MemberShape::U16Pair: {
        uint16 a = 0xbeef, b = 0xbeef;
        g.result = get(&a, &b);
        g.v0 = a;
        g.v1 = b;
        break;
    }
    default:
        break;
    }
    return g;
}

Got getField(TIFF *tif, const DirectoryMember &m) {
    return getByShape(m, [&](void *a, void *b) { return TIFFGetField(tif, m.tag, a, b); });
}
Got getDefaulted(TIFF *tif, const DirectoryMember &m) {
    return getByShape(m, [&](void *a, void *b) { return TIFFGetFieldWithDefault(tif, m.tag, a, b); });
}

// The member's own value, read through the row.
Got memberValue(const TIFFDirectory &td, const DirectoryMember &m) {
    Got g;
    g.result = 1;
    switch (m.shape) {
    case MemberShape::U32:
    case MemberShape::U16:
        g.v0 = kadrin::memberUnsigned(td, m);
        break;
    case MemberShape::Float:
    case MemberShape::Double:
        g.v0 = kadrin::memberReal(td, m);
        break;
    case MemberShape::U16Pair:
        g.v0 = (td.*m.pair)[0];
        g.v1 = (td.*m.pair)[1];
        break;
    default:
        g.result = 0;
        break;
    }
    return g;
}

int setField(TIFF *tif, const DirectoryMember &m, uint32 v) {
    switch (m.set) {
    case MemberSet::Int: return TIFFSetField(tif, m.tag, int(v));
    case MemberSet::U32: return TIFFSetField(tif, m.tag, v);
    case MemberSet::Double: return TIFFSetField(tif, m.tag, double(v) + 0.5);
    case MemberSet::IntPair: return TIFFSetField(tif, m.tag, int(v), int(v + 1));
    default: return -1;
    }
}

// A valid value other than TIFFDefaultDirectory's: the top of the range,
// or a value of the member's width for unchecked members.
uint32 validValue(const DirectoryMember &m) {
    if (m.hi != 0xffffffffu || m.bad == kadrin::BadValue::Reject32)
        return m.hi;
    return m.shape == MemberShape::U32 ? 0x12345u : 0x1234u;
}

TEST(MemberTable, RowsAgreeWithTheRegistry) {
    TIFF *tif = createTestHandle("t.tif", 0);
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(kadrin::directoryMembers().size(), kadrin::kDirectoryMemberCount);
    for (const DirectoryMember &m : kadrin::directoryMembers()) {
        SCOPED_TRACE(m.tag);
        EXPECT_EQ(kadrin::findMember(m.tag), &m);
        const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, m.tag, TIFF_ANY);
        ASSERT_NE(fip, nullptr);
        EXPECT_EQ(fip->fi_bit, m.bit) << fip->fi_name;
    }
    // Every built-in tag that marks a member bit has a row; the one
    // exception is OldSubfileType, which shares SubfileType's bit and has
    // no member.
    for (const TIFFFieldInfo &f : kadrin::kBuiltinFieldInfo) {
        bool memberBit = f.fi_bit != FIELD_BIT_IGNORE && f.fi_bit < FIELD_CUSTOM;
        if (memberBit && f.fi_tag != TIFFTAG_OSUBFILETYPE) {
            EXPECT_NE(kadrin::findMember(f.fi_tag), nullptr) << f.fi_name;
        }
        if (f.fi_bit == FIELD_CUSTOM) {
            EXPECT_EQ(kadrin::findMember(f.fi_tag), nullptr) << f.fi_name;
        }
    }
    EXPECT_EQ(kadrin::findMember(TIFFTAG_OSUBFILETYPE), nullptr);
    EXPECT_EQ(kadrin::findMember(TIFFTAG_ARTIST), nullptr);
    EXPECT_EQ(kadrin::findMember(0), nullptr);
    EXPECT_EQ(kadrin::findMember(0xffffffffu), nullptr);
    destroyTestHandle(tif);
}

// Unset, a row with a member default answers the defaulted get with what
// the directory holds (and a rule row with something), the others with
// nothing; the plain get answers only for the tag the default directory
// sets (Compression).
TEST_F(MembersTest, DefaultsOfUnsetMembersFollowTheRows) {
    for (const DirectoryMember &m : kadrin::directoryMembers()) {
        SCOPED_TRACE(m.tag);
        fresh();
        bool isSet = TIFFFieldSet(tif, m.bit);
        EXPECT_EQ(isSet, m.tag == TIFFTAG_COMPRESSION);
        if (m.shape == MemberShape::Special || m.shape == MemberShape::U32Array) {
            // Shapes without a one-value get: only whether a value comes.
            void *p[3] = {nullptr, nullptr, nullptr};
            int got = TIFFGetFieldWithDefault(tif, m.tag, &p[0], &p[1], &p[2]);
            EXPECT_EQ(got, m.dflt != MemberDefault::None ? 1 : 0);
            continue;
        }
        Got plain = getField(tif, m);
        EXPECT_EQ(plain.result, isSet ? 1 : 0);
        Got dflt = getDefaulted(tif, m);
        Got own = memberValue(tif->tif_dir, m);
        if (isSet || m.dflt == MemberDefault::Member) {
            EXPECT_EQ(dflt.result, 1);
            EXPECT_EQ(dflt.v0, own.v0);
            if (m.shape == MemberShape::U16Pair) {
                EXPECT_EQ(dflt.v1, own.v1);
            }
        } else {
            EXPECT_EQ(dflt.result, m.dflt == MemberDefault::None ? 0 : 1);
        }
        EXPECT_TRUE(diag.errors.empty());
    }
}

// Every row set through the table takes a valid value into its member,
// marks its bit and gives the value back; a value outside the row's range
// is refused or ignored as the row says.
TEST_F(MembersTest, TableSetMembersRoundTrip) {
    int rows = 0;
    for (const DirectoryMember &m : kadrin::directoryMembers()) {
        if (m.set == MemberSet::None || m.set == MemberSet::Special)
            continue;
        SCOPED_TRACE(m.tag);
        rows++;
        fresh();
        uint32 v = validValue(m);
        ASSERT_EQ(setField(tif, m, v), 1);
        EXPECT_TRUE(TIFFFieldSet(tif, m.bit));
        EXPECT_TRUE(tif->tif_flags & TIFF_DIRTYDIRECT);
        Got got = getField(tif, m);
        Got own = memberValue(tif->tif_dir, m);
        EXPECT_EQ(got.result, 1);
        EXPECT_EQ(got.v0, m.set == MemberSet::Double ? double(v) + 0.5 : double(v));
        EXPECT_EQ(got.v0, own.v0);
        if (m.shape == MemberShape::U16Pair) {
            EXPECT_EQ(got.v1, double(v + 1));
            EXPECT_EQ(got.v1, own.v1);
        }
        EXPECT_EQ(getDefaulted(tif, m).v0, own.v0);
        EXPECT_TRUE(diag.errors.empty());
        EXPECT_TRUE(diag.warnings.empty());

        // Out of range, on each side the range has.
        const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, m.tag, TIFF_ANY);
        for (bool below : {true, false}) {
            if (below ? m.lo == 0 : m.hi == 0xffffffffu)
                continue;
            uint32 bad = below ? m.lo - 1 : m.hi + 1;
            diag.clear();
            int result = setField(tif, m, bad);
            EXPECT_EQ(memberValue(tif->tif_dir, m).v0, own.v0) << bad;
            if (m.bad == kadrin::BadValue::Ignore) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(diag.onlyWarning(),
                          "Bad value " + std::to_string(bad) + " for \"" + fip->fi_name + "\" tag ignored");
            } else {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(diag.onlyError(), "t.tif: Bad value " + std::to_string(int32(bad)) + " for \"" +
                                                fip->fi_name + "\"");
            }
        }
    }
    EXPECT_GT(rows, 20);
}

// Rows not set by tag are refused by set, as tags without support.
TEST_F(MembersTest, MembersNotSetByTagAreRefused) {
    for (const DirectoryMember &m : kadrin::directoryMembers()) {
        if (m.set != MemberSet::None)
            continue;
        SCOPED_TRACE(m.tag);
        uint32 offsets[1] = {8};
        EXPECT_EQ(TIFFSetField(tif, m.tag, offsets), 0);
        EXPECT_NE(diag.onlyError().find("(not supported by codec)"), std::string::npos);
        EXPECT_FALSE(TIFFFieldSet(tif, m.bit));
        diag.clear();
    }
}

} // namespace
