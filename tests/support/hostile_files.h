// Hostile files, made on the fly: each attack is a small description that
// becomes a virtual file served through client procedures, so that files
// of gigabytes cost only the bytes that are not zero.  Nothing here is ever
// written to disk or committed as a binary.
//
// A VirtualFile holds the file's leading bytes and its size; every byte
// past the leading ones reads as zero.  It maps (for the mapped read path)
// only when it has no such sparse tail.
#ifndef KADRIN_TESTS_SUPPORT_HOSTILE_FILES_H
#define KADRIN_TESTS_SUPPORT_HOSTILE_FILES_H

#include <cstdint>
#include <vector>

#include "kadrin/kadrin.h"
#include "support/read_only_view.h"

struct VirtualFile {
    std::vector<uint8_t> data; // the leading bytes
    uint64_t size = 0;         // the whole size, at most 2^32 - 1
    // Reads end here whatever the size says: a size procedure that lies.
    uint64_t readable = ~uint64_t(0);
    ReadOnlyView view; // what the open handle reads

    bool sparse() const { return size > data.size(); }
    // TIFFClientOpen over the file; the file must outlive the handle.
    TIFF *open(const char *mode, const char *name = "hostile.tif");
};

namespace hostile {

// A directory whose entry count claims 65535 entries in a file of 64 bytes.
VirtualFile hugeEntryCount();
// A directory of `entries` entries (at most 65535): a minimal image and
// unknown tags in descending order.
VirtualFile unknownTagFlood(uint32 entries);
// `strips` one-row PackBits strips of a 4-pixel-wide image that all point
// at one region of `region` bytes, each claiming all of it.
VirtualFile overlappingStrips(uint32 strips, uint32 region);
// A sparse file of 4 GiB - 1 holding a 256 x 256 image of one strip of the
// given compression whose byte count claims 0x7ffff000 bytes (an image
// of the kind the codec decodes: bilevel, 4-bit, 2-bit or LogL for the fax
// schemes, ThunderScan, NeXT and the log-luminance schemes; for Deflate,
// a stream of the whole strip).
VirtualFile sparseHugeStrip(uint16 compression);
// An image of `strips` one-byte rows, one strip each.
VirtualFile tinyStrips(uint32 strips);
// A chain of `dirs` minimal directories.
VirtualFile directoryChain(uint32 dirs);
// A sparse file of 4 GiB - 1 whose reads end after 1 MiB, holding one
// strip of the given scheme that claims 0x7ffff000 bytes: for a scheme
// that states no raw bound (a codec registered at run time may opt out),
// the strip is read until the reads end.
VirtualFile unboundedStripInALyingFile(uint16 compression = COMPRESSION_CCITTRLE);
// A 16-bit palette image whose ColorMap holds all 3 x 65536 entries, or
// claims them past the end of the file.
VirtualFile colorMap(bool present);
// A 16-bit grey image with a TransferFunction of all 3 x 65536 entries.
VirtualFile transferFunction();
// A SubIFD entry claiming 2^30 offsets past the end of the file.
VirtualFile subIFDClaim();
// A one-sample image whose ExtraSamples entry claims 65535 samples.
VirtualFile extraSamplesClaim();
// An uncompressed image of 2^31 - 1 one-byte rows in one strip whose byte
// count is missing, in a file of about 100 bytes.
VirtualFile uncompressedEstimateClaim();
// An image of 2^32 - 1 rows of one row per strip in a file of 200 bytes.
VirtualFile stripCountClaim();

} // namespace hostile

#endif
