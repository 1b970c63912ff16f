/*
 * Assembles small TIFF files in memory, well formed or with fields forced to arbitrary values, and
 * serves them to the library through client procedures that count their calls. The builder's calls
 * collect blobs, image chunks and directory entries; apart from blobs, nothing has an offset until
 * layout() walks the pieces in a fixed order. build() then writes the same pieces at those
 * offsets, so the two must agree on sizes and padding. Entries go into the current directory,
 * which changes when another is created or selected. The stream half opens a handle on the bytes
 * or attaches them to an existing one.
 */
#include "support/tiff_builder.h"

#include <cstring>

#include "core/handle.h"
#include "dir/layout.h"

namespace {

// Rounds up to an even offset, as TIFF wants values and directories on word boundaries: 5 becomes
// 6, and 6 stays 6.
uint32_t evenUp(uint32_t n) { return n + (n & 1u); }

} // namespace

// One directory exists from the start, so entries can be added without calling newDirectory()
// first.
TiffBuilder::TiffBuilder(ByteOrder order) : big_(order == ByteOrder::Big) {
    magic_[0] = magic_[1] = big_ ? 'M' : 'I';
    dirs_.emplace_back();
}

// Changes only the two mark bytes. Every other field is still written in the constructor's byte
// order, so the mark and the contents can be made to disagree.
TiffBuilder &TiffBuilder::magic(uint8_t b0, uint8_t b1) {
    magic_[0] = b0;
    magic_[1] = b1;
    return *this;
}

TiffBuilder &TiffBuilder::version(uint16_t v) {
    version_ = v;
    return *this;
}

// The separate flag lets any value be forced into the header, 0 included, instead of the offset of
// the first chained directory.
TiffBuilder &TiffBuilder::firstDirOffset(uint32_t off) {
    firstRaw_ = true;
    firstOff_ = off;
    return *this;
}

// Blobs are placed before all chunks and directories, so the returned offset is final at once and
// can be used in raw() entries or nextOffset().
uint32_t TiffBuilder::blob(const Bytes &bytes) {
    uint32_t off = blobEnd_;
    blobs_.push_back(bytes);
    blobEnd_ = evenUp(blobEnd_ + uint32_t(bytes.size()));
    return off;
}

size_t TiffBuilder::newDirectory() {
    dirs_.emplace_back();
    cur_ = dirs_.size() - 1;
    return cur_;
}

// An unchained directory is skipped when the header and the default next offsets are linked. It is
// reached only through an explicit reference, such as directoryOffsets() or nextDirectory().
size_t TiffBuilder::newSubDirectory() {
    dirs_.emplace_back();
    dirs_.back().chained = false;
    cur_ = dirs_.size() - 1;
    return cur_;
}

TiffBuilder &TiffBuilder::select(size_t i) {
    cur_ = i;
    return *this;
}

TiffBuilder &TiffBuilder::unsorted() {
    dir().sorted = false;
    return *this;
}

// The index is turned into an offset only in build(), so the target may be created later, and
// naming this or an earlier directory makes a loop.
TiffBuilder &TiffBuilder::nextDirectory(size_t target) {
    dir().nextTarget = long(target);
    dir().nextIsRaw = false;
    return *this;
}

TiffBuilder &TiffBuilder::nextOffset(uint32_t raw) {
    dir().nextIsRaw = true;
    dir().nextRaw = raw;
    return *this;
}

TiffBuilder &TiffBuilder::omitNextOffset() {
    dir().hasNext = false;
    return *this;
}

// Only the stored count changes. The layout still reserves room for the entries really added, so
// the count can claim more or fewer than the file holds.
TiffBuilder &TiffBuilder::entryCount(uint16_t n) {
    dir().countOverride = n;
    return *this;
}

void TiffBuilder::put16(Bytes &out, uint16_t v) const {
    if (big_) {
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    } else {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
}

void TiffBuilder::put32(Bytes &out, uint32_t v) const {
    if (big_) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(v >> s));
    } else {
        for (int s = 0; s <= 24; s += 8)
            out.push_back(uint8_t(v >> s));
    }
}

TiffBuilder::Bytes TiffBuilder::u16(const std::vector<uint16_t> &v) const {
    Bytes out;
    for (uint16_t x : v)
        put16(out, x);
    return out;
}

TiffBuilder::Bytes TiffBuilder::u32(const std::vector<uint32_t> &v) const {
    Bytes out;
    for (uint32_t x : v)
        put32(out, x);
    return out;
}

TiffBuilder &TiffBuilder::add(Entry e) {
    dir().entries.push_back(std::move(e));
    return *this;
}

// The bytes must already be in file order and are stored as they are. The count is not checked
// against them, so an entry may claim more values than it brings.
TiffBuilder &TiffBuilder::entry(uint16_t tag, uint16_t type, uint32_t count, const Bytes &fileOrderBytes) {
    Entry e(tag, type, count, fileOrderBytes);
    return add(std::move(e));
}

TiffBuilder &TiffBuilder::bytes(uint16_t tag, const Bytes &v, uint16_t type) {
    return entry(tag, type, uint32_t(v.size()), v);
}

TiffBuilder &TiffBuilder::sbytes(uint16_t tag, const std::vector<int8_t> &v) {
    Bytes b(v.begin(), v.end());
    return entry(tag, TIFF_SBYTE, uint32_t(v.size()), b);
}

// The terminating NUL is part of the count: "abc" is stored with count 4 and so still fits in the
// entry's value field.
TiffBuilder &TiffBuilder::ascii(uint16_t tag, const std::string &text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return entry(tag, TIFF_ASCII, uint32_t(b.size()), b);
}

TiffBuilder &TiffBuilder::shorts(uint16_t tag, const std::vector<uint16_t> &v) {
    return entry(tag, TIFF_SHORT, uint32_t(v.size()), u16(v));
}

TiffBuilder &TiffBuilder::sshorts(uint16_t tag, const std::vector<int16_t> &v) {
    // Conversion to unsigned keeps the two's complement bits, so -2 is written as 0xfffe.
    std::vector<uint16_t> u(v.begin(), v.end());
    return entry(tag, TIFF_SSHORT, uint32_t(v.size()), u16(u));
}

TiffBuilder &TiffBuilder::longs(uint16_t tag, const std::vector<uint32_t> &v, uint16_t type) {
    return entry(tag, type, uint32_t(v.size()), u32(v));
}

TiffBuilder &TiffBuilder::slongs(uint16_t tag, const std::vector<int32_t> &v) {
    std::vector<uint32_t> u(v.begin(), v.end());
    return entry(tag, TIFF_SLONG, uint32_t(v.size()), u32(u));
}

TiffBuilder &TiffBuilder::rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>> &v) {
    std::vector<uint32_t> u;
    for (auto &p : v) {
        u.push_back(p.first);
        u.push_back(p.second);
    }
    // The count is in pairs, not in 32-bit words: one rational has count 1 but takes 8 bytes, and
    // therefore lies outside the entry.
    return entry(tag, TIFF_RATIONAL, uint32_t(v.size()), u32(u));
}

TiffBuilder &TiffBuilder::srationals(uint16_t tag, const std::vector<std::pair<int32_t, int32_t>> &v) {
    std::vector<uint32_t> u;
    for (auto &p : v) {
        u.push_back(uint32_t(p.first));
        u.push_back(uint32_t(p.second));
    }
    return entry(tag, TIFF_SRATIONAL, uint32_t(v.size()), u32(u));
}

TiffBuilder &TiffBuilder::floats(uint16_t tag, const std::vector<float> &v) {
    std::vector<uint32_t> u;
    for (float f : v) {
        uint32_t x;
        // Copies the bit pattern; assigning the float to the integer would convert its value and
        // lose the fraction.
        memcpy(&x, &f, 4);
        u.push_back(x);
    }
    return entry(tag, TIFF_FLOAT, uint32_t(v.size()), u32(u));
}

TiffBuilder &TiffBuilder::doubles(uint16_t tag, const std::vector<double> &v) {
    Bytes b;
    for (double d : v) {
        uint64_t x;
        memcpy(&x, &d, 8);
        uint32_t hi = uint32_t(x >> 32), lo = uint32_t(x);
        // A double in file order is its 8 bytes in that order.
        if (big_) {
            put32(b, hi);
            put32(b, lo);
        } else {
            put32(b, lo);
            put32(b, hi);
        }
    }
    return entry(tag, TIFF_DOUBLE, uint32_t(v.size()), b);
}

// The field is written as one 32-bit number in file order, whatever the type and count say, and no
// space is reserved for a value. That suits forced offsets. An inline SHORT is different: in a
// big-endian file field 1 gives bytes 0 0 0 1, whose first SHORT is 0.
TiffBuilder &TiffBuilder::raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
    Entry e(tag, type, count);
    e.raw = true;
    Bytes f;
    put32(f, field);
    memcpy(e.field, f.data(), 4);
    return add(std::move(e));
}

// Takes the four field bytes exactly as they will stand in the file, with no byte swapping, for
// inline values narrower than 32 bits.
TiffBuilder &TiffBuilder::rawBytes(uint16_t tag, uint16_t type, uint32_t count, const uint8_t field[4]) {
    Entry e(tag, type, count);
    e.raw = true;
    memcpy(e.field, field, 4);
    return add(std::move(e));
}

// Keeps directory indexes, not offsets, so the entry may name directories that are yet to be
// created. By the time of build() each index must exist, or the bounds check throws.
TiffBuilder &TiffBuilder::directoryOffsets(uint16_t tag, const std::vector<size_t> &dirs, uint16_t type) {
    Entry e(tag, type, uint32_t(dirs.size()));
    e.ref = Ref::DirOffsets;
    e.dirs = dirs;
    return add(std::move(e));
}

TiffBuilder &TiffBuilder::chunks(const std::vector<Bytes> &c) {
    for (auto &b : c)
        dir().chunks.push_back(b);
    return *this;
}

TiffBuilder &TiffBuilder::chunkOffsets(uint16_t tag, uint16_t type) {
    // The count is fixed here while the offsets are resolved in build(), so all chunks of the
    // directory must be added before this call.
    Entry e(tag, type, uint32_t(dir().chunks.size()));
    e.ref = Ref::ChunkOffsets;
    return add(std::move(e));
}

// Adds the chunks, then an entry of their offsets and one of their byte counts. Chunks added
// earlier to the directory are counted too, since both entries cover the whole list.
TiffBuilder &TiffBuilder::strips(const std::vector<Bytes> &c, uint16_t type) {
    chunks(c);
    chunkOffsets(273, type);
    Entry e(279, type, uint32_t(dir().chunks.size()));
    e.ref = Ref::ChunkCounts;
    return add(std::move(e));
}

TiffBuilder &TiffBuilder::tiles(const std::vector<Bytes> &c, uint16_t type) {
    chunks(c);
    chunkOffsets(324, type);
    Entry e(325, type, uint32_t(dir().chunks.size()));
    e.ref = Ref::ChunkCounts;
    return add(std::move(e));
}

TiffBuilder &TiffBuilder::image(uint32_t width, uint32_t length, uint16_t bits, uint16_t spp,
                                uint16_t photometric) {
    longs(256, {width});
    longs(257, {length});
    // One depth is written per sample: 3 samples of 8 bits give {8, 8, 8}, which is 6 bytes and so
    // goes outside the entry. The sample count itself is left out for one sample, the format's
    // default.
    shorts(258, std::vector<uint16_t>(spp, bits));
    shorts(262, {photometric});
    if (spp > 1)
        shorts(277, {spp});
    return *this;
}

// Sorts pointers and leaves d.entries alone, because value offsets are kept by the order of
// adding. TIFF wants ascending tags in a directory; unsorted() keeps the order of adding in the
// file as well.
std::vector<const TiffBuilder::Entry *> TiffBuilder::ordered(const Dir &d) const {
    std::vector<const Entry *> out;
    for (auto &e : d.entries)
        out.push_back(&e);
    if (d.sorted) {
        // Stable: entries of one tag keep the order they were added in.
        for (size_t i = 1; i < out.size(); ++i)
            for (size_t j = i; j > 0 && out[j - 1]->tag > out[j]->tag; --j)
                std::swap(out[j - 1], out[j]);
    }
    return out;
}

// Gives the entry's value in file order. With an empty layout, offsets come out as zeros but in
// the right number, which is how layout() can measure a value before any offset is known.
TiffBuilder::Bytes TiffBuilder::resolved(const Entry &e, size_t dirIndex, const Layout &l) const {
    const Dir &d = dirs_[dirIndex];
    std::vector<uint32_t> vals;
    switch (e.ref) {
    case Ref::None:
        return e.data;
    case Ref::ChunkOffsets:
        vals = l.chunkOff.empty() ? std::vector<uint32_t>(d.chunks.size(), 0) : l.chunkOff[dirIndex];
        break;
    case Ref::ChunkCounts:
        for (auto &c : d.chunks)
            vals.push_back(uint32_t(c.size()));
        break;
    case Ref::DirOffsets:
        for (size_t j : e.dirs)
            vals.push_back(l.dirOff.empty() ? 0 : l.dirOff.at(j));
        break;
    }
    if (e.type == TIFF_SHORT || e.type == TIFF_SSHORT) {
        // SHORT offsets keep just the low 16 bits, so the pieces they point at must lie below 64
        // KiB.
        std::vector<uint16_t> s(vals.begin(), vals.end());
        return u16(s);
    }
    return u32(vals);
}

// Assigns offsets after the blobs, directory by directory: its chunks, then values too large for
// their entries, then the directory itself. build() relies on this being the only place where
// these offsets are decided.
TiffBuilder::Layout TiffBuilder::layout() const {
    Layout l;
    Layout empty; // sizes of resolved values do not depend on offsets
    uint32_t pos = blobEnd_;
    for (size_t i = 0; i < dirs_.size(); ++i) {
        const Dir &d = dirs_[i];
        std::vector<uint32_t> co;
        for (auto &c : d.chunks) {
            co.push_back(pos);
            pos = evenUp(pos + uint32_t(c.size()));
        }
        l.chunkOff.push_back(co);
        std::vector<uint32_t> vo;
        for (auto &e : d.entries) {
            uint32_t size = e.raw ? 0 : uint32_t(resolved(e, i, empty).size());
            // Up to 4 bytes fit in the entry: two SHORTs stay inside, three take 6 bytes and get a
            // place of their own.
            if (size > 4) {
                vo.push_back(pos);
                pos = evenUp(pos + size);
            } else {
                // The placeholder keeps this list in step with d.entries, so that one index serves
                // both.
                vo.push_back(0);
            }
        }
        l.valueOff.push_back(vo);
        l.dirOff.push_back(pos);
        // A directory is a 2-byte count, 12 bytes per entry and, unless omitted, a 4-byte next
        // offset: 3 entries take 42 bytes, or 38 without the link.
        pos += 2 + 12 * uint32_t(d.entries.size()) + (d.hasNext ? 4 : 0);
    }
    l.end = pos;
    return l;
}

// Computes the whole layout anew on each call. The result holds only until something is added in
// front of the chunk; a later blob, for example, moves it.
uint32_t TiffBuilder::chunkOffset(size_t d, size_t k) const { return layout().chunkOff.at(d).at(k); }

uint32_t TiffBuilder::directoryOffset(size_t i) const { return layout().dirOff.at(i); }

TiffBuilder::Bytes TiffBuilder::build() const {
    Layout l = layout();
    // Starting from zeros makes every padding byte defined, so equal builders give equal files.
    Bytes out(l.end, 0);
    auto place = [&out](uint32_t off, const Bytes &b) {
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!b.empty())
            memcpy(out.data() + off, b.data(), b.size());
    };

    // Header.
    out[0] = magic_[0];
    out[1] = magic_[1];
    Bytes h;
    put16(h, version_);
    uint32_t first = 0;
    if (firstRaw_) {
        first = firstOff_;
    } else {
        for (size_t i = 0; i < dirs_.size(); ++i)
            if (dirs_[i].chained) {
                first = l.dirOff[i];
                break;
            }
    }
    put32(h, first);
    place(2, h);

    uint32_t pos = 8;
    // Repeats the rounding of blob(), so each blob lands at the offset that its caller was given.
    for (auto &b : blobs_) {
        place(pos, b);
        pos = evenUp(pos + uint32_t(b.size()));
    }

    for (size_t i = 0; i < dirs_.size(); ++i) {
        const Dir &d = dirs_[i];
        for (size_t k = 0; k < d.chunks.size(); ++k)
            place(l.chunkOff[i][k], d.chunks[k]);

        Bytes ifd;
        // Zero is a valid override; a negative value means that none was set.
        put16(ifd, d.countOverride >= 0 ? uint16_t(d.countOverride) : uint16_t(d.entries.size()));
        for (const Entry *e : ordered(d)) {
            // Entries are visited in tag order but valueOff follows the order of adding, so the
            // index is recovered from the pointer. If tags 258 and 256 were added in that order,
            // 256 is written first with index 1.
            size_t idx = size_t(e - d.entries.data());
            put16(ifd, e->tag);
            put16(ifd, e->type);
            put32(ifd, e->count);
            uint8_t field[4] = {0, 0, 0, 0};
            if (e->raw) {
                memcpy(field, e->field, 4);
            } else {
                Bytes v = resolved(*e, i, l);
                if (v.size() > 4) {
                    place(l.valueOff[i][idx], v);
                    Bytes o;
                    put32(o, l.valueOff[i][idx]);
                    memcpy(field, o.data(), 4);
                } else if (!v.empty()) {
                    // Short values sit at the start of the field with zeros after them, in either
                    // byte order: a big-endian SHORT 7 becomes 0 7 0 0.
                    memcpy(field, v.data(), v.size());
                }
            }
            ifd.insert(ifd.end(), field, field + 4);
        }
        if (d.hasNext) {
            uint32_t next = 0;
            // A raw offset wins over a named target, and a named target over the default link to
            // the next chained directory. With a subdirectory between two chained ones, the first
            // links to the third and the subdirectory ends with 0.
            if (d.nextIsRaw) {
                next = d.nextRaw;
            } else if (d.nextTarget >= 0) {
                next = l.dirOff.at(size_t(d.nextTarget));
            } else if (d.chained) {
                for (size_t j = i + 1; j < dirs_.size(); ++j)
                    if (dirs_[j].chained) {
                        next = l.dirOff[j];
                        break;
                    }
            }
            put32(ifd, next);
        }
        place(l.dirOff[i], ifd);
    }
    return out;
}

// ---------------------------------------------------------------------------

tsize_t MemStream::readProc(thandle_t h, tdata_t buf, tsize_t size) {
    auto *s = static_cast<MemStream *>(h);
    // Counted before any check, so reads that return nothing are included.
    ++s->reads;
    if (size <= 0 || s->pos >= s->data.size())
        return 0;
    size_t n = std::min(size_t(size), s->data.size() - s->pos);
    memcpy(buf, s->data.data() + s->pos, n);
    s->pos += n;
    return tsize_t(n);
}

tsize_t MemStream::writeProc(thandle_t h, tdata_t buf, tsize_t size) {
    auto *s = static_cast<MemStream *>(h);
    ++s->writes;
    if (size <= 0)
        return 0;
    if (s->pos + size_t(size) > s->data.size())
        s->data.resize(s->pos + size_t(size));
    memcpy(s->data.data() + s->pos, buf, size_t(size));
    s->pos += size_t(size);
    return size;
}

toff_t MemStream::seekProc(thandle_t h, toff_t off, int whence) {
    auto *s = static_cast<MemStream *>(h);
    ++s->seeks;
    int64_t base = whence == 1 ? int64_t(s->pos) : whence == 2 ? int64_t(s->data.size()) : 0;
    // Relative seeks take the offset as signed, as lseek would.
    int64_t target = whence == 0 ? int64_t(off) : base + int64_t(int32_t(off));
    // A refused seek leaves the position where it was.
    if (target < 0 || target > int64_t(0xffffffffu))
        return toff_t(-1);
    s->pos = size_t(target);
    return toff_t(target);
}

int MemStream::closeProc(thandle_t h) {
    ++static_cast<MemStream *>(h)->closes;
    return 0;
}

toff_t MemStream::sizeProc(thandle_t h) {
    auto *s = static_cast<MemStream *>(h);
    ++s->sizes;
    return toff_t(s->data.size());
}

int MemStream::mapProc(thandle_t h, tdata_t *base, toff_t *size) {
    auto *s = static_cast<MemStream *>(h);
    ++s->maps;
    if (!s->mappable)
        return 0;
    *base = s->data.data();
    *size = toff_t(s->data.size());
    return 1;
}

void MemStream::unmapProc(thandle_t h, tdata_t, toff_t) { ++static_cast<MemStream *>(h)->unmaps; }

TIFF *MemStream::open(const char *mode, const char *name) {
    pos = 0;
    return TIFFClientOpen(name, mode, this, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                          unmapProc);
}

// The library gets no map procedure at all, so `maps` does not move. With `mappable` false, open()
// still offers the procedure, which counts the call and then declines.
TIFF *MemStream::openUnmappable(const char *mode, const char *name) {
    pos = 0;
    return TIFFClientOpen(name, mode, this, readProc, writeProc, seekProc, closeProc, sizeProc, nullptr,
                          nullptr);
}

// Swaps the stream under an existing handle but leaves its close and map procedures, flags and
// directory state as they are. The handle keeps a pointer, so the stream must outlive its use.
void AttachStreamProcs(TIFF *tif, MemStream &s) {
    tif->tif_clientdata = &s;
    tif->tif_readproc = MemStream::readProc;
    tif->tif_writeproc = MemStream::writeProc;
    tif->tif_seekproc = MemStream::seekProc;
    tif->tif_sizeproc = MemStream::sizeProc;
}

// Sets by hand the handle state that depends on the file header, without opening anything. The
// length and byte-order mark are checked first, so a false return leaves the handle untouched.
bool AttachStream(TIFF *tif, MemStream &s, bool map) {
    if (s.data.size() < 8)
        return false;
    bool big;
    if (s.data[0] == 'I' && s.data[1] == 'I')
        big = false;
    else if (s.data[0] == 'M' && s.data[1] == 'M')
        big = true;
    else
        return false;
    AttachStreamProcs(tif, s);
    tif->tif_closeproc = MemStream::closeProc;
    tif->tif_mapproc = MemStream::mapProc;
    tif->tif_unmapproc = MemStream::unmapProc;
    tif->tif_typemask = kadrin::kTypeMask;
    tif->tif_typeshift = big ? kadrin::kBigEndianTypeShift : kadrin::kLittleEndianTypeShift;
    // Both flags are cleared first because the code below only ever sets them; otherwise those of
    // a previous stream would remain.
    tif->tif_flags &= ~(TIFF_SWAB | TIFF_MAPPED);
    if (big)
        tif->tif_flags |= TIFF_SWAB;
    if (tif->tif_mode == 0)
        tif->tif_flags |= TIFF_STRIPCHOP;
    tif->tif_flags |= TIFF_MYBUFFER;
    const uint8_t *p = s.data.data() + 4;
    // Bytes 4 to 7 of the header hold the first directory's offset in the file's own order: 0 0 0
    // 8 in a big-endian file gives 8.
    tif->tif_nextdiroff = big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                              : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    if (map && s.mappable) {
        // The handle reads straight from the vector, so `data` must not be resized or replaced
        // while mapped.
        tif->tif_base = s.data.data();
        tif->tif_size = toff_t(s.data.size());
        tif->tif_flags |= TIFF_MAPPED;
    }
    return true;
}

// Replaces whatever the stream held, so no other handle may still be using it. The stream must
// outlive the returned handle, while the builder is no longer needed.
TIFF *OpenBuilt(MemStream &stream, const TiffBuilder &b, const char *mode) {
    stream.data = b.build();
    return stream.open(mode);
}
