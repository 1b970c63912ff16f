// The directory reader: one on-disk directory into the handle's record.
#include "dir/read.h"

#include <cstring>

#include "core/diag.h"
#include "core/memory.h"
#include "core/file_bytes.h"
#include "core/arith.h"
#include "core/memory.h"
#include "dir/dirlist.h"
#include "dir/fetch.h"
#include "dir/fieldinfo.h"
#include "dir/layout.h"

namespace {

constexpr const char kModule[] = "TIFFReadDirectory";
// Target size of one strip when a single large strip is chopped.
constexpr uint32 kChopStripBytes = 8192;

using kadrin::fileSize;

void missingRequired(TIFF *tif, const char *name) {
    TIFFReportError("MissingRequired", "%s: TIFF directory is missing required \"%s\" field",
                    tif->tif_name, name);
}

// The entries of the directory being read, in host order, each with a flag
// set once the reader has consumed or dropped it.
struct Entries {
    kadrin::OwnedBlock<TIFFDirEntry> dir;
    kadrin::OwnedBlock<uint8> done;
    uint16 count = 0;

    TIFFDirEntry &operator[](uint16 i) const { return dir[i]; }
    void clear() {
        dir.reset(nullptr);
        done.reset(nullptr);
        count = 0;
    }
    bool isDone(uint16 i) const { return done[i] != 0; }
    void markDone(uint16 i) const { done[i] = 1; }
};

// The loop check: false when the directory at off is not to be read (seen
// before, silently; or the list is full or cannot grow, reported).
bool rememberDirectory(TIFF *tif, toff_t off) {
    switch (kadrin::rememberDirectory(tif, off)) {
    case kadrin::DirMark::Added:
        return true;
    case kadrin::DirMark::Seen:
        return false;
    case kadrin::DirMark::TooMany:
        TIFFReportError(kModule, "%s: Too many directories in the chain (more than %u)",
                        tif->tif_name, unsigned(kadrin::kMaxDirectories));
        return false;
    case kadrin::DirMark::NoMemory:
        break;
    }
    TIFFReportError(kModule, "%s: Failed to allocate space for IFD list", tif->tif_name);
    return false;
}

// Reads the entry count, the entries and the next-directory offset at off,
// all converted to host order; false on failure (reported).  No block is
// allocated for more entries than the file holds.
bool readEntries(TIFF *tif, toff_t off, Entries &e, toff_t *nextdiroff) {
    using kadrin::FileRead;
    uint16 dircount;
    *nextdiroff = 0;
    kadrin::FileReadResult r = kadrin::readFileBytes(tif, off, &dircount, 2);
    if (r.result == FileRead::SeekFailed) {
        TIFFReportError(kModule, "%s: Seek error accessing TIFF directory", tif->tif_name);
        return false;
    }
    if (!r.ok()) {
        TIFFReportError(kModule, "%s: Can not read TIFF directory count", tif->tif_name);
        return false;
    }
    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwap16(&dircount);
    uint32 bytes = uint32(dircount) * uint32(sizeof(TIFFDirEntry));
    // The mapped message has always shown the whole name, the other one at
    // most 100 characters of it.
    auto cannotRead = [&] {
        if (isMapped(tif))
            TIFFReportError(kModule, "%s: Can not read TIFF directory", tif->tif_name);
        else
            TIFFReportError(kModule, "%.100s: Can not read TIFF directory", tif->tif_name);
    };
    if (uint64_t(off) + 2 + bytes > fileSize(tif)) {
        cannotRead();
        return false;
    }
    e.dir.reset(static_cast<TIFFDirEntry *>(
        _TIFFCheckedAlloc(tif, dircount, sizeof(TIFFDirEntry), "to read TIFF directory")));
    if (!e.dir)
        return false;
    if (!kadrin::readFileBytes(tif, off + 2, e.dir.get(), bytes).ok()) {
        cannotRead();
        return false;
    }
    e.done.reset(static_cast<uint8 *>(_TIFFCheckedAlloc(tif, dircount, 1, "to read TIFF directory")));
    if (!e.done)
        return false;
    e.count = dircount;
    if (!kadrin::readFileBytes(tif, off + 2 + bytes, nextdiroff, 4).ok())
        *nextdiroff = 0;
    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwap32(nextdiroff);
    for (uint16 i = 0; i < dircount; i++) {
        TIFFDirEntry &dp = e[i];
        if (tif->tif_flags & TIFF_SWAB) {
            TIFFSwap16(&dp.tdir_tag);
            TIFFSwap16(&dp.tdir_type);
            TIFFSwap32(&dp.tdir_count);
            TIFFSwap32(&dp.tdir_offset);
        }
        // Tag 0 is no tag: such an entry is passed over.
        e.done[i] = dp.tdir_tag == 0;
    }
    return true;
}

// The value every sample shares, fetched as LONGs when `longs` (and cut
// to 16 bits) or as SHORTs.
bool fetchPerSample16(TIFF *tif, TIFFDirEntry *dp, bool longs, uint16 *v) {
    if (!longs)
        return _TIFFFetchPerSampleShorts(tif, dp, v);
    uint32 l;
    if (!_TIFFFetchPerSampleLongs(tif, dp, &l))
        return false;
    *v = uint16(l);
    return true;
}

// Compression given per sample: the values must agree.
bool fetchCompression(TIFF *tif, TIFFDirEntry *dp) {
    uint16 v;
    if (!fetchPerSample16(tif, dp, dp->tdir_type == TIFF_LONG, &v))
        return false;
    return TIFFSetField(tif, TIFFTAG_COMPRESSION, int(v)) != 0;
}

// BitsPerSample and the other per-sample 16-bit tags.
bool fetchPerSampleShortTag(TIFF *tif, TIFFDirEntry *dp) {
    uint16 v;
    if (dp->tdir_count == 1)
        v = uint16(kadrin::extractValue(tif, dp));
    else if (!fetchPerSample16(tif, dp, dp->tdir_tag == TIFFTAG_BITSPERSAMPLE && dp->tdir_type == TIFF_LONG, &v))
        return false;
    return TIFFSetField(tif, dp->tdir_tag, int(v)) != 0;
}

// ColorMap and TransferFunction: three tables of 2^BitsPerSample entries,
// or for a transfer function one table shared by all three channels.  A
// bad entry drops the tag, never the directory.
void fetchColorTables(TIFF *tif, TIFFDirEntry *dp) {
    uint16 bps = tif->tif_dir.td_bitspersample;
    // Tables for more than 30 bits per sample would need more than 2^32
    // entries: no entry can hold them.
    if (bps > 30)
        return;
    uint32 v = uint32(1) << bps;
    if (dp->tdir_tag == TIFFTAG_COLORMAP || dp->tdir_count != v) {
        if (!_TIFFCheckDirCount(tif, dp, 3 * v))
            return;
    }
    if (!kadrin::checkDirData(tif, dp))
        return;
    kadrin::OwnedBlock<uint16> cp(static_cast<uint16 *>(
        _TIFFCheckedAlloc(tif, dp->tdir_count, sizeof(uint16), "to read \"TransferFunction\" tag")));
    if (!cp || !_TIFFFetchShortArray(tif, dp, cp.get()))
        return;
    if (dp->tdir_count == v)
        TIFFSetField(tif, dp->tdir_tag, cp.get(), cp.get(), cp.get());
    else
        TIFFSetField(tif, dp->tdir_tag, cp.get(), cp.get() + v, cp.get() + 2 * v);
}

bool fetchSampleRange(TIFF *tif, TIFFDirEntry *dp) {
    double d;
    return _TIFFFetchPerSampleAnys(tif, dp, &d) && TIFFSetField(tif, dp->tdir_tag, d);
}

const char *byteCountName(TIFF *tif) {
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, TIFFTAG_STRIPBYTECOUNTS, TIFF_ANY);
    return fip ? fip->fi_name : "StripByteCounts";
}

// The single strip's byte count cannot be right.
bool bogusFirstByteCount(TIFF *tif) {
    TIFFDirectory *td = &tif->tif_dir;
    uint32 count = td->td_stripbytecount[0];
    if (count == 0)
        return true;
    if (td->td_compression != COMPRESSION_NONE)
        return false;
    // The room after the offset in 32-bit unsigned arithmetic: past the end
    // of the file it wraps, and the count is left for the data reader, which
    // checks every strip against the file size.
    if (count > uint32(fileSize(tif) - td->td_stripoffset[0]))
        return true;
    return tif->tif_mode == 0 &&
           uint64_t(count) < uint64_t(uint32(TIFFScanlineSize(tif))) * uint64_t(td->td_imagelength);
}

// The strip byte counts: present and plausible, or estimated.
bool checkByteCounts(TIFF *tif, const TIFFDirEntry *entries, uint16 n) {
    TIFFDirectory *td = &tif->tif_dir;
    const char *name = byteCountName(tif);
    if (!TIFFFieldSet(tif, FIELD_STRIPBYTECOUNTS) || td->td_stripbytecount == nullptr) {
        if ((td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_nstrips > 1) ||
            (td->td_planarconfig == PLANARCONFIG_SEPARATE && td->td_nstrips != td->td_samplesperpixel)) {
            missingRequired(tif, "StripByteCounts");
            return false;
        }
        TIFFReportWarning(kModule,
                          "%s: TIFF directory is missing required \"%s\" field, calculating from imagelength",
                          tif->tif_name, name);
    } else if (td->td_nstrips == 1 && td->td_stripoffset[0] != 0 && bogusFirstByteCount(tif)) {
        TIFFReportWarning(kModule,
                          "%s: Bogus \"%s\" field, ignoring and calculating from imagelength", tif->tif_name, name);
    } else if (td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_nstrips > 2 &&
               td->td_compression == COMPRESSION_NONE && td->td_stripbytecount[0] != td->td_stripbytecount[1]) {
        TIFFReportWarning(kModule,
                          "%s: Wrong \"%s\" field, ignoring and calculating from imagelength", tif->tif_name, name);
    } else {
        return true;
    }
    return _TIFFEstimateStripByteCounts(tif, entries, n) >= 0;
}


// SamplesPerPixel is read before anything else: the per-sample counts of the
// other entries depend on it.
bool readSamplesPerPixel(TIFF *tif, const Entries &e) {
    for (uint16 i = 0; i < e.count; i++) {
        TIFFDirEntry *dp = &e[i];
        if (e.isDone(i) || dp->tdir_tag != TIFFTAG_SAMPLESPERPIXEL)
            continue;
        // A longer entry is trimmed so that the set path gets one value.
        if (!_TIFFCheckDirCount(tif, dp, 1) || !_TIFFFetchNormalTag(tif, dp))
            return false;
        e.markDone(i);
    }
    return true;
}

// Anonymous descriptors for the directory's unknown tags, made as the first
// pass meets them and merged into the registry at its end in one step:
// merged one by one, each would shift the registry array, which costs
// quadratic time in a directory of thousands of unknown tags in descending
// order.  One descriptor a tag (a later entry of the same tag and another
// type is refused, as it would be against a merged descriptor).
class PendingFields {
  public:
    // The pending descriptor of tag, or null.
    TIFFFieldInfo *find(ttag_t tag) const {
        if (count_ == 0)
            return nullptr;
        for (uint32 h = hash(tag);; h = (h + 1) & mask_) {
            uint32 k = slots_[h];
            if (k == 0)
                return nullptr;
            if (fields_[k - 1]->fi_tag == tag)
                return fields_[k - 1];
        }
    }
    // Makes and keeps the descriptor of an unknown tag; null when memory is
    // short (nothing kept).  At most `entries` descriptors are ever added.
    TIFFFieldInfo *add(TIFF *tif, ttag_t tag, TIFFDataType type, uint16 entries) {
        if (!fields_ && !setUp(entries))
            return nullptr;
        TIFFFieldInfo *fip = _TIFFCreateAnonymousField(tif, tag, type);
        if (fip == nullptr)
            return nullptr;
        fields_[count_++] = fip;
        uint32 h = hash(tag);
        while (slots_[h] != 0)
            h = (h + 1) & mask_;
        slots_[h] = count_;
        return fip;
    }
    // Merges every pending descriptor into the registry; on failure
    // (reported by the merge) frees them and drops the entries of their
    // tags.
    void merge(TIFF *tif, const Entries &e) {
        if (count_ == 0)
            return;
        if (kadrin::mergeFieldPointers(tif, fields_.get(), count_) == 0) {
            for (uint16 i = 0; i < e.count; i++)
                if (!e.isDone(i) && find(e[i].tdir_tag) != nullptr)
                    e.markDone(i);
            for (uint32 i = 0; i < count_; i++)
                _TIFFFree(fields_[i]);
        }
        count_ = 0;
    }

  private:
    bool setUp(uint16 entries) {
        uint32 size = 1;
        while (size < 2u * entries)
            size *= 2;
        if (!fields_.allocate(entries) || !slots_.allocate(size))
            return false;
        memset(slots_.get(), 0, size * sizeof(uint32));
        mask_ = size - 1;
        return true;
    }
    uint32 hash(ttag_t tag) const { return (uint32(tag) * 2654435761u) & mask_; }

    kadrin::OwnedBlock<TIFFFieldInfo *> fields_;
    kadrin::OwnedBlock<uint32> slots_; // 1 + index into fields_, 0 = empty
    uint32 count_ = 0;
    uint32 mask_ = 0;
};

// Where the first pass stands in the registry, which it walks along with
// the entries as long as they come in ascending tag order.  After an entry
// matched a pending descriptor, pendingTag holds its tag: the registry and
// the pending descriptors together stand for the registry the tags would
// have been merged into one by one.
struct Matcher {
    size_t p = 0;
    bool warnedUnsorted = false;
    bool afterPending = false;
    ttag_t pendingTag = 0;
    PendingFields pending;
};

// The descriptor for entry i: known, or an anonymous one made for an unknown
// tag, of the entry's type, and of an acceptable count.  Null when the entry
// is dropped (marked done, with a warning where one is due).
const TIFFFieldInfo *matchDescriptor(TIFF *tif, const Entries &e, uint16 i, Matcher &m) {
    TIFFDirEntry *dp = &e[i];
    size_t &p = m.p;
    auto unsorted = [&] {
        if (!m.warnedUnsorted) {
            TIFFReportWarning(kModule,
                              "%s: invalid TIFF directory; tags are not sorted in ascending order", tif->tif_name);
            m.warnedUnsorted = true;
        }
        p = 0;
    };
    if (m.afterPending) {
        // The previous entry stood at its pending descriptor.
        m.afterPending = false;
        if (dp->tdir_tag < m.pendingTag)
            unsorted();
    } else if (p >= tif->tif_nfields) {
        // After a wrong type at the registry's end: search afresh, so that
        // the entry is still checked (not an ordering fault).
        p = kadrin::fieldLowerBound(tif, dp->tdir_tag);
    } else if (dp->tdir_tag < tif->tif_fieldinfo[p]->fi_tag) {
        unsorted();
    }
    // Forward to the tag's first descriptor: by search, so that a directory
    // in any order costs O(log n) per entry.
    if (p < tif->tif_nfields && tif->tif_fieldinfo[p]->fi_tag < dp->tdir_tag)
        p = kadrin::fieldLowerBound(tif, dp->tdir_tag);
    const TIFFFieldInfo *fip = nullptr;
    if (p >= tif->tif_nfields || tif->tif_fieldinfo[p]->fi_tag != dp->tdir_tag) {
        fip = m.pending.find(dp->tdir_tag);
        if (fip == nullptr) {
            TIFFReportWarning(kModule, "%s: unknown field with tag %d (0x%x) encountered",
                              tif->tif_name, int(dp->tdir_tag), unsigned(dp->tdir_tag));
            // A type outside the format has no descriptor and no value.
            if (dp->tdir_type > TIFF_IFD ||
                (fip = m.pending.add(tif, dp->tdir_tag, TIFFDataType(dp->tdir_type), e.count)) == nullptr) {
                e.markDone(i);
                return nullptr;
            }
        } else if (fip->fi_type != dp->tdir_type) {
            TIFFReportWarning(kModule, "%s: wrong data type %d for \"%s\"; tag ignored",
                              tif->tif_name, int(dp->tdir_type), fip->fi_name);
            e.markDone(i);
            return nullptr;
        }
        m.afterPending = true;
        m.pendingTag = dp->tdir_tag;
    } else {
        fip = tif->tif_fieldinfo[p];
        if (fip->fi_bit == FIELD_BIT_IGNORE) {
            e.markDone(i);
            return nullptr;
        }
        // The descriptor of the entry's type, among those of its tag.
        while (fip->fi_type != TIFF_ANY && fip->fi_type != dp->tdir_type) {
            p++;
            if (p >= tif->tif_nfields || tif->tif_fieldinfo[p]->fi_tag != dp->tdir_tag) {
                TIFFReportWarning(kModule, "%s: wrong data type %d for \"%s\"; tag ignored",
                                  tif->tif_name, int(dp->tdir_type), tif->tif_fieldinfo[p - 1]->fi_name);
                e.markDone(i);
                return nullptr;
            }
            fip = tif->tif_fieldinfo[p];
        }
    }
    if (fip->fi_readcount != TIFF_COUNT_VARIABLE && fip->fi_readcount != TIFF_COUNT_VARIABLE32) {
        uint32 expected = fip->fi_readcount == TIFF_COUNT_SPP ? uint32(tif->tif_dir.td_samplesperpixel)
                                                               : uint32(uint16(fip->fi_readcount));
        if (!_TIFFCheckDirCount(tif, dp, expected)) {
            e.markDone(i);
            return nullptr;
        }
    }
    return fip;
}

// The tags the strip and tile layout depends on, read as soon as they are
// matched; Compression also installs the codec, whose own tags later
// entries may then be matched against.  False ends the directory.
bool readLayoutTag(TIFF *tif, const Entries &e, uint16 i, const TIFFFieldInfo *fip) {
    TIFFDirEntry *dp = &e[i];
    switch (dp->tdir_tag) {
    case TIFFTAG_IMAGEWIDTH:
    case TIFFTAG_IMAGELENGTH:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_PLANARCONFIG:
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
    case TIFFTAG_EXTRASAMPLES:
    case TIFFTAG_IMAGEDEPTH:
    case TIFFTAG_TILEDEPTH:
        if (!_TIFFFetchNormalTag(tif, dp))
            return false;
        e.markDone(i);
        return true;
    case TIFFTAG_COMPRESSION:
        if (dp->tdir_count == 1) // set again, harmlessly, by the second pass
            return TIFFSetField(tif, TIFFTAG_COMPRESSION, int(uint16(kadrin::extractValue(tif, dp)))) != 0;
        if (!fetchCompression(tif, dp))
            return false;
        e.markDone(i);
        return true;
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
        // The arrays are read once their size is known.
        TIFFSetFieldBit(tif, fip->fi_bit);
        return true;
    default:
        return true;
    }
}

// First pass: match every entry and read the layout tags.
bool readFirstPass(TIFF *tif, const Entries &e) {
    Matcher m;
    for (uint16 i = 0; i < e.count; i++) {
        if (e.isDone(i))
            continue;
        const TIFFFieldInfo *fip = matchDescriptor(tif, e, i, m);
        if (fip != nullptr && !readLayoutTag(tif, e, i, fip)) {
            m.pending.merge(tif, e);
            return false;
        }
    }
    m.pending.merge(tif, e);
    return true;
}

// The strips or tiles of the image: their number, which sizes the offset
// and byte-count arrays.
bool setUpChunks(TIFF *tif) {
    TIFFDirectory *td = &tif->tif_dir;
    if (!TIFFFieldSet(tif, FIELD_IMAGEDIMENSIONS)) {
        missingRequired(tif, "ImageLength");
        return false;
    }
    if (TIFFFieldSet(tif, FIELD_TILEDIMENSIONS)) {
        td->td_nstrips = TIFFNumberOfTiles(tif);
        tif->tif_flags |= TIFF_ISTILED;
    } else {
        td->td_nstrips = TIFFNumberOfStrips(tif);
        td->td_tilewidth = td->td_imagewidth;
        td->td_tilelength = td->td_rowsperstrip;
        td->td_tiledepth = td->td_imagedepth;
        tif->tif_flags &= ~TIFF_ISTILED;
    }
    const char *pieces = isTiled(tif) ? "tiles" : "strips";
    if (td->td_nstrips == 0) {
        TIFFReportError(kModule, "%s: cannot handle zero number of %s", tif->tif_name, pieces);
        return false;
    }
    // Each strip or tile needs its own offset in the file, so a file of S
    // bytes describes fewer than S of them; more only come from bogus
    // dimensions and would size the offset and byte-count arrays by them.
    if (uint64_t(td->td_nstrips) > uint64_t(fileSize(tif))) {
        TIFFReportError(kModule, "%s: Too many %s (%lu) for a file of %lu bytes", tif->tif_name,
                        pieces, (unsigned long)td->td_nstrips, (unsigned long)fileSize(tif));
        return false;
    }
    td->td_stripsperimage = td->td_nstrips;
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE)
        td->td_stripsperimage /= td->td_samplesperpixel;
    if (!TIFFFieldSet(tif, FIELD_STRIPOFFSETS)) {
        missingRequired(tif, isTiled(tif) ? "TileOffsets" : "StripOffsets");
        return false;
    }
    return true;
}

// Second pass: every entry not yet consumed.  The colour tables wait for
// the end, since their size follows BitsPerSample wherever it stands.
bool readRemainingTags(TIFF *tif, const Entries &e) {
    TIFFDirectory *td = &tif->tif_dir;
    for (uint16 i = 0; i < e.count; i++) {
        TIFFDirEntry *dp = &e[i];
        if (e.isDone(i))
            continue;
        switch (dp->tdir_tag) {
        case TIFFTAG_TRANSFERFUNCTION:
        case TIFFTAG_COLORMAP:
            break;
        case TIFFTAG_OSUBFILETYPE: {
            uint32 v = kadrin::extractValue(tif, dp);
            if (v == OFILETYPE_REDUCEDIMAGE)
                TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32(FILETYPE_REDUCEDIMAGE));
            else if (v == OFILETYPE_PAGE)
                TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32(FILETYPE_PAGE));
            break;
        }
        case TIFFTAG_BITSPERSAMPLE:
        case TIFFTAG_MINSAMPLEVALUE:
        case TIFFTAG_MAXSAMPLEVALUE:
        case TIFFTAG_SAMPLEFORMAT:
        case TIFFTAG_DATATYPE:
            if (!fetchPerSampleShortTag(tif, dp))
                return false;
            break;
        case TIFFTAG_STRIPOFFSETS:
        case TIFFTAG_TILEOFFSETS:
            if (!_TIFFFetchStripArray(tif, dp, td->td_nstrips, &td->td_stripoffset))
                return false;
            break;
        case TIFFTAG_STRIPBYTECOUNTS:
        case TIFFTAG_TILEBYTECOUNTS:
            if (!_TIFFFetchStripArray(tif, dp, td->td_nstrips, &td->td_stripbytecount))
                return false;
            break;
        case TIFFTAG_PAGENUMBER:
        case TIFFTAG_HALFTONEHINTS:
        case TIFFTAG_DOTRANGE:
        case TIFFTAG_YCBCRSUBSAMPLING:
            (void)_TIFFFetchShortPair(tif, dp);
            break;
        case TIFFTAG_SMINSAMPLEVALUE:
        case TIFFTAG_SMAXSAMPLEVALUE:
            if (!fetchSampleRange(tif, dp))
                return false;
            break;
        case TIFFTAG_REFERENCEBLACKWHITE:
            (void)_TIFFFetchRefBlackWhite(tif, dp);
            break;
        default:
            (void)_TIFFFetchNormalTag(tif, dp);
            break;
        }
    }
    for (uint16 i = 0; i < e.count; i++) {
        TIFFDirEntry *dp = &e[i];
        if (!e.isDone(i) && (dp->tdir_tag == TIFFTAG_TRANSFERFUNCTION || dp->tdir_tag == TIFFTAG_COLORMAP))
            fetchColorTables(tif, dp);
    }
    if (td->td_stripoffset == nullptr) {
        missingRequired(tif, isTiled(tif) ? "TileOffsets" : "StripOffsets");
        return false;
    }
    return true;
}

// The checks and repairs that need every tag: required colour map, byte
// counts (estimated where missing or implausible).  The entries are still
// needed for the estimate.
bool checkTags(TIFF *tif, const Entries &e) {
    TIFFDirectory *td = &tif->tif_dir;
    if (td->td_photometric == PHOTOMETRIC_PALETTE && !TIFFFieldSet(tif, FIELD_COLORMAP)) {
        missingRequired(tif, "Colormap");
        return false;
    }
    return checkByteCounts(tif, e.dir.get(), e.count);
}

// Defaults, strip chopping, the read position and the cached sizes: the
// handle is ready for data access, or the sizes are unusable (reported).
bool finishDirectory(TIFF *tif) {
    TIFFDirectory *td = &tif->tif_dir;
    if (!TIFFFieldSet(tif, FIELD_MAXSAMPLEVALUE))
        td->td_maxsamplevalue =
            td->td_bitspersample >= 16 ? uint16(0xffff) : uint16((1u << td->td_bitspersample) - 1);
    if (td->td_nstrips > 1) {
        td->td_stripbytecountsorted = 1;
        for (uint32 s = 1; s < td->td_nstrips; s++) {
            if (td->td_stripoffset[s] < td->td_stripoffset[s - 1]) {
                td->td_stripbytecountsorted = 0;
                break;
            }
        }
    }
    if (!TIFFFieldSet(tif, FIELD_COMPRESSION))
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (td->td_nstrips == 1 && td->td_compression == COMPRESSION_NONE && (tif->tif_flags & TIFF_STRIPCHOP) &&
        !(tif->tif_flags & TIFF_ISTILED))
        _TIFFChopUpSingleStrip(tif);

    tif->tif_row = 0xffffffffu;
    tif->tif_curstrip = 0xffffffffu;
    tif->tif_col = 0xffffffffu;
    tif->tif_curtile = 0xffffffffu;
    tif->tif_tilesize = tsize_t(-1);

    tif->tif_scanlinesize = TIFFScanlineSize(tif);
    if (tif->tif_scanlinesize == 0) {
        TIFFReportError(kModule, "%s: cannot handle zero scanline size", tif->tif_name);
        return false;
    }
    if (isTiled(tif)) {
        tif->tif_tilesize = TIFFTileSize(tif);
        if (tif->tif_tilesize == 0) {
            TIFFReportError(kModule, "%s: cannot handle zero tile size", tif->tif_name);
            return false;
        }
    } else if (TIFFStripSize(tif) == 0) {
        TIFFReportError(kModule, "%s: cannot handle zero strip size", tif->tif_name);
        return false;
    }
    return true;
}

} // namespace

int _TIFFEstimateStripByteCounts(TIFF *tif, const TIFFDirEntry *entries, uint16 n) {
    static const char module[] = "EstimateStripByteCounts";
    TIFFDirectory *td = &tif->tif_dir;
    _TIFFFree(td->td_stripbytecount);
    td->td_stripbytecount =
        static_cast<uint32 *>(_TIFFCheckedAlloc(tif, td->td_nstrips, sizeof(uint32), "for \"StripByteCounts\" array"));
    if (td->td_stripbytecount == nullptr)
        return -1;
    uint64_t filesize = fileSize(tif);
    if (td->td_compression != COMPRESSION_NONE) {
        // Everything in the file that is not header or directory is taken
        // as image data, shared equally by the strips.
        uint64_t space = 8 + 2 + 12 * uint64_t(n) + 4;
        for (uint16 i = 0; i < n; i++) {
            int w = _TIFFTypeWidth(entries[i].tdir_type);
            if (w == 0) {
                TIFFReportError(module, "%s: Cannot determine size of unknown tag type %d",
                                tif->tif_name, int(entries[i].tdir_type));
                return -1;
            }
            uint64_t cc = uint64_t(w) * entries[i].tdir_count;
            if (cc > 4)
                space += cc;
        }
        // 32-bit unsigned difference: when the directory claims more than
        // the file holds, the room wraps to a huge value, which the clamp of
        // the last strip below and the data reader's own bounds cut back.
        uint32 room = uint32(filesize - space);
        if (td->td_planarconfig == PLANARCONFIG_SEPARATE)
            room /= td->td_samplesperpixel;
        for (uint32 s = 0; s < td->td_nstrips; s++)
            td->td_stripbytecount[s] = room;
        // The last strip ends at the end of the file at the latest.
        uint32 last = td->td_nstrips - 1;
        uint64_t off = td->td_stripoffset[last];
        if (off + td->td_stripbytecount[last] > filesize)
            td->td_stripbytecount[last] = off < filesize ? uint32(filesize - off) : 0;
    } else {
        uint32 strips = td->td_stripsperimage ? td->td_stripsperimage : 1;
        uint64_t bytes = uint64_t(uint32(TIFFScanlineSize(tif))) * (td->td_imagelength / strips);
        if (bytes > 0xffffffffu) {
            TIFFReportError(tif->tif_name, "Integer overflow in %s", module);
            return -1;
        }
        for (uint32 s = 0; s < td->td_nstrips; s++)
            td->td_stripbytecount[s] = uint32(bytes);
    }
    TIFFSetFieldBit(tif, FIELD_STRIPBYTECOUNTS);
    if (!TIFFFieldSet(tif, FIELD_ROWSPERSTRIP))
        td->td_rowsperstrip = td->td_imagelength;
    return 1;
}

void _TIFFChopUpSingleStrip(TIFF *tif) {
    TIFFDirectory *td = &tif->tif_dir;
    uint32 bytecount = td->td_stripbytecount[0];
    uint32 offset = td->td_stripoffset[0];
    // Strips past the end of the file could hold nothing: the new arrays
    // are sized by the bytes the file holds after the offset at most.
    uint32 room = kadrin::bytesFrom(offset, fileSize(tif));
    if (bytecount > room)
        bytecount = room;
    tsize_t rowbytes = TIFFVTileSize(tif, 1);
    uint32 stripbytes, rows;
    if (rowbytes > tsize_t(kChopStripBytes)) {
        stripbytes = uint32(rowbytes);
        rows = 1;
    } else if (rowbytes > 0) {
        rows = kChopStripBytes / uint32(rowbytes);
        stripbytes = uint32(rowbytes) * rows;
    } else {
        return;
    }
    // The number of strips never grows beyond what the rows allow.
    if (rows >= td->td_rowsperstrip)
        return;
    uint32 nstrips = uint32((uint64_t(bytecount) + stripbytes - 1) / stripbytes);
    // Bytes claimed beyond the image's last row make no strips: the rows
    // bound the count, which an honest byte count reaches exactly.
    uint32 rowStrips = kadrin::howMany(td->td_imagelength, rows);
    if (nstrips > rowStrips)
        nstrips = rowStrips;
    if (nstrips == 0)
        return;
    kadrin::OwnedBlock<uint32> newcounts(static_cast<uint32 *>(
        _TIFFCheckedAlloc(tif, nstrips, sizeof(uint32), "for chopped \"StripByteCounts\" array")));
    if (!newcounts)
        return;
    kadrin::OwnedBlock<uint32> newoffsets(static_cast<uint32 *>(
        _TIFFCheckedAlloc(tif, nstrips, sizeof(uint32), "for chopped \"StripOffsets\" array")));
    if (!newoffsets)
        return;
    for (uint32 s = 0; s < nstrips; s++) {
        if (stripbytes > bytecount)
            stripbytes = bytecount;
        newcounts[s] = stripbytes;
        newoffsets[s] = offset;
        offset += stripbytes;
        bytecount -= stripbytes;
    }
    td->td_stripsperimage = td->td_nstrips = nstrips;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    _TIFFFree(td->td_stripbytecount);
    _TIFFFree(td->td_stripoffset);
    td->td_stripbytecount = newcounts.release();
    td->td_stripoffset = newoffsets.release();
    td->td_stripbytecountsorted = 1;
}

// The directory at tif_nextdiroff, in phases: the loop check, the entries
// (with SamplesPerPixel first), descriptor matching with the layout tags,
// the strip or tile set-up, the remaining tags, and the final checks that
// leave the handle ready for data access.
extern "C" int TIFFReadDirectory(TIFF *tif) {
    tif->tif_diroff = tif->tif_nextdiroff;
    if (tif->tif_diroff == 0)
        return 0;
    if (!rememberDirectory(tif, tif->tif_diroff))
        return 0;
    (*tif->tif_cleanup)(tif);
    tif->tif_curdir++;

    Entries entries;
    toff_t nextdiroff;
    tif->tif_dirreadcount = 0;
    if (!readEntries(tif, tif->tif_diroff, entries, &nextdiroff))
        return 0;
    tif->tif_dirreadcount = entries.count;
    tif->tif_flags &= ~TIFF_BEENWRITING;
    tif->tif_nextdiroff = nextdiroff;

    TIFFFreeDirectory(tif);
    TIFFDefaultDirectory(tif);
    // A file without the tag holds contiguous samples.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);

    if (!readSamplesPerPixel(tif, entries) || !readFirstPass(tif, entries) || !setUpChunks(tif) ||
        !readRemainingTags(tif, entries) || !checkTags(tif, entries))
        return 0;
    entries.clear();
    return finishDirectory(tif) ? 1 : 0;
}
