// Directory navigation: counting, choosing by number and offset, unlinking,
// and chains that loop or cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dir/write_helpers.h"
#include "support/built_file_test.h"

namespace {

// Directories whose single 1 x 1 sample is its index (10, 11, ...).
TiffBuilder Chain(int n, ByteOrder order = ByteOrder::Little) {
    TiffBuilder b(order);
    for (int i = 0; i < n; i++) {
        // The builder starts with a directory open, so newDirectory is called from the second pass
        // on; Chain(3) gives samples 10, 11 and 12.
        if (i > 0)
            b.newDirectory();
        b.image(1, 1).strips({{uint8_t(10 + i)}});
    }
    return b;
}

class NavigateTest : public BuiltFileTest {
  protected:
    // Reads the one byte of strip 0 of the current directory. A failed read is recorded without
    // stopping the test, and the 0 returned then matches no sample of a short chain.
    int sample() {
        uint8_t v = 0;
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, &v, 1), 1);
        return v;
    }
    // The samples of the main chain, read from the start.
    std::vector<int> pages() {
        std::vector<int> out;
        if (!TIFFSetDirectory(tif, 0))
            return out;
        // Directory 0 is already current, so its sample is taken before the first advance;
        // TIFFReadDirectory returns 0 at the end of the chain.
        do
            out.push_back(sample());
        while (TIFFReadDirectory(tif));
        return out;
    }
};

TEST_F(NavigateTest, CountsAndChoosesByNumberAndOffset) {
    // The little-endian file is read mapped and the big-endian one unmapped, as the m in the mode
    // turns mapping off.
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        TiffBuilder b = Chain(3, order);
        ASSERT_NE(open(b, order == ByteOrder::Little ? "r" : "rm"), nullptr);
        EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
        ASSERT_EQ(TIFFSetDirectory(tif, 2), 1);
        EXPECT_EQ(TIFFCurrentDirectory(tif), 2);
        EXPECT_EQ(sample(), 12);
        EXPECT_EQ(TIFFIsLastDirectory(tif), 1);
        // Numbers count from 0, so 3 is one past the end. The refusal is a plain 0 with no error
        // reported.
        EXPECT_EQ(TIFFSetDirectory(tif, 3), 0);
        // The first directory again, although it was read before.
        ASSERT_EQ(TIFFSetDirectory(tif, 0), 1);
        EXPECT_EQ(TIFFCurrentDirectory(tif), 0);
        EXPECT_EQ(TIFFIsLastDirectory(tif), 0);
        EXPECT_EQ(sample(), 10);
        ASSERT_EQ(TIFFSetSubDirectory(tif, b.directoryOffset(1)), 1);
        EXPECT_EQ(sample(), 11);
        EXPECT_EQ(TIFFCurrentDirectoryOffset(tif), b.directoryOffset(1));
    }
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(NavigateTest, UnlinksTheFirstAMiddleAndTheLastDirectory) {
    // TIFFUnlinkDirectory counts from 1, unlike TIFFSetDirectory: n = 2 removes index 1, the
    // directory with sample 11.
    struct Case {
        tdir_t n;
        std::vector<int> left;
    } cases[] = {{1, {11, 12, 13}}, {2, {10, 12, 13}}, {4, {10, 11, 12}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        TiffBuilder b = Chain(4, ByteOrder::Big);
        stream.data = b.build();
        close();
        tif = stream.open("r+");
        ASSERT_NE(tif, nullptr);
        ASSERT_EQ(TIFFUnlinkDirectory(tif, c.n), 1);
        EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
        EXPECT_EQ(pages(), c.left);
        // Bytes 4 to 7 of the header hold the offset of the first directory, so unlinking that one
        // has to point the header at the second, index 1 in the builder.
        if (c.n == 1) {
            EXPECT_EQ(Get32(stream.data, 4, true), b.directoryOffset(1));
        }
        // A directory written after the unlink joins the chain as it now
        // stands.
        close();
        tif = stream.open("a");
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1));
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1));
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8));
        uint8_t v = 99;
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, &v, 1), 1);
        // Closing writes the new directory, so it has to come before the chain is read again.
        close();
        tif = stream.open("r");
        std::vector<int> want = c.left;
        want.push_back(99);
        EXPECT_EQ(pages(), want);
    }
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(NavigateTest, UnlinkRefusals) {
    ASSERT_NE(open(Chain(3)), nullptr);
    EXPECT_EQ(TIFFUnlinkDirectory(tif, 1), 0);
    EXPECT_EQ(diag.onlyError(), "Can not unlink directory in read-only file");
    EXPECT_EQ(diag.errors[0].module, "TIFFUnlinkDirectory");
    diag.clear();
    stream.data = Chain(3).build();
    close();
    tif = stream.open("r+");
    // Three directories have the valid numbers 1 to 3, so 4 is just past the end and 0 just below
    // the start.
    for (tdir_t n : {tdir_t(5), tdir_t(4), tdir_t(0)}) {
        diag.clear();
        EXPECT_EQ(TIFFUnlinkDirectory(tif, n), 0);
        EXPECT_EQ(diag.onlyError(), "Directory " + std::to_string(n) + " does not exist");
    }
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
}

// Chains that come back to a directory already passed end every walk.
TEST_F(NavigateTest, LoopingChainsEndEveryWalk) {
    // The last directory links back to the first, or to itself.
    for (size_t target : {size_t(0), size_t(2)}) {
        TiffBuilder b = Chain(3);
        b.select(2).nextDirectory(target);
        stream.data = b.build();
        close();
        // Opened for update, since a read-only handle has its unlink refused for that reason
        // alone.
        tif = stream.open("r+");
        ASSERT_NE(tif, nullptr);
        diag.clear();
        EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
        ASSERT_EQ(diag.errors.size(), 1u);
        EXPECT_EQ(diag.errors[0].module, "TIFFNumberOfDirectories");
        EXPECT_EQ(diag.errors[0].text,
                  "mem.tif: Directory chain loops back to offset " + std::to_string(b.directoryOffset(target)));
        diag.clear();
        // Following the loop round would reach a number 5; the walk has to stop with one error
        // instead.
        EXPECT_EQ(TIFFSetDirectory(tif, 5), 0);
        EXPECT_EQ(diag.errors.size(), 1u);
        diag.clear();
        EXPECT_EQ(TIFFUnlinkDirectory(tif, 7), 0);
        EXPECT_EQ(diag.errors.size(), 1u);
        // The loop does not spoil the directories before it: the last one can still be chosen by
        // number.
        ASSERT_EQ(TIFFSetDirectory(tif, 2), 1);
        EXPECT_EQ(sample(), 12);
    }
}

TEST_F(NavigateTest, ChainEndingInsideTheFile) {
    TiffBuilder b = Chain(2);
    // The link points close to 2 GB, far past the end of this tiny file, so the next directory's
    // count cannot be fetched. The two directories already passed are still counted.
    b.select(1).nextOffset(0x7ffffff0);
    ASSERT_NE(open(b, "rm"), nullptr);
    diag.clear();
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 2);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Error fetching directory count");
    EXPECT_EQ(diag.errors[0].module, "TIFFAdvanceDirectory");
    ASSERT_NE(open(b, "r"), nullptr); // mapped
    diag.clear();
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 2);
    EXPECT_EQ(diag.onlyError(), "mem.tif: Error fetching directory count");
}

// A long chain is walked once per call, not once per directory.
TEST_F(NavigateTest, LongChainIsCounted) {
    TiffBuilder b = Chain(3000);
    ASSERT_NE(open(b), nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 3000);
    ASSERT_EQ(TIFFSetDirectory(tif, 2999), 1);
    // Samples are one byte and wrap: 10 + 2999 = 3009, which leaves 193 after taking off 11 times
    // 256.
    EXPECT_EQ(sample(), uint8_t(10 + 2999));
}

} // namespace
