// The field registry: the built-in table, sort order, lookups and their
// cache, merging, anonymous descriptors and the sample type.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_handle.h"
#include "dir/fieldinfo.h"
#include "support/diag_capture.h"
#include "support/scratch_file.h"

namespace {

// Exercises the registry as a sorted array of descriptor pointers: tags ascend, and among entries
// of one tag the larger type number comes first. Tests based on the fixture begin with a handle
// whose registry holds the built-in table, change it through merge, setup or TIFFDefaultDirectory,
// then read tif_fieldinfo, tif_nfields and tif_foundfield directly. Lookups depend on the sort
// order and share the one-entry cache in tif_foundfield, so several tests fill that cache before a
// merge. Pointer comparisons tell a descriptor used in place from a copy, which decides who frees
// it.
class RegistryTest : public DiagTest {
  protected:
    void SetUp() override { tif = createTestHandle("t.tif", 2); ASSERT_NE(tif, nullptr); }
    void TearDown() override { destroyTestHandle(tif); }
    // Starts null because TearDown runs even when the assertion in SetUp fails.
    TIFF *tif = nullptr;
};

// Expected content of one built-in row. The index is the position in the unsorted table, so it
// says nothing about where the row lands in a handle's registry.
struct Row {
    size_t index;
    ttag_t tag;
    short readcount, writecount;
    TIFFDataType type;
    unsigned short bit;
    int oktochange, passcount;
    const char *name;
};

// Spot rows of the built-in table at their table positions: several types
// of one tag, special counts, the ignored bit, shared bits and the
// out-of-order DNG rows.
const Row kSpotRows[] = {
    {0, 254, 1, 1, TIFF_LONG, 5, 1, 0, "SubfileType"},
    {1, 254, 1, 1, TIFF_SHORT, 5, 1, 0, "SubfileType"},
    {7, 258, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, 6, 0, 0, "BitsPerSample"},
    {8, 258, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, 6, 0, 0, "BitsPerSample"},
    {10, 259, TIFF_VARIABLE, 1, TIFF_LONG, 7, 0, 0, "Compression"},
    {14, 264, 1, 1, TIFF_SHORT, 0, 1, 0, "CellWidth"},
    {23, 274, 1, 1, TIFF_SHORT, 15, 0, 0, "Orientation"},
    {37, 288, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, 0, 0, 0, "FreeOffsets"},
    {46, 306, 20, 20, TIFF_ASCII, 65, 1, 0, "DateTime"},
    {50, 319, 6, 6, TIFF_RATIONAL, 65, 1, 0, "PrimaryChromaticities"},
    {57, 324, TIFF_VARIABLE, 1, TIFF_LONG, 25, 0, 0, "TileOffsets"},
    {60, 330, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_IFD, 49, 1, 1, "SubIFD"},
    {61, 330, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, 49, 1, 1, "SubIFD"},
    {63, 333, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, 46, 1, 1, "InkNames"},
    {66, 336, 2, 2, TIFF_BYTE, 65, 0, 0, "DotRange"},
    {69, 338, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, 31, 0, 1, "ExtraSamples"},
    {71, 340, TIFF_SPP, TIFF_VARIABLE, TIFF_NOTYPE, 33, 1, 0, "SMinSampleValue"},
    {73, 343, TIFF_VARIABLE, TIFF_VARIABLE2, TIFF_BYTE, 65, 0, 1, "ClipPath"},
    {76, 344, 1, 1, TIFF_SBYTE, 65, 0, 0, "XClipPathUnits"},
    {84, 532, 6, 6, TIFF_LONG, 65, 1, 0, "ReferenceBlackWhite"},
    {85, 700, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, 65, 0, 1, "XMLPacket"},
    {86, 32995, 1, 1, TIFF_SHORT, 31, 0, 0, "Matteing"},
    {87, 32996, TIFF_SPP, TIFF_VARIABLE, TIFF_SHORT, 32, 0, 0, "DataType"},
    {103, 34675, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, 65, 0, 1, "ICC Profile"},
    {105, 37439, 1, 1, TIFF_DOUBLE, 65, 0, 0, "StoNits"},
    {110, 50709, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, 65, 1, 0, "LocalizedCameraModel"},
    {111, 50709, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, 65, 1, 1, "LocalizedCameraModel"},
    {118, 50714, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_RATIONAL, 65, 0, 1, "BlackLevel"},
    {123, 50718, 2, 2, TIFF_RATIONAL, 65, 0, 0, "DefaultScale"},
    {124, 50780, 1, 1, TIFF_RATIONAL, 65, 0, 0, "BestQualityScale"},
    {125, 50719, 2, 2, TIFF_LONG, 65, 0, 0, "DefaultCropOrigin"},
    {155, 50781, 16, 16, TIFF_BYTE, 65, 0, 0, "RawDataUniqueID"},
    {157, 50827, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, 65, 1, 1, "OriginalRawFileName"},
    {160, 50829, 4, 4, TIFF_SHORT, 65, 0, 0, "ActiveArea"},
    {165, 50834, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, 65, 0, 1, "CurrentPreProfileMatrix"},
};

// Positions are checked as well as contents: a row inserted ahead of a listed one shifts it and
// fails here, even if the values are intact.
TEST(BuiltinFieldTable, HasTheListedRowsInOrder) {
    // With 166 rows the last index is 165, which is also the last spot row. Adding or removing a
    // built-in row stops the build until this count is updated.
    static_assert(kadrin::kBuiltinFieldCount == 166);
    for (const Row &r : kSpotRows) {
        // The expectations are the same for each row, so the trace is what names the failing
        // index.
        SCOPED_TRACE(r.index);
        const TIFFFieldInfo &f = kadrin::kBuiltinFieldInfo[r.index];
        EXPECT_EQ(f.fi_tag, r.tag);
        EXPECT_EQ(f.fi_readcount, r.readcount);
        EXPECT_EQ(f.fi_writecount, r.writecount);
        EXPECT_EQ(f.fi_type, r.type);
        EXPECT_EQ(f.fi_bit, r.bit);
        EXPECT_EQ(f.fi_oktochange, r.oktochange);
        EXPECT_EQ(f.fi_passcount, r.passcount);
        EXPECT_STREQ(f.fi_name, r.name);
    }
}

TEST_F(RegistryTest, DefaultRegistryIsTheBuiltinTableSorted) {
    ASSERT_EQ(tif->tif_nfields, kadrin::kBuiltinFieldCount); // the none codec adds no tags
    // Compares addresses: the registry points into the static table and does not copy its rows.
    EXPECT_EQ(tif->tif_fieldinfo[0], &kadrin::kBuiltinFieldInfo[0]);
    for (size_t i = 1; i < tif->tif_nfields; i++) {
        const TIFFFieldInfo *a = tif->tif_fieldinfo[i - 1], *b = tif->tif_fieldinfo[i];
        // The comparison is strict, so two entries with the same tag and type would fail too. For
        // tag 254, LONG (4) has to stand before SHORT (3). The table itself is not in this order:
        // 50780 is at index 124, ahead of 50719 at 125.
        ASSERT_TRUE(a->fi_tag < b->fi_tag || (a->fi_tag == b->fi_tag && a->fi_type > b->fi_type)) << i;
    }
    // Every built-in row is present exactly once.
    for (size_t i = 0; i < kadrin::kBuiltinFieldCount; i++) {
        int seen = 0;
        // Counts by address. Together with the size check above, one hit per row makes the
        // registry a pure reordering of the table.
        for (size_t j = 0; j < tif->tif_nfields; j++)
            seen += tif->tif_fieldinfo[j] == &kadrin::kBuiltinFieldInfo[i];
        ASSERT_EQ(seen, 1) << i;
    }
}

TEST_F(RegistryTest, LookupByTypeAndAnyTypeWithCache) {
    // Empties the cache so that lookups made while the handle was created cannot affect the checks
    // below.
    tif->tif_foundfield = nullptr;
    const TIFFFieldInfo *s = _TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_SHORT);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->fi_type, TIFF_SHORT);
    EXPECT_EQ(tif->tif_foundfield, nullptr); // typed lookups do not fill the cache

    // A TIFF_ANY query answers with the first entry of the tag's run, which is LONG because larger
    // types sort first.
    const TIFFFieldInfo *any = _TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_ANY);
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->fi_type, TIFF_LONG);
    EXPECT_EQ(tif->tif_foundfield, any);

    // The cached LONG does not answer a SHORT query; the cache stays.
    EXPECT_EQ(_TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_SHORT), s);
    EXPECT_EQ(tif->tif_foundfield, any);
    EXPECT_EQ(_TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_LONG), any);

    // A planted cache entry is returned for its tag without a search.
    static const TIFFFieldInfo planted = {TIFFTAG_IMAGEWIDTH, 1, 1, TIFF_BYTE, 1, 0, 0, const_cast<char *>("X")};
    // The planted descriptor is not in the registry, and ImageWidth has no BYTE row there, so
    // getting it back proves the answer came from the cache.
    tif->tif_foundfield = &planted;
    EXPECT_EQ(_TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_ANY), &planted);
    // A typed query may use the cache too, provided the cached type matches.
    EXPECT_EQ(_TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_BYTE), &planted);

    // Three types of one tag: any type gives the largest.
    EXPECT_EQ(_TIFFFindFieldInfo(tif, TIFFTAG_XCLIPPATHUNITS, TIFF_ANY)->fi_type, TIFF_SLONG);
    EXPECT_EQ(_TIFFFindFieldInfo(tif, TIFFTAG_XCLIPPATHUNITS, TIFF_SBYTE)->fi_type, TIFF_SBYTE);
    // A typed lookup needs an exact type; it does not fall back to another type of the same tag.
    EXPECT_EQ(_TIFFFindFieldInfo(tif, TIFFTAG_XCLIPPATHUNITS, TIFF_SHORT), nullptr);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(RegistryTest, UnknownTags) {
    // 9999 falls in a gap between built-in tags, while 0 and 0xffffffff below lie before the first
    // and after the last, so the search is tried at both ends.
    EXPECT_EQ(_TIFFFindFieldInfo(tif, 9999, TIFF_ANY), nullptr);
    EXPECT_EQ(_TIFFFindFieldInfo(tif, 9999, TIFF_SHORT), nullptr);
    EXPECT_EQ(_TIFFFindFieldInfo(tif, 0, TIFF_ANY), nullptr);
    EXPECT_EQ(_TIFFFindFieldInfo(tif, 0xffffffffu, TIFF_ANY), nullptr);
    EXPECT_TRUE(diag.errors.empty());

    // Unlike _TIFFFindFieldInfo, which returns null quietly, this lookup also reports an error.
    // The message gives the tag in hex: 9999 is 0x270f.
    EXPECT_EQ(TIFFFieldWithTag(tif, 9999), nullptr);
    ASSERT_EQ(diag.errors.size(), 1u);
    EXPECT_EQ(diag.errors[0].module, "TIFFFieldWithTag");
    EXPECT_EQ(diag.errors[0].text, "Internal error, unknown tag 0x270f");
    EXPECT_EQ(TIFFFieldWithTag(tif, TIFFTAG_SUBIFD)->fi_type, TIFF_IFD);
}

TEST_F(RegistryTest, AnonymousDescriptor) {
    // Creating a descriptor does not register it; the merge further down does that.
    TIFFFieldInfo *a = _TIFFCreateAnonymousField(tif, 65000, TIFF_SHORT);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->fi_tag, 65000u);
    EXPECT_EQ(a->fi_readcount, -1);
    EXPECT_EQ(a->fi_writecount, -1);
    EXPECT_EQ(a->fi_type, TIFF_SHORT);
    EXPECT_EQ(a->fi_bit, FIELD_BIT_CUSTOM);
    EXPECT_EQ(a->fi_oktochange, 1);
    EXPECT_EQ(a->fi_passcount, 1);
    EXPECT_STREQ(a->fi_name, "Tag 65000");
    _TIFFMergeFieldInfo(tif, a, 1);
    // The first merge of a handle's own descriptor registers that very object, with no copy made.
    EXPECT_EQ(_TIFFFindFieldInfo(tif, 65000, TIFF_SHORT), a);

    // Creates and merges in one call, and returns the registered descriptor.
    const TIFFFieldInfo *b = kadrin::mergeAnonymousField(tif, 40000, TIFF_ASCII);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->fi_name, "Tag 40000");
    EXPECT_EQ(TIFFFieldWithTag(tif, 40000), b);
    EXPECT_EQ(tif->tif_nfields, kadrin::kBuiltinFieldCount + 2);

    // A new directory drops (and frees) both; the leak checker watches.
    TIFFDefaultDirectory(tif);
    // Both a and b are dangling from here on, so the remaining checks go by count and tag only.
    EXPECT_EQ(tif->tif_nfields, kadrin::kBuiltinFieldCount);
    EXPECT_EQ(_TIFFFindFieldInfo(tif, 65000, TIFF_ANY), nullptr);
}

// A caller's descriptor that looks anonymous (custom bit, "Tag " name) is
// not the handle's to free.
TEST_F(RegistryTest, StaticDescriptorNamedLikeAnAnonymousOneIsNotFreed) {
    static const TIFFFieldInfo lookalike[] = {
        {60000, -1, -1, TIFF_SHORT, FIELD_BIT_CUSTOM, 1, 1, const_cast<char *>("Tag 60000")}};
    _TIFFMergeFieldInfo(tif, lookalike, 1);
    // The caller's descriptor is registered in place, so it must outlive its use by the handle;
    // hence the static storage.
    EXPECT_EQ(TIFFFieldWithTag(tif, 60000), &lookalike[0]);
    TIFFDefaultDirectory(tif); // would be an invalid free
    EXPECT_EQ(_TIFFFindFieldInfo(tif, 60000, TIFF_ANY), nullptr);
}

// An anonymous descriptor of one handle merged into another (as a copy
// tool does with the unknown tags of its input) is copied: each handle
// frees its own, whichever is closed first, and the one left open still
// finds and uses the tag.  Merging a handle's own descriptor a second time
// is copied as well.
TEST(AnonymousOwnership, MergedIntoAnotherHandleIsCopied) {
    // Both closing orders are run, since a descriptor shared by mistake would show up as a use
    // after free in one order and could go unnoticed in the other.
    for (bool closeMakerFirst : {true, false}) {
        TIFF *maker = createTestHandle("a.tif", 2);
        TIFF *other = createTestHandle("b.tif", 2);
        ASSERT_NE(maker, nullptr);
        ASSERT_NE(other, nullptr);
        const TIFFFieldInfo *fip = kadrin::mergeAnonymousField(maker, 65000, TIFF_SHORT);
        ASSERT_NE(fip, nullptr);
        _TIFFMergeFieldInfo(other, fip, 1);
        _TIFFMergeFieldInfo(maker, fip, 1);
        ASSERT_EQ(other->tif_nfields, kadrin::kBuiltinFieldCount + 1);
        // Two more than the built-in count: the original and its copy. Merging does not drop an
        // entry that repeats a tag and type.
        ASSERT_EQ(maker->tif_nfields, kadrin::kBuiltinFieldCount + 2);
        const TIFFFieldInfo *copy = TIFFFieldWithTag(other, 65000);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, fip);
        EXPECT_STREQ(copy->fi_name, "Tag 65000");
        EXPECT_EQ(copy->fi_type, TIFF_SHORT);
        EXPECT_EQ(copy->fi_passcount, 1);

        TIFF *first = closeMakerFirst ? maker : other;
        TIFF *last = closeMakerFirst ? other : maker;
        destroyTestHandle(first);
        const uint16_t v[2] = {7, 9};
        // Uses the tag after the other handle is gone, so the surviving descriptor and its name
        // must not lean on memory the closed handle freed. The count 2 is passed because
        // fi_passcount is 1.
        EXPECT_EQ(TIFFSetField(last, 65000, 2, v), 1);
        uint32_t n = 0;
        const uint16_t *got = nullptr;
        ASSERT_EQ(TIFFGetField(last, 65000, &n, &got), 1);
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(got[1], 9);
        EXPECT_STREQ(TIFFFieldWithTag(last, 65000)->fi_name, "Tag 65000");
        destroyTestHandle(last);
    }
}

TEST_F(RegistryTest, MergeKeepsOrderAndClearsCache) {
    // Chosen to land in different places: a SHORT tying with a built-in row, a DOUBLE ahead of
    // LONG, and tags beyond both ends of the table, 100 below 254 and 70000 above 50834.
    static const TIFFFieldInfo extra[] = {
        {TIFFTAG_IMAGEWIDTH, 1, 1, TIFF_SHORT, 1, 0, 0, const_cast<char *>("Second short")},
        {TIFFTAG_IMAGEWIDTH, 1, 1, TIFF_DOUBLE, 1, 0, 0, const_cast<char *>("Double")},
        {70000, 0, 0, TIFF_ANY, 0, 1, 0, const_cast<char *>("Pseudo")},
        {100, 1, 1, TIFF_BYTE, FIELD_BIT_CUSTOM, 1, 0, const_cast<char *>("Low")},
    };
    // Fills the cache with the LONG entry. If the merge left it there, the TIFF_ANY query below
    // would return LONG although DOUBLE now comes first.
    _TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_ANY);
    ASSERT_NE(tif->tif_foundfield, nullptr);
    _TIFFMergeFieldInfo(tif, extra, 4);
    EXPECT_EQ(tif->tif_foundfield, nullptr);
    ASSERT_EQ(tif->tif_nfields, kadrin::kBuiltinFieldCount + 4);

    EXPECT_EQ(tif->tif_fieldinfo[0], &extra[3]);
    EXPECT_EQ(tif->tif_fieldinfo[tif->tif_nfields - 1], &extra[2]);
    EXPECT_EQ(_TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_ANY), &extra[1]);
    // Order among ImageWidth: DOUBLE, LONG, then the SHORTs in merge order.
    size_t i = 0;
    // Needs no bound, because the built-in table holds ImageWidth.
    while (tif->tif_fieldinfo[i]->fi_tag != TIFFTAG_IMAGEWIDTH)
        i++;
    EXPECT_EQ(tif->tif_fieldinfo[i], &extra[1]);
    EXPECT_EQ(tif->tif_fieldinfo[i + 1]->fi_type, TIFF_LONG);
    EXPECT_STREQ(tif->tif_fieldinfo[i + 2]->fi_name, "ImageWidth");
    EXPECT_EQ(tif->tif_fieldinfo[i + 3], &extra[0]);
    EXPECT_EQ(tif->tif_fieldinfo[i + 4]->fi_tag, TIFFTAG_IMAGELENGTH);

    _TIFFMergeFieldInfo(tif, extra, 0); // nothing to add
    EXPECT_EQ(tif->tif_nfields, kadrin::kBuiltinFieldCount + 4);
}

// Thousands of unknown tags arrive one merge at a time from a hostile
// directory; the registry stays sorted and every tag is found.
TEST_F(RegistryTest, ManyAnonymousMerges) {
    for (ttag_t t = 0; t < 3000; t++) {
        // 7919 shares no factor with 3000, so the 3000 steps hit each tag from 1000 to 3999 once,
        // in jumps: t = 0, 1, 2 gives 1000, 2919, 1838.
        ttag_t tag = 1000 + (t * 7919) % 3000; // scattered order
        // A tag that is already known is not merged again; the lookup also runs against the
        // registry as each earlier merge left it.
        if (_TIFFFindFieldInfo(tif, tag, TIFF_ANY) == nullptr) {
            ASSERT_NE(kadrin::mergeAnonymousField(tif, tag, TIFF_LONG), nullptr);
        }
    }
    // Equal neighbours are allowed, since one tag may have several types.
    for (size_t i = 1; i < tif->tif_nfields; i++)
        ASSERT_LE(tif->tif_fieldinfo[i - 1]->fi_tag, tif->tif_fieldinfo[i]->fi_tag);
    for (ttag_t tag = 1000; tag < 4000; tag++)
        ASSERT_NE(_TIFFFindFieldInfo(tif, tag, TIFF_ANY), nullptr) << tag;
}

// One merge of many descriptors (a directory's unknown tags at once) in
// scattered order: the registry ends sorted, each new descriptor after the
// existing ones of its tag and type and after those given before it.
TEST_F(RegistryTest, OneLargeMergeKeepsOrderAndTies) {
    std::vector<TIFFFieldInfo *> fresh;
    // The same scattering over 2000 tags, 1000 to 2999: t = 0, 1, 2 gives 1000, 2919, 2838.
    for (ttag_t t = 0; t < 2000; t++)
        fresh.push_back(_TIFFCreateAnonymousField(tif, 1000 + (t * 7919) % 2000, TIFF_LONG));
    // The twins tie with the built-in ImageWidth SHORT. They go in at position 700 and at the very
    // end, so only a merge that keeps ties in input order puts them side by side, A before B.
    TIFFFieldInfo *twinA = _TIFFCreateAnonymousField(tif, TIFFTAG_IMAGEWIDTH, TIFF_SHORT);
    TIFFFieldInfo *twinB = _TIFFCreateAnonymousField(tif, TIFFTAG_IMAGEWIDTH, TIFF_SHORT);
    fresh.insert(fresh.begin() + 700, twinA);
    fresh.push_back(twinB);
    for (TIFFFieldInfo *f : fresh)
        ASSERT_NE(f, nullptr);
    const TIFFFieldInfo *builtinShort = _TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_SHORT);
    // Fills the cache, which the typed lookup above does not do, so that the merge has something
    // to clear.
    _TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_ANY);
    ASSERT_EQ(kadrin::mergeFieldPointers(tif, fresh.data(), fresh.size()), 1);
    EXPECT_EQ(tif->tif_foundfield, nullptr);
    ASSERT_EQ(tif->tif_nfields, kadrin::kBuiltinFieldCount + fresh.size());
    // Asks that no entry sort before its predecessor. A strict ascending check would fail on the
    // three tied ImageWidth SHORTs.
    for (size_t i = 1; i < tif->tif_nfields; i++)
        ASSERT_FALSE(kadrin::fieldInfoBefore(*tif->tif_fieldinfo[i], *tif->tif_fieldinfo[i - 1])) << i;
    for (ttag_t tag = 1000; tag < 3000; tag++)
        ASSERT_NE(_TIFFFindFieldInfo(tif, tag, TIFF_LONG), nullptr) << tag;
    // Starts at the first ImageWidth entry and steps over the larger types to the first SHORT.
    size_t i = kadrin::fieldLowerBound(tif, TIFFTAG_IMAGEWIDTH);
    while (tif->tif_fieldinfo[i]->fi_type != TIFF_SHORT)
        i++;
    EXPECT_EQ(tif->tif_fieldinfo[i], builtinShort);
    EXPECT_EQ(tif->tif_fieldinfo[i + 1], twinA);
    EXPECT_EQ(tif->tif_fieldinfo[i + 2], twinB);
}

// A merge the registry array cannot hold is refused before any descriptor
// is read, and the registry stays as it was.
TEST_F(RegistryTest, MergePastTheRegistryBoundIsRefused) {
    static const TIFFFieldInfo one[] = {
        {60000, 1, 1, TIFF_SHORT, FIELD_BIT_CUSTOM, 1, 0, const_cast<char *>("One")}};
    _TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_ANY);
    // The array holds one descriptor while the count claims up to 2147483647, so reading on the
    // strength of the count would run off its end. The refusal has to come first.
    for (int n : {0x7fffffff, 1 << 27}) {
        EXPECT_EQ(kadrin::mergeFields(tif, one, n), 0);
        ASSERT_EQ(diag.errors.size(), 1u);
        EXPECT_EQ(diag.errors[0].module, "_TIFFMergeFieldInfo");
        EXPECT_EQ(diag.errors[0].text, "t.tif: Not enough memory to add " + std::to_string(n) + " tag descriptors");
        // Emptied so that the next count again finds exactly one error.
        diag.clear();
    }
    EXPECT_EQ(tif->tif_nfields, kadrin::kBuiltinFieldCount);
    // The cache is cleared even though the merge was refused; the lookup below then has to search
    // the registry again.
    EXPECT_EQ(tif->tif_foundfield, nullptr);
    EXPECT_EQ(_TIFFFindFieldInfo(tif, 60000, TIFF_ANY), nullptr);
    EXPECT_EQ(_TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_ANY)->fi_type, TIFF_LONG);
}

TEST_F(RegistryTest, SetupWithAnotherTableReplacesTheRegistry) {
    static const TIFFFieldInfo own[] = {
        {300, 1, 1, TIFF_SHORT, FIELD_BIT_CUSTOM, 1, 0, const_cast<char *>("B")},
        {200, 1, 1, TIFF_SHORT, FIELD_BIT_CUSTOM, 1, 0, const_cast<char *>("A")},
    };
    // Gives the registry a descriptor owned by the handle, so the setup has one to release as well
    // as static rows to drop.
    kadrin::mergeAnonymousField(tif, 65001, TIFF_BYTE);
    _TIFFSetupFieldInfo(tif, own, 2);
    // Only the new table remains, sorted: 200 comes before 300 although it was given second.
    ASSERT_EQ(tif->tif_nfields, 2u);
    EXPECT_EQ(tif->tif_fieldinfo[0], &own[1]);
    EXPECT_EQ(tif->tif_fieldinfo[1], &own[0]);
    TIFFDefaultDirectory(tif);
    EXPECT_EQ(tif->tif_nfields, kadrin::kBuiltinFieldCount);
}

TEST_F(RegistryTest, PrintFieldInfo) {
    const std::string out = capturePrinted([&](FILE *f) { _TIFFPrintFieldInfo(tif, f); });
    // The header "t.tif: " and its newline fill positions 0 to 7, so searching from 8 finds the
    // end of the first field row. The substring is thus the header plus one row.
    EXPECT_EQ(out.substr(0, out.find('\n', 8) + 1), "t.tif: \n"
                                                     "field[ 0]   254,  1,  1, 4,  5,  TRUE, FALSE, SubfileType\n");
    EXPECT_NE(out.find("field[60]   330, -1, -1, 13, 49,  TRUE,  TRUE, SubIFD\n"), std::string::npos);
    // Tag 50834 is the largest built-in tag, so it keeps index 165 after sorting. The index is
    // padded to two places and simply widens for three digits.
    EXPECT_NE(out.find("field[165] 50834, -1, -1, 10, 65, FALSE,  TRUE, CurrentPreProfileMatrix\n"), std::string::npos);
}

TEST_F(RegistryTest, SampleToTagType) {
    struct Case {
        uint16 bits, format;
        TIFFDataType type;
    };
    // Integer widths between the standard ones take the next wider type: 12 bits give SHORT and 24
    // give LONG. Among the floating-point cases 32 bits give FLOAT, and 16 as well as 64 give
    // DOUBLE. The void and complex integer cases give UNDEFINED.
    const Case cases[] = {
        {1, SAMPLEFORMAT_UINT, TIFF_BYTE},     {8, SAMPLEFORMAT_UINT, TIFF_BYTE},
        {12, SAMPLEFORMAT_UINT, TIFF_SHORT},   {16, SAMPLEFORMAT_UINT, TIFF_SHORT},
        {24, SAMPLEFORMAT_UINT, TIFF_LONG},    {32, SAMPLEFORMAT_UINT, TIFF_LONG},
        {8, SAMPLEFORMAT_INT, TIFF_SBYTE},     {16, SAMPLEFORMAT_INT, TIFF_SSHORT},
        {32, SAMPLEFORMAT_INT, TIFF_SLONG},    {32, SAMPLEFORMAT_IEEEFP, TIFF_FLOAT},
        {64, SAMPLEFORMAT_IEEEFP, TIFF_DOUBLE}, {16, SAMPLEFORMAT_IEEEFP, TIFF_DOUBLE},
        {8, SAMPLEFORMAT_VOID, TIFF_UNDEFINED}, {32, SAMPLEFORMAT_COMPLEXINT, TIFF_UNDEFINED},
    };
    for (const Case &c : cases) {
        // Written straight into the directory, so the result depends on these two members and not
        // on what TIFFSetField would accept.
        tif->tif_dir.td_bitspersample = c.bits;
        tif->tif_dir.td_sampleformat = c.format;
        EXPECT_EQ(_TIFFSampleToTagType(tif), c.type) << c.bits << " bits, format " << c.format;
    }
}

} // namespace
