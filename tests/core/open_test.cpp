// Opening streams as handles and releasing them: mode strings and letters,
// header checks and writing, byte order, mapping, and the close procedure.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/handle.h"
#include "core/open.h"
#include "dir/layout.h"
#include "support/diag_capture.h"
#include "support/tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A small readable image: 4 x 2, 8-bit grey, one strip.
TiffBuilder smallImage(ByteOrder order = ByteOrder::Little) {
    TiffBuilder b(order);
    // One byte per pixel makes 4 x 2 = 8 bytes, exactly the single strip given here.
    b.image(4, 2).strips({Bytes{1, 2, 3, 4, 5, 6, 7, 8}});
    return b;
}

// Callers pass a complete eight-byte header: two bytes of byte-order mark, two of version and four
// of first-directory offset.
Bytes header(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

} // namespace

// The base fixture supplies diag, which gathers messages across a whole test. Loops that expect
// errors therefore clear it at the start of each turn, or the counts would include earlier cases.
class OpenTest : public DiagTest {};

// After r, only a plus directly behind it changes the value: "rw" and "rb" stay 0, while "r+" and
// "r+b" give 2. After w and a, a plus changes nothing, and w differs from a by the bit 0x0200.
TEST_F(OpenTest, ParseModeValues) {
    struct Case {
        const char *mode;
        int value;
    } cases[] = {
        {"r", 0x0000},  {"r+", 0x0002}, {"rb", 0x0000}, {"r+b", 0x0002}, {"rw", 0x0000},
        {"w", 0x0302},  {"w+", 0x0302}, {"wb", 0x0302}, {"a", 0x0102},   {"ab+", 0x0102},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_TIFFParseMode(c.mode, "Mod"), c.value) << c.mode;
    EXPECT_TRUE(diag.errors.empty());
}

// Only the first character decides, and its case matters. The result -1 cannot be confused with a
// valid mode, and the error is filed under the module name the caller passed in.
TEST_F(OpenTest, ParseModeRejectsOtherFirstCharacters) {
    for (const char *mode : {"x", "", "+r", "R", "u"}) {
        diag.clear();
        EXPECT_EQ(_TIFFParseMode(mode, "SomeModule"), -1) << mode;
        ASSERT_EQ(diag.errors.size(), 1u) << mode;
        EXPECT_EQ(diag.errors[0].module, "SomeModule");
        EXPECT_EQ(diag.errors[0].text, "\"" + std::string(mode) + "\": Bad mode");
    }
}

TEST_F(OpenTest, BadModeAndMissingProceduresAllocateNothingAndCloseNothing) {
    MemStream s(smallImage().build());
    EXPECT_EQ(s.open("z"), nullptr);
    ASSERT_EQ(diag.errors.size(), 1u);
    EXPECT_EQ(diag.errors[0].module, "TIFFClientOpen");
    EXPECT_EQ(diag.errors[0].text, "\"z\": Bad mode");
    // Both counters start at zero and only grow, so a sum of 0 proves that neither procedure was
    // called. The mode has to be checked before the stream is touched.
    EXPECT_EQ(s.reads + s.closes, 0);

    // Each of the five required procedures in turn.
    for (int missing = 0; missing < 5; missing++) {
        diag.clear();
        TIFF *tif = TIFFClientOpen("mem.tif", "r", &s, missing == 0 ? nullptr : MemStream::readProc,
                                   missing == 1 ? nullptr : MemStream::writeProc,
                                   missing == 2 ? nullptr : MemStream::seekProc,
                                   missing == 3 ? nullptr : MemStream::closeProc,
                                   missing == 4 ? nullptr : MemStream::sizeProc, nullptr, nullptr);
        EXPECT_EQ(tif, nullptr) << missing;
        ASSERT_EQ(diag.errors.size(), 1u) << missing;
        EXPECT_EQ(diag.errors[0].module, "TIFFClientOpen");
        EXPECT_EQ(diag.errors[0].text, "One of the client procedures is NULL pointer.");
    }
    EXPECT_EQ(s.reads + s.closes, 0);
}

// New files: the exact header bytes, the byte order, and a default
// directory that has not been written.
TEST_F(OpenTest, NewFileHeaders) {
    const Bytes little = header({0x49, 0x49, 0x2A, 0x00, 0, 0, 0, 0});
    const Bytes big = header({0x4D, 0x4D, 0x00, 0x2A, 0, 0, 0, 0});
    struct Case {
        const char *mode;
        Bytes initial;
        Bytes expected;
    } cases[] = {
        {"w", {}, little},
        {"wb", {}, big},
        {"wl", {}, little},
        {"a", {}, little},
        {"ab", {}, big},
        {"r+", {}, little},
        {"r+b", {}, little},               // b is for created files only
        {"w", smallImage().build(), little}, // w never reads what is there
        {"wb", Bytes{1, 2, 3}, big},        // a short file counts as new
        {"r+", Bytes{0x49, 0x49, 0x2A}, little},
    };
    // Each turn opens a stream with the given initial content, checks the bytes written and the
    // handle's state, then closes it. The closing count of 1 shows that a successful open hands
    // the stream over to the handle.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        MemStream s(c.initial);
        TIFF *tif = s.open(c.mode);
        ASSERT_NE(tif, nullptr);
        EXPECT_TRUE(diag.errors.empty());
        // Only the first eight bytes are compared, because a case may start from a longer stream.
        EXPECT_EQ(Bytes(s.data.begin(), s.data.begin() + 8), c.expected);
        // The swapped flag says that the file's order differs from the host's. Equating it with
        // the big-endian mark 0x4D means the test expects a little-endian host.
        EXPECT_EQ(TIFFIsByteSwapped(tif), c.expected[0] == 0x4D);
        EXPECT_EQ(tif->tif_typeshift, c.expected[0] == 0x4D ? kadrin::kBigEndianTypeShift : kadrin::kLittleEndianTypeShift);
        // The header in memory is in host order even for a big-endian file. Its version bytes 00
        // 2A, left unswapped on a little-endian host, would read as 0x2A00, or 10752, instead of
        // 42.
        EXPECT_EQ(tif->tif_header.tiff_version, 42);
        EXPECT_EQ(tif->tif_header.tiff_diroff, 0u);
        // The handle keeps only the low part of the parsed mode: w parses to 0x0302 and a to
        // 0x0102, yet both report 2.
        EXPECT_EQ(TIFFGetMode(tif), 2);
        EXPECT_EQ(TIFFCurrentDirectory(tif), 0xFFFF);
        EXPECT_EQ(TIFFCurrentDirectoryOffset(tif), 0u);
        EXPECT_EQ(TIFFCurrentRow(tif), 0xFFFFFFFFu);
        EXPECT_EQ(TIFFCurrentStrip(tif), 0xFFFFFFFFu);
        EXPECT_EQ(TIFFFileHandle(tif), 0);
        EXPECT_EQ(tif->tif_dirlist, nullptr);
        EXPECT_FALSE(tif->tif_flags & TIFF_MAPPED);
        EXPECT_EQ(s.maps, 0);
        TIFFClose(tif);
        EXPECT_EQ(s.closes, 1);
    }
}

// The write procedure claims one byte less than it was asked for, so the eight-byte header comes
// back as 7. A short count has to be treated as a failure, and the stream still belongs to the
// caller afterwards.
TEST_F(OpenTest, IncompleteHeaderWriteFails) {
    struct Short {
        static tsize_t write(thandle_t, tdata_t, tsize_t size) { return size - 1; }
    };
    MemStream s;
    TIFF *tif = TIFFClientOpen("short.tif", "w", &s, MemStream::readProc, Short::write, MemStream::seekProc,
                               MemStream::closeProc, MemStream::sizeProc, nullptr, nullptr);
    EXPECT_EQ(tif, nullptr);
    ASSERT_EQ(diag.errors.size(), 1u);
    EXPECT_EQ(diag.errors[0].module, "short.tif");
    EXPECT_EQ(diag.errors[0].text, "Error writing TIFF header");
    EXPECT_EQ(s.closes, 0);
}

// Refused headers: the message goes under the file name, the handle is
// released and the caller's stream is left open.
TEST_F(OpenTest, RefusedHeaders) {
    struct Case {
        const char *mode;
        Bytes bytes;
        const char *message;
    } cases[] = {
        {"r", {}, "Cannot read TIFF header"},
        {"r", {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00}, "Cannot read TIFF header"},
        {"rh", {}, "Cannot read TIFF header"},
        {"r", {0x41, 0x42, 0x2A, 0x00, 8, 0, 0, 0}, "Not a TIFF or MDI file, bad magic number 16961 (0x4241)"},
        {"a", {0x50, 0x45, 0x2A, 0x00, 8, 0, 0, 0}, "Not a TIFF or MDI file, bad magic number 17744 (0x4550)"},
        {"r", {0x49, 0x49, 0x2B, 0x00, 8, 0, 0, 0},
         "This is a BigTIFF file.  This format not supported\nby this version of vorlith."},
        {"r+", {0x4D, 0x4D, 0x00, 0x2B, 0, 0, 0, 8},
         "This is a BigTIFF file.  This format not supported\nby this version of vorlith."},
        {"r", {0x49, 0x49, 0x2C, 0x00, 8, 0, 0, 0}, "Not a TIFF file, bad version number 44 (0x2c)"},
        {"r", {0x4D, 0x4D, 0x2A, 0x00, 0, 0, 0, 8}, "Not a TIFF file, bad version number 10752 (0x2a00)"},
        {"ah", {0x49, 0x49, 0x00, 0x00, 8, 0, 0, 0}, "Not a TIFF file, bad version number 0 (0x0)"},
    };
    // The numbers in the messages are the header fields as the host sees them. The bytes 41 42
    // read as 0x4241, which is 16961. Behind a big-endian mark the version bytes 2A 00 become
    // 0x2A00, which is 10752. Version 43 has a message of its own, while 44 falls through to the
    // general one. A stream of seven bytes is one short of a header, and unlike the writable modes
    // above, "r" refuses it instead of starting a new file.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        diag.clear();
        MemStream s(c.bytes);
        EXPECT_EQ(s.open(c.mode, "bad.tif"), nullptr);
        ASSERT_EQ(diag.errors.size(), 1u);
        EXPECT_EQ(diag.errors[0].module, "bad.tif");
        EXPECT_EQ(diag.errors[0].text, c.message);
        EXPECT_EQ(s.closes, 0);
        // The r+ and a cases could write, so these checks show that a refused file is not
        // overwritten with a fresh header.
        EXPECT_EQ(s.writes, 0);
        EXPECT_EQ(s.data, c.bytes);
    }
}

TEST_F(OpenTest, ExistingFileByteOrder) {
    struct Case {
        const char *name;
        TiffBuilder builder;
        const char *mode;
        bool swapped;
    } cases[] = {
        {"little", smallImage(ByteOrder::Little), "r", false},
        {"big", smallImage(ByteOrder::Big), "r", true},
        {"little, b ignored for reading", smallImage(ByteOrder::Little), "rb", false},
        {"big, r+", smallImage(ByteOrder::Big), "r+", true},
        {"MDI", smallImage(ByteOrder::Little).magic(0x45, 0x50), "r", false},
        // The existing file's own mark decides, whatever the letter b says.
        {"little, ab", smallImage(ByteOrder::Little), "ab", false},
        {"big, a", smallImage(ByteOrder::Big), "a", true},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemStream s(c.builder.build());
        // The copy must be taken before the open, since the a and r+ handles are able to change
        // the stream.
        const Bytes before = s.data;
        TIFF *tif = s.open(c.mode);
        ASSERT_NE(tif, nullptr);
        EXPECT_TRUE(diag.errors.empty());
        EXPECT_EQ(TIFFIsByteSwapped(tif), c.swapped ? 1 : 0);
        EXPECT_EQ(tif->tif_typeshift, c.swapped ? kadrin::kBigEndianTypeShift : kadrin::kLittleEndianTypeShift);
        // The type mask is the same for both byte orders; only the shift differs.
        EXPECT_EQ(tif->tif_typemask, kadrin::kTypeMask);
        // Version and first-directory offset are held in host order.
        EXPECT_EQ(tif->tif_header.tiff_version, 42);
        EXPECT_EQ(tif->tif_header.tiff_diroff, c.builder.directoryOffset(0));
        EXPECT_TRUE(tif->tif_flags & TIFF_MYBUFFER);
        TIFFClose(tif);
        EXPECT_EQ(s.data, before); // nothing was written
    }
}

// Right after a read-only open: the first directory is current and the
// accessors say so; the fill-order letters decide TIFFIsMSBFirst.
TEST_F(OpenTest, ReadOpenStateAndFillOrderLetters) {
    struct Case {
        const char *mode;
        int msbFirst;
    } cases[] = {
        {"r", 1}, {"rB", 1}, {"rL", 0}, {"rH", 0}, {"rLB", 1}, {"rBL", 0}, {"rHB", 1}, {"rBH", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        MemStream s(smallImage(ByteOrder::Big).build());
        TIFF *tif = s.open(c.mode);
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(TIFFIsMSBFirst(tif), c.msbFirst);
        // The fill order is stored as 1 or 2 in the flag word itself. A later letter must clear
        // the earlier bit, or "rLB" would leave both set and read as 3.
        EXPECT_EQ(tif->tif_flags & TIFF_FILLORDER, c.msbFirst ? 1u : 2u);
        EXPECT_EQ(TIFFCurrentDirectory(tif), 0);
        EXPECT_EQ(TIFFCurrentRow(tif), 0xFFFFFFFFu);
        EXPECT_EQ(TIFFCurrentStrip(tif), 0xFFFFFFFFu);
        EXPECT_EQ(TIFFIsByteSwapped(tif), 1);
        EXPECT_EQ(TIFFGetMode(tif), 0);
        EXPECT_STREQ(TIFFFileName(tif), "mem.tif");
        EXPECT_TRUE(tif->tif_flags & TIFF_BUFFERSETUP);
        EXPECT_EQ(tif->tif_rawcc, -1);
        TIFFClose(tif);
    }
}

// Mapping and strip chopping: on by default for reading, switched by the
// letters M, m, C and c only for read-only handles.
TEST_F(OpenTest, MappingAndStripChopLetters) {
    struct Case {
        const char *mode;
        bool mappable;
        int maps;
        bool mapped;
        bool stripchop;
    } cases[] = {
        {"r", true, 1, true, true},      {"rm", true, 0, false, true},   {"rmM", true, 1, true, true},
        {"rMm", true, 0, false, true},   {"rM", false, 1, false, true},  {"rc", true, 1, true, false},
        {"rcC", true, 1, true, true},    {"r+", true, 0, false, true},   {"r+M", true, 0, false, true},
        {"r+c", true, 0, false, true},   {"a", true, 0, false, false},   {"aMC", true, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        MemStream s(smallImage().build());
        s.mappable = c.mappable;
        TIFF *tif = s.open(c.mode);
        ASSERT_NE(tif, nullptr);
        EXPECT_TRUE(diag.errors.empty()); // a failed mapping is silent
        // The counter records attempts, not successes: "rM" on an unmappable stream counts 1
        // although the handle ends up unmapped and falls back to reading. For r+ and a the map
        // procedure is not even tried, and the letters c and C leave their strip-chop defaults
        // alone, on for r+ and off for a.
        EXPECT_EQ(s.maps, c.maps);
        EXPECT_EQ((tif->tif_flags & TIFF_MAPPED) != 0, c.mapped);
        EXPECT_EQ((tif->tif_flags & TIFF_STRIPCHOP) != 0, c.stripchop);
        if (c.mapped) {
            // The view is the stream's own storage, so the data must not be resized while a mapped
            // handle is open.
            EXPECT_EQ(tif->tif_base, s.data.data());
            EXPECT_EQ(tif->tif_size, s.data.size());
        }
        TIFFClose(tif);
        // Unmapping follows a successful mapping, not an attempt, so "rM" expects 0 here after one
        // failed try.
        EXPECT_EQ(s.unmaps, c.mapped ? 1 : 0);
        EXPECT_EQ(s.closes, 1);
    }
    // Without map procedures the handle reads through the read procedure.
    MemStream s(smallImage().build());
    TIFF *tif = s.openUnmappable("r");
    ASSERT_NE(tif, nullptr);
    EXPECT_FALSE(tif->tif_flags & TIFF_MAPPED);
    TIFFClose(tif);
}

TEST_F(OpenTest, MappedAndUnmappedReadsAgree) {
    TiffBuilder b(ByteOrder::Big);
    // One row per strip (tag 278) splits the image into two strips, each 3 samples of 2 bytes, or
    // 6 bytes.
    b.image(3, 2, 16).shorts(262, {1}).ascii(270, "two strips").shorts(278, {1});
    b.strips({Bytes{1, 2, 3, 4, 5, 6}, Bytes{7, 8, 9, 10, 11, 12}});
    // Holds copies of what a handle returned. The text and the two arrays belong to the handle and
    // end with TIFFClose, so the pointers themselves could not be compared afterwards.
    struct Seen {
        uint32 width = 0, length = 0, rows = 0;
        uint16 bits = 0;
        std::string description;
        std::vector<uint32> offsets, counts;
        Bytes strip1;
    };
    auto read = [&](const char *mode, bool wantMapped) {
        MemStream s(b.build());
        TIFF *tif = s.open(mode);
        Seen seen;
        EXPECT_NE(tif, nullptr);
        // A fatal assertion returns without a value, which a lambda returning Seen cannot do. The
        // null case therefore leaves by hand with the defaults, and the comparisons below then
        // fail.
        if (!tif)
            return seen;
        EXPECT_EQ((tif->tif_flags & TIFF_MAPPED) != 0, wantMapped);
        char *text = nullptr;
        uint32 *offsets = nullptr, *counts = nullptr;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &seen.width));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &seen.length));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &seen.bits));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &seen.rows));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
        if (text)
            seen.description = text;
        uint32 n = TIFFNumberOfStrips(tif);
        if (offsets && counts) {
            seen.offsets.assign(offsets, offsets + n);
            seen.counts.assign(counts, counts + n);
        }
        seen.strip1.resize(6);
        // Strip 1 is the second one, as strips count from 0. A raw read returns the bytes as
        // stored, so the 16-bit samples of this big-endian file are not swapped.
        EXPECT_EQ(TIFFReadRawStrip(tif, 1, seen.strip1.data(), 6), 6);
        TIFFClose(tif);
        return seen;
    };
    // The mapped result is first checked against literal values and then used as the yardstick for
    // the unmapped one, so two equally wrong reads cannot pass. The offsets are only compared with
    // each other, since they depend on how the builder lays out the file.
    Seen mapped = read("r", true), unmapped = read("rm", false);
    EXPECT_TRUE(diag.errors.empty());
    EXPECT_EQ(mapped.width, 3u);
    EXPECT_EQ(mapped.length, 2u);
    EXPECT_EQ(mapped.bits, 16);
    EXPECT_EQ(mapped.rows, 1u);
    EXPECT_EQ(mapped.description, "two strips");
    EXPECT_EQ(mapped.counts, (std::vector<uint32>{6, 6}));
    EXPECT_EQ(mapped.strip1, (Bytes{7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(unmapped.width, mapped.width);
    EXPECT_EQ(unmapped.length, mapped.length);
    EXPECT_EQ(unmapped.bits, mapped.bits);
    EXPECT_EQ(unmapped.rows, mapped.rows);
    EXPECT_EQ(unmapped.description, mapped.description);
    EXPECT_EQ(unmapped.offsets, mapped.offsets);
    EXPECT_EQ(unmapped.counts, mapped.counts);
    EXPECT_EQ(unmapped.strip1, mapped.strip1);
}

// A header that is fine but a first directory that cannot be read: the
// open fails after mapping, so the release must unmap, and still not close.
TEST_F(OpenTest, FailedDirectoryReadUnmapsAndDoesNotClose) {
    // The offset bytes 00 10 00 00 give 0x1000, or 4096, far past the end of this eight-byte
    // stream.
    for (const char *mode : {"r", "rm"}) {
        SCOPED_TRACE(mode);
        diag.clear();
        MemStream s(header({0x49, 0x49, 0x2A, 0x00, 0x00, 0x10, 0x00, 0x00}));
        EXPECT_EQ(s.open(mode), nullptr);
        EXPECT_FALSE(diag.errors.empty());
        // Comparing the two counters serves both modes: "r" has a mapping to undo, while "rm" has
        // none and both stay 0.
        EXPECT_EQ(s.unmaps, s.maps);
        EXPECT_EQ(s.closes, 0);
    }
}

// The letter h: only the header is read, whatever follows it.
TEST_F(OpenTest, HeaderOnly) {
    for (const char *mode : {"rh", "r+h", "ah"}) {
        SCOPED_TRACE(mode);
        // The directory offset 0x7FFFFFF0 points far outside the stream, so an attempt to load the
        // directory would fail. The open succeeds only because it stops after the header, which
        // the single read confirms.
        MemStream s(header({0x4D, 0x4D, 0x00, 0x2A, 0x7F, 0xFF, 0xFF, 0xF0}));
        TIFF *tif = s.open(mode);
        ASSERT_NE(tif, nullptr);
        EXPECT_TRUE(diag.errors.empty());
        EXPECT_TRUE(tif->tif_flags & TIFF_HEADERONLY);
        EXPECT_EQ(TIFFIsByteSwapped(tif), 1);
        EXPECT_EQ(tif->tif_header.tiff_diroff, 0x7FFFFFF0u);
        EXPECT_EQ(TIFFCurrentDirectory(tif), 0xFFFF);
        EXPECT_EQ(s.maps, 0);
        EXPECT_EQ(s.reads, 1);
        TIFFClose(tif);
        EXPECT_EQ(s.closes, 1);
    }
}

// A failed open yields null, so callers can pass its result straight to TIFFClose; no message is
// expected either.
TEST_F(OpenTest, CloseOfNullIsHarmless) {
    TIFFClose(nullptr);
    EXPECT_TRUE(diag.errors.empty());
    EXPECT_TRUE(diag.warnings.empty());
}
