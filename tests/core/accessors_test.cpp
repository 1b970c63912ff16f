// The handle accessors read the fields and flag bits they name.
#include <gtest/gtest.h>

#include "support/test_handle.h"

namespace {

// Each test gets its own handle, opened with mode 2. The fatal check in SetUp stops the test body
// from running on a null handle, so the tests use tif without checking it again.
class AccessorsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tif = createTestHandle("some/file.tif", 2);
        ASSERT_NE(tif, nullptr);
    }
    void TearDown() override { destroyTestHandle(tif); }
    TIFF *tif = nullptr;
};

TEST_F(AccessorsTest, FlagBits) {
    struct Case {
        int (*get)(TIFF *);
        uint32 flag;
    };
    const Case cases[] = {
        {TIFFIsTiled, TIFF_ISTILED},
        {TIFFIsByteSwapped, TIFF_SWAB},
        {TIFFIsUpsampled, TIFF_UPSAMPLED},
        {TIFFIsMSBFirst, FILLORDER_MSB2LSB},
    };
    // Three flag words pin each accessor to its own bit: all bits set, all but this one, and this
    // one alone. An accessor that looked at a neighbouring bit would fail the second or third
    // step, and one that returned the masked value instead of 1 would fail the first.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flag);
        tif->tif_flags = ~uint32(0);
        EXPECT_EQ(c.get(tif), 1);
        tif->tif_flags = ~c.flag; // every other bit set
        EXPECT_EQ(c.get(tif), 0);
        tif->tif_flags = c.flag;
        EXPECT_EQ(c.get(tif), 1);
    }
    tif->tif_flags = FILLORDER_LSB2MSB;
    EXPECT_EQ(TIFFIsMSBFirst(tif), 0);
}

TEST_F(AccessorsTest, FieldsOfAFreshHandle) {
    EXPECT_STREQ(TIFFFileName(tif), "some/file.tif");
    EXPECT_EQ(TIFFGetMode(tif), 2);
    EXPECT_EQ(TIFFFileHandle(tif), 0);
    EXPECT_EQ(TIFFCurrentRow(tif), 0xffffffffu);
    EXPECT_EQ(TIFFCurrentDirectory(tif), 0xffff);
    EXPECT_EQ(TIFFCurrentStrip(tif), 0xffffffffu);
    EXPECT_EQ(TIFFCurrentTile(tif), 0u); // a new file: nothing loaded, the record zeroed
    EXPECT_EQ(TIFFCurrentDirectoryOffset(tif), 0u);
    EXPECT_EQ(TIFFIsMSBFirst(tif), 1);
    EXPECT_EQ(TIFFIsTiled(tif), 0);
}

// The values differ from one another, so an accessor reading a neighbour's field is caught. The
// offset, 2^31 + 8, lies beyond the signed 32-bit range.
TEST_F(AccessorsTest, FieldsFollowTheHandle) {
    tif->tif_fd = 17;
    tif->tif_mode = 0;
    tif->tif_row = 41;
    tif->tif_curdir = 3;
    tif->tif_diroff = 0x80000008u;
    tif->tif_curstrip = 5;
    tif->tif_curtile = 6;
    EXPECT_EQ(TIFFFileHandle(tif), 17);
    EXPECT_EQ(TIFFGetMode(tif), 0);
    EXPECT_EQ(TIFFCurrentRow(tif), 41u);
    EXPECT_EQ(TIFFCurrentDirectory(tif), 3);
    EXPECT_EQ(TIFFCurrentDirectoryOffset(tif), 0x80000008u);
    EXPECT_EQ(TIFFCurrentStrip(tif), 5u);
    EXPECT_EQ(TIFFCurrentTile(tif), 6u);
}

} // namespace
