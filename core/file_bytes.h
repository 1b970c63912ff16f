// One way to read bytes of the file at an offset, and one file size.
//
// The header, directories and their links, tag values, image data, and the
// strip bytes the writer moves: every copy of file bytes into memory, from
// the mapped view or through the read procedure, is made here.  (A mapped
// strip decoded in place uses the view as its raw buffer, data/read.cpp;
// it copies nothing.)  The result says what went wrong, and each caller
// words its own message from it.
#ifndef KADRIN_CORE_FILE_BYTES_H
#define KADRIN_CORE_FILE_BYTES_H

#include "core/handle.h"

namespace kadrin {

enum class FileRead {
    Inside,     // all n bytes copied
    Outside,    // mapped: the range passes the end of the view (nothing copied)
    SeekFailed, // the seek did not land on the offset
    Short,      // the read procedure delivered fewer bytes
};

struct FileReadResult {
    FileRead result;
    uint32 got; // bytes delivered (Short), or the view's bytes from the offset on (Outside)
    bool ok() const { return result == FileRead::Inside; }
};

// The file's size: the mapped view's when mapped, else the size procedure's.
toff_t fileSize(TIFF *tif);

// The bytes [off, off + n) of the file that a file of `size` bytes holds,
// computed without 32-bit wrap-around.
inline bool rangeInside(toff_t off, uint64_t n, uint64_t size) { return uint64_t(off) + n <= size; }
inline uint32 bytesFrom(toff_t off, uint64_t size) { return off < size ? uint32(size - off) : 0; }

// Copies n bytes at off into buf: from the view when the file is mapped,
// otherwise by a seek to off and one read.
FileReadResult readFileBytes(TIFF *tif, toff_t off, void *buf, uint32 n);

// Reads n bytes from wherever the read procedure stands (no seek); for
// reads that follow one another, such as the header and a directory's
// trailing offset.  Inside or Short.
FileReadResult readNextBytes(TIFF *tif, void *buf, uint32 n);

} // namespace kadrin

#endif
