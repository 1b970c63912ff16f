// The hostile files of hostile_files.h, written little-endian.
#include "support/hostile_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dir/fieldinfo.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One 12-byte directory entry. value holds the value itself when it fits in four bytes, otherwise
// the file offset of the array.
struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};

// A little-endian file being laid out front to back.
struct Writer {
    Bytes b;

    // The first-directory offset of 8 is a placeholder that file() overwrites.
    Writer() {
        const uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
        b.assign(header, header + 8);
    }
    uint32_t end() const { return uint32_t(b.size()); }
    void u16(uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    // Overwrites four bytes already laid out, least significant first; at + 3 must lie inside b.
    void put32(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + i] = uint8_t(v >> (8 * i));
    }
    // n LONG values at the end; their offset.
    uint32_t longs(uint32_t n, uint32_t v) {
        uint32_t at = end();
        for (uint32_t i = 0; i < n; i++)
            u32(v);
        return at;
    }
    // The offset is taken before padding. The values add an even number of bytes, so the pad byte
    // appears only when the array began at an odd offset.
    uint32_t shorts(uint32_t n, uint16_t v) {
        uint32_t at = end();
        for (uint32_t i = 0; i < n; i++)
            u16(v);
        if (b.size() & 1)
            b.push_back(0);
        return at;
    }
    // A directory of the given entries (sorted unless `asGiven`) at the
    // end; returns its offset.  The offset of its next-directory field is
    // left in *nextField when given.
    uint32_t directory(std::vector<Entry> e, uint32_t next = 0, bool asGiven = false, uint32_t *nextField = nullptr) {
        // TIFF wants entries in ascending tag order, so callers can append them in any order;
        // asGiven keeps a deliberately wrong order.
        if (!asGiven)
            std::sort(e.begin(), e.end(), [](const Entry &x, const Entry &y) { return x.tag < y.tag; });
        uint32_t at = end();
        u16(uint16_t(e.size()));
        for (const Entry &x : e) {
            u16(x.tag);
            u16(x.type);
            u32(x.count);
            if (x.type == TIFF_SHORT && x.count == 1)
                u32(x.value & 0xffff); // a short in the first two bytes, as little-endian holds it
            else
                u32(x.value);
        }
        // The link comes after the entries, so its place is known only now; directoryChain patches
        // it once the following directory has an offset.
        if (nextField)
            *nextField = end();
        u32(next);
        return at;
    }
    // Finishes the layout by patching the header and moving the bytes out, so the Writer is spent
    // afterwards. A size of 0 means the bytes laid out; a larger one gives the file a tail of
    // zeros.
    VirtualFile file(uint32_t firstDir, uint64_t size = 0) {
        put32(4, firstDir);
        VirtualFile f;
        // Must precede the move, which empties b.
        f.size = size ? size : b.size();
        f.data = std::move(b);
        return f;
    }
};

Entry s(uint16_t tag, uint16_t v) { return {tag, TIFF_SHORT, 1, v}; }
Entry l(uint16_t tag, uint32_t v) { return {tag, TIFF_LONG, 1, v}; }

// ImageWidth, ImageLength, BitsPerSample, Photometric.
std::vector<Entry> image(uint32_t w, uint32_t h, uint16_t bps = 8, uint16_t photometric = 1) {
    return {l(256, w), l(257, h), s(258, bps), s(262, photometric)};
}

} // namespace

TIFF *VirtualFile::open(const char *mode, const char *name) {
    // Built at each open, so a limit changed after the file was made, as
    // unboundedStripInALyingFile does with readable, takes effect.
    view = ReadOnlyView{data.data(), data.size(), size, readable};
    return view.open(mode, name);
}

namespace hostile {

// The count stands at offset 8 with 48 bytes after it, room for four 12-byte entries, while 65535
// entries would need 786420.
VirtualFile hugeEntryCount() {
    Writer w;
    w.u16(0xffff);
    w.longs(12, 0x01000100);
    return w.file(8);
}

VirtualFile unknownTagFlood(uint32_t entries) {
    Writer w;
    uint32_t strip = w.end();
    w.longs(4, 0);
    std::vector<bool> known(65536);
    for (const TIFFFieldInfo &f : kadrin::kBuiltinFieldInfo)
        known[f.fi_tag] = true;
    std::vector<Entry> e;
    // Leaves room for the six image entries added below: for 100 entries, 94 unknown tags are
    // pushed. A request below six still yields six.
    for (uint32_t t = 65535; t > 0 && e.size() + 6 < entries; t--)
        if (!known[t])
            e.push_back({uint16_t(t), TIFF_SHORT, 1, t});
    for (Entry x : image(4, 4))
        e.push_back(x);
    e.push_back(l(273, strip));
    e.push_back(l(279, 16));
    // asGiven keeps the descending order, which sorting would undo, and leaves the image's own
    // tags at the very end.
    return w.file(w.directory(e, 0, true));
}

VirtualFile overlappingStrips(uint32_t strips, uint32_t region) {
    Writer w;
    // PackBits records of 4 literal bytes: every strip decodes from the
    // region's first record, whatever its byte count says.
    uint32_t data = w.end();
    // Every fifth byte is a record header: 3 means copy the next 4 bytes, which is exactly one
    // 4-pixel row.
    for (uint32_t i = 0; i < region; i++)
        w.b.push_back(i % 5 == 0 ? 3 : uint8_t(i));
    // Every strip gets the same offset and the full region as its count, so 1000 strips over 1000
    // bytes claim a million bytes between them.
    uint32_t offs = w.longs(strips, data);
    uint32_t counts = w.longs(strips, region);
    std::vector<Entry> e = image(4, strips);
    e.push_back(s(259, COMPRESSION_PACKBITS));
    e.push_back(l(278, 1));
    e.push_back({273, TIFF_LONG, strips, offs});
    e.push_back({279, TIFF_LONG, strips, counts});
    return w.file(w.directory(e));
}

VirtualFile sparseHugeStrip(uint16_t compression) {
    Writer w;
    // Each codec's own kind of image: bilevel for the fax schemes, 4-bit
    // grey for ThunderScan, 2-bit for NeXT, 16-bit LogL for the
    // log-luminance schemes, 8-bit grey else.
    uint16_t bps = 8, photometric = PHOTOMETRIC_MINISBLACK;
    if (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
        compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4)
        bps = 1;
    else if (compression == COMPRESSION_THUNDERSCAN)
        bps = 4;
    else if (compression == COMPRESSION_NEXT)
        bps = 2;
    else if (compression == COMPRESSION_ORVLOG || compression == COMPRESSION_ORVLOG24)
        bps = 16, photometric = PHOTOMETRIC_LOGL;
    std::vector<Entry> e = image(256, 256, bps, photometric);
    e.push_back(s(259, compression));
    e.push_back(l(278, 256));
    // The strip's place is fixed before its data exists. The directory ends at byte 110, well
    // short of 4096, and the resize below fills the gap.
    e.push_back(l(273, 4096));
    // 4096 + 0x7ffff000 is 0x80000000, so the claim still lies inside the declared file size.
    e.push_back(l(279, 0x7ffff000u));
    uint32_t dir = w.directory(e);
    // The strip's first bytes; the rest of it is the file's zeros.
    w.b.resize(4096);
    if (compression == COMPRESSION_LZW) {
        // CLEAR (256) then literals of 9 bits, most significant bit first.
        w.b.insert(w.b.end(), {0x80, 0x00, 0x20, 0x10});
    } else if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) {
        // A zlib stream of the strip's 65536 zero bytes.
        w.b.insert(w.b.end(), {
            0x78, 0xda, 0xed, 0xc1, 0x01, 0x01, 0x00, 0x00, 0x00, 0x80, 0x90, 0xfe, 0xaf, 0xee, 0x08, 0x0a,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6a,
            0x00, 0x0f, 0x00, 0x01});
    } else {
        // Under PackBits, 0x83 is -125 as a signed byte and repeats the next byte 126 times. The
        // 64 pairs give 8064 of the strip's 65536 bytes, and the zeros that follow supply the
        // rest.
        for (int i = 0; i < 64; i++)
            w.b.insert(w.b.end(), {0x83, 0x11}); // runs of 126 bytes
    }
    // The largest size 32 bits can hold, though only a little over 4096 bytes are kept in memory.
    return w.file(dir, 0xffffffffu);
}

VirtualFile unboundedStripInALyingFile(uint16_t compression) {
    VirtualFile f = sparseHugeStrip(compression);
    // The declared size stays at 4 GiB - 1, but reads stop after 1048576 bytes.
    f.readable = 1 << 20;
    return f;
}

VirtualFile tinyStrips(uint32_t strips) {
    Writer w;
    uint32_t data = w.end();
    for (uint32_t i = 0; i < strips; i++)
        w.b.push_back(uint8_t(i));
    // Starts the offset array on an even byte: 5 strips end at 13, so one byte is added and the
    // array starts at 14.
    if (w.b.size() & 1)
        w.b.push_back(0);
    uint32_t offs = w.end();
    for (uint32_t i = 0; i < strips; i++)
        w.u32(data + i);
    uint32_t counts = w.longs(strips, 1);
    std::vector<Entry> e = image(1, strips);
    e.push_back(l(278, 1));
    e.push_back({273, TIFF_LONG, strips, offs});
    e.push_back({279, TIFF_LONG, strips, counts});
    return w.file(w.directory(e));
}

// Writes each directory with a zero link, then patches the previous link to point at it. The first
// starts at 12, its link is at 86 and the second starts at 90. The last link stays zero and ends
// the chain; all directories share one strip.
VirtualFile directoryChain(uint32_t dirs) {
    Writer w;
    uint32_t strip = w.end();
    w.longs(1, 0x5a5a5a5a);
    uint32_t first = 0, prevNext = 0;
    for (uint32_t i = 0; i < dirs; i++) {
        std::vector<Entry> e = image(1, 1);
        e.push_back(l(273, strip));
        e.push_back(l(279, 1));
        uint32_t next = 0;
        uint32_t at = w.directory(e, 0, false, &next);
        if (i == 0)
            first = at;
        else
            w.put32(prevNext, at);
        prevNext = next;
    }
    return w.file(first);
}

VirtualFile colorMap(bool present) {
    Writer w;
    uint32_t strip = w.end();
    w.shorts(16, 0);
    // The full map takes 393216 bytes. From the absent map's offset that range lies past the end
    // of the file and also runs beyond 2^32.
    uint32_t map = present ? w.shorts(3 * 65536, 0x1234) : 0xfffff000u;
    std::vector<Entry> e = image(4, 4, 16, PHOTOMETRIC_PALETTE);
    e.push_back(l(273, strip));
    e.push_back(l(279, 32));
    e.push_back({320, TIFF_SHORT, 3 * 65536, map});
    return w.file(w.directory(e));
}

VirtualFile transferFunction() {
    Writer w;
    uint32_t strip = w.end();
    w.shorts(16, 0);
    // Three tables of 65536 entries, one entry for each 16-bit sample value.
    uint32_t table = w.shorts(3 * 65536, 0x4321);
    std::vector<Entry> e = image(4, 4, 16);
    e.push_back(l(273, strip));
    e.push_back(l(279, 32));
    e.push_back({301, TIFF_SHORT, 3 * 65536, table});
    return w.file(w.directory(e));
}

VirtualFile subIFDClaim() {
    Writer w;
    uint32_t strip = w.end();
    w.longs(4, 0);
    std::vector<Entry> e = image(4, 4);
    e.push_back(l(273, strip));
    e.push_back(l(279, 16));
    // 0x40000000 values of 4 bytes make 2^32 bytes, a product that becomes 0 in 32-bit arithmetic.
    e.push_back({330, TIFF_LONG, 0x40000000u, 0x1000});
    return w.file(w.directory(e));
}

VirtualFile extraSamplesClaim() {
    Writer w;
    uint32_t strip = w.end();
    w.longs(4, 0);
    // The array is really present, so the claim does not fail for lack of data; it conflicts with
    // the image, which has no SamplesPerPixel entry and so defaults to one sample.
    uint32_t info = w.shorts(65535, 2);
    std::vector<Entry> e = image(4, 4);
    e.push_back(l(273, strip));
    e.push_back(l(279, 16));
    e.push_back({338, TIFF_SHORT, 65535, info});
    return w.file(w.directory(e));
}

VirtualFile uncompressedEstimateClaim() {
    Writer w;
    std::vector<Entry> e = image(1, 0x7fffffffu);
    // Without RowsPerStrip the whole image is one strip, and without StripByteCounts its size has
    // to be estimated. Offset 8 is where the directory itself begins.
    e.push_back(l(273, 8));
    return w.file(w.directory(e));
}

VirtualFile stripCountClaim() {
    Writer w;
    std::vector<Entry> e = image(1, 0xffffffffu);
    // One row per strip makes 2^32 - 1 strips, while the offset and count entries hold one value
    // each. A full array of 4-byte offsets would need almost 16 GiB.
    e.push_back(l(278, 1));
    e.push_back(l(273, 8));
    e.push_back(l(279, 1));
    return w.file(w.directory(e));
}

} // namespace hostile
