// Setting and getting tag values of the current directory: the public
// entry points, the generic hooks for every built-in tag, custom values.
#include "dir/set_get.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/diag.h"
#include "data/read.h"
#include "dir/defaults.h"
#include "dir/fieldinfo.h"
#include "dir/layout.h"

namespace {

constexpr const char kSetModule[] = "_TIFFVSetField";
constexpr const char kGetModule[] = "_TIFFVGetField";

// The argument list as an object that helpers share by reference: a
// va_list handed on by value may not be used again by its owner, and its
// type differs between platforms.
struct ArgList {
    va_list ap;
    explicit ArgList(va_list src) { va_copy(ap, src); }
    ~ArgList() { va_end(ap); }
    ArgList(const ArgList &) = delete;
    ArgList &operator=(const ArgList &) = delete;
};

const char *pseudoPrefix(ttag_t tag) { return isPseudoTag(tag) ? "pseudo-" : ""; }

const char *fieldName(const TIFFFieldInfo *fip) { return fip ? fip->fi_name : "Unknown"; }

// A field bit outside td_fieldsset (a bad codec descriptor) is never set.
bool fieldBitSet(TIFF *tif, unsigned bit) { return bit <= FIELD_LAST && TIFFFieldSet(tif, bit); }

int badValue(TIFF *tif, const TIFFFieldInfo *fip, int v) {
    TIFFReportError(tif->tif_clientdata, kSetModule, "%s: Bad value %d for \"%s\"", tif->tif_name, v, fieldName(fip));
    return 0;
}

int badValue32(TIFF *tif, const TIFFFieldInfo *fip, uint32 v) {
    TIFFReportError(tif->tif_clientdata, kSetModule, "%s: Bad value %ld for \"%s\"", tif->tif_name, (long)(int32)v,
                    fieldName(fip));
    return 0;
}

int noSpace(TIFF *tif, const TIFFFieldInfo *fip) {
    TIFFReportError(tif->tif_clientdata, tif->tif_name, "No space for \"%s\" tag", fieldName(fip));
    return 0;
}

// Doubles out of float range become infinities instead of an undefined
// conversion.
float toFloat(double d) {
    if (d > FLT_MAX)
        return HUGE_VALF;
    if (d < -FLT_MAX)
        return -HUGE_VALF;
    return float(d);
}

// A copy of n 16-bit entries, or null when src is null, the size does not
// fit a 32-bit signed size, or memory is short.
uint16 *copyShorts(const uint16 *src, uint64_t n) {
    if (src == nullptr || n == 0 || n > 0x7fffffffu / sizeof(uint16))
        return nullptr;
    uint16 *p = static_cast<uint16 *>(_TIFFAlloc(tsize_t(n * sizeof(uint16))));
    if (p != nullptr)
        memcpy(p, src, size_t(n * sizeof(uint16)));
    return p;
}

// Entries of one colour map or transfer table: 2^BitsPerSample.
uint64_t tableEntries(const TIFFDirectory &td) {
    return td.td_bitspersample < 32 ? uint64_t(1) << td.td_bitspersample : ~uint64_t(0);
}

// Replaces k tables at once from k caller arrays; on any failure nothing
// is changed.
bool setTables(TIFF *tif, uint16 **dst, int k, ArgList &args) {
    uint64_t n = tableEntries(tif->tif_dir);
    uint16 *fresh[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < k; i++)
        fresh[i] = copyShorts(va_arg(args.ap, uint16 *), n);
    for (int i = 0; i < k; i++) {
        if (fresh[i] == nullptr) {
            for (uint16 *p : fresh)
                _TIFFFree(p);
            return false;
        }
    }
    for (int i = 0; i < k; i++) {
        _TIFFFree(dst[i]);
        dst[i] = fresh[i];
    }
    return true;
}

void dropTables(TIFF *tif, uint16 **tables, unsigned bit) {
    for (int i = 0; i < 3; i++) {
        _TIFFFree(tables[i]);
        tables[i] = nullptr;
    }
    TIFFClrFieldBit(tif, bit);
}

// Transfer tables come in threes for images of more than one colour
// channel.
int transferTables(const TIFFDirectory &td) { return int(td.td_samplesperpixel) - int(td.td_extrasamples) > 1 ? 3 : 1; }

// Length of the first `names` NUL-terminated names of s within len bytes,
// or -1 with the number of whole names found in *found.
long inkNamesLength(const char *s, uint32 len, int names, int *found) {
    *found = 0;
    if (s == nullptr || len == 0)
        return -1;
    const char *cp = s, *ep = s + len;
    for (; *found < names; ++*found) {
        while (cp < ep && *cp != '\0')
            cp++;
        if (cp >= ep)
            return -1;
        cp++; // the name's NUL
    }
    return long(cp - s);
}

bool isPairTag(ttag_t tag) {
    return tag == TIFFTAG_PAGENUMBER || tag == TIFFTAG_HALFTONEHINTS || tag == TIFFTAG_DOTRANGE ||
           tag == TIFFTAG_YCBCRSUBSAMPLING;
}

bool isSpecialCount(short c) { return c == TIFF_VARIABLE || c == TIFF_SPP || c == TIFF_VARIABLE2; }

// Stores one value taken from the argument list in the storage form of
// type; false for a type that has no such form.
bool storeArgument(TIFFDataType type, unsigned char *dst, ArgList &args) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        *dst = static_cast<unsigned char>(va_arg(args.ap, int));
        return true;
    case TIFF_SHORT:
    case TIFF_SSHORT: {
        uint16 v = static_cast<uint16>(va_arg(args.ap, int));
        memcpy(dst, &v, sizeof v);
        return true;
    }
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD: {
        uint32 v = va_arg(args.ap, uint32);
        memcpy(dst, &v, sizeof v);
        return true;
    }
    case TIFF_DOUBLE: {
        double v = va_arg(args.ap, double);
        memcpy(dst, &v, sizeof v);
        return true;
    }
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT: {
        float v = toFloat(va_arg(args.ap, double));
        memcpy(dst, &v, sizeof v);
        return true;
    }
    default:
        return false;
    }
}

// Writes one stored value through the caller's pointer of its width.
bool loadArgument(TIFFDataType type, const unsigned char *src, ArgList &args) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        *va_arg(args.ap, uint8 *) = *src;
        return true;
    case TIFF_SHORT:
    case TIFF_SSHORT:
        memcpy(va_arg(args.ap, uint16 *), src, 2);
        return true;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD:
        memcpy(va_arg(args.ap, uint32 *), src, 4);
        return true;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
        memcpy(va_arg(args.ap, float *), src, 4);
        return true;
    case TIFF_DOUBLE:
        memcpy(va_arg(args.ap, double *), src, 8);
        return true;
    default:
        (void)va_arg(args.ap, void *);
        return false;
    }
}

TIFFTagValue *findCustom(TIFFDirectory &td, const TIFFFieldInfo *fip) {
    for (int i = 0; i < td.td_customValueCount; i++)
        if (td.td_customValues[i].tv_info == fip)
            return &td.td_customValues[i];
    return nullptr;
}

// A custom value is built completely in a new block first, so that every
// failure leaves the directory as it was.
int setCustom(TIFF *tif, ttag_t tag, const TIFFFieldInfo *fip, ArgList &args) {
    TIFFDirectory &td = tif->tif_dir;
    if (fip == nullptr || fip->fi_bit != FIELD_CUSTOM) {
        TIFFReportError(tif->tif_clientdata, kSetModule, "%s: Invalid %stag \"%s\" (not supported by codec)",
                        tif->tif_name, pseudoPrefix(tag), fieldName(fip));
        return 0;
    }
    int size = _TIFFTypeStorageSize(fip->fi_type);
    if (size == 0) {
        TIFFReportError(tif->tif_clientdata, kSetModule, "%s: Bad field type %d for \"%s\"", tif->tif_name,
                        int(fip->fi_type), fip->fi_name);
        return 0;
    }
    uint32 count;
    if (fip->fi_passcount)
        count = va_arg(args.ap, uint32);
    else if (fip->fi_writecount == TIFF_VARIABLE || fip->fi_writecount == TIFF_VARIABLE2)
        count = 1;
    else if (fip->fi_writecount == TIFF_SPP)
        count = td.td_samplesperpixel;
    else
        count = uint32(fip->fi_writecount);

    unsigned char *block = nullptr;
    if (fip->fi_type == TIFF_ASCII) {
        const char *text = va_arg(args.ap, const char *);
        if (text == nullptr) {
            TIFFReportError(tif->tif_clientdata, kSetModule, "%s: No value given for \"%s\"", tif->tif_name,
                            fip->fi_name);
            return 0;
        }
        // A passed count says how many bytes the text holds (it may hold
        // several NUL-separated strings); otherwise it ends at its NUL.
        size_t len = fip->fi_passcount ? count : strlen(text) + 1;
        block = static_cast<unsigned char *>(_TIFFCheckedAlloc(tif, len + 1, 1, "for custom tag value"));
        if (block == nullptr)
            return 0;
        memcpy(block, text, len);
        block[len] = '\0';
        if (!fip->fi_passcount)
            count = uint32(len);
    } else if (count > 0) {
        block = static_cast<unsigned char *>(_TIFFCheckedAlloc(tif, count, size_t(size), "for custom tag value"));
        if (block == nullptr)
            return 0;
        bool byPointer = (fip->fi_passcount || isSpecialCount(fip->fi_writecount) || count > 1) && !isPairTag(tag);
        if (byPointer) {
            const void *src = va_arg(args.ap, const void *);
            if (src == nullptr) {
                _TIFFFree(block);
                TIFFReportError(tif->tif_clientdata, kSetModule, "%s: No value given for \"%s\"", tif->tif_name,
                                fip->fi_name);
                return 0;
            }
            memcpy(block, src, size_t(count) * size_t(size));
        } else {
            for (uint32 i = 0; i < count; i++) {
                if (!storeArgument(fip->fi_type, block + size_t(i) * size_t(size), args)) {
                    _TIFFFree(block);
                    return 0;
                }
            }
        }
    }

    TIFFTagValue *tv = findCustom(td, fip);
    if (tv == nullptr) {
        size_t n = size_t(td.td_customValueCount) + 1;
        void *grown = n > 0x7fffffffu / sizeof(TIFFTagValue)
                          ? nullptr
                          : _TIFFRealloc(td.td_customValues, tsize_t(n * sizeof(TIFFTagValue)));
        if (grown == nullptr) {
            _TIFFFree(block);
            TIFFReportError(tif->tif_clientdata, kSetModule, "%s: Failed to allocate space for list of custom values",
                            tif->tif_name);
            return 0;
        }
        td.td_customValues = static_cast<TIFFTagValue *>(grown);
        tv = &td.td_customValues[td.td_customValueCount++];
        tv->tv_info = fip;
        tv->tv_value = nullptr;
    }
    _TIFFFree(tv->tv_value);
    tv->tv_value = block;
    tv->tv_count = int(count);
    return 1;
}

int getCustom(TIFF *tif, ttag_t tag, const TIFFFieldInfo *fip, ArgList &args) {
    TIFFDirectory &td = tif->tif_dir;
    if (fip == nullptr || fip->fi_bit != FIELD_CUSTOM) {
        TIFFReportError(tif->tif_clientdata, kGetModule, "%s: Invalid %stag \"%s\" (not supported by codec)",
                        tif->tif_name, pseudoPrefix(tag), fieldName(fip));
        return 0;
    }
    const TIFFTagValue *tv = nullptr;
    for (int i = 0; i < td.td_customValueCount && tv == nullptr; i++)
        if (td.td_customValues[i].tv_info->fi_tag == tag)
            tv = &td.td_customValues[i];
    if (tv == nullptr)
        return 0;
    // The value is read back in the form of the descriptor it was stored
    // with.
    const TIFFFieldInfo *info = tv->tv_info;
    if (info->fi_passcount) {
        if (info->fi_readcount == TIFF_VARIABLE2)
            *va_arg(args.ap, uint32 *) = uint32(tv->tv_count);
        else
            *va_arg(args.ap, uint16 *) = uint16(tv->tv_count);
        *va_arg(args.ap, void **) = tv->tv_value;
        return 1;
    }
    bool each = (info->fi_type != TIFF_ASCII && !isSpecialCount(info->fi_readcount) && tv->tv_count < 2) ||
                isPairTag(tag);
    if (!each) {
        *va_arg(args.ap, void **) = tv->tv_value;
        return 1;
    }
    if (tv->tv_count <= 0)
        return 0;
    int size = _TIFFTypeStorageSize(info->fi_type);
    const unsigned char *p = static_cast<const unsigned char *>(tv->tv_value);
    int ret = 1;
    for (int i = 0; i < tv->tv_count; i++)
        if (!loadArgument(info->fi_type, p + size_t(i) * size_t(size), args))
            ret = 0;
    return ret;
}

void setSwabPostDecode(TIFF *tif, uint16 bits) {
    switch (bits) {
    case 16:
        tif->tif_postdecode = _TIFFSwap16BitData;
        break;
    case 24:
        tif->tif_postdecode = _TIFFSwap24BitData;
        break;
    case 32:
        tif->tif_postdecode = _TIFFSwap32BitData;
        break;
    case 64:
    case 128:
        tif->tif_postdecode = _TIFFSwap64BitData;
        break;
    }
}

// Built-in tags whose value is one member of the directory, returned
// through one pointer of the member's own width.
template <typename T> struct ScalarMember {
    ttag_t tag;
    T TIFFDirectory::*member;
};
constexpr ScalarMember<uint32> k32BitMembers[] = {
    {TIFFTAG_SUBFILETYPE, &TIFFDirectory::td_subfiletype},
    {TIFFTAG_IMAGEWIDTH, &TIFFDirectory::td_imagewidth},
    {TIFFTAG_IMAGELENGTH, &TIFFDirectory::td_imagelength},
    {TIFFTAG_ROWSPERSTRIP, &TIFFDirectory::td_rowsperstrip},
    {TIFFTAG_TILEWIDTH, &TIFFDirectory::td_tilewidth},
    {TIFFTAG_TILELENGTH, &TIFFDirectory::td_tilelength},
    {TIFFTAG_IMAGEDEPTH, &TIFFDirectory::td_imagedepth},
    {TIFFTAG_TILEDEPTH, &TIFFDirectory::td_tiledepth},
};
constexpr ScalarMember<uint16> k16BitMembers[] = {
    {TIFFTAG_BITSPERSAMPLE, &TIFFDirectory::td_bitspersample},
    {TIFFTAG_COMPRESSION, &TIFFDirectory::td_compression},
    {TIFFTAG_PHOTOMETRIC, &TIFFDirectory::td_photometric},
    {TIFFTAG_THRESHHOLDING, &TIFFDirectory::td_threshholding},
    {TIFFTAG_FILLORDER, &TIFFDirectory::td_fillorder},
    {TIFFTAG_ORIENTATION, &TIFFDirectory::td_orientation},
    {TIFFTAG_SAMPLESPERPIXEL, &TIFFDirectory::td_samplesperpixel},
    {TIFFTAG_MINSAMPLEVALUE, &TIFFDirectory::td_minsamplevalue},
    {TIFFTAG_MAXSAMPLEVALUE, &TIFFDirectory::td_maxsamplevalue},
    {TIFFTAG_PLANARCONFIG, &TIFFDirectory::td_planarconfig},
    {TIFFTAG_RESOLUTIONUNIT, &TIFFDirectory::td_resolutionunit},
    {TIFFTAG_SAMPLEFORMAT, &TIFFDirectory::td_sampleformat},
    {TIFFTAG_YCBCRPOSITIONING, &TIFFDirectory::td_ycbcrpositioning},
};
constexpr ScalarMember<float> kFloatMembers[] = {
    {TIFFTAG_XRESOLUTION, &TIFFDirectory::td_xresolution},
    {TIFFTAG_YRESOLUTION, &TIFFDirectory::td_yresolution},
    {TIFFTAG_XPOSITION, &TIFFDirectory::td_xposition},
    {TIFFTAG_YPOSITION, &TIFFDirectory::td_yposition},
};
constexpr ScalarMember<double> kDoubleMembers[] = {
    {TIFFTAG_SMINSAMPLEVALUE, &TIFFDirectory::td_sminsamplevalue},
    {TIFFTAG_SMAXSAMPLEVALUE, &TIFFDirectory::td_smaxsamplevalue},
};

template <typename T, size_t N>
bool getScalar(const ScalarMember<T> (&table)[N], const TIFFDirectory &td, ttag_t tag, ArgList &args) {
    for (const ScalarMember<T> &m : table) {
        if (m.tag == tag) {
            *va_arg(args.ap, T *) = td.*m.member;
            return true;
        }
    }
    return false;
}

} // namespace

int _TIFFVSetField(TIFF *tif, ttag_t tag, va_list ap) {
    ArgList args(ap);
    TIFFDirectory &td = tif->tif_dir;
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    uint32 v32;
    int v;
    switch (tag) {
    case TIFFTAG_SUBFILETYPE:
        td.td_subfiletype = va_arg(args.ap, uint32);
        break;
    case TIFFTAG_IMAGEWIDTH:
        td.td_imagewidth = va_arg(args.ap, uint32);
        break;
    case TIFFTAG_IMAGELENGTH:
        td.td_imagelength = va_arg(args.ap, uint32);
        break;
    case TIFFTAG_IMAGEDEPTH:
        td.td_imagedepth = va_arg(args.ap, uint32);
        break;
    case TIFFTAG_BITSPERSAMPLE:
        v = va_arg(args.ap, int) & 0xffff;
        // Colour maps and transfer tables hold 2^BitsPerSample entries:
        // tables made for another depth would be read past their end.
        if (v != td.td_bitspersample) {
            dropTables(tif, td.td_colormap, FIELD_COLORMAP);
            dropTables(tif, td.td_transferfunction, FIELD_TRANSFERFUNCTION);
        }
        td.td_bitspersample = static_cast<uint16>(v);
        // Samples wider than a byte leave the decoder in file order.
        if (tif->tif_flags & TIFF_SWAB)
            setSwabPostDecode(tif, td.td_bitspersample);
        break;
    case TIFFTAG_COMPRESSION:
        v = va_arg(args.ap, int) & 0xffff;
        if (TIFFFieldSet(tif, FIELD_COMPRESSION)) {
            if (td.td_compression == v)
                break;
            (*tif->tif_cleanup)(tif);
            tif->tif_flags &= ~TIFF_CODERSETUP;
        }
        if (!TIFFSetCompressionScheme(tif, v))
            return 0;
        td.td_compression = static_cast<uint16>(v);
        break;
    case TIFFTAG_PHOTOMETRIC:
        td.td_photometric = static_cast<uint16>(va_arg(args.ap, int));
        break;
    case TIFFTAG_THRESHHOLDING:
        td.td_threshholding = static_cast<uint16>(va_arg(args.ap, int));
        break;
    case TIFFTAG_MINSAMPLEVALUE:
        td.td_minsamplevalue = static_cast<uint16>(va_arg(args.ap, int));
        break;
    case TIFFTAG_MAXSAMPLEVALUE:
        td.td_maxsamplevalue = static_cast<uint16>(va_arg(args.ap, int));
        break;
    case TIFFTAG_YCBCRPOSITIONING:
        td.td_ycbcrpositioning = static_cast<uint16>(va_arg(args.ap, int));
        break;
    case TIFFTAG_FILLORDER:
        v32 = va_arg(args.ap, uint32);
        if (v32 != FILLORDER_LSB2MSB && v32 != FILLORDER_MSB2LSB)
            return badValue(tif, fip, int(v32));
        td.td_fillorder = static_cast<uint16>(v32);
        break;
    case TIFFTAG_ORIENTATION:
        v32 = va_arg(args.ap, uint32);
        if (v32 < ORIENTATION_TOPLEFT || v32 > ORIENTATION_LEFTBOT)
            TIFFReportWarning(tif->tif_clientdata, tif->tif_name, "Bad value %lu for \"%s\" tag ignored",
                              (unsigned long)v32, fieldName(fip));
        else
            td.td_orientation = static_cast<uint16>(v32);
        break;
    case TIFFTAG_SAMPLESPERPIXEL:
        // A count that does not fit the 16-bit member would wrap, possibly
        // to the 0 that is refused here.
        v32 = va_arg(args.ap, uint32);
        if (v32 == 0 || v32 > 0xffff)
            return badValue(tif, fip, int(v32));
        td.td_samplesperpixel = static_cast<uint16>(v32);
        break;
    case TIFFTAG_ROWSPERSTRIP:
        v32 = va_arg(args.ap, uint32);
        if (v32 == 0)
            return badValue32(tif, fip, v32);
        td.td_rowsperstrip = v32;
        if (!TIFFFieldSet(tif, FIELD_TILEDIMENSIONS)) {
            td.td_tilelength = v32;
            td.td_tilewidth = td.td_imagewidth;
        }
        break;
    case TIFFTAG_XRESOLUTION:
        td.td_xresolution = toFloat(va_arg(args.ap, double));
        break;
    case TIFFTAG_YRESOLUTION:
        td.td_yresolution = toFloat(va_arg(args.ap, double));
        break;
    case TIFFTAG_XPOSITION:
        td.td_xposition = toFloat(va_arg(args.ap, double));
        break;
    case TIFFTAG_YPOSITION:
        td.td_yposition = toFloat(va_arg(args.ap, double));
        break;
    case TIFFTAG_PLANARCONFIG:
        v32 = va_arg(args.ap, uint32);
        if (v32 != PLANARCONFIG_CONTIG && v32 != PLANARCONFIG_SEPARATE)
            return badValue(tif, fip, int(v32));
        td.td_planarconfig = static_cast<uint16>(v32);
        break;
    case TIFFTAG_RESOLUTIONUNIT:
        v32 = va_arg(args.ap, uint32);
        if (v32 < RESUNIT_NONE || v32 > RESUNIT_CENTIMETER)
            return badValue(tif, fip, int(v32));
        td.td_resolutionunit = static_cast<uint16>(v32);
        break;
    case TIFFTAG_PAGENUMBER:
        td.td_pagenumber[0] = static_cast<uint16>(va_arg(args.ap, int));
        td.td_pagenumber[1] = static_cast<uint16>(va_arg(args.ap, int));
        break;
    case TIFFTAG_HALFTONEHINTS:
        td.td_halftonehints[0] = static_cast<uint16>(va_arg(args.ap, int));
        td.td_halftonehints[1] = static_cast<uint16>(va_arg(args.ap, int));
        break;
    case TIFFTAG_YCBCRSUBSAMPLING:
        td.td_ycbcrsubsampling[0] = static_cast<uint16>(va_arg(args.ap, int));
        td.td_ycbcrsubsampling[1] = static_cast<uint16>(va_arg(args.ap, int));
        break;
    case TIFFTAG_TRANSFERFUNCTION:
        if (!setTables(tif, td.td_transferfunction, transferTables(td), args))
            return noSpace(tif, fip);
        break;
    case TIFFTAG_COLORMAP:
        if (!setTables(tif, td.td_colormap, 3, args))
            return noSpace(tif, fip);
        break;
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
        v32 = va_arg(args.ap, uint32);
        if (v32 % 16) {
            // Tiles must be multiples of 16; existing files are still read.
            if (tif->tif_mode != 0)
                return badValue32(tif, fip, v32);
            TIFFReportWarning(tif->tif_clientdata, tif->tif_name, "Nonstandard tile %s %d, convert file",
                              tag == TIFFTAG_TILEWIDTH ? "width" : "length", int(v32));
        }
        if (tag == TIFFTAG_TILEWIDTH)
            td.td_tilewidth = v32;
        else
            td.td_tilelength = v32;
        tif->tif_flags |= TIFF_ISTILED;
        break;
    case TIFFTAG_TILEDEPTH:
        v32 = va_arg(args.ap, uint32);
        if (v32 == 0)
            return badValue32(tif, fip, v32);
        td.td_tiledepth = v32;
        break;
    case TIFFTAG_SUBIFD: {
        if (tif->tif_flags & TIFF_INSUBIFD) {
            TIFFReportError(tif->tif_clientdata, kSetModule, "%s: Sorry, cannot nest SubIFDs", tif->tif_name);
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
        _TIFFFree(td.td_subifd);
        td.td_subifd = copy;
        td.td_nsubifd = static_cast<uint16>(v);
        break;
    }
    case TIFFTAG_INKNAMES: {
        v32 = va_arg(args.ap, uint32);
        const char *names = va_arg(args.ap, const char *);
        int found;
        long len = inkNamesLength(names, v32, td.td_samplesperpixel, &found);
        if (len < 0) {
            TIFFReportError(tif->tif_clientdata, "TIFFSetField",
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
        break;
    }
    case TIFFTAG_EXTRASAMPLES: {
        v = va_arg(args.ap, int);
        const uint16 *info = va_arg(args.ap, const uint16 *);
        if (v < 0 || v > td.td_samplesperpixel || (v > 0 && info == nullptr))
            return badValue(tif, fip, v);
        for (int i = 0; i < v; i++)
            if (info[i] > EXTRASAMPLE_UNASSALPHA)
                return badValue(tif, fip, v);
        uint16 *copy = nullptr;
        if (v > 0 && (copy = copyShorts(info, uint64_t(v))) == nullptr)
            return noSpace(tif, fip);
        _TIFFFree(td.td_sampleinfo);
        td.td_sampleinfo = copy;
        td.td_extrasamples = static_cast<uint16>(v);
        break;
    }
    case TIFFTAG_SAMPLEFORMAT:
        v32 = va_arg(args.ap, uint32);
        if (v32 < SAMPLEFORMAT_UINT || v32 > SAMPLEFORMAT_COMPLEXIEEEFP)
            return badValue(tif, fip, int(v32));
        td.td_sampleformat = static_cast<uint16>(v32);
        // Complex samples are swapped per component, not per sample.
        if (v32 == SAMPLEFORMAT_COMPLEXINT && td.td_bitspersample == 32 && tif->tif_postdecode == _TIFFSwap32BitData)
            tif->tif_postdecode = _TIFFSwap16BitData;
        else if ((v32 == SAMPLEFORMAT_COMPLEXINT || v32 == SAMPLEFORMAT_COMPLEXIEEEFP) &&
                 td.td_bitspersample == 64 && tif->tif_postdecode == _TIFFSwap64BitData)
            tif->tif_postdecode = _TIFFSwap32BitData;
        break;
    case TIFFTAG_SMINSAMPLEVALUE:
        td.td_sminsamplevalue = va_arg(args.ap, double);
        break;
    case TIFFTAG_SMAXSAMPLEVALUE:
        td.td_smaxsamplevalue = va_arg(args.ap, double);
        break;
    case TIFFTAG_MATTEING:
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
        break;
    case TIFFTAG_DATATYPE:
        v32 = va_arg(args.ap, uint32);
        switch (v32) {
        case 0:
            td.td_sampleformat = SAMPLEFORMAT_VOID;
            break;
        case 1:
            td.td_sampleformat = SAMPLEFORMAT_INT;
            break;
        case 2:
            td.td_sampleformat = SAMPLEFORMAT_UINT;
            break;
        case 3:
            td.td_sampleformat = SAMPLEFORMAT_IEEEFP;
            break;
        default:
            return badValue(tif, fip, int(v32));
        }
        break;
    default:
        if (!setCustom(tif, tag, fip, args))
            return 0;
        break;
    }
    if (fip != nullptr && fip->fi_bit <= FIELD_LAST)
        TIFFSetFieldBit(tif, fip->fi_bit);
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return 1;
}

int _TIFFVGetField(TIFF *tif, ttag_t tag, va_list ap) {
    ArgList args(ap);
    TIFFDirectory &td = tif->tif_dir;
    if (getScalar(k32BitMembers, td, tag, args) || getScalar(k16BitMembers, td, tag, args) ||
        getScalar(kFloatMembers, td, tag, args) || getScalar(kDoubleMembers, td, tag, args))
        return 1;
    switch (tag) {
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_TILEOFFSETS:
        *va_arg(args.ap, uint32 **) = td.td_stripoffset;
        break;
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEBYTECOUNTS:
        *va_arg(args.ap, uint32 **) = td.td_stripbytecount;
        break;
    case TIFFTAG_PAGENUMBER:
        *va_arg(args.ap, uint16 *) = td.td_pagenumber[0];
        *va_arg(args.ap, uint16 *) = td.td_pagenumber[1];
        break;
    case TIFFTAG_HALFTONEHINTS:
        *va_arg(args.ap, uint16 *) = td.td_halftonehints[0];
        *va_arg(args.ap, uint16 *) = td.td_halftonehints[1];
        break;
    case TIFFTAG_YCBCRSUBSAMPLING:
        *va_arg(args.ap, uint16 *) = td.td_ycbcrsubsampling[0];
        *va_arg(args.ap, uint16 *) = td.td_ycbcrsubsampling[1];
        break;
    case TIFFTAG_TRANSFERFUNCTION: {
        // Tables set for one channel serve all three if the channel count
        // grew since; no caller is handed a null table.
        uint16 *const *tf = td.td_transferfunction;
        *va_arg(args.ap, uint16 **) = tf[0];
        if (transferTables(td) == 3) {
            *va_arg(args.ap, uint16 **) = tf[1] ? tf[1] : tf[0];
            *va_arg(args.ap, uint16 **) = tf[2] ? tf[2] : tf[0];
        }
        break;
    }
    case TIFFTAG_COLORMAP:
        *va_arg(args.ap, uint16 **) = td.td_colormap[0];
        *va_arg(args.ap, uint16 **) = td.td_colormap[1];
        *va_arg(args.ap, uint16 **) = td.td_colormap[2];
        break;
    case TIFFTAG_SUBIFD:
        *va_arg(args.ap, uint16 *) = td.td_nsubifd;
        *va_arg(args.ap, uint32 **) = td.td_subifd;
        break;
    case TIFFTAG_INKNAMES:
        *va_arg(args.ap, char **) = td.td_inknames;
        break;
    case TIFFTAG_EXTRASAMPLES:
        *va_arg(args.ap, uint16 *) = td.td_extrasamples;
        *va_arg(args.ap, uint16 **) = td.td_sampleinfo;
        break;
    case TIFFTAG_MATTEING:
        *va_arg(args.ap, uint16 *) = uint16(td.td_extrasamples == 1 && td.td_sampleinfo != nullptr &&
                                       td.td_sampleinfo[0] == EXTRASAMPLE_ASSOCALPHA);
        break;
    case TIFFTAG_DATATYPE:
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
        break;
    default:
        return getCustom(tif, tag, _TIFFFindFieldInfo(tif, tag, TIFF_ANY), args);
    }
    return 1;
}

extern "C" int TIFFVSetField(TIFF *tif, ttag_t tag, va_list ap) {
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    if (fip == nullptr) {
        TIFFReportError(tif->tif_clientdata, "TIFFSetField", "%s: Unknown %stag %u", tif->tif_name,
                        pseudoPrefix(tag), unsigned(tag));
        return 0;
    }
    if (tag != TIFFTAG_IMAGELENGTH && (tif->tif_flags & TIFF_BEENWRITING) && !fip->fi_oktochange) {
        TIFFReportError(tif->tif_clientdata, "TIFFSetField", "%s: Cannot modify tag \"%s\" while writing",
                        tif->tif_name, fip->fi_name);
        return 0;
    }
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
    if (!isPseudoTag(tag) && !fieldBitSet(tif, fip->fi_bit))
        return 0;
    return (*tif->tif_tagmethods.vgetfield)(tif, tag, ap);
}

extern "C" int TIFFGetField(TIFF *tif, ttag_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    int status = TIFFVGetField(tif, tag, ap);
    va_end(ap);
    return status;
}
