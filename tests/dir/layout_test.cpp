#include <gtest/gtest.h>

#include "support/test_handle.h"
#include "dir/fetch.h"
#include "dir/layout.h"

namespace {

TEST(Layout, TypeWidthAndStorageSizeForEveryType) {
    struct Case {
        int type, width, storage;
    } cases[] = {
        {TIFF_NOTYPE, 1, 0},   {TIFF_BYTE, 1, 1},     {TIFF_ASCII, 1, 1},     {TIFF_SHORT, 2, 2},
        {TIFF_LONG, 4, 4},     {TIFF_RATIONAL, 8, 4}, {TIFF_SBYTE, 1, 1},     {TIFF_UNDEFINED, 1, 1},
        {TIFF_SSHORT, 2, 2},   {TIFF_SLONG, 4, 4},    {TIFF_SRATIONAL, 8, 4}, {TIFF_FLOAT, 4, 4},
        {TIFF_DOUBLE, 8, 8},   {TIFF_IFD, 4, 4},      {14, 0, 0},             {0xffff, 0, 0},
        {0x7fffffff, 0, 0},    {-1, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(_TIFFTypeWidth(c.type), c.width) << "type " << c.type;
        EXPECT_EQ(_TIFFTypeStorageSize(c.type), c.storage) << "type " << c.type;
    }
}

// The storage class of every type: the set and get paths and the value
// writer move values of one class in one width, which must be the type's
// storage size; signedness and rationals do not change the class.
TEST(Layout, StorageClassOfEveryType) {
    using kadrin::StorageClass;
    struct Case {
        int type;
        StorageClass cls;
    } cases[] = {
        {TIFF_NOTYPE, StorageClass::None},    {TIFF_BYTE, StorageClass::Byte},
        {TIFF_ASCII, StorageClass::Text},     {TIFF_SHORT, StorageClass::Short},
        {TIFF_LONG, StorageClass::Long},      {TIFF_RATIONAL, StorageClass::Float},
        {TIFF_SBYTE, StorageClass::Byte},     {TIFF_UNDEFINED, StorageClass::Byte},
        {TIFF_SSHORT, StorageClass::Short},   {TIFF_SLONG, StorageClass::Long},
        {TIFF_SRATIONAL, StorageClass::Float}, {TIFF_FLOAT, StorageClass::Float},
        {TIFF_DOUBLE, StorageClass::Double},  {TIFF_IFD, StorageClass::Long},
        {14, StorageClass::None},             {-1, StorageClass::None},
    };
    auto width = [](StorageClass c) {
        switch (c) {
        case StorageClass::Text:
        case StorageClass::Byte: return 1;
        case StorageClass::Short: return 2;
        case StorageClass::Long:
        case StorageClass::Float: return 4;
        case StorageClass::Double: return 8;
        default: return 0;
        }
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kadrin::storageClassOf(c.type), c.cls) << "type " << c.type;
        EXPECT_EQ(width(c.cls), _TIFFTypeStorageSize(c.type)) << "type " << c.type;
    }
    static_assert(kadrin::storageClassOf(TIFF_IFD) == StorageClass::Long);
}

uint32 readBig(const unsigned char b[4]) {
    return uint32(b[0]) << 24 | uint32(b[1]) << 16 | uint32(b[2]) << 8 | b[3];
}

uint32 readLittle(const unsigned char b[4]) {
    return uint32(b[3]) << 24 | uint32(b[2]) << 16 | uint32(b[1]) << 8 | b[0];
}

// One small value in an entry's value field, as the bytes stand in the file
// of each byte order: the tables must pick it out after the field is read
// as a host-order 32-bit number, and put it back to the same bytes.
TEST(Layout, MaskAndShiftTablesExtractLeftJustifiedValues) {
    struct Case {
        int type;
        uint32 value;
        unsigned char big[4];    // field bytes in a big-endian file
        unsigned char little[4]; // field bytes in a little-endian file
    } cases[] = {
        {TIFF_SHORT, 5, {0x00, 0x05, 0x00, 0x00}, {0x05, 0x00, 0x00, 0x00}},
        {TIFF_SHORT, 0xabcd, {0xab, 0xcd, 0x00, 0x00}, {0xcd, 0xab, 0x00, 0x00}},
        {TIFF_SSHORT, 0xfffe, {0xff, 0xfe, 0x00, 0x00}, {0xfe, 0xff, 0x00, 0x00}},
        {TIFF_BYTE, 0x7f, {0x7f, 0x00, 0x00, 0x00}, {0x7f, 0x00, 0x00, 0x00}},
        {TIFF_SBYTE, 0x80, {0x80, 0x00, 0x00, 0x00}, {0x80, 0x00, 0x00, 0x00}},
        {TIFF_UNDEFINED, 0x01, {0x01, 0x00, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x00}},
        {TIFF_LONG, 0x01020304, {0x01, 0x02, 0x03, 0x04}, {0x04, 0x03, 0x02, 0x01}},
        {TIFF_SLONG, 0xfffffffb, {0xff, 0xff, 0xff, 0xfb}, {0xfb, 0xff, 0xff, 0xff}},
        {TIFF_FLOAT, 0x3f800000, {0x3f, 0x80, 0x00, 0x00}, {0x00, 0x00, 0x80, 0x3f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << c.value);
        uint32 mask = kadrin::kTypeMask[c.type];
        uint32 big = readBig(c.big);
        uint32 little = readLittle(c.little);
        EXPECT_EQ((big >> kadrin::kBigEndianTypeShift[c.type]) & mask, c.value);
        EXPECT_EQ((little >> kadrin::kLittleEndianTypeShift[c.type]) & mask, c.value);
        EXPECT_EQ((c.value & mask) << kadrin::kBigEndianTypeShift[c.type], big);
        EXPECT_EQ((c.value & mask) << kadrin::kLittleEndianTypeShift[c.type], little);
    }
}

// The reader picks a SHORT out of a big-endian entry's value field, which
// reads as 0x00050000 on this machine, through the handle's tables.
TEST(Layout, EntryValueOfABigEndianFile) {
    TIFF *tif = createTestHandle("big.tif", 0);
    ASSERT_NE(tif, nullptr);
    tif->tif_typeshift = kadrin::kBigEndianTypeShift;
    const unsigned char field[4] = {0x00, 0x05, 0x00, 0x00};
    TIFFDirEntry entry = {TIFFTAG_COMPRESSION, TIFF_SHORT, 1, readBig(field)};
    EXPECT_EQ(kadrin::extractValue(tif, &entry), 5u);
    entry.tdir_type = TIFF_LONG;
    EXPECT_EQ(kadrin::extractValue(tif, &entry), 0x00050000u);
    destroyTestHandle(tif);
}

TEST(Layout, TablesCoverTypesZeroToTwelve) {
    const uint32 mask[13] = {0,          0xff,       0xffffffff, 0xffff,     0xffffffff,
                             0xffffffff, 0xff,       0xff,       0xffff,     0xffffffff,
                             0xffffffff, 0xffffffff, 0xffffffff};
    const int32 shift[13] = {0, 24, 0, 16, 0, 0, 24, 24, 16, 0, 0, 0, 0};
    for (int t = 0; t < 13; t++) {
        EXPECT_EQ(kadrin::kTypeMask[t], mask[t]) << "type " << t;
        EXPECT_EQ(kadrin::kBigEndianTypeShift[t], shift[t]) << "type " << t;
        EXPECT_EQ(kadrin::kLittleEndianTypeShift[t], 0) << "type " << t;
        // A value of the type's width, shifted into place, never loses bits.
        EXPECT_EQ((uint64_t(mask[t]) << shift[t]) >> 32, 0u) << "type " << t;
    }
}

} // namespace
