// Helpers of the writing tests: a stream whose writes can be made to fail,
// and reading back what a test wrote.
#ifndef KADRIN_TESTS_DIR_WRITE_HELPERS_H
#define KADRIN_TESTS_DIR_WRITE_HELPERS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "kadrin/kadrin.h"
#include "support/tiff_builder.h"

// A MemStream whose write number `failAt` (counted from 1) and every later
// one write only `partial` bytes (0 by default) and report that.
struct FailingStream {
    MemStream mem;
    int failAt = 0; // 0: never
    int writes = 0;
    tsize_t partial = 0;

    static tsize_t writeProc(thandle_t h, tdata_t buf, tsize_t size) {
        auto *s = static_cast<FailingStream *>(h);
        ++s->writes;
        if (s->failAt != 0 && s->writes >= s->failAt) {
            tsize_t n = size < s->partial ? size : s->partial;
            if (n > 0)
                MemStream::writeProc(&s->mem, buf, n);
            return n;
        }
        return MemStream::writeProc(&s->mem, buf, size);
    }
    static tsize_t readProc(thandle_t h, tdata_t buf, tsize_t size) {
        return MemStream::readProc(&static_cast<FailingStream *>(h)->mem, buf, size);
    }
    static toff_t seekProc(thandle_t h, toff_t off, int whence) {
        return MemStream::seekProc(&static_cast<FailingStream *>(h)->mem, off, whence);
    }
    static toff_t sizeProc(thandle_t h) { return MemStream::sizeProc(&static_cast<FailingStream *>(h)->mem); }
    static int closeProc(thandle_t) { return 0; }

    TIFF *open(const char *mode, const char *name = "mem.tif") {
        mem.pos = 0;
        return TIFFClientOpen(name, mode, this, readProc, writeProc, seekProc, closeProc, sizeProc, nullptr,
                              nullptr);
    }
};

inline uint16_t Get16(const std::vector<uint8_t> &b, size_t at, bool big) {
    return big ? uint16_t(b[at] << 8 | b[at + 1]) : uint16_t(b[at] | b[at + 1] << 8);
}
inline uint32_t Get32(const std::vector<uint8_t> &b, size_t at, bool big) {
    return big ? uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]
               : uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// One entry of a directory as it lies in the file.
struct RawEntry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0, field = 0;
    size_t fieldAt = 0; // file offset of the value field
};

// The entries of the directory at off (empty when the file is too short).
inline std::vector<RawEntry> RawDirectory(const std::vector<uint8_t> &b, uint32_t off) {
    std::vector<RawEntry> out;
    if (b.size() < 8 || off + 2 > b.size())
        return out;
    bool big = b[0] == 'M';
    uint16_t n = Get16(b, off, big);
    for (uint16_t i = 0; i < n && off + 2 + 12 * (i + 1) <= b.size(); i++) {
        size_t at = off + 2 + 12 * size_t(i);
        RawEntry e;
        e.tag = Get16(b, at, big);
        e.type = Get16(b, at + 2, big);
        e.count = Get32(b, at + 4, big);
        e.field = Get32(b, at + 8, big);
        e.fieldAt = at + 8;
        out.push_back(e);
    }
    return out;
}

inline const RawEntry *FindEntry(const std::vector<RawEntry> &d, uint16_t tag) {
    for (const RawEntry &e : d)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

#endif
