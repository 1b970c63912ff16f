// The directory writer: the current directory into an image file directory
// on disk, linked into the chain (or into the SubIFD list of an earlier
// directory), and a fresh directory after it.
//
// Where things go.  A new directory is placed at the end of the file
// (rounded up to an even offset), its out-of-entry values right after its
// entries and link, and only when all of that has been written is the one
// link that makes it reachable written: a write that fails part-way leaves
// no link to bytes that were never written, and the next attempt places the
// directory anew.  A directory that already has an offset (read from the
// file and changed) is rewritten in place when its entries fit the old
// entry block, with its values at the end of the file; otherwise it moves to
// the end of the file and the link that named it is changed.  Nothing that
// belongs to other data of the file is ever overwritten.
#include <cstdio>

#include "core/diag.h"
#include "core/file_bytes.h"
#include "core/memory.h"
#include "dir/chain.h"
#include "dir/navigate.h"
#include "dir/write.h"
#include "dir/write_values.h"

namespace {

constexpr const char kLink[] = "TIFFLinkDirectory";

// Entries produced for one field bit (bits 1 to 4 stand for two tags).
uint32 entriesOfBit(unsigned bit) { return bit >= FIELD_IMAGEDIMENSIONS && bit <= FIELD_POSITION ? 2 : 1; }

bool bitIn(const uint32 *set, unsigned bit) { return bit <= FIELD_LAST && (set[bit / 32] & (1u << (bit % 32))) != 0; }
void clearIn(uint32 *set, unsigned bit) { set[bit / 32] &= ~(1u << (bit % 32)); }

bool hasCustomValue(const TIFFDirectory &td, const TIFFFieldInfo *fip) {
    for (int i = 0; i < td.td_customValueCount; i++)
        if (td.td_customValues[i].tv_info == fip)
            return true;
    return false;
}

uint32 fileOrder32(TIFF *tif, uint32 v) {
    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwap32(&v);
    return v;
}

bool writeAt(TIFF *tif, toff_t off, void *data, tsize_t n) {
    return TIFFSeekFile(tif, off, SEEK_SET) == off && TIFFWriteFile(tif, data, n) == n;
}

// The first even offset at or after the end of the file; 0 when the file
// is too large to hold another directory.
toff_t evenEndOfFile(TIFF *tif) {
    uint64_t end = TIFFSeekFile(tif, 0, SEEK_END);
    end += end & 1;
    return end > 0xfffffff0u ? 0 : toff_t(end);
}

// Number of entries the directory can produce (an upper bound: a field bit
// whose descriptor the registry does not hold produces none).
uint32 entryBound(const TIFFDirectory &td) {
    uint32 n = 0;
    for (unsigned b = 1; b <= FIELD_LAST; b++)
        if (b != FIELD_CUSTOM && kadrin::fieldBitSet(td, b))
            n += entriesOfBit(b);
    return n + uint32(td.td_customValueCount > 0 ? td.td_customValueCount : 0);
}

// Whether the directory read from oldoff can be written again where it
// lies: its entry block as read (the count remembered then, not the bytes
// there now, which a strip written since may have covered) holds `bound`
// entries, lies inside the file, and no strip or tile of the directory
// now reaches into it.
bool roomInPlace(TIFF *tif, toff_t oldoff, uint32 bound) {
    const uint32 count = tif->tif_dirreadcount;
    const uint64_t blockEnd = uint64_t(oldoff) + 2 + 12 * uint64_t(count) + 4;
    if (count < bound || blockEnd > kadrin::fileSize(tif))
        return false;
    const TIFFDirectory &td = tif->tif_dir;
    if (td.td_stripoffset == nullptr || td.td_stripbytecount == nullptr)
        return true;
    for (uint32 i = 0; i < td.td_nstrips; i++) {
        const uint64_t off = td.td_stripoffset[i];
        if (td.td_stripbytecount[i] != 0 && off < blockEnd && off + td.td_stripbytecount[i] > oldoff)
            return false;
    }
    return true;
}

// Where the SubIFD values of the directory just written lie.
struct SubIFDSlot {
    uint16 count = 0;
    toff_t off = 0;
};

// Produces the entries of the directory in ascending tag order into
// entries[0..bound), values out of the entries at tif_dataoff.  The number
// produced, or -1 when a value could not be written.
long buildEntries(TIFF *tif, TIFFDirEntry *entries, uint32 bound, toff_t diroff, SubIFDSlot *subifd) {
    TIFFDirectory &td = tif->tif_dir;
    uint32 fields[FIELD_SETLONGS];
    for (int i = 0; i < FIELD_SETLONGS; i++)
        fields[i] = td.td_fieldsset[i];
    if (bitIn(fields, FIELD_EXTRASAMPLES) && td.td_extrasamples == 0)
        clearIn(fields, FIELD_EXTRASAMPLES);
    clearIn(fields, FIELD_BIT_IGNORE); // pseudo-tags are never written

    uint32 n = 0;
    long lastTag = -1;
    for (size_t i = 0; i < tif->tif_nfields; i++) {
        const TIFFFieldInfo *fip = tif->tif_fieldinfo[i];
        const unsigned bit = fip->fi_bit;
        if (bit == FIELD_CUSTOM) {
            if (!hasCustomValue(td, fip))
                continue;
        } else if (!bitIn(fields, bit)) {
            continue;
        }
        // Tags are 16-bit and strictly ascending in a directory.
        if (fip->fi_tag > 0xffff || long(fip->fi_tag) <= lastTag) {
            if (bit != FIELD_CUSTOM)
                clearIn(fields, bit);
            continue;
        }
        if (bit == FIELD_STRIPBYTECOUNTS || bit == FIELD_STRIPOFFSETS) {
            // The strip tags of a tiled image are its tile tags.
            bool tileTag = fip->fi_tag == TIFFTAG_TILEBYTECOUNTS || fip->fi_tag == TIFFTAG_TILEOFFSETS;
            if (tileTag != isTiled(tif))
                continue;
        }
        if (n + entriesOfBit(bit) > bound)
            break; // cannot happen: the bound counts every bit once
        TIFFDirEntry *dir = &entries[n];
        int ok = 1;
        switch (bit) {
        case FIELD_IMAGEDIMENSIONS:
            _TIFFSetupShortLong(tif, TIFFTAG_IMAGEWIDTH, dir, td.td_imagewidth);
            _TIFFSetupShortLong(tif, TIFFTAG_IMAGELENGTH, dir + 1, td.td_imagelength);
            break;
        case FIELD_TILEDIMENSIONS:
            _TIFFSetupShortLong(tif, TIFFTAG_TILEWIDTH, dir, td.td_tilewidth);
            _TIFFSetupShortLong(tif, TIFFTAG_TILELENGTH, dir + 1, td.td_tilelength);
            break;
        case FIELD_RESOLUTION:
        case FIELD_POSITION: {
            const bool res = bit == FIELD_RESOLUTION;
            const float x = res ? td.td_xresolution : td.td_xposition;
            const float y = res ? td.td_yresolution : td.td_yposition;
            dir[0] = {uint16(res ? TIFFTAG_XRESOLUTION : TIFFTAG_XPOSITION), TIFF_RATIONAL, 1, 0};
            dir[1] = {uint16(res ? TIFFTAG_YRESOLUTION : TIFFTAG_YPOSITION), TIFF_RATIONAL, 1, 0};
            ok = _TIFFWriteRationalValues(tif, dir, &x) && _TIFFWriteRationalValues(tif, dir + 1, &y);
            break;
        }
        case FIELD_BITSPERSAMPLE:
        case FIELD_MINSAMPLEVALUE:
        case FIELD_MAXSAMPLEVALUE:
        case FIELD_SAMPLEFORMAT:
            ok = _TIFFWritePerSampleShorts(tif, fip->fi_tag, dir);
            break;
        case FIELD_COMPRESSION:
        case FIELD_PHOTOMETRIC: {
            uint16 v = bit == FIELD_COMPRESSION ? td.td_compression : td.td_photometric;
            *dir = {uint16(fip->fi_tag), TIFF_SHORT, 1, 0};
            ok = _TIFFWriteShortValues(tif, dir, &v);
            break;
        }
        case FIELD_ROWSPERSTRIP:
            _TIFFSetupShortLong(tif, TIFFTAG_ROWSPERSTRIP, dir, td.td_rowsperstrip);
            break;
        case FIELD_PAGENUMBER:
        case FIELD_HALFTONEHINTS:
        case FIELD_YCBCRSUBSAMPLING:
            ok = _TIFFSetupShortPair(tif, fip->fi_tag, dir);
            break;
        case FIELD_STRIPBYTECOUNTS:
        case FIELD_STRIPOFFSETS: {
            uint32 *v = bit == FIELD_STRIPOFFSETS ? td.td_stripoffset : td.td_stripbytecount;
            *dir = {uint16(fip->fi_tag), TIFF_LONG, v ? td.td_nstrips : 0, 0};
            ok = v == nullptr || _TIFFWriteLongValues(tif, dir, v);
            break;
        }
        case FIELD_COLORMAP:
            ok = _TIFFWriteShortTable(tif, TIFFTAG_COLORMAP, dir, 3, td.td_colormap);
            break;
        case FIELD_SMINSAMPLEVALUE:
        case FIELD_SMAXSAMPLEVALUE:
            ok = _TIFFWritePerSampleValues(tif, _TIFFSampleToTagType(tif), fip->fi_tag, dir);
            break;
        case FIELD_TRANSFERFUNCTION:
            ok = _TIFFWriteTransferFunction(tif, dir);
            break;
        case FIELD_INKNAMES:
            *dir = {TIFFTAG_INKNAMES, TIFF_ASCII, uint32(td.td_inknames ? td.td_inknameslen : 0), 0};
            ok = td.td_inknames == nullptr || _TIFFWriteByteValues(tif, dir, reinterpret_cast<uint8 *>(td.td_inknames));
            break;
        case FIELD_SUBIFD:
            *dir = {TIFFTAG_SUBIFD, TIFF_LONG, td.td_subifd ? td.td_nsubifd : 0u, 0};
            ok = td.td_subifd == nullptr || _TIFFWriteLongValues(tif, dir, td.td_subifd);
            if (ok && dir->tdir_count > 0) {
                subifd->count = uint16(dir->tdir_count);
                subifd->off = dir->tdir_count > 1 ? dir->tdir_offset : toff_t(diroff + 2 + 12 * n + 8);
            }
            break;
        default:
            ok = _TIFFWriteNormalEntry(tif, dir, fip);
            break;
        }
        if (!ok)
            return -1;
        n += entriesOfBit(bit);
        lastTag = entries[n - 1].tdir_tag;
        if (bit != FIELD_CUSTOM)
            clearIn(fields, bit);
    }
    return long(n);
}

// The offset of the link that names the directory at target: the header's
// (4) or the next-directory link of a directory of the main chain; 0 when
// the main chain does not reach it (reported).
toff_t findLinkTo(TIFF *tif, toff_t target) {
    if (tif->tif_header.tiff_diroff == target)
        return 4;
    kadrin::OffsetSet seen;
    toff_t off = tif->tif_header.tiff_diroff;
    while (off != 0) {
        if (seen.insert(off) <= 0)
            break;
        toff_t next, linkoff;
        if (kadrin::readDirectoryLink(tif, off, &next, &linkoff) != kadrin::LinkRead::Ok)
            break;
        if (next == target)
            return linkoff;
        off = next;
    }
    TIFFReportError(tif->tif_name,
                    "Cannot move directory at offset %lu: no link of the directory chain names it",
                    (unsigned long)target);
    return 0;
}

// Writes diroff into the next-directory link at linkoff (the header's
// first-directory offset when linkoff is 4).
int patchLink(TIFF *tif, toff_t linkoff, toff_t diroff) {
    uint32 link = fileOrder32(tif, diroff);
    if (!writeAt(tif, linkoff, &link, 4)) {
        TIFFReportError(kLink, "Error writing directory link");
        return 0;
    }
    if (linkoff == 4)
        tif->tif_header.tiff_diroff = diroff;
    return 1;
}

// Makes the directory written at diroff reachable: from the next SubIFD
// slot of an earlier directory, from the header, or from the last
// directory of the main chain.
int TIFFLinkDirectory(TIFF *tif, toff_t diroff) {
    uint32 link = fileOrder32(tif, diroff);
    if (tif->tif_flags & TIFF_INSUBIFD) {
        if (!writeAt(tif, tif->tif_subifdoff, &link, 4)) {
            TIFFReportError(kLink, "%s: Error writing SubIFD directory link", tif->tif_name);
            return 0;
        }
        if (--tif->tif_nsubifd == 0)
            tif->tif_flags &= ~TIFF_INSUBIFD;
        else
            tif->tif_subifdoff += 4;
        return 1;
    }
    if (tif->tif_header.tiff_diroff == 0) {
        if (!writeAt(tif, 4, &link, 4)) {
            TIFFReportError(tif->tif_name, "Error writing TIFF header");
            return 0;
        }
        tif->tif_header.tiff_diroff = diroff;
        tif->tif_lastdiroff = diroff;
        return 1;
    }
    // Walk to the last directory, from the last one this handle linked or
    // found (so that writing n pages costs O(n), not O(n^2)), else from the
    // header; a chain that comes back to an offset it has passed has no
    // last directory.
    kadrin::OffsetSet seen;
    toff_t off = tif->tif_lastdiroff != 0 ? tif->tif_lastdiroff : tif->tif_header.tiff_diroff;
    toff_t linkoff = 0;
    for (;;) {
        int fresh = seen.insert(off);
        if (fresh <= 0) {
            if (fresh == 0)
                TIFFReportError(kLink, "%s: Directory chain loops back to offset %lu",
                                tif->tif_name, (unsigned long)off);
            else
                TIFFReportError(kLink, "%s: No space for the list of directories",
                                tif->tif_name);
            return 0;
        }
        toff_t next;
        switch (kadrin::readDirectoryLink(tif, off, &next, &linkoff)) {
        case kadrin::LinkRead::CountError:
            TIFFReportError(kLink, "Error fetching directory count");
            return 0;
        case kadrin::LinkRead::LinkError:
            TIFFReportError(kLink, "Error fetching directory link");
            return 0;
        case kadrin::LinkRead::Ok:
            break;
        }
        if (next == 0)
            break;
        off = next;
    }
    if (!patchLink(tif, linkoff, diroff))
        return 0;
    tif->tif_lastdiroff = diroff;
    return 1;
}

} // namespace

int kadrin::directoryOutOfSpace(TIFF *tif) {
    TIFFReportError(tif->tif_name, "Cannot write directory, out of space");
    return 0;
}

int kadrin::writeDirectoryRecord(TIFF *tif) {
    TIFFDirectory &td = tif->tif_dir;
    const uint32 bound = entryBound(td);
    kadrin::OwnedBlock<TIFFDirEntry> entries;
    if (bound > 0xffff || !entries.allocate(bound ? bound : 1))
        return kadrin::directoryOutOfSpace(tif);

    // Placement (see the top of this file).
    const toff_t oldoff = tif->tif_diroff;
    toff_t diroff = 0;
    bool relink = false;
    if (oldoff != 0) {
        if (roomInPlace(tif, oldoff, bound))
            diroff = oldoff;
        relink = diroff == 0;
    }
    const toff_t end = evenEndOfFile(tif);
    if (end == 0)
        return kadrin::directoryOutOfSpace(tif);
    if (diroff == 0) {
        diroff = end;
        uint64_t data = uint64_t(diroff) + 2 + 12 * uint64_t(bound) + 4;
        tif->tif_dataoff = toff_t(data + (data & 1));
    } else {
        tif->tif_dataoff = end;
    }

    SubIFDSlot subifd;
    long n = buildEntries(tif, entries.get(), bound, diroff, &subifd);
    if (n < 0)
        return 0;

    uint16 dircount = uint16(n);
    uint32 nextdiroff = tif->tif_nextdiroff;
    if (tif->tif_flags & TIFF_SWAB) {
        for (long i = 0; i < n; i++) {
            TIFFDirEntry *dp = &entries[size_t(i)];
            TIFFSwap16(&dp->tdir_tag);
            TIFFSwap16(&dp->tdir_type);
            TIFFSwap32(&dp->tdir_count);
            TIFFSwap32(&dp->tdir_offset);
        }
        TIFFSwap16(&dircount);
        TIFFSwap32(&nextdiroff);
    }
    if (!writeAt(tif, diroff, &dircount, 2)) {
        TIFFReportError(tif->tif_name, "Error writing directory count");
        return 0;
    }
    if (TIFFWriteFile(tif, entries.get(), tsize_t(12 * n)) != tsize_t(12 * n)) {
        TIFFReportError(tif->tif_name, "Error writing directory contents");
        return 0;
    }
    if (TIFFWriteFile(tif, &nextdiroff, 4) != 4) {
        TIFFReportError(tif->tif_name, "Error writing directory link");
        return 0;
    }

    // Only now is the directory made reachable.
    if (oldoff == 0) {
        if (!TIFFLinkDirectory(tif, diroff))
            return 0;
    } else if (relink) {
        toff_t linkoff = findLinkTo(tif, oldoff);
        if (linkoff == 0 || !patchLink(tif, linkoff, diroff))
            return 0;
        if (tif->tif_lastdiroff == oldoff)
            tif->tif_lastdiroff = diroff; // it keeps its next-directory link
    }
    tif->tif_diroff = diroff;
    // The SubIFD values of a directory written before already name its
    // sub-directories: only a new directory has the next ones fill them.
    if (subifd.count > 0 && oldoff == 0) {
        tif->tif_flags |= TIFF_INSUBIFD;
        tif->tif_nsubifd = subifd.count;
        tif->tif_subifdoff = subifd.off;
    }
    tif->tif_curdir++;
    tif->tif_dataoff = 0;

    TIFFFreeDirectory(tif);
    // The next directory sets its coder up afresh (its codec, predictor and
    // byte order may differ).
    tif->tif_flags &= ~(TIFF_DIRTYDIRECT | TIFF_CODERSETUP);
    (*tif->tif_cleanup)(tif);
    TIFFCreateDirectory(tif);
    return 1;
}
