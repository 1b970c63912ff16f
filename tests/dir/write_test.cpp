// The directory writer and the tag value writer: exact bytes, every field
// type in both byte orders, the worked cases and messages, linking, and
// writes that fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/handle.h"
#include "support/test_handle.h"
#include "dir/layout.h"
#include "dir/write_helpers.h"
#include "dir/write_values.h"
#include "support/diag_capture.h"
#include "support/tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 2 x 2 8-bit grey image of one strip, with `xres` as XResolution when
// above 0.
void writeTinyImage(TIFF *tif, float xres = 0) {
    // A failed ASSERT leaves this helper only, not the test that called it; the test goes on with
    // the failure recorded. No directory is written here, so the caller follows with
    // TIFFWriteDirectory or lets TIFFClose write it.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK));
    if (xres > 0) {
        // XRESOLUTION is read from the variable arguments as a double, hence the cast from float.
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(xres)));
    }
    uint8_t px[4] = {1, 2, 3, 4};
    // RowsPerStrip is not set, so both rows fall into strip 0: 2 x 2 samples of one byte each, 4
    // bytes in all.
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, px, 4), 4);
}

// Appends v in the asked byte order: 300 (0x012C) becomes 01 2C for big-endian and 2C 01 for
// little-endian.
void put16(Bytes &b, uint16_t v, bool big) {
    b.push_back(uint8_t(big ? v >> 8 : v));
    b.push_back(uint8_t(big ? v : v >> 8));
}
// The shift runs 24, 16, 8, 0 for big-endian and 0, 8, 16, 24 for little-endian, so the bytes come
// out the same whatever the host's own order is.
void put32(Bytes &b, uint32_t v, bool big) {
    for (int i = 0; i < 4; i++)
        b.push_back(uint8_t(big ? v >> (24 - 8 * i) : v >> (8 * i)));
}

// Adds nothing to DiagTest; it gives the directory tests their own suite name and the captured
// messages in `diag`.
class WriteDirectoryTest : public DiagTest {};

// The whole file, byte for byte, in both byte orders.
TEST_F(WriteDirectoryTest, SmallFileHasExactHeaderAndDirectoryBytes) {
    // The second letter of the mode picks the byte order of the new file: "wb" gives MM, "wl"
    // gives II.
    for (bool big : {false, true}) {
        MemStream s;
        TIFF *tif = s.open(big ? "wb" : "wl");
        ASSERT_NE(tif, nullptr);
        writeTinyImage(tif, 300);
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
        TIFFClose(tif);

        // The expected file is built by hand, apart from the writer's code. The header takes 8
        // bytes, the 4 sample bytes follow at 8, and the directory starts right behind them at 12,
        // which is the offset put into the header.
        Bytes want;
        want.push_back(big ? 'M' : 'I');
        want.push_back(big ? 'M' : 'I');
        put16(want, 42, big);
        put32(want, 12, big);
        for (uint8_t v : {1, 2, 3, 4})
            want.push_back(v);
        // Bit 3 stands for both resolutions: YResolution is written too.
        const uint16_t n = 9;
        put16(want, n, big);
        // Appends one 12-byte entry. A single SHORT fills the first two bytes of the value field
        // in both byte orders, with two zero bytes after it; writing it as a LONG would put it in
        // the last two bytes of a big-endian field.
        auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t field, bool shortValue) {
            put16(want, tag, big);
            put16(want, type, big);
            put32(want, count, big);
            if (shortValue) {
                put16(want, uint16_t(field), big);
                put16(want, 0, big);
            } else {
                put32(want, field, big);
            }
        };
        // First byte after the directory: 12 + 2 (entry count) + 108 (9 entries of 12 bytes) + 4
        // (link to the next directory) = 126. XResolution lies there and YResolution 8 bytes
        // later, at 134.
        const uint32_t values = 12 + 2 + 12 * n + 4;
        entry(256, TIFF_SHORT, 1, 2, true);
        entry(257, TIFF_SHORT, 1, 2, true);
        entry(258, TIFF_SHORT, 1, 8, true);
        entry(259, TIFF_SHORT, 1, 1, true);
        entry(262, TIFF_SHORT, 1, 1, true);
        // A single offset or byte count fits into the field itself, so 8 and 4 are the values, not
        // pointers to them.
        entry(273, TIFF_LONG, 1, 8, false);
        entry(279, TIFF_LONG, 1, 4, false);
        entry(282, TIFF_RATIONAL, 1, values, false);
        entry(283, TIFF_RATIONAL, 1, values + 8, false);
        // The link to the next directory is 0, which ends the chain.
        put32(want, 0, big);
        // 629145600 / 2097152 is exactly 300, the XResolution passed to writeTinyImage.
        put32(want, 629145600, big);
        put32(want, 2097152, big);
        // YResolution was never set and goes out as 0/1, not as 0/0.
        put32(want, 0, big);
        put32(want, 1, big);
        // Comparing the whole vector also catches bytes that TIFFClose would add after the
        // explicit directory write.
        EXPECT_EQ(s.data, want) << (big ? "big-endian" : "little-endian");
    }
    EXPECT_TRUE(diag.errors.empty());
}

// --- Every field type, in the entry and out of it, both byte orders ------

constexpr ttag_t kFirstTypeTag = 65100;

// One passed-count descriptor per data type 1..13 (ASCII without a count).
const TIFFFieldInfo kTypeFields[] = {
    {kFirstTypeTag + TIFF_BYTE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1, const_cast<char *>("TByte")},
    {kFirstTypeTag + TIFF_ASCII, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char *>("TAscii")},
    {kFirstTypeTag + TIFF_SHORT, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char *>("TShort")},
    {kFirstTypeTag + TIFF_LONG, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char *>("TLong")},
    {kFirstTypeTag + TIFF_RATIONAL, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_RATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char *>("TRational")},
    {kFirstTypeTag + TIFF_SBYTE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SBYTE, FIELD_CUSTOM, 1, 1, const_cast<char *>("TSByte")},
    {kFirstTypeTag + TIFF_UNDEFINED, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char *>("TUndefined")},
    {kFirstTypeTag + TIFF_SSHORT, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SSHORT, FIELD_CUSTOM, 1, 1, const_cast<char *>("TSShort")},
    {kFirstTypeTag + TIFF_SLONG, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SLONG, FIELD_CUSTOM, 1, 1, const_cast<char *>("TSLong")},
    {kFirstTypeTag + TIFF_SRATIONAL, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char *>("TSRational")},
    {kFirstTypeTag + TIFF_FLOAT, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, const_cast<char *>("TFloat")},
    {kFirstTypeTag + TIFF_DOUBLE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char *>("TDouble")},
    {kFirstTypeTag + TIFF_IFD, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_IFD, FIELD_CUSTOM, 1, 1, const_cast<char *>("TIfd")},
};

// The tag extender that was installed before the test's own one. addTypeFields passes each call on
// to it, and the test puts it back when done.
TIFFExtendProc g_parentExtender = nullptr;
// Registers the test tags on a handle. As the library calls the extender while it sets up a
// handle, the extender must be installed before the file is opened, both for writing and for
// reading back.
void addTypeFields(TIFF *tif) {
    _TIFFMergeFieldInfo(tif, kTypeFields, int(sizeof kTypeFields / sizeof kTypeFields[0]));
    if (g_parentExtender)
        g_parentExtender(tif);
}

// One combination of data type and value count. `inEntry` tells whether the values take at most 4
// bytes on disk and so lie in the entry: 3 BYTEs do, 7 do not, and a RATIONAL with its 8 bytes
// never does.
struct TypeCase {
    int type;
    uint32_t count;
    bool inEntry;
};

// Values of a case in storage form: distinct, sign-carrying where signed.
Bytes valuesOf(const TypeCase &c) {
    // Size of one value in memory, not on disk. Both rational types are held as 4-byte floats and
    // fall into the last branch, although each takes 8 bytes in the file.
    const int size = c.type == TIFF_DOUBLE ? 8 : c.type == TIFF_SHORT || c.type == TIFF_SSHORT ? 2
                     : c.type == TIFF_BYTE || c.type == TIFF_SBYTE || c.type == TIFF_UNDEFINED || c.type == TIFF_ASCII
                         ? 1
                         : 4;
    Bytes b(size_t(c.count) * size);
    for (uint32_t i = 0; i < c.count; i++) {
        unsigned char *p = b.data() + size_t(i) * size;
        switch (c.type) {
        // The count of an ASCII value includes its terminating zero: count 4 gives "abc" and the
        // zero byte.
        case TIFF_ASCII:
            *p = i + 1 == c.count ? 0 : uint8_t('a' + i);
            break;
        case TIFF_RATIONAL:
        case TIFF_FLOAT: {
            // Steps of a quarter (1.5, 1.75, 2.0) are exact in binary, so a value that went
            // through a numerator and denominator still compares equal byte for byte after
            // reading.
            float f = 1.5f + float(i) * 0.25f;
            memcpy(p, &f, 4);
            break;
        }
        case TIFF_SRATIONAL: {
            // Starts at -2.5 and rises by 1; the negative halves are exact too and need the signed
            // numerator.
            float f = -2.5f + float(i);
            memcpy(p, &f, 4);
            break;
        }
        case TIFF_DOUBLE: {
            // A third has no exact binary form, so a double that passed through a float on its way
            // would come back changed.
            double d = -1.0 / 3.0 + i;
            memcpy(p, &d, 8);
            break;
        }
        default:
            // The bytes within a value differ, so a missing or wrong swap shows. They start at
            // 0x81, which sets the sign bit: the second SHORT, for example, is 0x91 0x92.
            for (int k = 0; k < size; k++)
                p[k] = uint8_t(0x81 + 16 * i + k);
        }
    }
    return b;
}

TEST_F(WriteDirectoryTest, EveryFieldTypeInAndOutOfTheEntryInBothByteOrders) {
    const TypeCase cases[] = {
        {TIFF_BYTE, 3, true},      {TIFF_BYTE, 7, false},      {TIFF_ASCII, 4, true},     {TIFF_ASCII, 5, false},
        {TIFF_SHORT, 2, true},     {TIFF_SHORT, 3, false},     {TIFF_LONG, 1, true},      {TIFF_LONG, 2, false},
        {TIFF_RATIONAL, 1, false}, {TIFF_RATIONAL, 3, false},  {TIFF_SBYTE, 4, true},     {TIFF_SBYTE, 5, false},
        {TIFF_UNDEFINED, 1, true}, {TIFF_UNDEFINED, 9, false}, {TIFF_SSHORT, 1, true},    {TIFF_SSHORT, 4, false},
        {TIFF_SLONG, 1, true},     {TIFF_SLONG, 3, false},     {TIFF_SRATIONAL, 2, false}, {TIFF_FLOAT, 1, true},
        {TIFF_FLOAT, 2, false},    {TIFF_DOUBLE, 1, false},    {TIFF_DOUBLE, 2, false},   {TIFF_IFD, 1, true},
        {TIFF_IFD, 2, false},
    };
    // Installed once for all the cases, ahead of the first open; the call returns the extender
    // that was there before.
    g_parentExtender = TIFFSetTagExtender(addTypeFields);
    for (bool big : {false, true}) {
        for (const TypeCase &c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " count " << c.count << (big ? " MM" : " II"));
            // Each type has a tag of its own, 65100 plus the type number, so RATIONAL (5) is
            // written as tag 65105.
            const ttag_t tag = kFirstTypeTag + c.type;
            Bytes values = valuesOf(c);
            // Kept to show that the writer does not leave the caller's array swapped, and used
            // again as the expected result of reading back.
            const Bytes original = values;
            MemStream s;
            TIFF *tif = s.open(big ? "wb" : "wl");
            ASSERT_NE(tif, nullptr);
            writeTinyImage(tif);
            // The ASCII descriptor takes no count, so its call passes just the string. The other
            // types take a count, passed as an int, and then the pointer; mixing up the two forms
            // would misread the variable arguments.
            if (c.type == TIFF_ASCII)
                ASSERT_TRUE(TIFFSetField(tif, tag, reinterpret_cast<char *>(values.data())));
            else
                ASSERT_TRUE(TIFFSetField(tif, tag, int(c.count), values.data()));
            ASSERT_EQ(TIFFWriteDirectory(tif), 1);
            TIFFClose(tif);
            EXPECT_EQ(values, original) << "the caller's values are left alone";

            // On disk: the entry, and where its values lie.
            std::vector<RawEntry> dir = RawDirectory(s.data, Get32(s.data, 4, big));
            // The directory was found through the header's offset at byte 4, so the header link is
            // tested along with the entry.
            const RawEntry *e = FindEntry(dir, uint16_t(tag));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->type, c.type);
            EXPECT_EQ(e->count, c.count);
            // Bytes per value on disk. Rationals take two 4-byte numbers, whereas the other types
            // have the same size in the file as in memory.
            const size_t width = c.type == TIFF_RATIONAL || c.type == TIFF_SRATIONAL || c.type == TIFF_DOUBLE ? 8
                                 : values.size() / c.count;
            // A value that fits lies in the entry's own field; otherwise the field holds the file
            // offset of the value block.
            const size_t at = c.inEntry ? e->fieldAt : e->field;
            if (!c.inEntry) {
                // Blocks outside the entry begin on an even offset, and this writer puts them
                // behind the directory that refers to them.
                EXPECT_EQ(e->field % 2, 0u);
                EXPECT_GT(e->field, e->fieldAt);
            }
            // Checked before the loops below index the file, which would otherwise run past its
            // end when an offset is wrong.
            ASSERT_LE(at + width * c.count, s.data.size());
            // Rationals are left out because their file form, a pair of integers, differs from the
            // float in memory; the read-back covers them. For the others a big-endian file holds
            // the bytes reversed: byte 0 of a LONG in the file is byte 3 of the little-endian
            // value in memory. Text is not reversed.
            if (c.type != TIFF_RATIONAL && c.type != TIFF_SRATIONAL) {
                // Each value's bytes in the file's order.
                for (uint32_t i = 0; i < c.count; i++)
                    for (size_t k = 0; k < width; k++)
                        EXPECT_EQ(s.data[at + i * width + k],
                                  values[i * width + (big && c.type != TIFF_ASCII ? width - 1 - k : k)]);
            }

            // Read back by this library (whose reader passes over entries
            // of type IFD outside the SubIFD tag).
            if (c.type == TIFF_IFD)
                continue;
            tif = s.open("r");
            ASSERT_NE(tif, nullptr);
            if (c.type == TIFF_ASCII) {
                // The returned pointer refers to memory of the handle, so the text has to be
                // compared before the file is closed.
                char *text = nullptr;
                ASSERT_TRUE(TIFFGetField(tif, tag, &text));
                EXPECT_STREQ(text, reinterpret_cast<const char *>(original.data()));
            } else {
                // The count comes back through a 16-bit variable, as the descriptors use
                // TIFF_VARIABLE; a wider variable would be filled in part only.
                uint16_t n = 0;
                void *p = nullptr;
                ASSERT_TRUE(TIFFGetField(tif, tag, &n, &p)) << (diag.errors.empty() ? "" : diag.errors[0].text);
                ASSERT_EQ(n, c.count);
                // The reader gives the values in memory form again, swapped back and with
                // rationals turned into floats, so the bytes must equal the ones passed in.
                EXPECT_EQ(Bytes(static_cast<uint8_t *>(p), static_cast<uint8_t *>(p) + original.size()), original);
            }
            TIFFClose(tif);
        }
    }
    // The extender is global to the library; left in place, it would add the test tags to the
    // handles of later tests.
    TIFFSetTagExtender(g_parentExtender);
    // The streamed text is evaluated only when the check fails, that is when there is at least one
    // error, so errors[0] exists.
    EXPECT_TRUE(diag.errors.empty()) << diag.errors[0].text;
}

// --- Worked cases of the value writers -----------------------------------

class ValueWriterTest : public DiagTest {
  protected:
    // Builds a bare handle with a memory stream behind it, so that the value writers can be called
    // without a whole file. tif_dataoff is the place of the next value block; starting it at 100
    // gives the tests fixed offsets to expect.
    void SetUp() override {
        tif = createTestHandle("mem.tif", 2);
        ASSERT_NE(tif, nullptr);
        AttachStreamProcs(tif, stream);
        tif->tif_dataoff = 100;
    }
    void TearDown() override { destroyTestHandle(tif); }
    // Turns the handle into one for a big-endian file. The two settings belong together: the flag
    // has multi-byte values swapped on writing, and the shift places a SHORT in the upper half of
    // the entry's field. There is no way back within a test.
    void bigEndian() {
        tif->tif_flags |= TIFF_SWAB;
        tif->tif_typeshift = kadrin::kBigEndianTypeShift;
    }
    // Reads n consecutive LONGs from the stream at a file offset, little-endian unless told
    // otherwise, as the fixture's handle starts out.
    std::vector<uint32_t> longsAt(uint32_t off, size_t n, bool big = false) const {
        std::vector<uint32_t> v;
        for (size_t i = 0; i < n; i++)
            v.push_back(Get32(stream.data, off + 4 * i, big));
        return v;
    }

    TIFF *tif = nullptr;
    MemStream stream;
    // The entry the writers fill in. Tests that assign it give tag, type, count and offset in that
    // order, and the writer then sets the offset.
    TIFFDirEntry dir{};
};

TEST_F(ValueWriterTest, RationalsKeepTheFloatsPrecisionWithPowerOfEightDenominators) {
    // The denominator grows by factors of 8 until the numerator reaches 2^28. For 72, 72 * 8^7 =
    // 150994944 is still below that, so one more step gives 1207959552 over 8^8 = 16777216.
    // 268435456 is 2^28 already and keeps the denominator 1. Zero would never get there and is
    // written as 0/1. For signed values the size without the sign counts: -2 stops at 2 * 8^9 =
    // 2^28.
    struct Case {
        float v;
        int type;
        uint32_t num, den;
    } cases[] = {
        {300, TIFF_RATIONAL, 629145600, 2097152},         {72, TIFF_RATIONAL, 1207959552, 16777216},
        {0.5f, TIFF_RATIONAL, 536870912, 1073741824},     {-1.5f, TIFF_SRATIONAL, uint32_t(-1610612736), 1073741824},
        {0, TIFF_RATIONAL, 0, 1},                         {268435456.0f, TIFF_RATIONAL, 268435456, 1},
        {-2, TIFF_SRATIONAL, uint32_t(-268435456), 134217728},
    };
    for (const Case &c : cases) {
        dir = {TIFFTAG_XRESOLUTION, uint16_t(c.type), 1, 0};
        // Taken before the call, which moves tif_dataoff on by the 8 bytes it writes.
        toff_t at = tif->tif_dataoff;
        ASSERT_EQ(_TIFFWriteRationalValues(tif, &dir, &c.v), 1);
        EXPECT_EQ(dir.tdir_offset, at);
        EXPECT_EQ(longsAt(at, 2), (std::vector<uint32_t>{c.num, c.den})) << c.v;
    }
    // The negative values above are SRATIONAL and must not cause the warning that an unsigned
    // RATIONAL gives.
    EXPECT_TRUE(diag.warnings.empty());
}

TEST_F(ValueWriterTest, NegativeUnsignedRationalIsWrittenAsZeroWithAWarning) {
    float v = -2;
    dir = {TIFFTAG_XRESOLUTION, TIFF_RATIONAL, 1, 0};
    // The loss is a warning, not a failure: the call still returns 1 and a valid 0/1 pair is
    // written.
    ASSERT_EQ(_TIFFWriteRationalValues(tif, &dir, &v), 1);
    EXPECT_EQ(longsAt(dir.tdir_offset, 2), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(diag.onlyWarning(), "\"XResolution\": Information lost writing value (-2) as (unsigned) RATIONAL");
    EXPECT_EQ(diag.warnings[0].module, "mem.tif");
}

TEST_F(ValueWriterTest, OutOfEntryBlocksStartOnEvenOffsets) {
    uint8_t three[3] = {1, 2, 3}, five[5] = {4, 5, 6, 7, 8};
    // Three bytes would fit into an entry, yet _TIFFWriteValues writes a block to the stream all
    // the same. Whether values belong in the entry has to be settled before this function is
    // called.
    dir = {270, TIFF_BYTE, 3, 0};
    ASSERT_EQ(_TIFFWriteValues(tif, &dir, three), 1);
    EXPECT_EQ(dir.tdir_offset, 100u);
    dir = {271, TIFF_BYTE, 5, 0};
    ASSERT_EQ(_TIFFWriteValues(tif, &dir, five), 1);
    // The first block ends at 103, so the next one starts at 104. That one ends at 109, and
    // tif_dataoff is again rounded up, to 110.
    EXPECT_EQ(dir.tdir_offset, 104u);
    EXPECT_EQ(tif->tif_dataoff, 110u);
    // With a count of zero the entry still gets an offset, but the place for the next block does
    // not move.
    dir = {272, TIFF_BYTE, 0, 0};
    ASSERT_EQ(_TIFFWriteValues(tif, &dir, five), 1);
    EXPECT_EQ(dir.tdir_offset, 110u);
    EXPECT_EQ(tif->tif_dataoff, 110u);
}

TEST_F(ValueWriterTest, ShortPairsAndShortOrLongRule) {
    // Little-endian has to come first, since bigEndian() changes the fixture's handle for the rest
    // of the test.
    for (bool big : {false, true}) {
        if (big)
            bigEndian();
        // Two SHORTs fill the field exactly. The first value takes the low half for a
        // little-endian file and the high half for a big-endian one.
        uint16_t pair[2] = {1, 2};
        dir = {TIFFTAG_PAGENUMBER, TIFF_SHORT, 2, 0};
        ASSERT_EQ(_TIFFWriteShortValues(tif, &dir, pair), 1);
        // The entry is swapped as a whole for a big-endian file: after
        // that its field reads 00 01 00 02.
        EXPECT_EQ(dir.tdir_offset, big ? 0x00010002u : 0x00020001u);

        // 500 fits into 16 bits and becomes a SHORT. In the big-endian case it is shifted into the
        // upper half, so that after the swap of the whole field it lies in the first two bytes.
        _TIFFSetupShortLong(tif, TIFFTAG_IMAGEWIDTH, &dir, 500);
        EXPECT_EQ(dir.tdir_type, TIFF_SHORT);
        EXPECT_EQ(dir.tdir_offset, big ? 500u << 16 : 500u);
        // 70000 is above 65535 and needs a LONG, which fills the field and is not shifted in
        // either byte order.
        _TIFFSetupShortLong(tif, TIFFTAG_IMAGEWIDTH, &dir, 70000);
        EXPECT_EQ(dir.tdir_type, TIFF_LONG);
        EXPECT_EQ(dir.tdir_offset, 70000u);
        // The largest 32-bit value must stay a LONG and not be cut down to a SHORT of 65535.
        _TIFFSetupShortLong(tif, TIFFTAG_ROWSPERSTRIP, &dir, 4294967295u);
        EXPECT_EQ(dir.tdir_type, TIFF_LONG);
    }
}

TEST_F(ValueWriterTest, ValuesOfABigEndianFileAreSwappedForTheWriteOnly) {
    bigEndian();
    uint32_t offsets[2] = {0x01020304, 0x0a0b0c0d};
    dir = {TIFFTAG_STRIPOFFSETS, TIFF_LONG, 2, 0};
    ASSERT_EQ(_TIFFWriteLongValues(tif, &dir, offsets), 1);
    // The block starts at the fixture's offset 100, and its two LONGs lie there high byte first.
    EXPECT_EQ(Bytes(stream.data.begin() + 100, stream.data.begin() + 108),
              (Bytes{1, 2, 3, 4, 0x0a, 0x0b, 0x0c, 0x0d}));
    // A caller may pass an array it goes on using, such as the strip offsets of the handle; left
    // swapped, they would point to wrong places from then on.
    EXPECT_EQ(offsets[0], 0x01020304u);
    EXPECT_EQ(offsets[1], 0x0a0b0c0du);
}

TEST_F(ValueWriterTest, PerSampleValuesFollowTheSampleType) {
    TIFFDirectory &td = tif->tif_dir;
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16));
    // One value is set for the whole image; the writer repeats it for each of the 3 samples.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, 7.0));
    ASSERT_EQ(_TIFFWritePerSampleValues(tif, _TIFFSampleToTagType(tif), TIFFTAG_SMINSAMPLEVALUE, &dir), 1);
    EXPECT_EQ(dir.tdir_type, TIFF_SHORT);
    EXPECT_EQ(dir.tdir_count, 3u);
    // 16-bit samples give the type SHORT, so 7 goes out three times as 07 00, 6 bytes in all.
    EXPECT_EQ(Bytes(stream.data.begin() + 100, stream.data.begin() + 106), (Bytes{7, 0, 7, 0, 7, 0}));

    // Written straight into the directory structure. The minimum of 7 set before stays, and just
    // the tag type derived from depth and format changes to FLOAT.
    td.td_bitspersample = 32;
    td.td_sampleformat = SAMPLEFORMAT_IEEEFP;
    ASSERT_EQ(_TIFFWritePerSampleValues(tif, _TIFFSampleToTagType(tif), TIFFTAG_SMINSAMPLEVALUE, &dir), 1);
    EXPECT_EQ(dir.tdir_type, TIFF_FLOAT);
    // The three SHORTs took 100 to 105, so the floats start at 106.
    EXPECT_EQ(dir.tdir_offset, 106u);

    // A VOID sample format has no matching tag type. The call then returns 0 without reporting an
    // error, which a caller must tell apart from a failed write.
    td.td_sampleformat = SAMPLEFORMAT_VOID;
    EXPECT_EQ(_TIFFWritePerSampleValues(tif, _TIFFSampleToTagType(tif), TIFFTAG_SMINSAMPLEVALUE, &dir), 0);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(ValueWriterTest, EqualTransferTablesAreWrittenOnce) {
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3));
    // The depth fixes the table length, 2^2 = 4 entries, and must be set before the tables. With
    // three samples per pixel the tag takes three table pointers.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 2));
    uint16_t t[4] = {0, 100, 200, 300}, u[4] = {0, 1, 2, 3};
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, t, t, t));
    ASSERT_EQ(_TIFFWriteTransferFunction(tif, &dir), 1);
    // All three tables are equal, so one of them, with 4 entries, stands for all.
    EXPECT_EQ(dir.tdir_count, 4u);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, t, t, u));
    ASSERT_EQ(_TIFFWriteTransferFunction(tif, &dir), 1);
    // One differing table is enough for all three to be written, 3 * 4 = 12 entries.
    EXPECT_EQ(dir.tdir_count, 12u);
    // The third table starts at entry 8, byte 16, and its last entry is number 11, byte 22. The
    // value 3 there comes from u; t would give 300.
    EXPECT_EQ(Get16(stream.data, dir.tdir_offset + 16, false), 0);
    EXPECT_EQ(Get16(stream.data, dir.tdir_offset + 22, false), 3);
}

// Tables are sized by BitsPerSample when set; a later depth drops them, so
// that the writer never reads past them.
TEST_F(ValueWriterTest, TablesOfAnotherDepthAreNotWritten) {
    // Uses a stream and handle of its own instead of the fixture's, because a complete file is
    // written here and examined.
    MemStream s;
    TIFF *w = s.open("w");
    ASSERT_TRUE(TIFFSetField(w, TIFFTAG_IMAGEWIDTH, 1));
    // At 2 bits the tables below have 4 entries each.
    ASSERT_TRUE(TIFFSetField(w, TIFFTAG_BITSPERSAMPLE, 2));
    uint16_t m[4] = {1, 2, 3, 4};
    ASSERT_TRUE(TIFFSetField(w, TIFFTAG_COLORMAP, m, m, m));
    ASSERT_TRUE(TIFFSetField(w, TIFFTAG_TRANSFERFUNCTION, m));
    // At 8 bits a table has 256 entries, far more than the 4 held in `m`. The tables are dropped
    // at this call, and the directory is then written without them.
    ASSERT_TRUE(TIFFSetField(w, TIFFTAG_BITSPERSAMPLE, 8));
    ASSERT_EQ(TIFFWriteDirectory(w), 1);
    TIFFClose(w);
    std::vector<RawEntry> d = RawDirectory(s.data, Get32(s.data, 4, false));
    EXPECT_EQ(FindEntry(d, TIFFTAG_COLORMAP), nullptr);
    EXPECT_EQ(FindEntry(d, TIFFTAG_TRANSFERFUNCTION), nullptr);
}

// --- Directory placement and linking ---------------------------------------

TEST_F(WriteDirectoryTest, PlacementFollowsTheDataAndTheShortOrLongRule) {
    MemStream s;
    TIFF *tif = s.open("w");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 70000));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4294967295u));
    // A count of zero is a valid setting and needs no array; no entry is written for it.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 0, nullptr));
    // The odd length is on purpose: the data runs from 8 to 1008, the next free offset is 1009,
    // and the directory moves up to the even 1010.
    Bytes strip(1001, 7);
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, strip.data(), 1001), 1001);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    TIFFClose(tif);
    ASSERT_EQ(Get32(s.data, 4, false), 1010u);
    std::vector<RawEntry> d = RawDirectory(s.data, 1010);
    EXPECT_EQ(FindEntry(d, TIFFTAG_EXTRASAMPLES), nullptr);
    ASSERT_NE(FindEntry(d, TIFFTAG_IMAGEWIDTH), nullptr);
    // The type is chosen per value and not per tag: width 70000 needs a LONG, while length 1 is a
    // SHORT in the same directory.
    EXPECT_EQ(FindEntry(d, TIFFTAG_IMAGEWIDTH)->type, TIFF_LONG);
    EXPECT_EQ(FindEntry(d, TIFFTAG_IMAGELENGTH)->type, TIFF_SHORT);
    EXPECT_EQ(FindEntry(d, TIFFTAG_ROWSPERSTRIP)->type, TIFF_LONG);
    EXPECT_EQ(FindEntry(d, TIFFTAG_STRIPOFFSETS)->field, 8u);
    EXPECT_EQ(FindEntry(d, TIFFTAG_STRIPBYTECOUNTS)->field, 1001u);
    // TIFF asks for entries in ascending tag order; the strict comparison also rules out a tag
    // written twice.
    for (size_t i = 1; i < d.size(); i++)
        EXPECT_LT(d[i - 1].tag, d[i].tag);
}

TEST_F(WriteDirectoryTest, EmptyFileGetsItsFirstDirectoryAtOffsetEight) {
    MemStream s;
    TIFF *tif = s.open("w");
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1));
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    // Directories are numbered from 0, so after the first write the handle stands at number 0.
    EXPECT_EQ(TIFFCurrentDirectory(tif), 0);
    TIFFClose(tif);
    // Without image data the directory follows the 8-byte header directly.
    EXPECT_EQ(Get32(s.data, 4, false), 8u);
}

// A directory for which no data was written keeps its strip tags, so that
// it and the directories after it can be read.
TEST_F(WriteDirectoryTest, DirectoryWithoutDataStaysReadable) {
    MemStream s;
    TIFF *tif = s.open("w");
    // No strip is written for this first page; just its size is set.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2));
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    writeTinyImage(tif);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    TIFFClose(tif);
    std::vector<RawEntry> d = RawDirectory(s.data, Get32(s.data, 4, false));
    ASSERT_NE(FindEntry(d, TIFFTAG_STRIPOFFSETS), nullptr);
    // The image has one strip, so the field holds its offset itself; 0 stands for a strip that was
    // not written.
    EXPECT_EQ(FindEntry(d, TIFFTAG_STRIPOFFSETS)->field, 0u);
    tif = s.open("r");
    ASSERT_NE(tif, nullptr);
    // Opening has read the first directory already, so this call moves on to the second one, which
    // has the data.
    ASSERT_EQ(TIFFReadDirectory(tif), 1);
    uint8_t px[4];
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, px, 4), 4);
    EXPECT_EQ(px[3], 4);
    TIFFClose(tif);
}

TEST_F(WriteDirectoryTest, TiledDirectoryWritesTileTagsOnly) {
    MemStream s;
    TIFF *tif = s.open("w");
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 20));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILEWIDTH, 32));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILELENGTH, 16));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8));
    // Tiles of 32 x 16 cover the 40 x 20 image in 2 columns and 2 rows, so there are 4 tiles of
    // 512 one-byte samples each. Edge tiles are written in full, and the size -1 stands for the
    // whole tile.
    Bytes tile(32 * 16, 3);
    for (ttile_t t = 0; t < 4; t++)
        ASSERT_EQ(TIFFWriteEncodedTile(tif, t, tile.data(), -1), 512);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    TIFFClose(tif);
    std::vector<RawEntry> d = RawDirectory(s.data, Get32(s.data, 4, false));
    EXPECT_EQ(FindEntry(d, TIFFTAG_STRIPOFFSETS), nullptr);
    EXPECT_EQ(FindEntry(d, TIFFTAG_STRIPBYTECOUNTS), nullptr);
    ASSERT_NE(FindEntry(d, TIFFTAG_TILEOFFSETS), nullptr);
    EXPECT_EQ(FindEntry(d, TIFFTAG_TILEBYTECOUNTS)->count, 4u);
}

TEST_F(WriteDirectoryTest, ChainAndSubIFDLinks) {
    MemStream s;
    TIFF *tif = s.open("wb");
    // Writes a 1 x 1 page whose single data byte tells it apart from the others; the directory
    // write is left to the caller.
    auto page = [&](uint8_t v) {
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1));
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1));
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, &v, 1), 1);
    };
    page(1);
    // Two slots for subdirectories. The next two directories written, pages 2 and 3, are linked
    // into these slots instead of the main chain, and their offsets replace the zeros in the file.
    // Pages 4 and 5 then continue the chain after page 1.
    uint32_t placeholders[2] = {0, 0};
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SUBIFD, 2, placeholders));
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    page(2);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    page(3);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    page(4);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    page(5);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    TIFFClose(tif);

    tif = s.open("r");
    ASSERT_NE(tif, nullptr);
    // Uses EXPECT because the lambda returns a value, and ASSERT works only where the function
    // returns void.
    auto firstSample = [&]() {
        uint8_t v = 0;
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, &v, 1), 1);
        return v;
    };
    // Pages 1, 4 and 5; the two subdirectories are not part of the main chain.
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
    EXPECT_EQ(firstSample(), 1);
    uint16_t n = 0;
    uint32_t *subs = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &subs));
    ASSERT_EQ(n, 2);
    // Copied, because the array belongs to the handle's current directory and reading the next one
    // replaces it.
    std::vector<uint32_t> sub(subs, subs + 2);
    ASSERT_TRUE(TIFFReadDirectory(tif));
    EXPECT_EQ(firstSample(), 4);
    ASSERT_TRUE(TIFFReadDirectory(tif));
    EXPECT_EQ(firstSample(), 5);
    EXPECT_TRUE(TIFFIsLastDirectory(tif));
    // Subdirectories are reached by file offset, not by number.
    ASSERT_TRUE(TIFFSetSubDirectory(tif, sub[0]));
    EXPECT_EQ(firstSample(), 2);
    ASSERT_TRUE(TIFFSetSubDirectory(tif, sub[1]));
    EXPECT_EQ(firstSample(), 3);
    TIFFClose(tif);
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(WriteDirectoryTest, ReadOnlyHandleWritesNothing) {
    MemStream s;
    TIFF *tif = s.open("w");
    writeTinyImage(tif);
    // No directory has been written yet; the close does it, so the file can be opened again below.
    TIFFClose(tif);
    const Bytes before = s.data;
    tif = s.open("r");
    ASSERT_NE(tif, nullptr);
    // Changes the directory in memory, so there is something the write could put out.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_XRESOLUTION, 9.0));
    // On a read-only handle the call returns 1 although it writes nothing; the comparison after
    // the close shows that.
    EXPECT_EQ(TIFFWriteDirectory(tif), 1);
    TIFFClose(tif);
    EXPECT_EQ(s.data, before);
}

// A directory changed in an open-for-update file: rewritten in place when
// its entries fit, else moved to the end and relinked; the other data of
// the file stays as it was.
TEST_F(WriteDirectoryTest, RewrittenDirectoryNeverOverwritesOtherData) {
    MemStream s;
    TIFF *tif = s.open("w");
    for (int p = 0; p < 2; p++) {
        // What the reader sets as well, so that the directory read back
        // has as many entries as the one written.
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG));
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2));
        writeTinyImage(tif, 72);
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
    const Bytes before = s.data;
    // Entry count of the first directory, needed to know how many bytes its entries take in the
    // file.
    const uint16_t entries = Get16(before, Get32(before, 4, false), false);
    const uint32_t first = Get32(before, 4, false);

    // Fewer entries: in place, with the values at the end of the file.
    tif = s.open("r+");
    ASSERT_NE(tif, nullptr);
    // Changes a value but adds no tag, so the entry count stays the same and the directory fits
    // into its old place. The new rational is appended to the file and not written over the old
    // one.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0));
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    TIFFClose(tif);
    EXPECT_EQ(Get32(s.data, 4, false), first);
    const std::vector<RawEntry> rewritten = RawDirectory(s.data, first);
    const RawEntry *xres = FindEntry(rewritten, TIFFTAG_XRESOLUTION);
    ASSERT_NE(xres, nullptr);
    EXPECT_GE(xres->field, before.size());
    // Everything else of the file is unchanged (the second directory and
    // both strips).
    EXPECT_EQ(Get16(s.data, first, false), entries);
    // The range begins right behind the entries of the first directory and so includes its link:
    // the second page is still reached from the same place.
    EXPECT_EQ(Bytes(s.data.begin() + first + 2 + 12 * entries, s.data.begin() + before.size()),
              Bytes(before.begin() + first + 2 + 12 * entries, before.end()));

    // More entries than there is room for: moved and relinked.
    tif = s.open("r+");
    // Snapshot from before the second change, with the directory still at its first offset.
    const Bytes mid = s.data;
    // YResolution had an entry already, as both resolutions are written together. It is
    // Orientation that adds one, and the directory no longer fits.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT));
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    TIFFClose(tif);
    EXPECT_GE(Get32(s.data, 4, false), mid.size());
    // The first 8 bytes are left out because the header now points to the moved directory. The
    // rest, including the old directory, stays as it was.
    EXPECT_EQ(Bytes(s.data.begin() + 8, s.data.begin() + mid.size()), Bytes(mid.begin() + 8, mid.end()));

    tif = s.open("r");
    ASSERT_NE(tif, nullptr);
    // The moved directory took its link along, so the second page is not lost.
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 2);
    float y = 0;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y));
    EXPECT_EQ(y, 300.0f);
    uint8_t px[4];
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, px, 4), 4);
    EXPECT_EQ(px[3], 4);
    TIFFClose(tif);
    EXPECT_TRUE(diag.errors.empty());
}

// Strip 1 stored before strip 0 and the directory right after both; strip
// 1 rewritten larger moves to the end, then strip 0 grows in place over
// the old directory's entry count.  The directory written at close must
// not take what lies there now for its old size and overwrite the strip.
TEST_F(WriteDirectoryTest, RewrittenDirectoryKeepsAStripThatGrewOverItsOldPlace) {
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        TiffBuilder b(order);
        b.image(10, 2).shorts(TIFFTAG_ROWSPERSTRIP, {1});
        // The first chunk lies at 8 and the second at 18, so with the offsets {18, 8} strip 0 is
        // the later one and ends at 28, where the directory starts.
        b.chunks({Bytes(10, 0x11), Bytes(10, 0x00)});
        b.shorts(TIFFTAG_STRIPOFFSETS, {18, 8}).shorts(TIFFTAG_STRIPBYTECOUNTS, {10, 10});
        MemStream s(b.build());
        ASSERT_EQ(b.directoryOffset(0), 28u);

        TIFF *tif = s.open("r+");
        ASSERT_NE(tif, nullptr);
        // Strip 1 grows from 10 to 100 bytes and no longer fits at 8. Strip 0 with 12 bytes takes
        // 18 to 29, so its last two bytes cover the directory's entry count at 28 and 29.
        Bytes strip1(100), strip0(12);
        for (size_t i = 0; i < strip1.size(); i++)
            strip1[i] = uint8_t(0x80 + i);
        for (size_t i = 0; i < strip0.size(); i++)
            strip0[i] = uint8_t(0x40 + i);
        // Its last two bytes, where the old entry count was, read as a
        // count of 12 entries: room enough, and a link inside the file.
        strip0[order == ByteOrder::Little ? 10 : 11] = 12;
        // The high byte of that count is zero, so the two bytes give 12 in the file's own byte
        // order.
        strip0[order == ByteOrder::Little ? 11 : 10] = 0;
        Bytes in1 = strip1, in0 = strip0; // the writes may swap the caller's bytes
        // Strip 1 has to be written first, for strip 0 grows over the directory only after the
        // other strip has moved to the end.
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, 1, in1.data(), tsize_t(in1.size())), tsize_t(in1.size()));
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, in0.data(), tsize_t(in0.size())), tsize_t(in0.size()));
        // Here the changed directory is written; the test makes no directory write of its own.
        TIFFClose(tif);

        tif = s.open("r");
        ASSERT_NE(tif, nullptr);
        // Larger than the longer strip. The raw read with size -1 returns the stored length, so
        // both the length and the bytes are compared.
        Bytes got(200);
        ASSERT_EQ(TIFFReadRawStrip(tif, 0, got.data(), -1), 12);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 12), strip0);
        ASSERT_EQ(TIFFReadRawStrip(tif, 1, got.data(), -1), 100);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 100), strip1);
        TIFFClose(tif);
        EXPECT_TRUE(diag.errors.empty());
    }
}

// Many pages in one handle: each new directory is linked after the last
// one written, and every page is found again in order.
TEST_F(WriteDirectoryTest, EightThousandPagesAreChainedInOrder) {
    constexpr int kPages = 8000;
    MemStream s;
    TIFF *tif = s.open("w");
    ASSERT_NE(tif, nullptr);
    for (int p = 0; p < kPages; p++) {
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1));
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1));
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8));
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_PAGENUMBER, p, kPages));
        // The value wraps at 256: page 37 gives 259, stored as 3. As 7 and 256 have no common
        // factor, a value repeats only after 256 pages, so neighbouring pages swapped in the chain
        // would be noticed.
        uint8_t px = uint8_t(p * 7);
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, &px, 1), 1);
        ASSERT_EQ(TIFFWriteDirectory(tif), 1) << p;
    }
    TIFFClose(tif);

    tif = s.open("r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), kPages);
    int p = 0;
    // The open has read page 0 already, so the body runs before the first TIFFReadDirectory, which
    // returns 0 after the last page.
    do {
        uint16_t page = 0, pages = 0;
        uint8_t px = 0;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages));
        ASSERT_EQ(page, p);
        ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, &px, 1), 1);
        ASSERT_EQ(px, uint8_t(p * 7));
        p++;
    } while (TIFFReadDirectory(tif));
    // Counts the pages reached by reading on, apart from the library's own count above.
    EXPECT_EQ(p, kPages);
    TIFFClose(tif);
    EXPECT_TRUE(diag.errors.empty());
}

// The handle remembers the last directory it linked; when the chain
// changes under it (the last directory unlinked, or moved by a rewrite),
// the next directory still joins the chain as it now stands.
TEST_F(WriteDirectoryTest, LinkingFollowsTheChainAfterItChanged) {
    // The two ways to change the end of the chain behind the remembered directory: removing it, or
    // giving it a new offset.
    enum class Change { UnlinkLast, MoveLast };
    for (Change change : {Change::UnlinkLast, Change::MoveLast}) {
        MemStream s;
        TIFF *tif = s.open("w");
        for (int p = 0; p < 3; p++) {
            writeTinyImage(tif);
            ASSERT_EQ(TIFFWriteDirectory(tif), 1);
        }
        toff_t movedFrom = 0;
        if (change == Change::UnlinkLast) {
            // TIFFUnlinkDirectory counts from 1, so 3 is the last of the three pages;
            // TIFFSetDirectory counts from 0 and calls the same page 2.
            ASSERT_EQ(TIFFUnlinkDirectory(tif, 3), 1);
        } else {
            // The last directory read back and given more tags than its
            // place holds: it moves to the end of the file.
            ASSERT_EQ(TIFFSetDirectory(tif, 2), 1);
            // Kept to make sure later that the directory really moved; without the move the test
            // would prove nothing.
            movedFrom = TIFFCurrentDirectoryOffset(tif);
            ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ARTIST, "someone"));
            ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SOFTWARE, "something"));
            ASSERT_EQ(TIFFWriteDirectory(tif), 1);
        }
        // The resolution of 150 marks this page, as the other pages are written without one.
        writeTinyImage(tif, 150);
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
        TIFFClose(tif);

        tif = s.open("r");
        ASSERT_NE(tif, nullptr);
        // Unlinking leaves 2 of 3 pages and the new one makes 3; after a move all 3 remain and the
        // new one makes 4.
        const int expected = change == Change::UnlinkLast ? 3 : 4;
        EXPECT_EQ(TIFFNumberOfDirectories(tif), expected);
        if (change == Change::MoveLast) {
            ASSERT_EQ(TIFFSetDirectory(tif, 2), 1);
            EXPECT_NE(TIFFCurrentDirectoryOffset(tif), movedFrom);
        }
        // The new page must be the last in the chain, at the zero-based number expected - 1.
        ASSERT_EQ(TIFFSetDirectory(tif, tdir_t(expected - 1)), 1);
        float x = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x));
        EXPECT_EQ(x, 150.0f);
        EXPECT_EQ(TIFFIsLastDirectory(tif), 1);
        TIFFClose(tif);
        EXPECT_TRUE(diag.errors.empty());
    }
}

TEST_F(WriteDirectoryTest, LinkingStopsOnALoopingChain) {
    TiffBuilder b;
    b.image(1, 1).strips({{9}});
    b.newDirectory();
    // The second directory links back to the first, so a search for the end of the chain would
    // never finish.
    b.image(1, 1).strips({{8}}).nextDirectory(0);
    MemStream s(b.build());
    // Append mode keeps the existing file; a new directory has to be linked after the last one,
    // which makes the writer walk the chain.
    TIFF *tif = s.open("a");
    ASSERT_NE(tif, nullptr);
    writeTinyImage(tif);
    EXPECT_EQ(TIFFWriteDirectory(tif), 0);
    ASSERT_EQ(diag.errors.size(), 1u);
    EXPECT_EQ(diag.errors[0].module, "TIFFLinkDirectory");
    EXPECT_EQ(diag.errors[0].text, "mem.tif: Directory chain loops back to offset " +
                                       std::to_string(b.directoryOffset(0)));
    // Cleared so that the message from the close is counted by itself.
    diag.clear();
    TIFFClose(tif); // the close tries again and fails the same way
    EXPECT_EQ(diag.errors.size(), 1u);
}

// --- Writes that fail ---------------------------------------------------------

// A write procedure that fails at each of the writes of a small two-page
// file in turn: the failing call reports and fails, and whatever the file
// holds afterwards reads back without a directory that points at bytes
// that were never written.
TEST_F(WriteDirectoryTest, WriteFailingAtEachWriteIsReportedAndLeavesNoDanglingLinks) {
    // Writes the two-page file without any assertion, since calls are expected to fail, and goes
    // on after a failure as a caller who ignores results would. The results are collected for the
    // caller; -100 marks a failed open.
    auto writeFile = [](FailingStream &fs, std::vector<int> *results) {
        TIFF *tif = fs.open("wb");
        if (tif == nullptr) {
            results->push_back(-100);
            return;
        }
        for (int p = 0; p < 2; p++) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
            for (uint32_t row = 0; row < 4; row++) {
                // The first sample holds the row number and the third one is constant, so the
                // reading side can tell which strip it got. A row is 8 bytes and a strip of 2 rows
                // is 16.
                uint16_t line[4] = {uint16_t(row), uint16_t(p), 3, 4};
                results->push_back(TIFFWriteScanline(tif, line, row, 0));
            }
            results->push_back(TIFFWriteDirectory(tif));
        }
        TIFFClose(tif);
    };
    // A run without failures counts the writes the file takes, which sets the range of the loop
    // below.
    FailingStream clean;
    std::vector<int> ok;
    writeFile(clean, &ok);
    ASSERT_TRUE(diag.errors.empty());
    const int total = clean.writes;
    ASSERT_GT(total, 8);
    for (int k = 1; k <= total; k++) {
        // A failing write stores either nothing or a single byte, and reports that number in both
        // cases.
        for (tsize_t partial : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "write " << k << " of " << total << ", partial " << partial);
            diag.clear();
            FailingStream fs;
            fs.failAt = k;
            fs.partial = partial;
            std::vector<int> results;
            writeFile(fs, &results);
            ASSERT_FALSE(diag.errors.empty()) << "a failed write is reported";
            bool failed = false;
            // The calls collected return 1 on success. TIFFClose returns nothing and is not in the
            // list, so a write made by the close alone would not show up here.
            for (int r : results)
                failed = failed || r != 1;
            EXPECT_TRUE(failed) << "some call failed";
            // Reading back: every directory found holds its own samples.
            diag.clear();
            fs.failAt = 0;
            TIFF *tif = fs.mem.open("r");
            // When the header itself was not written in full, the file cannot be opened and there
            // is nothing to check.
            if (tif == nullptr)
                continue;
            do {
                uint32_t *counts = nullptr;
                ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
                uint16_t px[8];
                for (tstrip_t st = 0; st < 2; st++) {
                    // A byte count of zero means that the strip was not stored.
                    if (counts[st] == 0)
                        continue;
                    tsize_t got = TIFFReadEncodedStrip(tif, st, px, sizeof px);
                    // A short or failed read is accepted, as the data may be cut off. A strip that
                    // reads in full must hold the right samples, though.
                    if (got == tsize_t(sizeof px)) {
                        // Strip `st` begins with row 2 * st, whose number was stored as the first
                        // sample: strip 1 starts with 2.
                        EXPECT_EQ(px[0], 2 * st);
                        EXPECT_EQ(px[2], 3);
                    }
                }
            } while (TIFFReadDirectory(tif));
            TIFFClose(tif);
        }
    }
}

TEST_F(WriteDirectoryTest, FailedDirectoryWriteLeavesValuesIntactAndIsRetried) {
    FailingStream fs;
    TIFF *tif = fs.open("wb");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2));
    // One row per strip gives two strips, so offsets and byte counts take 8 bytes each and are
    // written as blocks outside their entries.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1));
    uint8_t a = 0x11, b = 0x22;
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, &a, 1), 1);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 1, &b, 1), 1);
    // Copied before the write. The file is big-endian, so the array is swapped for writing and
    // must be back in order even when a later write fails.
    const std::vector<uint32_t> offsets(tif->tif_dir.td_stripoffset, tif->tif_dir.td_stripoffset + 2);
    fs.failAt = fs.writes + 2; // the strip offsets go out, the byte counts fail
    EXPECT_EQ(TIFFWriteDirectory(tif), 0);
    EXPECT_EQ(diag.onlyError(), "Error writing data for field \"StripByteCounts\"");
    EXPECT_EQ(std::vector<uint32_t>(tif->tif_dir.td_stripoffset, tif->tif_dir.td_stripoffset + 2), offsets);
    EXPECT_EQ(Get32(fs.mem.data, 4, true), 0u) << "no link to the unfinished directory";
    // The stream works again from here on, and the handle still holds the directory that could not
    // be written.
    fs.failAt = 0;
    TIFFClose(tif); // written now
    tif = fs.mem.open("r");
    ASSERT_NE(tif, nullptr);
    uint8_t v = 0;
    // Strip 1 is found through the second offset, so swapped or stale offsets would give a wrong
    // byte or none.
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 1, &v, 1), 1);
    EXPECT_EQ(v, 0x22);
    TIFFClose(tif);
}

TEST_F(WriteDirectoryTest, DirectoryWriteMessages) {
    // The cases follow the order of the writes: entry count, entries, link to the next directory,
    // header. With one strip and a width there are no value blocks, so the count is the first
    // write after the data.
    struct Case {
        int failAfter; // writes that still succeed once the data is out
        const char *message;
    } cases[] = {
        {0, "Error writing directory count"},
        {1, "Error writing directory contents"},
        {2, "Error writing directory link"},
        {3, "Error writing TIFF header"},
    };
    for (const Case &c : cases) {
        diag.clear();
        FailingStream fs;
        TIFF *tif = fs.open("w");
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1));
        uint8_t v = 1;
        ASSERT_EQ(TIFFWriteRawStrip(tif, 0, &v, 1), 1);
        // Failing starts with the write after the next `failAfter` ones: with 0 the very next
        // write fails, with 3 the fourth.
        fs.failAt = fs.writes + 1 + c.failAfter;
        EXPECT_EQ(TIFFWriteDirectory(tif), 0);
        EXPECT_EQ(diag.onlyError(), c.message);
        EXPECT_EQ(diag.errors[0].module, "mem.tif");
        // The stream still fails, so the close may report errors again; they come after the checks
        // and are cleared at the start of the next case.
        TIFFClose(tif);
    }
}

} // namespace
