// Custom values in bulk: thousands of tags arriving in orders that defeat
// a naive index (descending, scattered, runs), each found again, listed in
// the order first set, replaced in place; and one tag held under two
// descriptors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_handle.h"
#include "dir/custom_values.h"
#include "dir/fieldinfo.h"
#include "support/diag_capture.h"

namespace {

class CustomValuesTest : public DiagTest {
  protected:
    void SetUp() override {
        tif = createTestHandle("t.tif", 2);
        ASSERT_NE(tif, nullptr);
    }
    void TearDown() override { destroyTestHandle(tif); }

    // Sets tag (made known as an anonymous SHORT tag when needed) to one
    // value.
    void set(ttag_t tag, uint16 value) {
        if (_TIFFFindFieldInfo(tif, tag, TIFF_ANY) == nullptr) {
            ASSERT_NE(kadrin::mergeAnonymousField(tif, tag, TIFF_SHORT), nullptr);
        }
        ASSERT_EQ(TIFFSetField(tif, tag, 1, &value), 1) << tag;
    }
    // The value of tag, or -1 when get fails.
    int get(ttag_t tag) {
        uint16 count = 0;
        uint16 *values = nullptr;
        if (TIFFGetField(tif, tag, &count, &values) != 1 || count != 1 || values == nullptr)
            return -1;
        return values[0];
    }
    TIFF *tif = nullptr;
};

constexpr ttag_t kBase = 1000; // no built-in tag from here on for a while
constexpr uint32 kTags = 3000;

std::vector<ttag_t> ascending() {
    std::vector<ttag_t> v;
    for (uint32 i = 0; i < kTags; i++)
        v.push_back(kBase + i);
    return v;
}
std::vector<ttag_t> descending() {
    std::vector<ttag_t> v;
    for (uint32 i = kTags; i-- > 0;)
        v.push_back(kBase + i);
    return v;
}
std::vector<ttag_t> scattered() {
    std::vector<ttag_t> v;
    for (uint32 i = 0; i < kTags; i++)
        v.push_back(kBase + (i * 7919) % kTags);
    return v;
}
// Ascending runs of 37 tags, the runs in descending order: joins and
// merges of every size.
std::vector<ttag_t> runs() {
    std::vector<ttag_t> v;
    for (uint32 start = kTags; start > 0;) {
        uint32 from = start >= 37 ? start - 37 : 0;
        for (uint32 i = from; i < start; i++)
            v.push_back(kBase + i);
        start = from;
    }
    return v;
}

TEST_F(CustomValuesTest, ManyTagsInAnyOrderAreFoundAndListedInSetOrder) {
    const struct {
        const char *name;
        std::vector<ttag_t> order;
    } orders[] = {{"ascending", ascending()}, {"descending", descending()}, {"scattered", scattered()}, {"runs", runs()}};
    for (const auto &o : orders) {
        SCOPED_TRACE(o.name);
        TIFFFreeDirectory(tif);
        TIFFDefaultDirectory(tif);
        ASSERT_EQ(o.order.size(), size_t(kTags));
        for (size_t i = 0; i < o.order.size(); i++) {
            set(o.order[i], uint16(o.order[i] * 3));
            // Lookups interleaved with insertions see every value so far.
            if (i % 97 == 0) {
                for (size_t j = 0; j <= i; j += 13)
                    ASSERT_EQ(get(o.order[j]), int(uint16(o.order[j] * 3))) << o.order[j];
            }
        }
        ASSERT_EQ(TIFFCustomTagCount(tif), int(kTags));
        for (int i = 0; i < int(kTags); i++)
            ASSERT_EQ(TIFFCustomTagAt(tif, i), o.order[size_t(i)]) << i;
        for (ttag_t tag : o.order)
            ASSERT_EQ(get(tag), int(uint16(tag * 3))) << tag;
        EXPECT_EQ(get(kBase + kTags), -1);
        EXPECT_EQ(get(kBase - 1), -1);

        // Setting again replaces the value where it stands.
        for (size_t i = 0; i < o.order.size(); i += 2)
            set(o.order[i], uint16(i));
        ASSERT_EQ(TIFFCustomTagCount(tif), int(kTags));
        for (size_t i = 0; i < o.order.size(); i++) {
            ASSERT_EQ(TIFFCustomTagAt(tif, int(i)), o.order[i]);
            ASSERT_EQ(get(o.order[i]), int(i % 2 ? uint16(o.order[i] * 3) : uint16(i))) << o.order[i];
        }
    }
    EXPECT_TRUE(diag.errors.empty());
}

// A tag can hold values under two descriptors when a descriptor of a
// larger type was merged in between: set stores under the descriptor it
// finds now, get answers from the value set first.
TEST_F(CustomValuesTest, OneTagUnderTwoDescriptors) {
    set(kBase + 5, 7);
    set(kBase + 6, 8);
    const TIFFFieldInfo *shortField = _TIFFFindFieldInfo(tif, kBase + 5, TIFF_SHORT);
    static const TIFFFieldInfo wider[] = {
        {kBase + 5, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char *>("Wider")}};
    _TIFFMergeFieldInfo(tif, wider, 1);
    ASSERT_EQ(_TIFFFindFieldInfo(tif, kBase + 5, TIFF_ANY), &wider[0]);
    uint32 big = 70000;
    ASSERT_EQ(TIFFSetField(tif, kBase + 5, 1, &big), 1);

    ASSERT_EQ(TIFFCustomTagCount(tif), 3);
    EXPECT_EQ(TIFFCustomTagAt(tif, 2), kBase + 5);
    const TIFFDirectory &td = tif->tif_dir;
    const TIFFTagValue *first = kadrin::findCustomValue(td, shortField);
    const TIFFTagValue *second = kadrin::findCustomValue(td, &wider[0]);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(static_cast<const uint16 *>(first->tv_value)[0], 7);
    EXPECT_EQ(static_cast<const uint32 *>(second->tv_value)[0], 70000u);
    EXPECT_EQ(kadrin::findCustomValueByTag(td, kBase + 5), first);
    EXPECT_EQ(get(kBase + 5), 7); // read back in the first value's form
    EXPECT_EQ(get(kBase + 6), 8);

    // The directory's end frees every value and the index.
    TIFFFreeDirectory(tif);
    EXPECT_EQ(TIFFCustomTagCount(tif), 0);
    EXPECT_EQ(kadrin::findCustomValueByTag(tif->tif_dir, kBase + 6), nullptr);
}

} // namespace
