// Tag value fetching: one directory entry into values for the set path.
#include "dir/fetch.h"

#include <cstring>

#include "core/diag.h"
#include "core/memory.h"
#include "core/file_bytes.h"
#include "core/memory.h"
#include "dir/layout.h"

namespace {

// Largest byte size read for one entry: sizes are signed 32-bit.
constexpr uint64_t kMaxFetchBytes = 0x7fffffffu;

const char *fieldName(TIFF *tif, ttag_t tag) {
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    return fip ? fip->fi_name : "Unknown";
}

void reportFetchError(TIFF *tif, const TIFFDirEntry *dir) {
    TIFFReportError(tif->tif_name, "Error fetching data for field \"%s\"",
                    fieldName(tif, dir->tdir_tag));
}

// Byte size of the entry's values, or 0 when it is empty, of an unknown
// type, or too large to be held.
uint32 dataSize(const TIFFDirEntry *dir) {
    uint64_t w = uint64_t(_TIFFTypeWidth(dir->tdir_type));
    uint64_t n = uint64_t(dir->tdir_count) * w;
    return n == 0 || n > kMaxFetchBytes ? 0 : uint32(n);
}

bool isInline(const TIFFDirEntry *dir) {
    return uint64_t(dir->tdir_count) * uint64_t(_TIFFTypeWidth(dir->tdir_type)) <= 4;
}

using kadrin::fileSize;

// Reads size bytes at off, unswapped; false (reported) when the range is not
// inside the file.
bool readRaw(TIFF *tif, const TIFFDirEntry *dir, toff_t off, uint32 size, void *buf) {
    if (!kadrin::readFileBytes(tif, off, buf, size).ok()) {
        reportFetchError(tif, dir);
        return false;
    }
    return true;
}

// The value field as its four bytes in file order.
void fieldBytes(TIFF *tif, const TIFFDirEntry *dir, uint8 out[4]) {
    uint32 f = dir->tdir_offset;
    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwap32(&f);
    memcpy(out, &f, 4);
}

// An out-of-line block for the values of dir is about to be allocated:
// true when they can be read at all, so that no block is sized by a count
// the file cannot back.
bool valuesReadable(TIFF *tif, const TIFFDirEntry *dir) {
    if (isInline(dir))
        return true;
    uint32 size = dataSize(dir);
    if (size == 0 || uint64_t(dir->tdir_offset) + size > fileSize(tif)) {
        reportFetchError(tif, dir);
        return false;
    }
    return true;
}

template <typename T> T *checkedArray(TIFF *tif, uint64_t n, const char *what) {
    return static_cast<T *>(_TIFFCheckedAlloc(tif, size_t(n), sizeof(T), what));
}

float rationalValue(uint32 num, uint32 den, uint16 type) {
    if (type == TIFF_SRATIONAL)
        return float(int32(num)) / float(int32(den));
    return float(num) / float(den);
}

void reportZeroDenominator(TIFF *tif, const TIFFDirEntry *dir, uint32 num) {
    TIFFReportError(tif->tif_name, "%s: Rational with zero denominator (num = %lu)",
                    fieldName(tif, dir->tdir_tag), (unsigned long)num);
}

// How a type is held in memory: the set path takes values of one class in
// one storage form.
using kadrin::StorageClass;
using kadrin::storageClassOf;

bool isSigned(int type) {
    return type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SRATIONAL;
}

// Number of values the set path copies for a descriptor that does not pass
// its count: a block must hold at least that many.
uint64_t setPathCount(TIFF *tif, const TIFFFieldInfo *fip, uint32 count) {
    uint64_t n = count;
    if (!fip->fi_passcount) {
        if (fip->fi_writecount > 0)
            n = n > uint64_t(fip->fi_writecount) ? n : uint64_t(fip->fi_writecount);
        else if (fip->fi_writecount == TIFF_SPP)
            n = n > tif->tif_dir.td_samplesperpixel ? n : tif->tif_dir.td_samplesperpixel;
    }
    return n;
}

// The generic set path of a custom value takes its values through a
// pointer whenever the descriptor's write count is special (per sample,
// variable): a single value read from the entry must then be handed over
// in a block like any array, never as the value itself.
bool setTakesBlock(const TIFFFieldInfo *fip) {
    bool special = fip->fi_writecount == TIFF_VARIABLE || fip->fi_writecount == TIFF_SPP ||
                   fip->fi_writecount == TIFF_VARIABLE2;
    return fip->fi_bit == FIELD_CUSTOM && !fip->fi_passcount && special && fip->fi_type != TIFF_ASCII;
}

int setScalar(TIFF *tif, const TIFFFieldInfo *fip, StorageClass cls, uint32 iv, double dv) {
    ttag_t tag = fip->fi_tag;
    switch (cls) {
    case StorageClass::Byte: {
        uint8 b[2] = {uint8(iv), 0};
        return fip->fi_passcount ? TIFFSetField(tif, tag, 1, b) : TIFFSetField(tif, tag, int(b[0]));
    }
    case StorageClass::Short: {
        uint16 s = uint16(iv);
        return fip->fi_passcount ? TIFFSetField(tif, tag, 1, &s) : TIFFSetField(tif, tag, int(s));
    }
    case StorageClass::Long:
        return fip->fi_passcount ? TIFFSetField(tif, tag, 1, &iv) : TIFFSetField(tif, tag, iv);
    case StorageClass::Float: {
        float f = float(dv);
        return fip->fi_passcount ? TIFFSetField(tif, tag, 1, &f) : TIFFSetField(tif, tag, double(f));
    }
    case StorageClass::Double:
        return fip->fi_passcount ? TIFFSetField(tif, tag, 1, &dv) : TIFFSetField(tif, tag, dv);
    default:
        return 0;
    }
}

int setBlock(TIFF *tif, const TIFFFieldInfo *fip, uint32 count, void *block) {
    return fip->fi_passcount ? TIFFSetField(tif, fip->fi_tag, count, block) : TIFFSetField(tif, fip->fi_tag, block);
}

// Values of one class read into storage of that class.
bool fetchSameClass(TIFF *tif, TIFFDirEntry *dir, void *block) {
    switch (dir->tdir_type) {
    case TIFF_ASCII:
        return _TIFFFetchString(tif, dir, static_cast<char *>(block)) != 0;
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        return _TIFFFetchByteArray(tif, dir, static_cast<uint8 *>(block)) != 0;
    case TIFF_SHORT:
    case TIFF_SSHORT:
        return _TIFFFetchShortArray(tif, dir, static_cast<uint16 *>(block)) != 0;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
        return kadrin::fetchLongArray(tif, dir, static_cast<uint32 *>(block)) != 0;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
        return _TIFFFetchRationalArray(tif, dir, static_cast<float *>(block)) != 0;
    case TIFF_DOUBLE:
        return _TIFFFetchData(tif, dir, block) != 0;
    default:
        return false;
    }
}

// Stores v as one value of the given descriptor type at slot i of block.
void storeAs(int type, void *block, uint32 i, double v) {
    switch (storageClassOf(type)) {
    case StorageClass::Byte:
        if (isSigned(type))
            static_cast<int8 *>(block)[i] = int8(int64_t(v));
        else
            static_cast<uint8 *>(block)[i] = uint8(int64_t(v));
        break;
    case StorageClass::Short:
        if (isSigned(type))
            static_cast<int16 *>(block)[i] = int16(int64_t(v));
        else
            static_cast<uint16 *>(block)[i] = uint16(int64_t(v));
        break;
    case StorageClass::Long:
        if (isSigned(type))
            static_cast<int32 *>(block)[i] = int32(int64_t(v));
        else
            static_cast<uint32 *>(block)[i] = uint32(int64_t(v));
        break;
    case StorageClass::Float:
        static_cast<float *>(block)[i] = float(v);
        break;
    case StorageClass::Double:
        static_cast<double *>(block)[i] = v;
        break;
    default:
        break;
    }
}

// Clamps a double into the range of a 64-bit integer before the integer
// conversions of storeAs, which are undefined outside it (NaN becomes 0).
double clampToInt64Range(double v) {
    if (!(v == v))
        return 0;
    if (v >= 9.2e18)
        return 9.2e18;
    if (v <= -9.2e18)
        return -9.2e18;
    return v;
}

} // namespace

bool kadrin::checkDirData(TIFF *tif, const TIFFDirEntry *dir) { return valuesReadable(tif, dir); }

uint32 kadrin::extractValue(TIFF *tif, const TIFFDirEntry *dir) {
    unsigned type = dir->tdir_type;
    if (type > TIFF_DOUBLE)
        return 0;
    return (dir->tdir_offset >> tif->tif_typeshift[type]) & tif->tif_typemask[type];
}

int _TIFFCheckDirCount(TIFF *tif, TIFFDirEntry *dir, uint32 expected) {
    if (dir->tdir_count < expected) {
        TIFFReportWarning(tif->tif_name,
                          "incorrect count for field \"%s\" (%lu, expecting %lu); tag ignored",
                          fieldName(tif, dir->tdir_tag), (unsigned long)dir->tdir_count, (unsigned long)expected);
        return 0;
    }
    if (dir->tdir_count > expected) {
        TIFFReportWarning(tif->tif_name,
                          "incorrect count for field \"%s\" (%lu, expecting %lu); tag trimmed",
                          fieldName(tif, dir->tdir_tag), (unsigned long)dir->tdir_count, (unsigned long)expected);
        bool wasInline = isInline(dir);
        uint32 oldCount = dir->tdir_count;
        dir->tdir_count = expected;
        if (!wasInline && isInline(dir) && expected > 0) {
            // The leading values now belong in the value field.
            uint8 b[4] = {0, 0, 0, 0};
            if (!readRaw(tif, dir, dir->tdir_offset, dataSize(dir), b)) {
                dir->tdir_count = oldCount;
                return 0;
            }
            uint32 f;
            memcpy(&f, b, 4);
            if (tif->tif_flags & TIFF_SWAB)
                TIFFSwap32(&f);
            dir->tdir_offset = f;
        }
    }
    return 1;
}

tsize_t _TIFFFetchData(TIFF *tif, TIFFDirEntry *dir, void *buf) {
    uint32 size = dataSize(dir);
    if (size == 0) {
        reportFetchError(tif, dir);
        return 0;
    }
    if (!readRaw(tif, dir, dir->tdir_offset, size, buf))
        return 0;
    if (tif->tif_flags & TIFF_SWAB) {
        switch (dir->tdir_type) {
        case TIFF_SHORT:
        case TIFF_SSHORT:
            TIFFSwapArray16(static_cast<uint16 *>(buf), dir->tdir_count);
            break;
        case TIFF_LONG:
        case TIFF_SLONG:
        case TIFF_FLOAT:
        case TIFF_IFD:
            TIFFSwapArray32(static_cast<uint32 *>(buf), dir->tdir_count);
            break;
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
            TIFFSwapArray32(static_cast<uint32 *>(buf), 2 * dir->tdir_count);
            break;
        case TIFF_DOUBLE:
            TIFFSwapArrayDouble(static_cast<double *>(buf), dir->tdir_count);
            break;
        default:
            break;
        }
    }
    return tsize_t(size);
}

tsize_t _TIFFFetchString(TIFF *tif, TIFFDirEntry *dir, char *buf) {
    return _TIFFFetchByteArray(tif, dir, reinterpret_cast<uint8 *>(buf));
}

tsize_t _TIFFFetchByteArray(TIFF *tif, TIFFDirEntry *dir, uint8 *buf) {
    if (dir->tdir_count <= 4) {
        uint8 b[4];
        fieldBytes(tif, dir, b);
        memcpy(buf, b, dir->tdir_count);
        return tsize_t(dir->tdir_count);
    }
    return _TIFFFetchData(tif, dir, buf);
}

tsize_t _TIFFFetchShortArray(TIFF *tif, TIFFDirEntry *dir, uint16 *buf) {
    if (dir->tdir_count <= 2) {
        uint32 f = dir->tdir_offset;
        uint16 first = (tif->tif_flags & TIFF_SWAB) ? uint16(f >> 16) : uint16(f);
        uint16 second = (tif->tif_flags & TIFF_SWAB) ? uint16(f) : uint16(f >> 16);
        if (dir->tdir_count >= 1)
            buf[0] = first;
        if (dir->tdir_count == 2)
            buf[1] = second;
        return tsize_t(2 * dir->tdir_count);
    }
    return _TIFFFetchData(tif, dir, buf);
}

tsize_t kadrin::fetchLongArray(TIFF *tif, TIFFDirEntry *dir, uint32 *buf) {
    if (dir->tdir_count == 1) {
        buf[0] = dir->tdir_offset;
        return 4;
    }
    return _TIFFFetchData(tif, dir, buf);
}

int _TIFFFetchShortPair(TIFF *tif, TIFFDirEntry *dir) {
    // Only the first two values are read, whatever the count says.
    TIFFDirEntry d = *dir;
    switch (dir->tdir_type) {
    case TIFF_BYTE:
    case TIFF_SBYTE: {
        uint8 v[4] = {0, 0, 0, 0};
        d.tdir_count = dir->tdir_count <= 4 ? dir->tdir_count : 4;
        if (dir->tdir_count > 4 ? !readRaw(tif, dir, dir->tdir_offset, 4, v) : !_TIFFFetchByteArray(tif, &d, v))
            return 0;
        return TIFFSetField(tif, dir->tdir_tag, int(v[0]), int(v[1]));
    }
    case TIFF_SHORT:
    case TIFF_SSHORT: {
        uint16 v[2] = {0, 0};
        d.tdir_count = dir->tdir_count <= 2 ? dir->tdir_count : 2;
        if (dir->tdir_count > 2) {
            TIFFDirEntry two = *dir;
            two.tdir_count = 2;
            if (!_TIFFFetchData(tif, &two, v))
                return 0;
        } else if (!_TIFFFetchShortArray(tif, &d, v)) {
            return 0;
        }
        return TIFFSetField(tif, dir->tdir_tag, int(v[0]), int(v[1]));
    }
    default:
        return 0;
    }
}

float _TIFFFetchRational(TIFF *tif, TIFFDirEntry *dir) {
    uint32 l[2];
    TIFFDirEntry one = *dir;
    one.tdir_count = 1;
    if (!_TIFFFetchData(tif, &one, l))
        return 1.0f;
    if (l[1] == 0) {
        reportZeroDenominator(tif, dir, l[0]);
        return 1.0f;
    }
    return rationalValue(l[0], l[1], dir->tdir_type);
}

int _TIFFFetchRationalArray(TIFF *tif, TIFFDirEntry *dir, float *v) {
    if (!valuesReadable(tif, dir))
        return 0;
    kadrin::OwnedBlock<uint32> l(checkedArray<uint32>(tif, uint64_t(dir->tdir_count) * 2, "to fetch array of rationals"));
    if (!l || !_TIFFFetchData(tif, dir, l.get()))
        return 0;
    for (uint32 i = 0; i < dir->tdir_count; i++) {
        if (l[2 * i + 1] == 0) {
            reportZeroDenominator(tif, dir, l[2 * i]);
            return 0;
        }
        v[i] = rationalValue(l[2 * i], l[2 * i + 1], dir->tdir_type);
    }
    return 1;
}

namespace {

// Widens count packed values of T at the start of v into doubles, from the
// last one backwards so that no value is overwritten before it is read.
template <typename T> void widen(double *v, uint32 count) {
    const unsigned char *packed = reinterpret_cast<const unsigned char *>(v);
    for (uint32 i = count; i-- > 0;) {
        T x;
        memcpy(&x, packed + size_t(i) * sizeof(T), sizeof(T));
        v[i] = double(x);
    }
}

} // namespace

int _TIFFFetchAnyArray(TIFF *tif, TIFFDirEntry *dir, double *v) {
    uint32 n = dir->tdir_count;
    switch (dir->tdir_type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
        if (!_TIFFFetchByteArray(tif, dir, reinterpret_cast<uint8 *>(v)))
            return 0;
        if (dir->tdir_type == TIFF_BYTE)
            widen<uint8>(v, n);
        else
            widen<int8>(v, n);
        return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT:
        if (!_TIFFFetchShortArray(tif, dir, reinterpret_cast<uint16 *>(v)))
            return 0;
        if (dir->tdir_type == TIFF_SHORT)
            widen<uint16>(v, n);
        else
            widen<int16>(v, n);
        return 1;
    case TIFF_LONG:
    case TIFF_SLONG:
        if (!kadrin::fetchLongArray(tif, dir, reinterpret_cast<uint32 *>(v)))
            return 0;
        if (dir->tdir_type == TIFF_LONG)
            widen<uint32>(v, n);
        else
            widen<int32>(v, n);
        return 1;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
        if (!_TIFFFetchRationalArray(tif, dir, reinterpret_cast<float *>(v)))
            return 0;
        widen<float>(v, n);
        return 1;
    case TIFF_FLOAT:
        if (!kadrin::fetchLongArray(tif, dir, reinterpret_cast<uint32 *>(v)))
            return 0;
        widen<float>(v, n);
        return 1;
    case TIFF_DOUBLE:
        return _TIFFFetchData(tif, dir, v) != 0;
    default:
        TIFFReportError(tif->tif_name, "cannot read TIFF_ANY type %d for field \"%s\"",
                        int(dir->tdir_type), fieldName(tif, dir->tdir_tag));
        return 0;
    }
}

namespace {

// Per-sample values: the count must cover every sample, and the values of
// all samples must agree since the directory keeps one.
template <typename T, typename Fetch> int fetchPerSample(TIFF *tif, TIFFDirEntry *dir, T *out, Fetch fetch) {
    uint16 spp = tif->tif_dir.td_samplesperpixel;
    if (!_TIFFCheckDirCount(tif, dir, spp))
        return 0;
    uint32 n = dir->tdir_count;
    if (n == 0)
        return 0;
    T local[10];
    kadrin::OwnedBlock<T> block;
    T *v = local;
    if (n > 10) {
        if (!valuesReadable(tif, dir))
            return 0;
        block.reset(checkedArray<T>(tif, n, "to fetch per-sample values"));
        if (!block)
            return 0;
        v = block.get();
    }
    if (!fetch(v))
        return 0;
    uint32 check = n < spp ? n : spp;
    for (uint32 i = 1; i < check; i++) {
        if (!(v[i] == v[0])) {
            TIFFReportError(tif->tif_name,
                            "Cannot handle different per-sample values for field \"%s\"",
                            fieldName(tif, dir->tdir_tag));
            return 0;
        }
    }
    *out = v[0];
    return 1;
}

} // namespace

int _TIFFFetchPerSampleShorts(TIFF *tif, TIFFDirEntry *dir, uint16 *out) {
    if (_TIFFTypeWidth(dir->tdir_type) != 2)
        return 0;
    return fetchPerSample(tif, dir, out, [&](uint16 *v) { return _TIFFFetchShortArray(tif, dir, v) != 0; });
}

int _TIFFFetchPerSampleLongs(TIFF *tif, TIFFDirEntry *dir, uint32 *out) {
    if (_TIFFTypeWidth(dir->tdir_type) != 4)
        return 0;
    return fetchPerSample(tif, dir, out, [&](uint32 *v) { return kadrin::fetchLongArray(tif, dir, v) != 0; });
}

int _TIFFFetchPerSampleAnys(TIFF *tif, TIFFDirEntry *dir, double *out) {
    return fetchPerSample(tif, dir, out, [&](double *v) { return _TIFFFetchAnyArray(tif, dir, v) != 0; });
}

int _TIFFFetchStripArray(TIFF *tif, TIFFDirEntry *dir, uint32 n, uint32 **array) {
    int width = _TIFFTypeWidth(dir->tdir_type);
    if (width != 2 && width != 4)
        return 0;
    // A short array is still read; the warning is all the check gives.  A
    // long one whose leading values could not be brought into the value
    // field is not readable either, and that was reported.
    if (!_TIFFCheckDirCount(tif, dir, n) && dir->tdir_count > n)
        return 0;
    if (*array == nullptr) {
        *array = checkedArray<uint32>(tif, n, "for strip array");
        if (*array == nullptr)
            return 0;
    }
    uint32 *a = *array;
    _TIFFMemSet(a, 0, tsize_t(uint64_t(n) * 4));
    uint32 count = dir->tdir_count < n ? dir->tdir_count : n;
    if (count == 0) {
        // The block for an empty entry's values cannot be had, whichever
        // type the entry is: the allocation refuses a count of 0 and says so.
        _TIFFFree(_TIFFCheckedAlloc(tif, dir->tdir_count, size_t(width), "to fetch strip tag"));
        return 0;
    }
    if (!valuesReadable(tif, dir))
        return 0;
    if (width == 2) {
        kadrin::OwnedBlock<uint16> s(checkedArray<uint16>(tif, dir->tdir_count, "to fetch strip tag"));
        if (!s || !_TIFFFetchShortArray(tif, dir, s.get()))
            return 0;
        for (uint32 i = 0; i < count; i++)
            a[i] = s[i];
        return 1;
    }
    if (dir->tdir_count == n)
        return kadrin::fetchLongArray(tif, dir, a) != 0;
    kadrin::OwnedBlock<uint32> l(checkedArray<uint32>(tif, dir->tdir_count, "to fetch strip tag"));
    if (!l || !kadrin::fetchLongArray(tif, dir, l.get()))
        return 0;
    _TIFFMemCopy(a, l.get(), tsize_t(uint64_t(count) * 4));
    return 1;
}

int _TIFFFetchRefBlackWhite(TIFF *tif, TIFFDirEntry *dir) {
    if (dir->tdir_type == TIFF_RATIONAL)
        return _TIFFFetchNormalTag(tif, dir);
    if (_TIFFTypeWidth(dir->tdir_type) != 4 || dir->tdir_count == 0 || !valuesReadable(tif, dir))
        return 0;
    const char *what = "for \"ReferenceBlackWhite\" array";
    kadrin::OwnedBlock<uint32> cp(checkedArray<uint32>(tif, dir->tdir_count, what));
    if (!cp || !kadrin::fetchLongArray(tif, dir, cp.get()))
        return 0;
    // The set path copies six values whatever the entry held.
    uint32 nf = dir->tdir_count > 6 ? dir->tdir_count : 6;
    kadrin::OwnedBlock<float> fp(checkedArray<float>(tif, nf, what));
    if (!fp)
        return 0;
    for (uint32 i = 0; i < nf; i++)
        fp[i] = i < dir->tdir_count ? float(cp[i]) : 0.0f;
    return TIFFSetField(tif, dir->tdir_tag, fp.get());
}

int _TIFFFetchNormalTag(TIFF *tif, TIFFDirEntry *dir) {
    const TIFFFieldInfo *fip = TIFFFieldWithTag(tif, dir->tdir_tag);
    if (fip == nullptr)
        return 0;
    if (dir->tdir_count == 0) {
        TIFFReportWarning(tif->tif_name,
                          "incorrect count for field \"%s\" (%lu, expecting %lu); tag ignored", fip->fi_name,
                          0ul, 1ul);
        return 0;
    }
    if (dir->tdir_type < TIFF_BYTE || dir->tdir_type > TIFF_DOUBLE)
        return 0;
    uint32 count = dir->tdir_count;
    StorageClass have = storageClassOf(dir->tdir_type);
    // The set path reads the value in the form of the tag's first descriptor
    // (TIFFFieldWithTag), which may be of another type than the entry: the
    // values are then converted to that form first, so that the set path
    // never reads more, or other, than what was stored for it.
    StorageClass want = storageClassOf(fip->fi_type);
    bool text = (have == StorageClass::Text || have == StorageClass::Byte) && (want == StorageClass::Text || want == StorageClass::Byte);
    if (want == StorageClass::None || (want == StorageClass::Text && !text))
        return 0;

    if (count == 1 && !setTakesBlock(fip)) {
        if (text) {
            uint8 b[4];
            fieldBytes(tif, dir, b);
            if (want == StorageClass::Byte)
                return setScalar(tif, fip, StorageClass::Byte, b[0], 0);
            char c[2] = {char(b[0]), 0};
            return fip->fi_passcount ? TIFFSetField(tif, fip->fi_tag, 1, c) : TIFFSetField(tif, fip->fi_tag, c);
        }
        if (have == want) {
            switch (have) {
            case StorageClass::Float: {
                if (dir->tdir_type == TIFF_FLOAT) {
                    float f;
                    memcpy(&f, &dir->tdir_offset, 4);
                    return setScalar(tif, fip, want, 0, f);
                }
                return setScalar(tif, fip, want, 0, _TIFFFetchRational(tif, dir));
            }
            case StorageClass::Double: {
                double d;
                if (!_TIFFFetchData(tif, dir, &d))
                    return 0;
                return setScalar(tif, fip, want, 0, d);
            }
            default:
                return setScalar(tif, fip, want, kadrin::extractValue(tif, dir), 0);
            }
        }
        if ((have == StorageClass::Byte || have == StorageClass::Short) && want == StorageClass::Long) {
            // A small unsigned or signed integer widened to the 32-bit form.
            uint32 v = kadrin::extractValue(tif, dir);
            if (dir->tdir_type == TIFF_SSHORT)
                v = uint32(int32(int16(v)));
            else if (dir->tdir_type == TIFF_SBYTE)
                v = uint32(int32(int8(v)));
            return setScalar(tif, fip, want, v, 0);
        }
        double d;
        if (!_TIFFFetchAnyArray(tif, dir, &d))
            return 0;
        if (want == StorageClass::Float || want == StorageClass::Double)
            return setScalar(tif, fip, want, 0, d);
        d = clampToInt64Range(d);
        return setScalar(tif, fip, want, isSigned(fip->fi_type) ? uint32(int32(int64_t(d))) : uint32(int64_t(d)), 0);
    }

    if (!valuesReadable(tif, dir))
        return 0;
    uint64_t slots = setPathCount(tif, fip, count);
    if (text) {
        // Text and bytes keep a NUL after the values: a byte entry of a
        // tag whose first descriptor is text is taken as text.
        kadrin::OwnedBlock<char> block(checkedArray<char>(tif, slots + 1, "to fetch tag value"));
        if (!block)
            return 0;
        _TIFFMemSet(block.get(), 0, tsize_t(slots + 1));
        if (!_TIFFFetchByteArray(tif, dir, reinterpret_cast<uint8 *>(block.get())))
            return 0;
        return setBlock(tif, fip, count, block.get());
    }
    uint64_t storage = uint64_t(_TIFFTypeStorageSize(fip->fi_type));
    if (have == want) {
        // Storage of the entry's class, large enough for either reading.
        uint64_t bytes = slots * storage;
        kadrin::OwnedBlock<unsigned char> block(checkedArray<unsigned char>(tif, bytes, "to fetch tag value"));
        if (!block)
            return 0;
        _TIFFMemSet(block.get(), 0, tsize_t(bytes));
        if (!fetchSameClass(tif, dir, block.get()))
            return 0;
        return setBlock(tif, fip, count, block.get());
    }
    kadrin::OwnedBlock<double> values(checkedArray<double>(tif, count, "to fetch tag value"));
    if (!values || !_TIFFFetchAnyArray(tif, dir, values.get()))
        return 0;
    uint64_t bytes = slots * storage;
    kadrin::OwnedBlock<unsigned char> block(checkedArray<unsigned char>(tif, bytes, "to fetch tag value"));
    if (!block)
        return 0;
    _TIFFMemSet(block.get(), 0, tsize_t(bytes));
    bool integer = want != StorageClass::Float && want != StorageClass::Double;
    for (uint32 i = 0; i < count; i++)
        storeAs(fip->fi_type, block.get(), i, integer ? clampToInt64Range(values[i]) : values[i]);
    return setBlock(tif, fip, count, block.get());
}
