// Tag values into directory entries, in the entry or out of it.
#include "dir/write_values.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/diag.h"
#include "core/memory.h"
#include "dir/layout.h"

namespace {

using kadrin::StorageClass;

// The swap flag stands for a big-endian file here, which relies on a little-endian host. The byte
// packing in setInline and _TIFFWriteShortValues depends on it.
bool bigEndian(const TIFF *tif) { return (tif->tif_flags & TIFF_SWAB) != 0; }

// The lookup takes TIFF_ANY, so an entry's type plays no part in finding its name; a tag without a
// descriptor still gives printable text for the messages.
const char *fieldName(TIFF *tif, ttag_t tag) {
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    return fip ? fip->fi_name : "Unknown";
}

// The tag and type are cut to the 16 bits an entry holds. The zero offset matters for entries
// without values, which get nothing else written into that field.
void setEntry(TIFFDirEntry *dir, ttag_t tag, int type, uint32 count) {
    dir->tdir_tag = uint16(tag);
    dir->tdir_type = uint16(type);
    dir->tdir_count = count;
    dir->tdir_offset = 0;
}

// The value field from its four bytes in file order.  The entry is swapped
// as a whole for a big-endian file afterwards, which puts b[0] first.
void setInline(TIFF *tif, TIFFDirEntry *dir, const uint8 b[4]) {
    // Bytes 01 02 00 00 become 0x01020000 for a big-endian file; the directory writer's later swap
    // turns that into 0x00000201, which a little-endian host stores as 01 02 00 00 again. Without
    // a swap the first byte must sit in the low end instead.
    if (bigEndian(tif))
        dir->tdir_offset = uint32(b[0]) << 24 | uint32(b[1]) << 16 | uint32(b[2]) << 8 | b[3];
    else
        dir->tdir_offset = uint32(b[0]) | uint32(b[1]) << 8 | uint32(b[2]) << 16 | uint32(b[3]) << 24;
}

// Swaps n values of a type's width in place (a second call undoes it).
void swapValues(int type, void *values, uint32 count) {
    switch (_TIFFTypeWidth(type)) {
    case 2:
        TIFFSwapArray16(static_cast<uint16 *>(values), count);
        break;
    case 4:
        TIFFSwapArray32(static_cast<uint32 *>(values), count);
        break;
    case 8:
        // Eight-byte types need different swaps: a double reverses all eight bytes, while a
        // rational keeps its numerator first and reverses each half on its own.
        if (type == TIFF_DOUBLE)
            TIFFSwapArrayDouble(static_cast<double *>(values), count);
        else // rationals: two 32-bit halves each
            TIFFSwapArray32(static_cast<uint32 *>(values), 2 * count);
        break;
    default:
        break;
    }
}

// Returns 0 so that a failing writer can report and return in one statement. It needs the entry's
// tag to be set already, since the message takes the field name from it.
int writeError(TIFF *tif, const TIFFDirEntry *dir) {
    TIFFReportError(tif->tif_name, "Error writing data for field \"%s\"",
                    fieldName(tif, dir->tdir_tag));
    return 0;
}

// Saturating conversions: NaN becomes 0 and values beyond the target's
// range its nearest end, where a plain conversion would be undefined.
int64_t truncToInt64(double d) {
    // NaN is the one value that differs from itself, so this test catches it before the range
    // tests, which it would pass through.
    if (!(d == d))
        return 0;
    // The constant is 2^63, one more than INT64_MAX, so equality has to saturate too; the next
    // smaller double is already in range.
    if (d >= 9.2233720368547748e18)
        return INT64_MAX;
    if (d <= -9.2233720368547748e18)
        return INT64_MIN;
    return int64_t(d);
}

// NaN fails both comparisons and reaches the plain conversion, which keeps it NaN.
float toFloat(double d) {
    if (d > FLT_MAX)
        return HUGE_VALF;
    if (d < -FLT_MAX)
        return -HUGE_VALF;
    return float(d);
}

// One float as a rational pair: the denominator a power of 8 (at most
// 2^30) that keeps the float's precision in the numerator.
void toRational(TIFF *tif, const TIFFDirEntry *dir, float fv, uint32 *pair) {
    int sign = 1;
    if (fv < 0) {
        // An unsigned rational has no room for a sign, so a negative value is written as 0/1 after
        // a warning. For a signed one the magnitude is scaled and the sign put back on the
        // numerator, leaving the denominator positive.
        if (dir->tdir_type == TIFF_RATIONAL) {
            TIFFReportWarning(tif->tif_name,
                              "\"%s\": Information lost writing value (%g) as (unsigned) RATIONAL",
                              fieldName(tif, dir->tdir_tag), double(fv));
            fv = 0;
        } else {
            fv = -fv;
            sign = -1;
        }
    }
    uint32 den = 1;
    if (fv > 0) {
        // Scales by 8 until the value or the denominator reaches 2^28, so a scaled value stays
        // below 2^31 and fits a signed numerator. 72 takes eight steps and gives 1207959552 /
        // 16777216; 0.5 takes ten and gives 2^29 / 2^30. Multiplying by a power of two changes
        // only the exponent, so these steps lose no precision. Zero and NaN skip the loop and end
        // as 0/1.
        while (fv < float(1L << (31 - 3)) && den < 1L << (31 - 3)) {
            fv *= 1 << 3;
            den *= 1 << 3;
        }
    }
    // Adding one half before the sign is applied makes the truncation round to nearest, the same
    // way for both signs: a magnitude of 2.6 becomes 3 or -3.
    pair[0] = uint32(truncToInt64((double(fv) + 0.5) * sign));
    pair[1] = den;
}

// One value of a class converted from a double into its storage form.
void storeConverted(int type, double d, unsigned char *dst) {
    // Integers go through int64 first, because converting a negative double straight to an
    // unsigned type is undefined; this way -1 as TIFF_SSHORT gives the bits 0xffff. The memcpy
    // calls keep dst free of alignment needs.
    switch (type) {
    case TIFF_BYTE:
        *dst = uint8(truncToInt64(d));
        break;
    case TIFF_SBYTE:
        *dst = uint8(int32(truncToInt64(d)));
        break;
    case TIFF_SHORT:
    case TIFF_SSHORT: {
        uint16 v = uint16(truncToInt64(d));
        memcpy(dst, &v, 2);
        break;
    }
    case TIFF_LONG:
    case TIFF_SLONG: {
        uint32 v = uint32(truncToInt64(d));
        memcpy(dst, &v, 4);
        break;
    }
    case TIFF_FLOAT: {
        float v = toFloat(d);
        memcpy(dst, &v, 4);
        break;
    }
    default:
        break;
    }
}

// Values in their storage form, written by the entry's type.
int writeTyped(TIFF *tif, TIFFDirEntry *dir, void *values) {
    // The entry's type and count must be set before this call, as they decide how values is read.
    // Rationals are expected as floats, one per value, and not as pairs; _TIFFWriteRationalValues
    // makes the pairs.
    switch (dir->tdir_type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
    case TIFF_ASCII:
        return _TIFFWriteByteValues(tif, dir, static_cast<uint8 *>(values));
    case TIFF_SHORT:
    case TIFF_SSHORT:
        return _TIFFWriteShortValues(tif, dir, static_cast<uint16 *>(values));
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD:
        return _TIFFWriteLongValues(tif, dir, static_cast<uint32 *>(values));
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
        return _TIFFWriteRationalValues(tif, dir, static_cast<const float *>(values));
    case TIFF_FLOAT:
        return _TIFFWriteFloatValues(tif, dir, static_cast<float *>(values));
    case TIFF_DOUBLE:
        return _TIFFWriteDoubleValues(tif, dir, static_cast<double *>(values));
    default:
        return 1;
    }
}

// A custom value from the form it is stored in.  Its count is the stored
// one, so a descriptor with a variable write count never makes the writer
// read past the value.
int writeCustom(TIFF *tif, TIFFDirEntry *dir, const TIFFFieldInfo *fip, const TIFFTagValue *tv) {
    uint32 count = tv->tv_count > 0 ? uint32(tv->tv_count) : 0;
    if (fip->fi_type == TIFF_ASCII && tv->tv_value != nullptr) {
        // The stored text always has a NUL after its count bytes; the NUL
        // is written when the count does not end in one.
        const char *text = static_cast<const char *>(tv->tv_value);
        // Text "abc" stored with count 3 is written with count 4, while a stored count of 4 that
        // already takes in the NUL stays 4. An empty text becomes a single NUL.
        if (count == 0 || text[count - 1] != '\0')
            count++;
    }
    setEntry(dir, fip->fi_tag, fip->fi_type, count);
    if (count == 0 || tv->tv_value == nullptr) {
        dir->tdir_count = 0;
        return 1;
    }
    return writeTyped(tif, dir, tv->tv_value);
}

// Any other tag through TIFFGetField, in the value shapes of the get path.
// -1: the tag yields no value (no entry is produced).
int writeFromGet(TIFF *tif, TIFFDirEntry *dir, const TIFFFieldInfo *fip) {
    const ttag_t tag = fip->fi_tag;
    const short wc = fip->fi_writecount;
    // The count set here is provisional: a variable write count is negative and would read as a
    // large number, so the paths below replace it before they write values.
    setEntry(dir, tag, fip->fi_type, uint32(uint16(wc)));
    if (fip->fi_type == TIFF_NOTYPE || fip->fi_type > TIFF_IFD)
        return 1;
    void *ptr = nullptr;
    uint32 count = 0;
    if (fip->fi_type == TIFF_ASCII) {
        char *text = nullptr;
        uint16 n16 = 0;
        // TIFFGetField is variadic, so the pointers passed must match the descriptor exactly: one
        // with fi_passcount expects a count pointer ahead of the text pointer.
        int ok = fip->fi_passcount ? TIFFGetField(tif, tag, &n16, &text) : TIFFGetField(tif, tag, &text);
        if (!ok || text == nullptr)
            return -1;
        // The count comes from the text itself plus its NUL, not from n16, so "abc" gives 4 and
        // fits in the entry.
        dir->tdir_count = uint32(strlen(text)) + 1;
        return _TIFFWriteByteValues(tif, dir, reinterpret_cast<uint8 *>(text));
    }
    // For TIFF_UNDEFINED the variable write count decides whether a count is handed out; for the
    // other types fi_passcount does.
    bool byCount = fip->fi_type == TIFF_UNDEFINED ? (wc == TIFF_VARIABLE || wc == TIFF_VARIABLE2)
                                                  : fip->fi_passcount != 0;
    if (byCount) {
        int ok;
        // The width of the count variable has to match what the getter stores through the pointer:
        // 32 bits for TIFF_VARIABLE2, 16 bits otherwise.
        if (wc == TIFF_VARIABLE2) {
            ok = TIFFGetField(tif, tag, &count, &ptr);
        } else {
            uint16 n16 = 0;
            ok = TIFFGetField(tif, tag, &n16, &ptr);
            count = n16;
        }
        if (!ok)
            return -1;
    } else if (wc == 1 && fip->fi_type != TIFF_UNDEFINED) {
        // One value, returned through a pointer of its storage width.
        alignas(8) unsigned char one[8] = {};
        // Eight aligned bytes are enough for the widest single value, a double. A rational arrives
        // as a float, which is the form writeTyped takes.
        if (!TIFFGetField(tif, tag, one))
            return -1;
        dir->tdir_count = 1;
        return writeTyped(tif, dir, one);
    } else {
        if (!TIFFGetField(tif, tag, &ptr))
            return -1;
        // The getter gave an array without its length, so the length comes from the descriptor: a
        // fixed count, or one value per sample for TIFF_SPP.
        count = wc > 0 ? uint32(wc) : wc == TIFF_SPP ? tif->tif_dir.td_samplesperpixel : 1;
    }
    dir->tdir_count = count;
    if (count == 0)
        return 1;
    if (ptr == nullptr)
        return -1;
    return writeTyped(tif, dir, ptr);
}

} // namespace

// Writes the block at tif_dataoff and moves that on, so successive calls lay values one after
// another. The entry's type and count give the size, and the caller must have set both. An empty
// array succeeds without values being touched, so it may be null then.
int _TIFFWriteValues(TIFF *tif, TIFFDirEntry *dir, void *values) {
    // The product is taken in 64 bits, since a 32-bit count times a width of 8 can exceed 32 bits
    // and would slip past the size check below.
    const uint64_t size = uint64_t(uint32(_TIFFTypeWidth(dir->tdir_type))) * dir->tdir_count;
    const toff_t off = tif->tif_dataoff;
    dir->tdir_offset = off;
    if (size == 0)
        return 1;
    // Offsets are 32-bit: a block that would end past 4 GiB cannot be
    // referenced, and sizes are signed 32-bit.
    if (size > 0x7fffffffu || uint64_t(off) + size > 0xffffffffu)
        return writeError(tif, dir);
    const bool swap = bigEndian(tif);
    // The swap is done in the caller's memory, which may be the directory's own arrays, such as
    // the strip offsets. It is therefore undone before the result is looked at, so that a failed
    // write also leaves them in host order.
    if (swap)
        swapValues(dir->tdir_type, values, dir->tdir_count);
    bool ok = TIFFSeekFile(tif, off, SEEK_SET) == off && TIFFWriteFile(tif, values, tsize_t(size)) == tsize_t(size);
    if (swap)
        swapValues(dir->tdir_type, values, dir->tdir_count);
    if (!ok)
        return writeError(tif, dir);
    uint64_t next = uint64_t(off) + size;
    // The next block starts at an even offset: five bytes written at 100 end at 105, and
    // tif_dataoff becomes 106.
    tif->tif_dataoff = toff_t(next + (next & 1));
    return 1;
}

int _TIFFWriteByteValues(TIFF *tif, TIFFDirEntry *dir, uint8 *values) {
    // Up to four bytes live in the entry itself, padded with zeros at the end, and tif_dataoff
    // does not move.
    if (dir->tdir_count <= 4) {
        uint8 b[4] = {0, 0, 0, 0};
        memcpy(b, values, dir->tdir_count);
        setInline(tif, dir, b);
        return 1;
    }
    return _TIFFWriteValues(tif, dir, values);
}

int _TIFFWriteShortValues(TIFF *tif, TIFFDirEntry *dir, uint16 *values) {
    if (dir->tdir_count <= 2) {
        uint8 b[4] = {0, 0, 0, 0};
        for (uint32 i = 0; i < dir->tdir_count; i++) {
            uint16 v = values[i];
            // Each short is laid out in file order first, because the later swap of the whole
            // field would otherwise exchange two shorts. For a big-endian file 0x0102 becomes the
            // bytes 01 02 00 00, so a lone short stays in the first half of the field.
            b[2 * i] = uint8(bigEndian(tif) ? v >> 8 : v);
            b[2 * i + 1] = uint8(bigEndian(tif) ? v : v >> 8);
        }
        setInline(tif, dir, b);
        return 1;
    }
    return _TIFFWriteValues(tif, dir, values);
}

int _TIFFWriteLongValues(TIFF *tif, TIFFDirEntry *dir, uint32 *values) {
    if (dir->tdir_count == 1) {
        // A single 32-bit value fills the field, so it is kept in host order and the swap of the
        // entry puts it in file order. The float writer relies on the same with its bit pattern.
        dir->tdir_offset = values[0];
        return 1;
    }
    return _TIFFWriteValues(tif, dir, values);
}

int _TIFFWriteFloatValues(TIFF *tif, TIFFDirEntry *dir, float *values) {
    if (dir->tdir_count == 1) {
        memcpy(&dir->tdir_offset, values, 4);
        return 1;
    }
    return _TIFFWriteValues(tif, dir, values);
}

int _TIFFWriteDoubleValues(TIFF *tif, TIFFDirEntry *dir, double *values) { return _TIFFWriteValues(tif, dir, values); }

int _TIFFWriteRationalValues(TIFF *tif, TIFFDirEntry *dir, const float *values) {
    // The pairs go into a block of their own, leaving the caller's floats as they were. The count
    // stays the number of rationals, as the type's width of 8 already covers both halves.
    const uint32 n = dir->tdir_count;
    kadrin::OwnedBlock<uint32> pairs;
    if (n > 0 && !pairs.allocate(2 * n)) {
        TIFFReportError(tif->tif_name, "No space to write RATIONAL array");
        return 0;
    }
    for (uint32 i = 0; i < n; i++)
        toRational(tif, dir, values[i], &pairs[2 * size_t(i)]);
    return _TIFFWriteValues(tif, dir, pairs.get());
}

int _TIFFWriteConvertedValues(TIFF *tif, TIFFDataType type, ttag_t tag, TIFFDirEntry *dir, uint32 n,
                              double *values) {
    setEntry(dir, tag, type, n);
    // Doubles are already in storage form and can go out without a copy.
    if (type == TIFF_DOUBLE)
        return _TIFFWriteValues(tif, dir, values);
    const int width = _TIFFTypeStorageSize(type);
    if (type != TIFF_BYTE && type != TIFF_SBYTE && type != TIFF_SHORT && type != TIFF_SSHORT &&
        type != TIFF_LONG && type != TIFF_SLONG && type != TIFF_FLOAT)
        return 0;
    alignas(8) unsigned char local[80];
    kadrin::OwnedBlock<unsigned char> big;
    unsigned char *buf = local;
    // The local buffer holds 20 longs or floats, or 40 shorts; only larger arrays need the heap.
    // OwnedBlock releases that on each return path.
    if (uint64_t(n) * uint32(width) > sizeof local) {
        if (!big.allocate(uint32(std::min<uint64_t>(uint64_t(n) * uint32(width), 0xffffffffu)))) {
            TIFFReportError(tif->tif_name, "No space to write array");
            return 0;
        }
        buf = big.get();
    }
    for (uint32 i = 0; i < n; i++)
        storeConverted(type, values[i], buf + size_t(i) * size_t(width));
    return writeTyped(tif, dir, buf);
}

int _TIFFWritePerSampleShorts(TIFF *tif, ttag_t tag, TIFFDirEntry *dir) {
    const uint16 n = tif->tif_dir.td_samplesperpixel;
    uint16 local[10];
    kadrin::OwnedBlock<uint16> big;
    uint16 *buf = local;
    if (n > 10) {
        if (!big.allocate(n)) {
            TIFFReportError(tif->tif_name, "No space to write per-sample shorts");
            return 0;
        }
        buf = big.get();
    }
    // The directory keeps one value for all samples while the tag wants one per sample, so it is
    // repeated: three samples of 8 bits give 8, 8, 8. If the get yields nothing, zeros are
    // written.
    uint16 v = 0;
    TIFFGetField(tif, tag, &v);
    for (uint16 i = 0; i < n; i++)
        buf[i] = v;
    setEntry(dir, tag, TIFF_SHORT, n);
    return _TIFFWriteShortValues(tif, dir, buf);
}

int _TIFFWritePerSampleValues(TIFF *tif, TIFFDataType type, ttag_t tag, TIFFDirEntry *dir) {
    const uint16 n = tif->tif_dir.td_samplesperpixel;
    double local[10];
    kadrin::OwnedBlock<double> big;
    double *buf = local;
    if (n > 10) {
        if (!big.allocate(n)) {
            TIFFReportError(tif->tif_name, "No space to write per-sample values");
            return 0;
        }
        buf = big.get();
    }
    double v = 0;
    // The getter stores a double for these tags whatever type the file uses; the conversion to
    // that type follows in _TIFFWriteConvertedValues.
    TIFFGetField(tif, tag, &v);
    for (uint16 i = 0; i < n; i++)
        buf[i] = v;
    return _TIFFWriteConvertedValues(tif, type, tag, dir, n, buf);
}

int _TIFFWriteShortTable(TIFF *tif, ttag_t tag, TIFFDirEntry *dir, uint32 k, uint16 **tables) {
    const uint16 bps = tif->tif_dir.td_bitspersample;
    // Every table holds 2^bps entries; k of them must fit one 32-bit count.
    if (bps > 28) {
        TIFFReportError(tif->tif_name, "Error writing data for field \"%s\"",
                        fieldName(tif, tag));
        return 0;
    }
    const uint32 n = 1u << bps;
    // This count covers one table, so that each _TIFFWriteValues call writes just that one; the
    // total is set after the loop.
    setEntry(dir, tag, TIFF_SHORT, n);
    const toff_t off = tif->tif_dataoff;
    for (uint32 i = 0; i < k; i++) {
        if (tables[i] == nullptr)
            return writeError(tif, dir);
        if (!_TIFFWriteValues(tif, dir, tables[i]))
            return 0;
    }
    // Each table has an even size, so no padding falls between them and one entry can cover them
    // all. With 8 bits and three tables from offset 1000, they start at 1000, 1512 and 2024, and
    // the entry ends with offset 1000 and count 768.
    dir->tdir_offset = off;
    dir->tdir_count = k * n;
    return 1;
}

int _TIFFWriteTransferFunction(TIFF *tif, TIFFDirEntry *dir) {
    TIFFDirectory &td = tif->tif_dir;
    uint16 *t[3];
    t[0] = td.td_transferfunction[0];
    // A missing second or third curve shares the first one's pointer, which differ takes as equal
    // without comparing memory.
    t[1] = td.td_transferfunction[1] ? td.td_transferfunction[1] : t[0];
    t[2] = td.td_transferfunction[2] ? td.td_transferfunction[2] : t[0];
    // A curve has 2^bps shorts, so 8 bits give 512 bytes. From 29 bits on the size is 0 and
    // nothing is compared; _TIFFWriteShortTable then refuses the depth.
    const uint64_t bytes = td.td_bitspersample < 29 ? uint64_t(2) << td.td_bitspersample : 0;
    auto differ = [&](int a, int b) { return t[a] != t[b] && memcmp(t[a], t[b], size_t(bytes)) != 0; };
    // Extra samples do not count as colour channels: four samples with one extra give 3. One curve
    // is written when those compared are equal, otherwise all three, even with two channels.
    const int d = int(td.td_samplesperpixel) - int(td.td_extrasamples);
    uint32 k = 1;
    if (d == 2)
        k = differ(0, 1) ? 3 : 1;
    else if (d >= 3 || d < 0)
        k = differ(0, 2) || differ(0, 1) ? 3 : 1;
    return _TIFFWriteShortTable(tif, TIFFTAG_TRANSFERFUNCTION, dir, k, t);
}

int _TIFFWriteNormalEntry(TIFF *tif, TIFFDirEntry *dir, const TIFFFieldInfo *fip) {
    if (fip->fi_bit == FIELD_CUSTOM) {
        const TIFFDirectory &td = tif->tif_dir;
        // Values are matched by descriptor pointer, not by tag number, the same test the directory
        // writer uses to pick the tag.
        for (int i = 0; i < td.td_customValueCount; i++)
            if (td.td_customValues[i].tv_info == fip)
                return writeCustom(tif, dir, fip, &td.td_customValues[i]);
        setEntry(dir, fip->fi_tag, fip->fi_type, 0);
        return 1;
    }
    int r = writeFromGet(tif, dir, fip);
    // The failed attempt may have left a count in the entry, so it is set afresh with count 0.
    // Returning 1 lets the rest of the directory be written.
    if (r < 0) { // nothing to write: an entry without values
        setEntry(dir, fip->fi_tag, fip->fi_type, 0);
        return 1;
    }
    return r;
}

void _TIFFSetupShortLong(TIFF *tif, ttag_t tag, TIFFDirEntry *dir, uint32 v) {
    // 65535 is still written as a SHORT and 65536 becomes a LONG. Either way the value sits in the
    // entry, so nothing here can fail and the result of the short writer can be dropped.
    if (v <= 0xffff) {
        setEntry(dir, tag, TIFF_SHORT, 1);
        uint16 s = uint16(v);
        (void)_TIFFWriteShortValues(tif, dir, &s);
    } else {
        setEntry(dir, tag, TIFF_LONG, 1);
        dir->tdir_offset = v;
    }
}

int _TIFFSetupShortPair(TIFF *tif, ttag_t tag, TIFFDirEntry *dir) {
    // Both halves start at zero, so a get that yields nothing writes 0, 0. Two shorts fill the
    // entry's field exactly and need no data block.
    uint16 v[2] = {0, 0};
    TIFFGetField(tif, tag, &v[0], &v[1]);
    setEntry(dir, tag, TIFF_SHORT, 2);
    return _TIFFWriteShortValues(tif, dir, v);
}
