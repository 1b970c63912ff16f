// Setting and getting tag values of the current directory: the public
// entry points and the generic hooks.  Members come from the member table
// (dir/members.h) with hand-written cases for the tags with side effects;
// every other tag is a custom value (dir/custom_values.h).
#include "dir/set_get.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/diag.h"
#include "core/memory.h"
#include "core/swab.h"
#include "dir/fieldinfo.h"

using kadrin::DirectoryMember;
using kadrin::fieldName;
using kadrin::MemberSet;
using kadrin::MemberShape;
using kadrin::pseudoPrefix;

namespace {

constexpr const char kSetModule[] = "_TIFFVSetField";

// The argument list as an object that helpers share by reference: a
// va_list handed on by value may not be used again by its owner, and its
// type differs between platforms.
struct ArgList {
    // Each ArgList owns its own va_copy, paired with va_end in the destructor. Helpers take it by
    // reference, so each va_arg moves the one shared position and the next helper continues where
    // the last stopped.
    va_list ap;
    explicit ArgList(va_list src) { va_copy(ap, src); }
    ~ArgList() { va_end(ap); }
    // Copying is deleted because a member-wise copy of a va_list is not a valid va_copy, and both
    // destructors would run va_end on it.
    ArgList(const ArgList &) = delete;
    ArgList &operator=(const ArgList &) = delete;
};

// A field bit outside td_fieldsset (a bad codec descriptor) is never set.
bool fieldBitSet(TIFF *tif, unsigned bit) { return bit <= FIELD_LAST && TIFFFieldSet(tif, bit); }

int badValue(TIFF *tif, const TIFFFieldInfo *fip, int v) {
    TIFFReportError(kSetModule, "%s: Bad value %d for \"%s\"", tif->tif_name, v, fieldName(fip));
    return 0;
}

int badValue32(TIFF *tif, const TIFFFieldInfo *fip, uint32 v) {
    // The cast through int32 prints values above 2147483647 as negative numbers: 4294967295
    // appears as -1, also where long has 64 bits.
    TIFFReportError(kSetModule, "%s: Bad value %ld for \"%s\"", tif->tif_name, (long)(int32)v,
                    fieldName(fip));
    return 0;
}

int noSpace(TIFF *tif, const TIFFFieldInfo *fip) {
    TIFFReportError(tif->tif_name, "No space for \"%s\" tag", fieldName(fip));
    return 0;
}

// A copy of n 16-bit entries, or null when src is null, the size does not
// fit a 32-bit signed size, or memory is short.
uint16 *copyShorts(const uint16 *src, uint64_t n) {
    // Zero entries also give null, so a caller for which an empty list is valid must test for that
    // first, as the ExtraSamples case does. The limit is 1073741823 entries, which keeps the byte
    // count within a signed 32-bit tsize_t.
    if (src == nullptr || n == 0 || n > 0x7fffffffu / sizeof(uint16))
        return nullptr;
    uint16 *p = static_cast<uint16 *>(_TIFFAlloc(tsize_t(n * sizeof(uint16))));
    if (p != nullptr)
        memcpy(p, src, size_t(n * sizeof(uint16)));
    return p;
}

// Replaces k tables at once from k caller arrays; on any failure nothing
// is changed.
bool setTables(TIFF *tif, uint16 **dst, int k, ArgList &args) {
    // The entry count comes from the directory as it stands now, so BitsPerSample has to be set
    // before the tables. Each caller array must hold at least n entries, since the copy cannot
    // check its length.
    uint64_t n = kadrin::tableEntryCount(tif->tif_dir);
    uint16 *fresh[3] = {nullptr, nullptr, nullptr};
    // The new tables are copied before the old ones are freed. A caller may therefore pass back
    // the very pointers that a get returned.
    for (int i = 0; i < k; i++)
        fresh[i] = copyShorts(va_arg(args.ap, uint16 *), n);
    for (int i = 0; i < k; i++) {
        if (fresh[i] == nullptr) {
            // Slots that were not filled are still null here and go to _TIFFFree as well, so one
            // loop cleans up for k of 1 and of 3.
            for (uint16 *p : fresh)
                _TIFFFree(p);
            return false;
        }
    }
    // Only the first k slots are replaced. With k of 1, tables already held in slots 1 and 2 stay
    // as they are.
    for (int i = 0; i < k; i++) {
        _TIFFFree(dst[i]);
        dst[i] = fresh[i];
    }
    return true;
}

// Frees all three slots however many were in use, and clears the field bit with them, so that
// TIFFVGetField reports the tag as unset instead of handing out null tables.
void dropTables(TIFF *tif, uint16 **tables, unsigned bit) {
    for (int i = 0; i < 3; i++) {
        _TIFFFree(tables[i]);
        tables[i] = nullptr;
    }
    TIFFClrFieldBit(tif, bit);
}

// Length of the first `names` NUL-terminated names of s within len bytes,
// or -1 with the number of whole names found in *found.
long inkNamesLength(const char *s, uint32 len, int names, int *found) {
    *found = 0;
    // An empty buffer is refused even when no names are wanted. For the bytes C, NUL, M, NUL with
    // names 2 the result is 4; with len cut to 3 the second name has no NUL in range, so the
    // result is -1 and *found is 1.
    if (s == nullptr || len == 0)
        return -1;
    const char *cp = s, *ep = s + len;
    for (; *found < names; ++*found) {
        while (cp < ep && *cp != '\0')
            cp++;
        // Reaching the end without a NUL means the current name is cut off, so it is not counted.
        // This test also keeps the step over the NUL from passing the buffer's end.
        if (cp >= ep)
            return -1;
        cp++; // the name's NUL
    }
    return long(cp - s);
}

// Reads the value of a table-set member, checks it and stores it; the
// member tags without side effects.
int setMember(TIFF *tif, const DirectoryMember &m, const TIFFFieldInfo *fip, ArgList &args) {
    TIFFDirectory &td = tif->tif_dir;
    switch (m.set) {
    case MemberSet::Int:
    case MemberSet::U32: {
        // An int argument is converted to unsigned so that one pair of limits serves both kinds. A
        // negative value becomes very large, -1 turning into 4294967295, and fails any smaller
        // upper limit; badValue converts it back for the message.
        uint32 v = m.set == MemberSet::Int ? uint32(va_arg(args.ap, int)) : va_arg(args.ap, uint32);
        if (v < m.lo || v > m.hi) {
            switch (m.bad) {
            case kadrin::BadValue::Reject:
                return badValue(tif, fip, int(v));
            case kadrin::BadValue::Reject32:
                return badValue32(tif, fip, v);
            case kadrin::BadValue::Ignore:
                TIFFReportWarning(tif->tif_name, "Bad value %lu for \"%s\" tag ignored",
                                  (unsigned long)v, fieldName(fip));
                return 1;
            }
        }
        if (m.shape == MemberShape::U32)
            td.*m.u32 = v;
        else
            td.*m.u16 = static_cast<uint16>(v);
        return 1;
    }
    case MemberSet::Double: {
        // A float passed through a variable argument list arrives as a double, so both member
        // shapes read a double here and only the store differs.
        double d = va_arg(args.ap, double);
        if (m.shape == MemberShape::Float)
            td.*m.f = kadrin::toFloat(d);
        else
            td.*m.d = d;
        return 1;
    }
    case MemberSet::IntPair:
        (td.*m.pair)[0] = static_cast<uint16>(va_arg(args.ap, int));
        (td.*m.pair)[1] = static_cast<uint16>(va_arg(args.ap, int));
        return 1;
    default:
        return 0;
    }
}

} // namespace

namespace {

// The set of the member tags with side effects or several parts.
int setSpecial(TIFF *tif, ttag_t tag, const TIFFFieldInfo *fip, ArgList &args) {
    TIFFDirectory &td = tif->tif_dir;
    uint32 v32;
    int v;
    switch (tag) {
    case TIFFTAG_BITSPERSAMPLE:
        // The mask brings the value to the 16 bits that are stored, so the comparison below sees
        // what the member will hold: 65544 counts as 8.
        v = va_arg(args.ap, int) & 0xffff;
        // Colour maps and transfer tables hold 2^BitsPerSample entries:
        // tables made for another depth would be read past their end.
        if (v != td.td_bitspersample) {
            dropTables(tif, td.td_colormap, FIELD_COLORMAP);
            dropTables(tif, td.td_transferfunction, FIELD_TRANSFERFUNCTION);
        }
        td.td_bitspersample = static_cast<uint16>(v);
        // Samples wider than a byte leave the decoder in file order.
        if (tif->tif_flags & TIFF_SWAB) {
            // The post-decode hook is replaced only if there is a swap routine for this depth;
            // otherwise the present hook stays.
            if (TIFFPostMethod swap = kadrin::sampleSwap(td.td_bitspersample, SAMPLEFORMAT_UINT))
                tif->tif_postdecode = swap;
        }
        return 1;
    case TIFFTAG_COMPRESSION:
        v = va_arg(args.ap, int) & 0xffff;
        // The stored scheme is compared only once the tag has been set. Setting the same scheme
        // again returns early and keeps the codec's state, while a different one first lets the
        // old codec clean up through its own method.
        if (TIFFFieldSet(tif, FIELD_COMPRESSION)) {
            if (td.td_compression == v)
                return 1;
            (*tif->tif_cleanup)(tif);
            // The flag described the codec just cleaned up, so it must not carry over to the next
            // one.
            tif->tif_flags &= ~TIFF_CODERSETUP;
        }
        if (!TIFFSetCompressionScheme(tif, v))
            return 0;
        td.td_compression = static_cast<uint16>(v);
        return 1;
    case TIFFTAG_ROWSPERSTRIP:
        v32 = va_arg(args.ap, uint32);
        if (v32 == 0)
            return badValue32(tif, fip, v32);
        td.td_rowsperstrip = v32;
        // Without tile dimensions, a strip is described as a tile as wide as the image: 16 rows in
        // an image 640 wide give a 640 by 16 tile. The width used is the one held at this moment.
        if (!TIFFFieldSet(tif, FIELD_TILEDIMENSIONS)) {
            td.td_tilelength = v32;
            td.td_tilewidth = td.td_imagewidth;
        }
        return 1;
    case TIFFTAG_TRANSFERFUNCTION:
        // The number of arrays read depends on the directory, not on the call, so the caller must
        // pass as many pointers as transferTableCount gives for the current settings.
        return setTables(tif, td.td_transferfunction, kadrin::transferTableCount(td), args) ? 1 : noSpace(tif, fip);
    case TIFFTAG_COLORMAP:
        return setTables(tif, td.td_colormap, 3, args) ? 1 : noSpace(tif, fip);
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
        v32 = va_arg(args.ap, uint32);
        if (v32 % 16) {
            // Tiles must be multiples of 16; existing files are still read.
            if (tif->tif_mode != 0)
                return badValue32(tif, fip, v32);
            TIFFReportWarning(tif->tif_name, "Nonstandard tile %s %d, convert file",
                              tag == TIFFTAG_TILEWIDTH ? "width" : "length", int(v32));
        }
        if (tag == TIFFTAG_TILEWIDTH)
            td.td_tilewidth = v32;
        else
            td.td_tilelength = v32;
        // Either of the two tags alone marks the image as tiled.
        tif->tif_flags |= TIFF_ISTILED;
        return 1;
    case TIFFTAG_SUBIFD: {
        if (tif->tif_flags & TIFF_INSUBIFD) {
            TIFFReportError(kSetModule, "%s: Sorry, cannot nest SubIFDs", tif->tif_name);
            return 0;
        }
        v = va_arg(args.ap, int);
        const uint32 *offsets = va_arg(args.ap, const uint32 *);
        // The count must fit td_nsubifd and be backed by an array.
        if (v < 0 || v > 0xffff || (v > 0 && offsets == nullptr))
            return badValue(tif, fip, v);
        uint32 *copy = nullptr;
        if (v > 0) {
            copy = static_cast<uint32 *>(_TIFFCheckedAlloc(tif, size_t(v), sizeof(uint32), "for \"SubIFD\" array"));
            if (copy == nullptr)
                return 0;
            memcpy(copy, offsets, size_t(v) * sizeof(uint32));
        }
        // The old list is released only after the copy has succeeded, so a failure leaves the
        // directory as it was, and the list returned by a get can be passed straight back. A count
        // of 0 stores a null list.
        _TIFFFree(td.td_subifd);
        td.td_subifd = copy;
        td.td_nsubifd = static_cast<uint16>(v);
        return 1;
    }
    case TIFFTAG_INKNAMES: {
        v32 = va_arg(args.ap, uint32);
        const char *names = va_arg(args.ap, const char *);
        int found;
        // The number of names expected is the current SamplesPerPixel, so that tag must be set
        // first. Bytes after the last expected name are not counted in len and are dropped from
        // the copy.
        long len = inkNamesLength(names, v32, td.td_samplesperpixel, &found);
        if (len < 0) {
            TIFFReportError("TIFFSetField",
                            "%s: Invalid InkNames value; expecting %d names, found %d", tif->tif_name,
                            int(td.td_samplesperpixel), found);
            return 0;
        }
        char *copy = static_cast<char *>(_TIFFCheckedAlloc(tif, size_t(len), 1, "for \"InkNames\" tag"));
        if (copy == nullptr)
            return 0;
        memcpy(copy, names, size_t(len));
        _TIFFFree(td.td_inknames);
        td.td_inknames = copy;
        td.td_inknameslen = int(len);
        return 1;
    }
    case TIFFTAG_EXTRASAMPLES: {
        v = va_arg(args.ap, int);
        const uint16 *info = va_arg(args.ap, const uint16 *);
        if (v < 0 || v > td.td_samplesperpixel || (v > 0 && info == nullptr))
            return badValue(tif, fip, v);
        // All entries are checked before anything is stored, so one bad entry rejects the whole
        // list. They are unsigned, so an upper limit is enough.
        for (int i = 0; i < v; i++)
            if (info[i] > EXTRASAMPLE_UNASSALPHA)
                return badValue(tif, fip, v);
        uint16 *copy = nullptr;
        if (v > 0 && (copy = copyShorts(info, uint64_t(v))) == nullptr)
            return noSpace(tif, fip);
        _TIFFFree(td.td_sampleinfo);
        td.td_sampleinfo = copy;
        td.td_extrasamples = static_cast<uint16>(v);
        return 1;
    }
    case TIFFTAG_SAMPLEFORMAT: {
        v32 = va_arg(args.ap, uint32);
        if (v32 < SAMPLEFORMAT_UINT || v32 > SAMPLEFORMAT_COMPLEXIEEEFP)
            return badValue(tif, fip, int(v32));
        td.td_sampleformat = static_cast<uint16>(v32);
        // The swap BitsPerSample chose is narrowed for complex samples,
        // which swap per component.
        TIFFPostMethod plain = kadrin::sampleSwap(td.td_bitspersample, SAMPLEFORMAT_UINT);
        // The hook is changed only while it is still the plain swap for this depth; a different
        // hook is left alone. The null test keeps a depth without a swap from matching an empty
        // hook.
        if (plain != nullptr && tif->tif_postdecode == plain)
            tif->tif_postdecode = kadrin::sampleSwap(td.td_bitspersample, v32);
        return 1;
    }
    case TIFFTAG_MATTEING:
        // A nonzero value is stored as a single extra sample of associated alpha, in the same
        // members that ExtraSamples uses. The get works the answer out again with isMatted.
        if (va_arg(args.ap, int) != 0) {
            static const uint16 kAssociatedAlpha = EXTRASAMPLE_ASSOCALPHA;
            uint16 *copy = copyShorts(&kAssociatedAlpha, 1);
            if (copy == nullptr)
                return noSpace(tif, fip);
            _TIFFFree(td.td_sampleinfo);
            td.td_sampleinfo = copy;
            td.td_extrasamples = 1;
        } else {
            td.td_extrasamples = 0;
        }
        return 1;
    case TIFFTAG_DATATYPE:
        v32 = va_arg(args.ap, uint32);
        // These codes are not SampleFormat numbers: 1 is signed and 2 unsigned here, the reverse
        // of SampleFormat. The DataType case in getSpecial maps them back and must stay in step.
        switch (v32) {
        case 0:
            td.td_sampleformat = SAMPLEFORMAT_VOID;
            return 1;
        case 1:
            td.td_sampleformat = SAMPLEFORMAT_INT;
            return 1;
        case 2:
            td.td_sampleformat = SAMPLEFORMAT_UINT;
            return 1;
        case 3:
            td.td_sampleformat = SAMPLEFORMAT_IEEEFP;
            return 1;
        }
        return badValue(tif, fip, int(v32));
    }
    return 0;
}

// The get of the member tags whose value is not one member.
int getSpecial(const TIFFDirectory &td, ttag_t tag, ArgList &args) {
    switch (tag) {
    case TIFFTAG_TRANSFERFUNCTION: {
        // Tables set for one channel serve all three if the channel count
        // grew since; no caller is handed a null table.
        uint16 *const *tf = td.td_transferfunction;
        *va_arg(args.ap, uint16 **) = tf[0];
        // The caller must supply three result pointers when the count is 3 and one otherwise,
        // because the number of arguments read follows the directory.
        if (kadrin::transferTableCount(td) == 3) {
            *va_arg(args.ap, uint16 **) = tf[1] ? tf[1] : tf[0];
            *va_arg(args.ap, uint16 **) = tf[2] ? tf[2] : tf[0];
        }
        return 1;
    }
    case TIFFTAG_COLORMAP:
        *va_arg(args.ap, uint16 **) = td.td_colormap[0];
        *va_arg(args.ap, uint16 **) = td.td_colormap[1];
        *va_arg(args.ap, uint16 **) = td.td_colormap[2];
        return 1;
    case TIFFTAG_SUBIFD:
        *va_arg(args.ap, uint16 *) = td.td_nsubifd;
        *va_arg(args.ap, uint32 **) = td.td_subifd;
        return 1;
    case TIFFTAG_INKNAMES:
        *va_arg(args.ap, char **) = td.td_inknames;
        return 1;
    case TIFFTAG_EXTRASAMPLES:
        *va_arg(args.ap, uint16 *) = td.td_extrasamples;
        *va_arg(args.ap, uint16 **) = td.td_sampleinfo;
        return 1;
    case TIFFTAG_MATTEING:
        *va_arg(args.ap, uint16 *) = uint16(kadrin::isMatted(td));
        return 1;
    case TIFFTAG_DATATYPE:
        // Sample formats without a data type write nothing and still
        // succeed.
        switch (td.td_sampleformat) {
        case SAMPLEFORMAT_UINT:
            *va_arg(args.ap, uint16 *) = 2;
            break;
        case SAMPLEFORMAT_INT:
            *va_arg(args.ap, uint16 *) = 1;
            break;
        case SAMPLEFORMAT_IEEEFP:
            *va_arg(args.ap, uint16 *) = 3;
            break;
        case SAMPLEFORMAT_VOID:
            *va_arg(args.ap, uint16 *) = 0;
            break;
        }
        return 1;
    }
    return 0;
}

// Scalars are copied out, but tables and lists are returned as pointers to the directory's own
// storage. The caller must not free them, and a later set of the same tag may release them. The
// type of each result pointer must match the member's shape exactly.
int getMemberFrom(TIFF *tif, const DirectoryMember &m, ArgList &args) {
    const TIFFDirectory &td = tif->tif_dir;
    switch (m.shape) {
    case MemberShape::U32:
        *va_arg(args.ap, uint32 *) = td.*m.u32;
        return 1;
    case MemberShape::U16:
        *va_arg(args.ap, uint16 *) = td.*m.u16;
        return 1;
    case MemberShape::Float:
        *va_arg(args.ap, float *) = td.*m.f;
        return 1;
    case MemberShape::Double:
        *va_arg(args.ap, double *) = td.*m.d;
        return 1;
    case MemberShape::U16Pair:
        *va_arg(args.ap, uint16 *) = (td.*m.pair)[0];
        *va_arg(args.ap, uint16 *) = (td.*m.pair)[1];
        return 1;
    case MemberShape::U32Array:
        *va_arg(args.ap, uint32 **) = td.*m.array;
        return 1;
    case MemberShape::Special:
        return getSpecial(td, m.tag, args);
    }
    return 0;
}

} // namespace

float kadrin::toFloat(double d) {
    // Converting a double outside float's range is undefined in C++, so such values become
    // infinities first: 1e39 gives HUGE_VALF. NaN fails both comparisons and reaches the plain
    // cast.
    if (d > FLT_MAX)
        return HUGE_VALF;
    if (d < -FLT_MAX)
        return -HUGE_VALF;
    return float(d);
}

// Reads through its own copy of the list, so the caller's va_list is not advanced.
int kadrin::getMember(TIFF *tif, const DirectoryMember &m, va_list ap) {
    ArgList args(ap);
    return getMemberFrom(tif, m, args);
}

// The generic set behind TIFFVSetField. The member table picks the route: tags without a member,
// or whose member has no set kind, become custom values, and the rest go to setSpecial or
// setMember. The setters only store values; the bookkeeping for success is done here, once.
int _TIFFVSetField(TIFF *tif, ttag_t tag, va_list ap) {
    ArgList args(ap);
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    const DirectoryMember *m = kadrin::findMember(tag);
    int ok;
    if (m == nullptr || m->set == MemberSet::None)
        ok = kadrin::setCustomValue(tif, tag, fip, &args.ap);
    else if (m->set == MemberSet::Special)
        ok = setSpecial(tif, tag, fip, args);
    else
        ok = setMember(tif, *m, fip, args);
    // A refused value leaves the field bit and the dirty flag untouched.
    if (!ok)
        return 0;
    // The descriptor may be null here, since this function can be reached without the check in
    // TIFFVSetField. The range test keeps TIFFSetFieldBit from writing beyond the bit set.
    if (fip != nullptr && fip->fi_bit <= FIELD_LAST)
        TIFFSetFieldBit(tif, fip->fi_bit);
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return 1;
}

// Does not look at the field bit; TIFFVGetField does that first. A direct call returns whatever
// the member holds, set or not.
int _TIFFVGetField(TIFF *tif, ttag_t tag, va_list ap) {
    ArgList args(ap);
    if (const DirectoryMember *m = kadrin::findMember(tag))
        return getMemberFrom(tif, *m, args);
    return kadrin::getCustomValue(tif, tag, _TIFFFindFieldInfo(tif, tag, TIFF_ANY), &args.ap);
}

extern "C" int TIFFVSetField(TIFF *tif, ttag_t tag, va_list ap) {
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    if (fip == nullptr) {
        TIFFReportError("TIFFSetField", "%s: Unknown %stag %u", tif->tif_name,
                        pseudoPrefix(tag), unsigned(tag));
        return 0;
    }
    // Once writing has begun, only ImageLength and tags whose descriptor allows it may change.
    if (tag != TIFFTAG_IMAGELENGTH && (tif->tif_flags & TIFF_BEENWRITING) && !fip->fi_oktochange) {
        TIFFReportError("TIFFSetField", "%s: Cannot modify tag \"%s\" while writing",
                        tif->tif_name, fip->fi_name);
        return 0;
    }
    // Goes through the handle's method table rather than straight to _TIFFVSetField, so a
    // replacement method sees the tag first.
    return (*tif->tif_tagmethods.vsetfield)(tif, tag, ap);
}

extern "C" int TIFFSetField(TIFF *tif, ttag_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    int status = TIFFVSetField(tif, tag, ap);
    va_end(ap);
    return status;
}

extern "C" int TIFFVGetField(TIFF *tif, ttag_t tag, va_list ap) {
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    if (fip == nullptr)
        return 0;
    // Pseudo-tags skip the field bit test and go straight to the get method. For other tags an
    // unset value returns 0 without a message, before any argument is read, so the caller's
    // variables keep their old contents.
    if (!isPseudoTag(tag) && !fieldBitSet(tif, fip->fi_bit))
        return 0;
    return (*tif->tif_tagmethods.vgetfield)(tif, tag, ap);
}

extern "C" int TIFFGetField(TIFF *tif, ttag_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    // The callee works on the list itself, but va_end still belongs here, in the function that
    // called va_start.
    int status = TIFFVGetField(tif, tag, ap);
    va_end(ap);
    return status;
}
