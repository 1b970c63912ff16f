/*
 * Checks in-place byte swapping of 16-, 24-, 32- and 64-bit values and bit reversal within bytes,
 * comparing raw memory with expected byte strings. Expectations written as bytes rather than
 * integers hold on little- and big-endian hosts alike. Each test fills its own local buffers, so
 * the tests can run in any order.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "core/swab.h"

namespace {

TEST(Swab, ScalarsReverseTheirBytes) {
    unsigned char b16[2] = {1, 2};
    TIFFSwap16(reinterpret_cast<uint16 *>(b16));
    EXPECT_EQ(0, memcmp(b16, "\x02\x01", 2));
    unsigned char b32[4] = {1, 2, 3, 4};
    TIFFSwap32(reinterpret_cast<uint32 *>(b32));
    EXPECT_EQ(0, memcmp(b32, "\x04\x03\x02\x01", 4));
    alignas(8) unsigned char b64[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TIFFSwapDouble(reinterpret_cast<double *>(b64));
    EXPECT_EQ(0, memcmp(b64, "\x08\x07\x06\x05\x04\x03\x02\x01", 8));
}

TEST(Swab, ArraysSwapEachValueAndZeroCountChangesNothing) {
    struct Case {
        int width;
        uint32 n;
        const char *in;
        const char *out;
    } cases[] = {
        {2, 2, "\x01\x02\x03\x04", "\x02\x01\x04\x03"},
        {3, 2, "\x01\x02\x03\x04\x05\x06", "\x03\x02\x01\x06\x05\x04"},
        {4, 2, "\x01\x02\x03\x04\x05\x06\x07\x08", "\x04\x03\x02\x01\x08\x07\x06\x05"},
        {8, 1, "\x01\x02\x03\x04\x05\x06\x07\x08", "\x08\x07\x06\x05\x04\x03\x02\x01"},
        {2, 0, "\x01\x02", "\x01\x02"},
        {3, 0, "\x01\x02\x03", "\x01\x02\x03"},
        {4, 0, "\x01\x02\x03\x04", "\x01\x02\x03\x04"},
        {8, 0, "\x01\x02\x03\x04\x05\x06\x07\x08", "\x01\x02\x03\x04\x05\x06\x07\x08"},
    };
    for (const Case &c : cases) {
        // A count of 0 still loads one whole value, so the comparison below can show that the call
        // left it alone. Width 3 with n 2 covers 6 bytes.
        size_t bytes = c.n ? c.n * c.width : c.width;
        alignas(8) unsigned char buf[16];
        memcpy(buf, c.in, bytes);
        switch (c.width) {
        case 2: TIFFSwapArray16(reinterpret_cast<uint16 *>(buf), c.n); break;
        case 3: TIFFSwapArray24(buf, c.n); break;
        case 4: TIFFSwapArray32(reinterpret_cast<uint32 *>(buf), c.n); break;
        case 8: TIFFSwapArrayDouble(reinterpret_cast<double *>(buf), c.n); break;
        }
        EXPECT_EQ(0, memcmp(buf, c.out, bytes)) << "width " << c.width << " n " << c.n;
    }
}

TEST(Swab, BitReversal) {
    unsigned char d[3] = {0x01, 0x80, 0xF0};
    TIFFReverseBits(d, 3);
    EXPECT_EQ(0, memcmp(d, "\x80\x01\x0F", 3));
    TIFFReverseBits(d, 3);
    EXPECT_EQ(0, memcmp(d, "\x01\x80\xF0", 3));
    EXPECT_EQ(TIFFBitReverseTable(0)[0x12], 0x12);
    // Table 1 mirrors the bits: 0x12 is 00010010, reversed 01001000, which is 0x48. Table 0 is the
    // identity.
    EXPECT_EQ(TIFFBitReverseTable(1)[0x12], 0x48);
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(TIFFBitReverseTable(0)[i], i);
        // Mirroring twice must give back the index, so table 1 is its own inverse.
        EXPECT_EQ(TIFFBitReverseTable(1)[TIFFBitReverseTable(1)[i]], i);
    }
}

} // namespace
