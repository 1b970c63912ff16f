// A small byte-level TIFF builder and an in-memory stream for tests.
//
// TiffBuilder lays out a classic TIFF file byte by byte in either byte
// order: an 8-byte header (any magic and version), then free-standing blobs,
// then for each directory its strip or tile data, its out-of-line values and
// the directory itself.  Every offset is computed at build(), so callers give
// values and let the builder place them:
//
//     TiffBuilder b(ByteOrder::Big);
//     b.shorts(256, {16}).shorts(257, {8}).shorts(258, {8})
//      .strips({std::vector<uint8_t>(128, 0x55)});
//     std::vector<uint8_t> file = b.build();
//
// Entries are written sorted by tag unless the directory is marked
// unsorted().  Values whose file-order bytes fit in 4 bytes are put in the
// entry's value field, longer ones out of line; raw() writes an entry's
// four fields exactly as given, for deliberately broken entries.
//
// MemStream is a read/write/seek/size/map/unmap stream over a
// std::vector<uint8_t> with call counters; open() hands it to
// TIFFClientOpen.
#ifndef KADRIN_TESTS_SUPPORT_TIFF_BUILDER_H
#define KADRIN_TESTS_SUPPORT_TIFF_BUILDER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kadrin/kadrin.h"

enum class ByteOrder { Little, Big };

class TiffBuilder {
  public:
    using Bytes = std::vector<uint8_t>;

    explicit TiffBuilder(ByteOrder order = ByteOrder::Little);

    bool bigEndian() const { return big_; }

    // --- Header -------------------------------------------------------
    // The two magic bytes as they appear in the file (default "II" / "MM").
    TiffBuilder &magic(uint8_t b0, uint8_t b1);
    // Version number, written in the file's byte order (default 42).
    TiffBuilder &version(uint16_t v);
    // First-directory offset written verbatim instead of the computed one.
    TiffBuilder &firstDirOffset(uint32_t off);

    // --- Free-standing data ------------------------------------------
    // Places bytes right after the header (blobs come first, in call order,
    // each padded to an even length) and returns their file offset, which
    // is fixed at once: use it in raw() entries.
    uint32_t blob(const Bytes &bytes);

    // --- Directories --------------------------------------------------
    // The builder starts with directory 0 current.  newDirectory() starts
    // another one in the main chain (linked after the previous chained
    // directory); newSubDirectory() one outside the chain (for SubIFD).
    // Both make the new directory current and return its index.
    size_t newDirectory();
    size_t newSubDirectory();
    // Makes directory i current again.
    TiffBuilder &select(size_t i);
    size_t current() const { return cur_; }
    size_t directoryCount() const { return dirs_.size(); }
    // Writes the current directory's entries in the order they were added.
    TiffBuilder &unsorted();
    // Next-directory link of the current directory: another directory
    // (loops allowed), or a raw offset written verbatim.
    TiffBuilder &nextDirectory(size_t target);
    TiffBuilder &nextOffset(uint32_t raw);
    // Leaves out the 4-byte next-directory offset (the file may end there).
    TiffBuilder &omitNextOffset();
    // Overrides the entry count written before the current directory's
    // entries (which stay as they are).
    TiffBuilder &entryCount(uint16_t n);

    // --- Entries of the current directory ------------------------------
    // Values are given in host form and written in the file's byte order.
    // A later entry with the same tag is written as well (no replacement).
    TiffBuilder &bytes(uint16_t tag, const Bytes &v, uint16_t type = TIFF_BYTE);
    TiffBuilder &sbytes(uint16_t tag, const std::vector<int8_t> &v);
    TiffBuilder &ascii(uint16_t tag, const std::string &text); // count = size + 1 (NUL)
    TiffBuilder &shorts(uint16_t tag, const std::vector<uint16_t> &v);
    TiffBuilder &sshorts(uint16_t tag, const std::vector<int16_t> &v);
    TiffBuilder &longs(uint16_t tag, const std::vector<uint32_t> &v, uint16_t type = TIFF_LONG);
    TiffBuilder &slongs(uint16_t tag, const std::vector<int32_t> &v);
    TiffBuilder &rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>> &v);
    TiffBuilder &srationals(uint16_t tag, const std::vector<std::pair<int32_t, int32_t>> &v);
    TiffBuilder &floats(uint16_t tag, const std::vector<float> &v);
    TiffBuilder &doubles(uint16_t tag, const std::vector<double> &v);
    // Any tag, type and count with the given value bytes, already in file
    // order; placed inline when they fit in 4 bytes, else out of line.  The
    // count need not match the bytes (for wrong-count cases).
    TiffBuilder &entry(uint16_t tag, uint16_t type, uint32_t count, const Bytes &fileOrderBytes);
    // An entry written exactly as given: the value field is the 32-bit
    // number `field`, written in the file's byte order (an offset, or an
    // inline value as the reader sees it after swapping).
    TiffBuilder &raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field);
    // The same with the four value-field bytes verbatim.
    TiffBuilder &rawBytes(uint16_t tag, uint16_t type, uint32_t count, const uint8_t field[4]);
    // An entry of type LONG (or `type`) holding the directory offsets of
    // the given directories, e.g. SubIFD (330).
    TiffBuilder &directoryOffsets(uint16_t tag, const std::vector<size_t> &dirs, uint16_t type = TIFF_LONG);

    // --- Image data ----------------------------------------------------
    // Stores each chunk in the file and adds StripOffsets (273) and
    // StripByteCounts (279) entries of `type` (TIFF_LONG or TIFF_SHORT).
    TiffBuilder &strips(const std::vector<Bytes> &chunks, uint16_t type = TIFF_LONG);
    // The same with TileOffsets (324) and TileByteCounts (325).
    TiffBuilder &tiles(const std::vector<Bytes> &chunks, uint16_t type = TIFF_LONG);
    // Only stores the chunks (no entries): use chunkOffset() in entries of
    // your own, e.g. a byte-count entry with deliberately wrong values.
    TiffBuilder &chunks(const std::vector<Bytes> &chunks);
    // Offset of chunk k of directory d in the built file (valid after or
    // before build(); computed from the layout).
    uint32_t chunkOffset(size_t dir, size_t k) const;
    // An offset entry for the current directory's chunks without the
    // byte-count entry.
    TiffBuilder &chunkOffsets(uint16_t tag, uint16_t type = TIFF_LONG);

    // --- Common shortcuts ------------------------------------------------
    // ImageWidth, ImageLength, BitsPerSample (one value per sample),
    // SamplesPerPixel (when above 1), PhotometricInterpretation: the
    // minimum of a readable strip image besides the data itself.
    TiffBuilder &image(uint32_t width, uint32_t length, uint16_t bits = 8, uint16_t spp = 1,
                       uint16_t photometric = 1);

    // --- Output --------------------------------------------------------
    Bytes build() const;
    // Offset of directory i in the file that build() returns.
    uint32_t directoryOffset(size_t i) const;

    // Encodes host values in the file's byte order.
    Bytes u16(const std::vector<uint16_t> &v) const;
    Bytes u32(const std::vector<uint32_t> &v) const;

  private:
    enum class Ref { None, ChunkOffsets, ChunkCounts, DirOffsets };
    struct Entry {
        Entry(uint16_t tg, uint16_t ty, uint32_t n, Bytes d = {}) : tag(tg), type(ty), count(n), data(std::move(d)) {}
        uint16_t tag, type;
        uint32_t count;
        Bytes data;          // file-order value bytes (unless raw or Ref)
        bool raw = false;    // field holds the value field verbatim
        uint8_t field[4] = {0, 0, 0, 0};
        Ref ref = Ref::None;
        std::vector<size_t> dirs; // for Ref::DirOffsets
    };
    struct Dir {
        std::vector<Entry> entries;
        std::vector<Bytes> chunks;
        bool chained = true;
        bool sorted = true;
        bool hasNext = true;
        bool nextIsRaw = false;
        long nextTarget = -1; // explicit link, or -1 for the chain default
        uint32_t nextRaw = 0;
        int countOverride = -1;
    };
    struct Layout {
        std::vector<std::vector<uint32_t>> chunkOff; // per directory
        std::vector<std::vector<uint32_t>> valueOff; // per directory and entry (0 = inline)
        std::vector<uint32_t> dirOff;
        uint32_t end = 0;
    };

    Dir &dir() { return dirs_[cur_]; }
    TiffBuilder &add(Entry e);
    std::vector<const Entry *> ordered(const Dir &d) const;
    Bytes resolved(const Entry &e, size_t dirIndex, const Layout &l) const;
    Layout layout() const;
    void put16(Bytes &out, uint16_t v) const;
    void put32(Bytes &out, uint32_t v) const;

    bool big_;
    uint8_t magic_[2];
    uint16_t version_ = 42;
    bool firstRaw_ = false;
    uint32_t firstOff_ = 0;
    std::vector<Bytes> blobs_;
    uint32_t blobEnd_ = 8;
    std::vector<Dir> dirs_;
    size_t cur_ = 0;
};

// An in-memory stream for TIFFClientOpen.  The client data is the stream
// itself; procedures follow the usual contracts (read and write return the
// bytes moved, seek returns the new position, writes past the end grow the
// data, seeking past the end is allowed).
class MemStream {
  public:
    explicit MemStream(std::vector<uint8_t> data = {}) : data(std::move(data)) {}

    std::vector<uint8_t> data;
    size_t pos = 0;
    bool mappable = true; // map procedure succeeds
    // Calls received by each procedure.
    int reads = 0, writes = 0, seeks = 0, sizes = 0, closes = 0, maps = 0, unmaps = 0;

    // TIFFClientOpen(name, mode, this, ...) with all seven procedures.
    TIFF *open(const char *mode, const char *name = "mem.tif");
    // The same without map and unmap procedures (null ones).
    TIFF *openUnmappable(const char *mode, const char *name = "mem.tif");

    static tsize_t readProc(thandle_t h, tdata_t buf, tsize_t size);
    static tsize_t writeProc(thandle_t h, tdata_t buf, tsize_t size);
    static toff_t seekProc(thandle_t h, toff_t off, int whence);
    static int closeProc(thandle_t h);
    static toff_t sizeProc(thandle_t h);
    static int mapProc(thandle_t h, tdata_t *base, toff_t *size);
    static void unmapProc(thandle_t h, tdata_t base, toff_t size);
};

// Points a handle from createTestHandle at the stream the way an open
// for reading would: client procedures, byte order and type tables from the
// stream's header, tif_nextdiroff from its first-directory offset, and the
// mapped view when `map` is true.  For tests that drive TIFFReadDirectory
// without TIFFClientOpen.  False when the stream holds no valid header.
bool AttachStream(TIFF *tif, MemStream &stream, bool map);

// Makes the stream the handle's client data and gives the handle the
// stream's read, write, seek and size procedures; nothing else changes.
void AttachStreamProcs(TIFF *tif, MemStream &stream);

// Builds the file, opens it read-only with the given mode and returns the
// handle (null on failure); the stream must outlive the handle.
TIFF *OpenBuilt(MemStream &stream, const TiffBuilder &b, const char *mode = "r");

#endif
