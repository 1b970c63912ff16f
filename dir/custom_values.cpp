// Custom values: their set and get, their storage in the directory and
// the sorted-run index that finds them.
#include "dir/custom_values.h"

#include <cstring>

#include "core/diag.h"
#include "core/memory.h"
#include "dir/layout.h"
#include "dir/set_get.h"

namespace kadrin {
namespace {

constexpr const char kSetModule[] = "_TIFFVSetField";
constexpr const char kGetModule[] = "_TIFFVGetField";

// Room of the value list and its index.  A power of two, so that doubling
// from kFirstCapacity reaches it exactly; at this size the value list and
// the key block still fit a 32-bit signed size.
constexpr uint32 kFirstCapacity = 8;
constexpr uint32 kMaxCustomValues = uint32(1) << 26;
static_assert(uint64_t(kMaxCustomValues) * sizeof(TIFFTagValue) <= 0x7fffffffu);
static_assert(uint64_t(kMaxCustomValues) * 2 * sizeof(CustomKey) <= 0x7fffffffu);

int invalidTag(TIFF *tif, const char *module, ttag_t tag, const TIFFFieldInfo *fip) {
    TIFFReportError(module, "%s: Invalid %stag \"%s\" (not supported by codec)", tif->tif_name,
                    pseudoPrefix(tag), fieldName(fip));
    return 0;
}

int noValue(TIFF *tif, const TIFFFieldInfo *fip) {
    TIFFReportError(kSetModule, "%s: No value given for \"%s\"", tif->tif_name, fip->fi_name);
    return 0;
}

// Tags whose two values travel as two arguments whatever their
// descriptor says.
bool isPairTag(ttag_t tag) {
    return tag == TIFFTAG_PAGENUMBER || tag == TIFFTAG_HALFTONEHINTS || tag == TIFFTAG_DOTRANGE ||
           tag == TIFFTAG_YCBCRSUBSAMPLING;
}

bool isSpecialCount(short c) { return c == TIFF_VARIABLE || c == TIFF_SPP || c == TIFF_VARIABLE2; }

// Stores one value taken from the argument list in the storage form of
// type; false for a type that has no such form.
bool storeArgument(TIFFDataType type, unsigned char *dst, va_list *ap) {
    switch (storageClassOf(type)) {
    case StorageClass::Byte:
        *dst = static_cast<unsigned char>(va_arg(*ap, int));
        return true;
    case StorageClass::Short: {
        uint16 v = static_cast<uint16>(va_arg(*ap, int));
        memcpy(dst, &v, sizeof v);
        return true;
    }
    case StorageClass::Long: {
        uint32 v = va_arg(*ap, uint32);
        memcpy(dst, &v, sizeof v);
        return true;
    }
    case StorageClass::Double: {
        double v = va_arg(*ap, double);
        memcpy(dst, &v, sizeof v);
        return true;
    }
    case StorageClass::Float: {
        float v = toFloat(va_arg(*ap, double));
        memcpy(dst, &v, sizeof v);
        return true;
    }
    default:
        return false;
    }
}

// Writes one stored value through the caller's pointer of its width.
bool loadArgument(TIFFDataType type, const unsigned char *src, va_list *ap) {
    switch (storageClassOf(type)) {
    case StorageClass::Byte:
        *va_arg(*ap, uint8 *) = *src;
        return true;
    case StorageClass::Short:
        memcpy(va_arg(*ap, uint16 *), src, 2);
        return true;
    case StorageClass::Long:
        memcpy(va_arg(*ap, uint32 *), src, 4);
        return true;
    case StorageClass::Float:
        memcpy(va_arg(*ap, float *), src, 4);
        return true;
    case StorageClass::Double:
        memcpy(va_arg(*ap, double *), src, 8);
        return true;
    default:
        (void)va_arg(*ap, void *);
        return false;
    }
}

// --- The index ---------------------------------------------------------

uint32 runStart(const CustomValueIndex &x, uint32 r) { return r == 0 ? 0 : x.runEnd[r - 1]; }

// First key of [lo, hi) whose tag is not below tag.
uint32 lowerBound(const CustomKey *keys, uint32 lo, uint32 hi, ttag_t tag) {
    while (lo < hi) {
        uint32 mid = lo + (hi - lo) / 2;
        if (keys[mid].tag < tag)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Merges the last two runs while the older one is at most twice as long
// as the newer, or the two are already in order (a free join, which keeps
// tags that arrive in ascending order in one run).  Merging is stable, so
// one tag's keys stay in position order.  Every key is copied only when
// its run grows by half or more: O(log n) copies per key.
void mergeTail(CustomValueIndex &x) {
    while (x.runs >= 2) {
        uint32 a = runStart(x, x.runs - 2), b = x.runEnd[x.runs - 2], e = x.runEnd[x.runs - 1];
        bool ordered = x.keys[b - 1].tag <= x.keys[b].tag;
        if (!ordered && b - a > 2 * (e - b))
            break;
        if (!ordered) {
            memcpy(x.scratch, x.keys + a, size_t(b - a) * sizeof(CustomKey));
            const CustomKey *p = x.scratch, *pe = x.scratch + (b - a);
            uint32 q = b, out = a;
            while (p < pe && q < e)
                x.keys[out++] = x.keys[q].tag < p->tag ? x.keys[q++] : *p++;
            while (p < pe)
                x.keys[out++] = *p++;
        }
        x.runEnd[x.runs - 2] = e;
        x.runs--;
    }
}

// Makes room for one more value; false (directory unchanged) when the
// list is full or memory is short.
bool reserveOne(TIFFDirectory &td) {
    CustomValueIndex &x = td.td_customIndex;
    uint32 n = uint32(td.td_customValueCount);
    if (n < x.capacity)
        return true;
    if (x.capacity >= kMaxCustomValues)
        return false;
    uint32 cap = x.capacity ? x.capacity * 2 : kFirstCapacity;
    CustomKey *keys = static_cast<CustomKey *>(_TIFFAlloc(tsize_t(size_t(cap) * 2 * sizeof(CustomKey))));
    if (keys == nullptr)
        return false;
    void *values = _TIFFRealloc(td.td_customValues, tsize_t(size_t(cap) * sizeof(TIFFTagValue)));
    if (values == nullptr) {
        _TIFFFree(keys);
        return false;
    }
    if (n > 0)
        memcpy(keys, x.keys, size_t(n) * sizeof(CustomKey));
    _TIFFFree(x.keys);
    x.keys = keys;
    x.scratch = keys + cap;
    x.capacity = cap;
    td.td_customValues = static_cast<TIFFTagValue *>(values);
    return true;
}

// Appends a value for fip (no values yet) and its key; null when there is
// no room (directory unchanged).
TIFFTagValue *addValue(TIFFDirectory &td, const TIFFFieldInfo *fip) {
    if (!reserveOne(td))
        return nullptr;
    CustomValueIndex &x = td.td_customIndex;
    uint32 n = uint32(td.td_customValueCount);
    TIFFTagValue *tv = &td.td_customValues[n];
    tv->tv_info = fip;
    tv->tv_count = 0;
    tv->tv_value = nullptr;
    x.keys[n] = CustomKey{fip->fi_tag, n};
    x.runEnd[x.runs++] = n + 1;
    td.td_customValueCount = int(n + 1);
    mergeTail(x);
    return tv;
}

TIFFTagValue *findMutable(TIFFDirectory &td, const TIFFFieldInfo *fip) {
    return const_cast<TIFFTagValue *>(findCustomValue(td, fip));
}

} // namespace

const TIFFTagValue *findCustomValue(const TIFFDirectory &td, const TIFFFieldInfo *fip) {
    const CustomValueIndex &x = td.td_customIndex;
    for (uint32 r = 0; r < x.runs; r++) {
        uint32 end = x.runEnd[r];
        for (uint32 i = lowerBound(x.keys, runStart(x, r), end, fip->fi_tag); i < end && x.keys[i].tag == fip->fi_tag;
             i++)
            if (td.td_customValues[x.keys[i].pos].tv_info == fip)
                return &td.td_customValues[x.keys[i].pos];
    }
    return nullptr;
}

const TIFFTagValue *findCustomValueByTag(const TIFFDirectory &td, ttag_t tag) {
    // Runs hold older values first, and a run's keys of one tag are in
    // position order: the first run with the tag has its first value.
    const CustomValueIndex &x = td.td_customIndex;
    for (uint32 r = 0; r < x.runs; r++) {
        uint32 end = x.runEnd[r];
        uint32 i = lowerBound(x.keys, runStart(x, r), end, tag);
        if (i < end && x.keys[i].tag == tag)
            return &td.td_customValues[x.keys[i].pos];
    }
    return nullptr;
}

void freeCustomValues(TIFFDirectory &td) {
    for (int i = 0; i < td.td_customValueCount; i++)
        _TIFFFree(td.td_customValues[i].tv_value);
    _TIFFFree(td.td_customValues);
    _TIFFFree(td.td_customIndex.keys);
    td.td_customValues = nullptr;
    td.td_customValueCount = 0;
    _TIFFMemSet(&td.td_customIndex, 0, tsize_t(sizeof td.td_customIndex));
}

// A custom value is built completely in a new block first, so that every
// failure leaves the directory as it was.
int setCustomValue(TIFF *tif, ttag_t tag, const TIFFFieldInfo *fip, va_list *ap) {
    TIFFDirectory &td = tif->tif_dir;
    if (fip == nullptr || fip->fi_bit != FIELD_CUSTOM)
        return invalidTag(tif, kSetModule, tag, fip);
    int size = _TIFFTypeStorageSize(fip->fi_type);
    if (size == 0) {
        TIFFReportError(kSetModule, "%s: Bad field type %d for \"%s\"", tif->tif_name,
                        int(fip->fi_type), fip->fi_name);
        return 0;
    }
    uint32 count;
    if (fip->fi_passcount)
        count = va_arg(*ap, uint32);
    else if (fip->fi_writecount == TIFF_VARIABLE || fip->fi_writecount == TIFF_VARIABLE2)
        count = 1;
    else if (fip->fi_writecount == TIFF_SPP)
        count = td.td_samplesperpixel;
    else
        count = uint32(fip->fi_writecount);

    kadrin::OwnedBlock<unsigned char> block;
    if (fip->fi_type == TIFF_ASCII) {
        const char *text = va_arg(*ap, const char *);
        if (text == nullptr)
            return noValue(tif, fip);
        // A passed count says how many bytes the text holds (it may hold
        // several NUL-separated strings); otherwise it ends at its NUL.
        size_t len = fip->fi_passcount ? count : strlen(text) + 1;
        block.reset(static_cast<unsigned char *>(_TIFFCheckedAlloc(tif, len + 1, 1, "for custom tag value")));
        if (!block)
            return 0;
        memcpy(block.get(), text, len);
        block[len] = '\0';
        if (!fip->fi_passcount)
            count = uint32(len);
    } else if (count > 0) {
        block.reset(
            static_cast<unsigned char *>(_TIFFCheckedAlloc(tif, count, size_t(size), "for custom tag value")));
        if (!block)
            return 0;
        bool byPointer = (fip->fi_passcount || isSpecialCount(fip->fi_writecount) || count > 1) && !isPairTag(tag);
        if (byPointer) {
            const void *src = va_arg(*ap, const void *);
            if (src == nullptr)
                return noValue(tif, fip);
            memcpy(block.get(), src, size_t(count) * size_t(size));
        } else {
            for (uint32 i = 0; i < count; i++)
                if (!storeArgument(fip->fi_type, block.get() + size_t(i) * size_t(size), ap))
                    return 0;
        }
    }

    TIFFTagValue *tv = findMutable(td, fip);
    if (tv == nullptr && (tv = addValue(td, fip)) == nullptr) {
        TIFFReportError(kSetModule, "%s: Failed to allocate space for list of custom values",
                        tif->tif_name);
        return 0;
    }
    _TIFFFree(tv->tv_value);
    tv->tv_value = block.release();
    tv->tv_count = int(count);
    return 1;
}

int getCustomValue(TIFF *tif, ttag_t tag, const TIFFFieldInfo *fip, va_list *ap) {
    if (fip == nullptr || fip->fi_bit != FIELD_CUSTOM)
        return invalidTag(tif, kGetModule, tag, fip);
    const TIFFTagValue *tv = findCustomValueByTag(tif->tif_dir, tag);
    if (tv == nullptr)
        return 0;
    // The value is read back in the form of the descriptor it was stored
    // with.
    const TIFFFieldInfo *info = tv->tv_info;
    if (info->fi_passcount) {
        if (info->fi_readcount == TIFF_VARIABLE2)
            *va_arg(*ap, uint32 *) = uint32(tv->tv_count);
        else
            *va_arg(*ap, uint16 *) = uint16(tv->tv_count);
        *va_arg(*ap, void **) = tv->tv_value;
        return 1;
    }
    bool each = (info->fi_type != TIFF_ASCII && !isSpecialCount(info->fi_readcount) && tv->tv_count < 2) ||
                isPairTag(tag);
    if (!each) {
        *va_arg(*ap, void **) = tv->tv_value;
        return 1;
    }
    if (tv->tv_count <= 0)
        return 0;
    int size = _TIFFTypeStorageSize(info->fi_type);
    const unsigned char *p = static_cast<const unsigned char *>(tv->tv_value);
    int ret = 1;
    for (int i = 0; i < tv->tv_count; i++)
        if (!loadArgument(info->fi_type, p + size_t(i) * size_t(size), ap))
            ret = 0;
    return ret;
}

} // namespace kadrin

int TIFFCustomTagCount(TIFF *tif) { return tif->tif_dir.td_customValueCount; }

ttag_t TIFFCustomTagAt(TIFF *tif, int i) {
    const TIFFDirectory &td = tif->tif_dir;
    if (i < 0 || i >= td.td_customValueCount)
        return ttag_t(-1);
    return td.td_customValues[i].tv_info->fi_tag;
}
