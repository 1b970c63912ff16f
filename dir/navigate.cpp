// Moving among the directories of a file: counting them, choosing one by
// number or offset, and removing one from the chain.
//
// Every walk keeps the offsets it has met in a kadrin::OffsetSet, so a
// chain that loops back on itself ends the walk, and a walk never counts
// more directories than a directory number can hold.
#include "dir/navigate.h"

#include <cstdio>

#include "core/diag.h"
#include "core/file_bytes.h"
#include "dir/chain.h"

namespace {

constexpr const char kAdvance[] = "TIFFAdvanceDirectory";
constexpr const char kUnlink[] = "TIFFUnlinkDirectory";
// Directory numbers are 16-bit; a longer chain cannot be numbered.
constexpr uint32 kMaxDirectories = 0xffff;

// One walk along the chain from the header.  step() moves to the next
// directory; it fails (reported under the walk's module) on a link that
// cannot be read and on an offset the walk has met before.
class ChainWalk {
  public:
    ChainWalk(TIFF *tif, const char *module) : tif_(tif), module_(module), off_(tif->tif_header.tiff_diroff) {}

    toff_t offset() const { return off_; }
    bool step(toff_t *linkoff = nullptr) {
        int seen = visited_.insert(off_);
        if (seen < 0) {
            TIFFReportError(module_, "%s: No space for the list of directories",
                            tif_->tif_name);
            return false;
        }
        if (seen == 0) {
            TIFFReportError(module_, "%s: Directory chain loops back to offset %lu",
                            tif_->tif_name, (unsigned long)off_);
            return false;
        }
        return TIFFAdvanceDirectory(tif_, &off_, linkoff) != 0;
    }

  private:
    TIFF *tif_;
    const char *module_;
    toff_t off_;
    kadrin::OffsetSet visited_;
};

uint16 fileOrder16(TIFF *tif, uint16 v) {
    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwap16(&v);
    return v;
}
uint32 fileOrder32(TIFF *tif, uint32 v) {
    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwap32(&v);
    return v;
}

} // namespace

namespace kadrin {

LinkRead readDirectoryLink(TIFF *tif, toff_t off, toff_t *next, toff_t *linkoff) {
    uint16 count;
    uint32 link;
    if (!kadrin::readFileBytes(tif, off, &count, 2).ok())
        return LinkRead::CountError;
    count = fileOrder16(tif, count);
    const uint64_t at = uint64_t(off) + 2 + 12 * uint64_t(count);
    if (at + 4 > 0xffffffffu || !kadrin::readFileBytes(tif, toff_t(at), &link, 4).ok())
        return LinkRead::LinkError;
    if (linkoff)
        *linkoff = toff_t(at);
    *next = fileOrder32(tif, link);
    return LinkRead::Ok;
}

} // namespace kadrin

int TIFFAdvanceDirectory(TIFF *tif, toff_t *off, toff_t *linkoff) {
    switch (kadrin::readDirectoryLink(tif, *off, off, linkoff)) {
    case kadrin::LinkRead::CountError:
        TIFFReportError(kAdvance, "%s: Error fetching directory count", tif->tif_name);
        return 0;
    case kadrin::LinkRead::LinkError:
        TIFFReportError(kAdvance, "%s: Error fetching directory link", tif->tif_name);
        return 0;
    case kadrin::LinkRead::Ok:
        break;
    }
    return 1;
}

extern "C" tdir_t TIFFNumberOfDirectories(TIFF *tif) {
    ChainWalk walk(tif, "TIFFNumberOfDirectories");
    uint32 n = 0;
    while (walk.offset() != 0 && walk.step()) {
        if (++n == kMaxDirectories) {
            if (walk.offset() != 0)
                TIFFReportWarning("TIFFNumberOfDirectories",
                                  "%s: More than %lu directories; counted the first %lu", tif->tif_name,
                                  (unsigned long)kMaxDirectories, (unsigned long)kMaxDirectories);
            break;
        }
    }
    return tdir_t(n);
}

extern "C" int TIFFIsLastDirectory(TIFF *tif) { return tif->tif_nextdiroff == 0; }

extern "C" int TIFFSetDirectory(TIFF *tif, tdir_t dirn) {
    ChainWalk walk(tif, "TIFFSetDirectory");
    uint32 k = dirn;
    for (; k > 0 && walk.offset() != 0; k--)
        if (!walk.step())
            return 0;
    tif->tif_nextdiroff = walk.offset();
    tif->tif_curdir = tdir_t(uint32(dirn) - k - 1);
    tif->tif_dirnumber = 0; // the reader's loop list starts afresh
    return TIFFReadDirectory(tif);
}

extern "C" int TIFFSetSubDirectory(TIFF *tif, uint32 diroff) {
    tif->tif_nextdiroff = diroff;
    tif->tif_dirnumber = 0;
    return TIFFReadDirectory(tif);
}

extern "C" int TIFFUnlinkDirectory(TIFF *tif, tdir_t dirn) {
    if (tif->tif_mode == 0) {
        TIFFReportError(kUnlink, "Can not unlink directory in read-only file");
        return 0;
    }
    ChainWalk walk(tif, kUnlink);
    toff_t link = 4; // the header's first-directory offset
    // Directories are counted from 1: directory 0 never exists.
    for (uint32 k = dirn; k != 1; k--) {
        if (k == 0 || walk.offset() == 0) {
            TIFFReportError(kUnlink, "Directory %d does not exist", int(dirn));
            return 0;
        }
        if (!walk.step(&link))
            return 0;
    }
    if (walk.offset() == 0) {
        TIFFReportError(kUnlink, "Directory %d does not exist", int(dirn));
        return 0;
    }
    if (!walk.step())
        return 0;
    const toff_t next = walk.offset();
    uint32 onDisk = fileOrder32(tif, next);
    if (TIFFSeekFile(tif, link, SEEK_SET) != link || TIFFWriteFile(tif, &onDisk, 4) != 4) {
        TIFFReportError(kUnlink, "Error writing directory link");
        return 0;
    }
    // The handle's copy of the header follows the file, so that the next
    // directory written is linked from the chain as it now stands.
    if (link == 4)
        tif->tif_header.tiff_diroff = next;
    tif->tif_lastdiroff = 0; // the last directory may have been the one removed

    (*tif->tif_cleanup)(tif);
    if ((tif->tif_flags & TIFF_MYBUFFER) && tif->tif_rawdata) {
        _TIFFFree(tif->tif_rawdata);
        tif->tif_rawdata = nullptr;
        tif->tif_rawcc = 0;
        tif->tif_rawdatasize = 0;
    }
    tif->tif_flags &= ~(TIFF_BEENWRITING | TIFF_BUFFERSETUP | TIFF_POSTENCODE | TIFF_CODERSETUP);
    TIFFFreeDirectory(tif);
    TIFFCreateDirectory(tif);
    return 1;
}
