// The per-handle field registry: a sorted array of descriptor pointers
// with a one-entry lookup cache.
#include "dir/fieldinfo.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/diag.h"
#include "core/memory.h"

namespace {

bool before(const TIFFFieldInfo *a, const TIFFFieldInfo *b) { return kadrin::fieldInfoBefore(*a, *b); }

// Anonymous descriptors are one block: the record, then its name, then
// who owns it.  A descriptor belongs to the handle that made it once it is
// merged into that handle's registry, which frees it.  Merged anywhere
// else (another handle's registry, or its own a second time) it would be
// freed twice, so a copy owned by the merging handle is merged instead.
// "Tag " and at most ten digits with the NUL: 15 bytes.  The block stays
// at 56 bytes, as many unknown tags may each have one.
constexpr size_t kAnonymousNameSize = 16;
struct AnonymousField {
    TIFFFieldInfo info;
    char name[kAnonymousNameSize];
    const TIFF *maker;
    bool merged; // in the registry of its maker
};
static_assert(sizeof(AnonymousField) <= 56);

// The array's capacity is a function of its count, so growth needs no
// extra field in the handle and stays amortised O(1) when a hostile file
// brings thousands of unknown tags one merge at a time.
size_t capacityFor(size_t n) {
    size_t cap = 256;
    while (cap < n)
        cap *= 2;
    return cap;
}

// Bound of the registry array: its size in bytes fits a 32-bit signed size.
// A power of two, so that capacityFor never exceeds it and the capacity
// reserve derives from the count is always the one allocated.
constexpr size_t kMaxFields = size_t(1) << 27;
static_assert(kMaxFields * sizeof(TIFFFieldInfo *) <= 0x7fffffffu);

// Makes room for n more entries; false when the array cannot grow (it is
// then unchanged).
bool reserve(TIFF *tif, size_t n) {
    size_t count = tif->tif_nfields;
    if (n > kMaxFields - count)
        return false;
    size_t want = capacityFor(count + n);
    if (tif->tif_fieldinfo != nullptr && want <= capacityFor(count))
        return true;
    tsize_t bytes = tsize_t(want * sizeof(TIFFFieldInfo *));
    void *p = tif->tif_fieldinfo ? _TIFFRealloc(tif->tif_fieldinfo, bytes) : _TIFFAlloc(bytes);
    if (p == nullptr)
        return false;
    tif->tif_fieldinfo = static_cast<TIFFFieldInfo **>(p);
    return true;
}

} // namespace

size_t kadrin::fieldLowerBound(const TIFF *tif, ttag_t tag) {
    if (tif->tif_fieldinfo == nullptr)
        return 0;
    TIFFFieldInfo *const *b = tif->tif_fieldinfo;
    return size_t(std::lower_bound(b, b + tif->tif_nfields, tag,
                                   [](const TIFFFieldInfo *f, ttag_t t) { return f->fi_tag < t; }) -
                  b);
}

bool kadrin::isAnonymousField(const TIFFFieldInfo *fip) {
    // The name must also sit in the descriptor's own block, so that a
    // caller's static descriptor that happens to be named "Tag ..." is
    // never freed.
    return fip->fi_bit == FIELD_BIT_CUSTOM && fip->fi_name != nullptr &&
           fip->fi_name == reinterpret_cast<const char *>(fip) + offsetof(AnonymousField, name) &&
           strncmp(fip->fi_name, "Tag ", 4) == 0;
}

void kadrin::freeFieldRegistry(TIFF *tif) {
    if (tif->tif_fieldinfo != nullptr) {
        for (size_t i = 0; i < tif->tif_nfields; i++)
            if (kadrin::isAnonymousField(tif->tif_fieldinfo[i]))
                _TIFFFree(tif->tif_fieldinfo[i]);
        _TIFFFree(tif->tif_fieldinfo);
    }
    tif->tif_fieldinfo = nullptr;
    tif->tif_nfields = 0;
    tif->tif_foundfield = nullptr;
}

namespace {

// Stable merge sort of n descriptor pointers in registry order, with room
// for n / 2 of them in tmp.
void sortFields(TIFFFieldInfo **p, TIFFFieldInfo **tmp, size_t n) {
    if (n < 2)
        return;
    size_t h = n / 2;
    sortFields(p, tmp, h);
    sortFields(p + h, tmp, n - h);
    if (!before(p[h], p[h - 1]))
        return;
    memcpy(tmp, p, h * sizeof *p);
    size_t i = 0, j = h, k = 0;
    while (i < h && j < n)
        p[k++] = before(p[j], tmp[i]) ? p[j++] : tmp[i++];
    while (i < h)
        p[k++] = tmp[i++];
}

int noRoomFor(TIFF *tif, size_t n) {
    TIFFReportError("_TIFFMergeFieldInfo", "%s: Not enough memory to add %lu tag descriptors", tif->tif_name,
                    (unsigned long)n);
    return 0;
}

// Below this many new descriptors each is inserted in place; above it
// they are sorted and merged in one pass, so that one merge of many
// descriptors costs O(N + n log n) rather than n shifts of the array.
constexpr size_t kInsertionMerge = 8;

// Adds the n descriptors field(0) .. field(n - 1).  A new descriptor goes
// after existing ones of the same tag and type, and after those merged
// before it in the same call.
template <typename Field> int mergeInOrder(TIFF *tif, size_t n, Field field) {
    tif->tif_foundfield = nullptr;
    if (n == 0)
        return 1;
    TIFFFieldInfo **tmp = nullptr;
    bool fits = reserve(tif, n);
    if (fits && n > kInsertionMerge) {
        tmp = static_cast<TIFFFieldInfo **>(_TIFFAlloc(tsize_t(n * sizeof(TIFFFieldInfo *))));
        fits = tmp != nullptr;
    }
    if (!fits)
        return noRoomFor(tif, n);
    TIFFFieldInfo **a = tif->tif_fieldinfo;
    size_t count = tif->tif_nfields;
    if (tmp == nullptr) {
        for (size_t i = 0; i < n; i++) {
            TIFFFieldInfo *fip = field(i);
            TIFFFieldInfo **pos = std::upper_bound(a, a + count, fip, before);
            memmove(pos + 1, pos, size_t(a + count - pos) * sizeof(*a));
            *pos = fip;
            count++;
        }
    } else {
        for (size_t i = 0; i < n; i++)
            tmp[i] = field(i);
        sortFields(tmp, a + count, n); // the free room past the array serves as scratch
        // Merge from the back: the larger of the two tails moves to the end,
        // a new descriptor winning ties.
        size_t i = count, j = n, k = count + n;
        while (j > 0)
            a[--k] = i > 0 && before(tmp[j - 1], a[i - 1]) ? a[--i] : tmp[--j];
        count += n;
        _TIFFFree(tmp);
    }
    tif->tif_nfields = count;
    return 1;
}

AnonymousField *anonymousBlock(TIFFFieldInfo *fip) {
    return kadrin::isAnonymousField(fip) ? reinterpret_cast<AnonymousField *>(fip) : nullptr;
}

// An anonymous descriptor that tif may not take as it is (see
// AnonymousField).
bool needsCopy(const TIFF *tif, TIFFFieldInfo *fip) {
    const AnonymousField *a = anonymousBlock(fip);
    return a != nullptr && (a->maker != tif || a->merged);
}

// A copy of an anonymous descriptor, owned by tif and not yet merged.
TIFFFieldInfo *copyAnonymous(TIFF *tif, const AnonymousField &from) {
    AnonymousField *a = static_cast<AnonymousField *>(_TIFFAlloc(tsize_t(sizeof(AnonymousField))));
    if (a == nullptr)
        return nullptr;
    *a = from;
    a->info.fi_name = a->name;
    a->maker = tif;
    a->merged = false;
    return &a->info;
}

// mergeInOrder, with the anonymous descriptors that tif may not take
// replaced by copies of its own; those that it takes are marked as merged.
template <typename Field> int mergeOwned(TIFF *tif, size_t n, Field field) {
    if (n > kMaxFields - tif->tif_nfields) {
        tif->tif_foundfield = nullptr;
        return noRoomFor(tif, n); // before any descriptor is looked at
    }
    size_t copies = 0;
    for (size_t i = 0; i < n; i++)
        copies += needsCopy(tif, field(i));
    kadrin::OwnedBlock<TIFFFieldInfo *> list;
    if (copies > 0) {
        if (n > 0xffffffffu || !list.allocate(uint32(n)))
            return noRoomFor(tif, n);
        size_t made = 0;
        auto dropCopies = [&] {
            for (size_t i = 0; i < made; i++)
                if (list[i] != field(i))
                    _TIFFFree(list[i]);
        };
        for (; made < n; made++) {
            TIFFFieldInfo *fip = field(made);
            if (needsCopy(tif, fip)) {
                fip = copyAnonymous(tif, *anonymousBlock(fip));
                if (fip == nullptr) {
                    dropCopies();
                    return noRoomFor(tif, n);
                }
            }
            list[made] = fip;
        }
        if (!mergeInOrder(tif, n, [&](size_t i) { return list[i]; })) {
            dropCopies();
            return 0;
        }
    } else if (!mergeInOrder(tif, n, field)) {
        return 0;
    }
    for (size_t i = 0; i < n; i++)
        if (AnonymousField *a = anonymousBlock(copies > 0 ? list[i] : field(i)))
            a->merged = true;
    return 1;
}

} // namespace

int kadrin::mergeFields(TIFF *tif, const TIFFFieldInfo info[], int n) {
    if (n <= 0) {
        tif->tif_foundfield = nullptr;
        return 1;
    }
    return mergeOwned(tif, size_t(n), [&](size_t i) { return const_cast<TIFFFieldInfo *>(&info[i]); });
}

int kadrin::mergeFieldPointers(TIFF *tif, TIFFFieldInfo *const fields[], size_t n) {
    return mergeOwned(tif, n, [&](size_t i) { return fields[i]; });
}

extern "C" void _TIFFMergeFieldInfo(TIFF *tif, const TIFFFieldInfo info[], int n) { kadrin::mergeFields(tif, info, n); }

extern "C" void _TIFFSetupFieldInfo(TIFF *tif, const TIFFFieldInfo info[], size_t n) {
    kadrin::freeFieldRegistry(tif);
    if (info == kadrin::kBuiltinFieldInfo && n == kadrin::kBuiltinFieldCount) {
        if (!reserve(tif, n)) {
            noRoomFor(tif, n);
            return;
        }
        for (size_t i = 0; i < n; i++)
            tif->tif_fieldinfo[i] = const_cast<TIFFFieldInfo *>(kadrin::kBuiltinFieldOrder[i]);
        tif->tif_nfields = n;
        return;
    }
    kadrin::mergeFields(tif, info, n > 0x7fffffffu ? -1 : int(n));
}

extern "C" void _TIFFPrintFieldInfo(TIFF *tif, FILE *fd) {
    fprintf(fd, "%s: \n", tif->tif_name);
    for (size_t i = 0; i < tif->tif_nfields; i++) {
        const TIFFFieldInfo *fip = tif->tif_fieldinfo[i];
        fprintf(fd, "field[%2d] %5lu, %2d, %2d, %d, %2d, %5s, %5s, %s\n", int(i), (unsigned long)fip->fi_tag,
                fip->fi_readcount, fip->fi_writecount, int(fip->fi_type), int(fip->fi_bit),
                fip->fi_oktochange ? "TRUE" : "FALSE", fip->fi_passcount ? "TRUE" : "FALSE", fip->fi_name);
    }
}

extern "C" const TIFFFieldInfo *_TIFFFindFieldInfo(TIFF *tif, ttag_t tag, TIFFDataType type) {
    const TIFFFieldInfo *last = tif->tif_foundfield;
    if (last != nullptr && last->fi_tag == tag && (type == TIFF_ANY || type == last->fi_type))
        return last;
    if (tif->tif_fieldinfo == nullptr)
        return nullptr;
    TIFFFieldInfo **end = tif->tif_fieldinfo + tif->tif_nfields;
    TIFFFieldInfo **it = tif->tif_fieldinfo + kadrin::fieldLowerBound(tif, tag);
    if (type != TIFF_ANY) {
        // An exact lookup does not replace the cached any-type answer.  A
        // tag has one descriptor per type it accepts: a few at most.
        for (; it != end && (*it)->fi_tag == tag; ++it)
            if ((*it)->fi_type == type)
                return *it;
        return nullptr;
    }
    // The first descriptor of the tag in sort order: its largest type.
    if (it == end || (*it)->fi_tag != tag)
        return nullptr;
    tif->tif_foundfield = *it;
    return *it;
}

extern "C" const TIFFFieldInfo *TIFFFieldWithTag(TIFF *tif, ttag_t tag) {
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    if (fip == nullptr)
        TIFFReportError("TIFFFieldWithTag", "Internal error, unknown tag 0x%x", unsigned(tag));
    return fip;
}

TIFFFieldInfo *_TIFFCreateAnonymousField(TIFF *tif, ttag_t tag, TIFFDataType type) {
    AnonymousField *a = static_cast<AnonymousField *>(_TIFFAlloc(tsize_t(sizeof(AnonymousField))));
    if (a == nullptr)
        return nullptr;
    _TIFFMemSet(a, 0, tsize_t(sizeof(AnonymousField)));
    a->info.fi_tag = tag;
    a->info.fi_readcount = TIFF_VARIABLE;
    a->info.fi_writecount = TIFF_VARIABLE;
    a->info.fi_type = type;
    a->info.fi_bit = FIELD_BIT_CUSTOM;
    a->info.fi_oktochange = 1;
    a->info.fi_passcount = 1;
    snprintf(a->name, sizeof a->name, "Tag %lu", (unsigned long)tag);
    a->info.fi_name = a->name;
    a->maker = tif;
    return &a->info;
}

const TIFFFieldInfo *kadrin::mergeAnonymousField(TIFF *tif, ttag_t tag, TIFFDataType type) {
    TIFFFieldInfo *fip = _TIFFCreateAnonymousField(tif, tag, type);
    if (fip == nullptr)
        return nullptr;
    if (!kadrin::mergeFields(tif, fip, 1)) {
        _TIFFFree(fip);
        return nullptr;
    }
    return fip;
}

extern "C" TIFFDataType _TIFFSampleToTagType(TIFF *tif) {
    uint32 bps = (uint32(tif->tif_dir.td_bitspersample) + 7) / 8;
    switch (tif->tif_dir.td_sampleformat) {
    case SAMPLEFORMAT_IEEEFP:
        return bps == 4 ? TIFF_FLOAT : TIFF_DOUBLE;
    case SAMPLEFORMAT_INT:
        return bps <= 1 ? TIFF_SBYTE : bps == 2 ? TIFF_SSHORT : TIFF_SLONG;
    case SAMPLEFORMAT_UINT:
        return bps <= 1 ? TIFF_BYTE : bps == 2 ? TIFF_SHORT : TIFF_LONG;
    }
    return TIFF_UNDEFINED;
}
