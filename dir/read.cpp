// The directory reader: one on-disk directory into the handle's record.
#include "dir/read.h"

#include <cstring>

#include "core/diag.h"
#include "core/memory.h"
#include "dir/defaults.h"
#include "dir/fetch.h"
#include "dir/fieldinfo.h"
#include "dir/layout.h"

namespace {

constexpr const char kModule[] = "TIFFReadDirectory";
// Target size of one strip when a single large strip is chopped.
constexpr uint32 kChopStripBytes = 8192;
// tif_dirnumber is 16 bits: a longer chain is refused rather than wrapping
// the count and losing loop detection.
constexpr uint32 kMaxDirectories = 0xffff;
// An entry the reader has consumed or dropped.
constexpr uint16 kConsumed = 0;

void missingRequired(TIFF *tif, const char *name) {
    TIFFReportError(tif->tif_clientdata, "MissingRequired", "%s: TIFF directory is missing required \"%s\" field",
                    tif->tif_name, name);
}

toff_t fileSize(TIFF *tif) { return TIFFGetFileSize(tif); }

// 1: offset appended to the loop list; 0: seen before (a loop, silent);
// -1: the list cannot grow (reported).
int rememberDirectory(TIFF *tif, toff_t off) {
    for (tdir_t i = 0; i < tif->tif_dirnumber; i++)
        if (tif->tif_dirlist[i] == off)
            return 0;
    toff_t *list = nullptr;
    if (tif->tif_dirnumber < kMaxDirectories)
        list = static_cast<toff_t *>(
            _TIFFRealloc(tif->tif_dirlist, tsize_t((uint32(tif->tif_dirnumber) + 1) * sizeof(toff_t))));
    if (list == nullptr) {
        TIFFReportError(tif->tif_clientdata, kModule, "%s: Failed to allocate space for IFD list", tif->tif_name);
        return -1;
    }
    list[tif->tif_dirnumber] = off;
    tif->tif_dirlist = list;
    tif->tif_dirnumber++;
    return 1;
}

// Reads the entry count, the entries and the next-directory offset at off,
// converting count and next offset to host order (the entries stay in file
// order); false on failure (reported).
bool fetchDirectory(TIFF *tif, toff_t off, TIFFBlock<TIFFDirEntry> &entries, uint16 *count, toff_t *nextdiroff) {
    uint16 dircount;
    *nextdiroff = 0;
    if (isMapped(tif)) {
        uint64_t size = tif->tif_size;
        if (uint64_t(off) + 2 > size) {
            TIFFReportError(tif->tif_clientdata, kModule, "%s: Can not read TIFF directory count", tif->tif_name);
            return false;
        }
        memcpy(&dircount, tif->tif_base + off, 2);
        if (tif->tif_flags & TIFF_SWAB)
            TIFFSwap16(&dircount);
        entries.reset(static_cast<TIFFDirEntry *>(
            _TIFFCheckedAlloc(tif, dircount, sizeof(TIFFDirEntry), "to read TIFF directory")));
        if (!entries)
            return false;
        uint64_t end = uint64_t(off) + 2 + uint64_t(dircount) * sizeof(TIFFDirEntry);
        if (end > size) {
            TIFFReportError(tif->tif_clientdata, kModule, "%s: Can not read TIFF directory", tif->tif_name);
            return false;
        }
        memcpy(entries.get(), tif->tif_base + off + 2, size_t(dircount) * sizeof(TIFFDirEntry));
        if (end + 4 <= size)
            memcpy(nextdiroff, tif->tif_base + end, 4);
    } else {
        if (TIFFSeekFile(tif, off, SEEK_SET) != off) {
            TIFFReportError(tif->tif_clientdata, kModule, "%s: Seek error accessing TIFF directory", tif->tif_name);
            return false;
        }
        if (TIFFReadFile(tif, &dircount, 2) != 2) {
            TIFFReportError(tif->tif_clientdata, kModule, "%s: Can not read TIFF directory count", tif->tif_name);
            return false;
        }
        if (tif->tif_flags & TIFF_SWAB)
            TIFFSwap16(&dircount);
        entries.reset(static_cast<TIFFDirEntry *>(
            _TIFFCheckedAlloc(tif, dircount, sizeof(TIFFDirEntry), "to read TIFF directory")));
        if (!entries)
            return false;
        tsize_t bytes = tsize_t(dircount) * tsize_t(sizeof(TIFFDirEntry));
        if (TIFFReadFile(tif, entries.get(), bytes) != bytes) {
            TIFFReportError(tif->tif_clientdata, kModule, "%.100s: Can not read TIFF directory", tif->tif_name);
            return false;
        }
        if (TIFFReadFile(tif, nextdiroff, 4) != 4)
            *nextdiroff = 0;
    }
    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwap32(nextdiroff);
    *count = dircount;
    return true;
}

// First registry position whose tag is not below tag.
size_t lowerBound(TIFF *tif, ttag_t tag) {
    size_t lo = 0, hi = tif->tif_nfields;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (tif->tif_fieldinfo[mid]->fi_tag < tag)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Compression given per sample: the values must agree.
bool fetchCompression(TIFF *tif, TIFFDirEntry *dp) {
    uint16 v;
    if (dp->tdir_type == TIFF_LONG) {
        uint32 l;
        if (!_TIFFFetchPerSampleLongs(tif, dp, &l))
            return false;
        v = uint16(l);
    } else if (!_TIFFFetchPerSampleShorts(tif, dp, &v)) {
        return false;
    }
    return TIFFSetField(tif, TIFFTAG_COMPRESSION, int(v)) != 0;
}

// BitsPerSample and the other per-sample 16-bit tags.
bool fetchPerSampleShortTag(TIFF *tif, TIFFDirEntry *dp) {
    uint16 v;
    if (dp->tdir_count == 1) {
        v = uint16(_TIFFExtractValue(tif, dp));
    } else if (dp->tdir_tag == TIFFTAG_BITSPERSAMPLE && dp->tdir_type == TIFF_LONG) {
        uint32 l;
        if (!_TIFFFetchPerSampleLongs(tif, dp, &l))
            return false;
        v = uint16(l);
    } else if (!_TIFFFetchPerSampleShorts(tif, dp, &v)) {
        return false;
    }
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
    if (!_TIFFCheckDirData(tif, dp))
        return;
    TIFFBlock<uint16> cp(static_cast<uint16 *>(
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
        TIFFReportWarning(tif->tif_clientdata, kModule,
                          "%s: TIFF directory is missing required \"%s\" field, calculating from imagelength",
                          tif->tif_name, name);
    } else if (td->td_nstrips == 1 && td->td_stripoffset[0] != 0 && bogusFirstByteCount(tif)) {
        TIFFReportWarning(tif->tif_clientdata, kModule,
                          "%s: Bogus \"%s\" field, ignoring and calculating from imagelength", tif->tif_name, name);
    } else if (td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_nstrips > 2 &&
               td->td_compression == COMPRESSION_NONE && td->td_stripbytecount[0] != td->td_stripbytecount[1]) {
        TIFFReportWarning(tif->tif_clientdata, kModule,
                          "%s: Wrong \"%s\" field, ignoring and calculating from imagelength", tif->tif_name, name);
    } else {
        return true;
    }
    return _TIFFEstimateStripByteCounts(tif, entries, n) >= 0;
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
                TIFFReportError(tif->tif_clientdata, module, "%s: Cannot determine size of unknown tag type %d",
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
            TIFFReportError(tif->tif_clientdata, tif->tif_name, "Integer overflow in %s", module);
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
    if (nstrips == 0)
        return;
    TIFFBlock<uint32> newcounts(static_cast<uint32 *>(
        _TIFFCheckedAlloc(tif, nstrips, sizeof(uint32), "for chopped \"StripByteCounts\" array")));
    if (!newcounts)
        return;
    TIFFBlock<uint32> newoffsets(static_cast<uint32 *>(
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

extern "C" int TIFFReadDirectory(TIFF *tif) {
    TIFFDirectory *td = &tif->tif_dir;
    tif->tif_diroff = tif->tif_nextdiroff;
    if (tif->tif_diroff == 0)
        return 0;
    if (rememberDirectory(tif, tif->tif_diroff) <= 0)
        return 0;
    (*tif->tif_cleanup)(tif);
    tif->tif_curdir++;

    TIFFBlock<TIFFDirEntry> entries;
    toff_t nextdiroff;
    uint16 dircount = 0;
    if (!fetchDirectory(tif, tif->tif_diroff, entries, &dircount, &nextdiroff))
        return 0;
    tif->tif_flags &= ~TIFF_BEENWRITING;
    tif->tif_nextdiroff = nextdiroff;

    TIFFFreeDirectory(tif);
    TIFFDefaultDirectory(tif);
    // A file without the tag holds contiguous samples.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);

    TIFFDirEntry *dir = entries.get();
    for (uint16 i = 0; i < dircount; i++) {
        TIFFDirEntry *dp = &dir[i];
        if (tif->tif_flags & TIFF_SWAB) {
            TIFFSwap16(&dp->tdir_tag);
            TIFFSwap16(&dp->tdir_type);
            TIFFSwap32(&dp->tdir_count);
            TIFFSwap32(&dp->tdir_offset);
        }
        if (dp->tdir_tag == TIFFTAG_SAMPLESPERPIXEL) {
            // Read first: the per-sample counts below depend on it.  A
            // longer entry is trimmed so that the set path gets one value.
            if (!_TIFFCheckDirCount(tif, dp, 1) || !_TIFFFetchNormalTag(tif, dp))
                return 0;
            dp->tdir_tag = kConsumed;
        }
    }

    // First pass: find each entry's descriptor (making anonymous ones for
    // unknown tags), drop entries of a wrong type or count, and read what
    // the strip layout depends on.
    bool warnedUnsorted = false;
    size_t p = 0;
    for (uint16 i = 0; i < dircount; i++) {
        TIFFDirEntry *dp = &dir[i];
        if (dp->tdir_tag == kConsumed)
            continue;
        if (p >= tif->tif_nfields) {
            // After a wrong type at the registry's end: search afresh, so
            // that the entry is still checked (not an ordering fault).
            p = lowerBound(tif, dp->tdir_tag);
        } else if (dp->tdir_tag < tif->tif_fieldinfo[p]->fi_tag) {
            if (!warnedUnsorted) {
                TIFFReportWarning(tif->tif_clientdata, kModule,
                                  "%s: invalid TIFF directory; tags are not sorted in ascending order",
                                  tif->tif_name);
                warnedUnsorted = true;
            }
            p = 0;
        }
        while (p < tif->tif_nfields && tif->tif_fieldinfo[p]->fi_tag < dp->tdir_tag)
            p++;
        if (p >= tif->tif_nfields || tif->tif_fieldinfo[p]->fi_tag != dp->tdir_tag) {
            TIFFReportWarning(tif->tif_clientdata, kModule, "%s: unknown field with tag %d (0x%x) encountered",
                              tif->tif_name, int(dp->tdir_tag), unsigned(dp->tdir_tag));
            // A type outside the format has no descriptor and no value.
            if (dp->tdir_type > TIFF_IFD ||
                _TIFFMergeAnonymousField(tif, dp->tdir_tag, TIFFDataType(dp->tdir_type)) == nullptr) {
                dp->tdir_tag = kConsumed;
                continue;
            }
            p = lowerBound(tif, dp->tdir_tag);
        }
        const TIFFFieldInfo *fip = tif->tif_fieldinfo[p];
        if (fip->fi_bit == FIELD_BIT_IGNORE) {
            dp->tdir_tag = kConsumed;
            continue;
        }
        // The descriptor of the entry's type, among those of its tag.
        bool typeOk = true;
        while (fip->fi_type != TIFF_ANY && fip->fi_type != dp->tdir_type) {
            p++;
            if (p >= tif->tif_nfields || tif->tif_fieldinfo[p]->fi_tag != dp->tdir_tag) {
                TIFFReportWarning(tif->tif_clientdata, kModule, "%s: wrong data type %d for \"%s\"; tag ignored",
                                  tif->tif_name, int(dp->tdir_type), tif->tif_fieldinfo[p - 1]->fi_name);
                typeOk = false;
                break;
            }
            fip = tif->tif_fieldinfo[p];
        }
        if (!typeOk) {
            dp->tdir_tag = kConsumed;
            continue;
        }
        if (fip->fi_readcount != TIFF_COUNT_VARIABLE && fip->fi_readcount != TIFF_COUNT_VARIABLE32) {
            uint32 expected = fip->fi_readcount == TIFF_COUNT_SPP ? uint32(td->td_samplesperpixel)
                                                                   : uint32(uint16(fip->fi_readcount));
            if (!_TIFFCheckDirCount(tif, dp, expected)) {
                dp->tdir_tag = kConsumed;
                continue;
            }
        }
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
                return 0;
            dp->tdir_tag = kConsumed;
            break;
        case TIFFTAG_COMPRESSION:
            if (dp->tdir_count == 1) {
                // Set again, harmlessly, by the second pass.
                if (!TIFFSetField(tif, TIFFTAG_COMPRESSION, int(uint16(_TIFFExtractValue(tif, dp)))))
                    return 0;
            } else {
                if (!fetchCompression(tif, dp))
                    return 0;
                dp->tdir_tag = kConsumed;
            }
            break;
        case TIFFTAG_STRIPOFFSETS:
        case TIFFTAG_STRIPBYTECOUNTS:
        case TIFFTAG_TILEOFFSETS:
        case TIFFTAG_TILEBYTECOUNTS:
            // The arrays are read once their size is known.
            TIFFSetFieldBit(tif, fip->fi_bit);
            break;
        default:
            break;
        }
    }

    if (!TIFFFieldSet(tif, FIELD_IMAGEDIMENSIONS)) {
        missingRequired(tif, "ImageLength");
        return 0;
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
        TIFFReportError(tif->tif_clientdata, kModule, "%s: cannot handle zero number of %s", tif->tif_name, pieces);
        return 0;
    }
    // Each strip or tile needs its own offset in the file, so a file of S
    // bytes describes fewer than S of them; more only come from bogus
    // dimensions and would size the offset and byte-count arrays by them.
    if (uint64_t(td->td_nstrips) > uint64_t(fileSize(tif))) {
        TIFFReportError(tif->tif_clientdata, kModule, "%s: Too many %s (%lu) for a file of %lu bytes", tif->tif_name,
                        pieces, (unsigned long)td->td_nstrips, (unsigned long)fileSize(tif));
        return 0;
    }
    td->td_stripsperimage = td->td_nstrips;
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE)
        td->td_stripsperimage /= td->td_samplesperpixel;
    if (!TIFFFieldSet(tif, FIELD_STRIPOFFSETS)) {
        missingRequired(tif, isTiled(tif) ? "TileOffsets" : "StripOffsets");
        return 0;
    }

    // Second pass: everything else.  The colour tables wait for the end,
    // since their size follows BitsPerSample wherever it stands.
    for (uint16 i = 0; i < dircount; i++) {
        TIFFDirEntry *dp = &dir[i];
        switch (dp->tdir_tag) {
        case kConsumed:
        case TIFFTAG_TRANSFERFUNCTION:
        case TIFFTAG_COLORMAP:
            break;
        case TIFFTAG_OSUBFILETYPE: {
            uint32 v = _TIFFExtractValue(tif, dp);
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
                return 0;
            break;
        case TIFFTAG_STRIPOFFSETS:
        case TIFFTAG_TILEOFFSETS:
            if (!_TIFFFetchStripArray(tif, dp, td->td_nstrips, &td->td_stripoffset))
                return 0;
            break;
        case TIFFTAG_STRIPBYTECOUNTS:
        case TIFFTAG_TILEBYTECOUNTS:
            if (!_TIFFFetchStripArray(tif, dp, td->td_nstrips, &td->td_stripbytecount))
                return 0;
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
                return 0;
            break;
        case TIFFTAG_REFERENCEBLACKWHITE:
            (void)_TIFFFetchRefBlackWhite(tif, dp);
            break;
        default:
            (void)_TIFFFetchNormalTag(tif, dp);
            break;
        }
    }
    for (uint16 i = 0; i < dircount; i++) {
        TIFFDirEntry *dp = &dir[i];
        if (dp->tdir_tag == TIFFTAG_TRANSFERFUNCTION || dp->tdir_tag == TIFFTAG_COLORMAP)
            fetchColorTables(tif, dp);
    }
    if (td->td_stripoffset == nullptr) {
        missingRequired(tif, isTiled(tif) ? "TileOffsets" : "StripOffsets");
        return 0;
    }

    if (td->td_photometric == PHOTOMETRIC_PALETTE && !TIFFFieldSet(tif, FIELD_COLORMAP)) {
        missingRequired(tif, "Colormap");
        return 0;
    }
    if (!checkByteCounts(tif, dir, dircount))
        return 0;
    entries.reset(nullptr);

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
        TIFFReportError(tif->tif_clientdata, kModule, "%s: cannot handle zero scanline size", tif->tif_name);
        return 0;
    }
    if (isTiled(tif)) {
        tif->tif_tilesize = TIFFTileSize(tif);
        if (tif->tif_tilesize == 0) {
            TIFFReportError(tif->tif_clientdata, kModule, "%s: cannot handle zero tile size", tif->tif_name);
            return 0;
        }
    } else if (TIFFStripSize(tif) == 0) {
        TIFFReportError(tif->tif_clientdata, kModule, "%s: cannot handle zero strip size", tif->tif_name);
        return 0;
    }
    return 1;
}
