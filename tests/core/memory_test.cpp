#include <cstring>

#include <gtest/gtest.h>

#include "core/memory.h"

namespace {

unsigned char *bytes(tdata_t p) { return static_cast<unsigned char *>(p); }

void fillPattern(tdata_t p, int n) {
    for (int i = 0; i < n; i++)
        bytes(p)[i] = static_cast<unsigned char>(i * 7 + 1);
}

bool hasPattern(tdata_t p, int n) {
    for (int i = 0; i < n; i++)
        if (bytes(p)[i] != static_cast<unsigned char>(i * 7 + 1))
            return false;
    return true;
}

// Realloc keeps min(old size, new size) bytes, whichever way it goes, and
// null behaves as a fresh allocation.
TEST(Memory, ReallocKeepsTheSmallerOfOldAndNewSize) {
    struct Case {
        int from, to;
    } cases[] = {{64, 16}, {16, 4096}, {1, 1}, {4096, 1}, {100, 1 << 20}};
    for (const Case &c : cases) {
        tdata_t p = _TIFFAlloc(c.from);
        ASSERT_NE(p, nullptr);
        fillPattern(p, c.from);
        tdata_t q = _TIFFRealloc(p, c.to);
        ASSERT_NE(q, nullptr) << c.from << "->" << c.to;
        EXPECT_TRUE(hasPattern(q, c.from < c.to ? c.from : c.to)) << c.from << "->" << c.to;
        _TIFFMemSet(q, 0, c.to); // the whole new block is writable
        _TIFFFree(q);
    }
    tdata_t fresh = _TIFFRealloc(nullptr, 32);
    ASSERT_NE(fresh, nullptr);
    _TIFFMemSet(fresh, 1, 32);
    _TIFFFree(fresh);
}

// A size below zero is never a request for a huge block, and a failed
// realloc leaves the old block alive and unchanged.
TEST(Memory, NegativeSizesFailAndReallocKeepsTheOldBlock) {
    EXPECT_EQ(_TIFFAlloc(-1), nullptr);
    tdata_t p = _TIFFAlloc(8);
    ASSERT_NE(p, nullptr);
    fillPattern(p, 8);
    for (tsize_t size : {tsize_t(-1), tsize_t(-0x7fffffff - 1)})
        EXPECT_EQ(_TIFFRealloc(p, size), nullptr);
    EXPECT_TRUE(hasPattern(p, 8));
    _TIFFFree(p);
    _TIFFFree(nullptr);
}

TEST(Memory, CompareReturnsTheFirstUnsignedDifference) {
    struct Case {
        const char *a, *b;
        tsize_t n;
        int result;
    } cases[] = {
        {"ab", "ac", 2, -1}, {"ab", "ac", 1, 0},     {"ac", "ab", 2, 1},
        {"\xff", "\x01", 1, 254}, {"\x01", "\xff", 1, -254}, {"az", "bA", 2, -1},
        {"same", "same", 4, 0},   {"x", "y", 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_TIFFMemCompare(const_cast<char *>(c.a), const_cast<char *>(c.b), c.n), c.result)
            << c.a << " vs " << c.b << " over " << c.n;
}

TEST(Memory, SetUsesTheLowByteAndCopyMovesExactlyCount) {
    unsigned char buf[8];
    memset(buf, 0xee, sizeof buf);
    _TIFFMemSet(buf + 1, 0x1234, 3);
    EXPECT_EQ(0, memcmp(buf, "\xee\x34\x34\x34\xee\xee\xee\xee", 8));
    _TIFFMemSet(buf, 0, 0);
    EXPECT_EQ(buf[0], 0xee);

    unsigned char dst[6];
    memset(dst, 0, sizeof dst);
    _TIFFMemCopy(dst + 1, const_cast<char *>("abcd"), 4);
    EXPECT_EQ(0, memcmp(dst, "\0abcd\0", 6));
    _TIFFMemCopy(dst, const_cast<char *>("zz"), 0);
    EXPECT_EQ(dst[0], 0);
}

// The holder refuses element counts whose byte size does not fit a 32-bit
// signed size instead of allocating a wrapped-around small block.
TEST(Memory, BlockHolderRefusesOversizeCountsAndOwnsWhatItHolds) {
    struct Case {
        uint32 n;
        bool ok;
    } cases[] = {{0, false}, {1, true}, {0x20000000, false}, {0x40000001, false}, {0xffffffff, false}};
    for (const Case &c : cases) {
        kadrin::OwnedBlock<uint32> block;
        EXPECT_EQ(block.allocate(c.n), c.ok) << c.n;
        EXPECT_EQ(static_cast<bool>(block), c.ok) << c.n;
    }
    kadrin::OwnedBlock<uint16> block;
    ASSERT_TRUE(block.allocate(4));
    block[3] = 0xbeef;
    EXPECT_FALSE(block.allocate(0)); // a failed allocate leaves it empty
    EXPECT_EQ(block.get(), nullptr);
    ASSERT_TRUE(block.allocate(2));
    uint16 *raw = block.release();
    EXPECT_EQ(block.get(), nullptr);
    kadrin::OwnedBlock<uint16> owner(raw); // adopted and freed at scope end (ASan checks)
    owner.reset(static_cast<uint16 *>(_TIFFAlloc(2)));
    EXPECT_NE(owner.get(), nullptr);
}

} // namespace
