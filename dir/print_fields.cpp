// How the dump prints one tag's values: the tags with a form of their own,
// and the generic "Name: v,v,v" form by data type.
#include <cstring>

#include "dir/layout.h"
#include "dir/print.h"

namespace {

// Value i of an array in the storage form of type (see _TIFFTypeStorageSize).
template <typename T> T load(const void *values, uint32 i) {
    T v;
    // Copying the bytes out needs no alignment of values and no cast to T *. The step is
    // sizeof(T), so value 3 of a uint16 array is read from byte 6; a T that differs from the
    // storage form would read the wrong bytes.
    memcpy(&v, static_cast<const unsigned char *>(values) + size_t(i) * sizeof(T), sizeof v);
    return v;
}

// Keep this list equal to the cases of unsignedAt: a type accepted here but not handled there
// would print as 0.
bool isInteger(TIFFDataType type) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_SHORT:
    case TIFF_LONG:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
    case TIFF_SSHORT:
    case TIFF_SLONG:
    case TIFF_IFD:
        return true;
    default:
        return false;
    }
}

// The same pairing holds with numberAt, whose default of 0 is not reached for a type that passes
// this test.
bool isNumber(TIFFDataType type) {
    return isInteger(type) || type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT ||
           type == TIFF_DOUBLE;
}

// Value i as a number; 0 for a type without numbers.
double numberAt(TIFFDataType type, const void *values, uint32 i) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
        return load<uint8>(values, i);
    case TIFF_SBYTE:
        return load<int8>(values, i);
    case TIFF_SHORT:
        return load<uint16>(values, i);
    case TIFF_SSHORT:
        return load<int16>(values, i);
    case TIFF_LONG:
    case TIFF_IFD:
        return load<uint32>(values, i);
    case TIFF_SLONG:
        return load<int32>(values, i);
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
        // Rationals are held in memory as one float, not as a numerator and denominator, so they
        // share the float case.
        return load<float>(values, i);
    case TIFF_DOUBLE:
        return load<double>(values, i);
    default:
        return 0;
    }
}

// Value i of an integer type as the unsigned number "%u" prints.
unsigned unsignedAt(TIFFDataType type, const void *values, uint32 i) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
        return load<uint8>(values, i);
    case TIFF_SBYTE:
        // Going through int extends the sign: -1 becomes 4294967295 where int has 32 bits, not
        // 255.
        return unsigned(int(load<int8>(values, i)));
    case TIFF_SHORT:
        return load<uint16>(values, i);
    case TIFF_SSHORT:
        return unsigned(int(load<int16>(values, i)));
    case TIFF_LONG:
    case TIFF_IFD:
        return load<uint32>(values, i);
    case TIFF_SLONG:
        return unsigned(load<int32>(values, i));
    default:
        return 0;
    }
}

// The tags with a form of their own.  Each form needs at least `min`
// values of a type it can read; anything else is left to the generic form.
enum class Form { Integer, Number, Bytes, Any };
struct KnownField {
    ttag_t tag;
    Form form;
    uint32 min;
};
// A tag added here also needs a case in the switch of printKnownField. Without one that function
// would print nothing and still return 1, so its caller would take the tag as printed.
constexpr KnownField kKnownFields[] = {
    {TIFFTAG_WHITEPOINT, Form::Number, 2},          {TIFFTAG_INKSET, Form::Integer, 1},
    {TIFFTAG_DOTRANGE, Form::Integer, 2},           {TIFFTAG_REFERENCEBLACKWHITE, Form::Number, 0},
    {TIFFTAG_XMLPACKET, Form::Bytes, 0},            {TIFFTAG_RICHTIFFIPTC, Form::Any, 0},
    {TIFFTAG_PHOTOSHOP, Form::Any, 0},              {TIFFTAG_ICCPROFILE, Form::Any, 0},
    {TIFFTAG_STONITS, Form::Number, 1},
};

bool fits(const KnownField &k, TIFFDataType type, uint32 count, const void *values) {
    // The minimum lets the forms read their fixed indexes without checking again. A null pointer
    // passes only with a count of 0, and so only for rows whose minimum is 0.
    if (count < k.min || (count > 0 && values == nullptr))
        return false;
    switch (k.form) {
    case Form::Integer:
        return isInteger(type);
    case Form::Number:
        return isNumber(type);
    case Form::Bytes:
        // This form hands count to fwrite as a number of bytes, which is right only when each
        // value takes one byte.
        return _TIFFTypeStorageSize(type) == 1;
    case Form::Any:
        // These forms print only the count and do not read the values, so the type does not
        // matter.
        return true;
    }
    return false;
}

} // namespace

namespace kadrin {

int printKnownField(TIFF *tif, FILE *fd, const TIFFFieldInfo *fip, uint32 count, const void *values) {
    const KnownField *known = nullptr;
    for (const KnownField &k : kKnownFields)
        if (k.tag == fip->fi_tag)
            known = &k;
    // The refusal comes before any output, so a caller can still print the tag in the generic form
    // without leaving half a line behind.
    if (known == nullptr || !fits(*known, fip->fi_type, count, values))
        return 0;
    TIFFDataType type = fip->fi_type;
    switch (fip->fi_tag) {
    case TIFFTAG_WHITEPOINT:
        // The table's minimum of 2 guarantees that value 1 exists.
        fprintf(fd, "  White Point: %g-%g\n", numberAt(type, values, 0), numberAt(type, values, 1));
        break;
    case TIFFTAG_INKSET: {
        unsigned v = unsignedAt(type, values, 0);
        fprintf(fd, "  Ink Set: ");
        if (v == INKSET_CMYK)
            fprintf(fd, "CMYK\n");
        else
            fprintf(fd, "%u (0x%x)\n", v, v);
        break;
    }
    case TIFFTAG_DOTRANGE:
        fprintf(fd, "  Dot Range: %u-%u\n", unsignedAt(type, values, 0), unsignedAt(type, values, 1));
        break;
    case TIFFTAG_REFERENCEBLACKWHITE:
        fprintf(fd, "  Reference Black/White:\n");
        // One line per sample, each using two values. Halving the count keeps the second index in
        // range: with 3 samples and 5 values, two lines are printed and the highest index read is
        // 3.
        for (uint32 i = 0; i < tif->tif_dir.td_samplesperpixel && i < count / 2; i++)
            fprintf(fd, "    %2d: %5g %5g\n", int(i), numberAt(type, values, 2 * i), numberAt(type, values, 2 * i + 1));
        break;
    case TIFFTAG_XMLPACKET:
        fprintf(fd, "  XMLPacket (XMP Metadata):\n");
        // Written by count, so the packet needs no closing NUL and a NUL inside it does not cut it
        // short.
        fwrite(values, 1, count, fd);
        fprintf(fd, "\n");
        break;
    case TIFFTAG_RICHTIFFIPTC:
        // The count is taken in units of four bytes, so 7 prints as 28 bytes; the next two forms
        // print their count unchanged.
        fprintf(fd, "  RichTIFFIPTC Data: <present>, %lu bytes\n", (unsigned long)count * 4);
        break;
    case TIFFTAG_PHOTOSHOP:
        fprintf(fd, "  Photoshop Data: <present>, %lu bytes\n", (unsigned long)count);
        break;
    case TIFFTAG_ICCPROFILE:
        fprintf(fd, "  ICC Profile: <present>, %lu bytes\n", (unsigned long)count);
        break;
    case TIFFTAG_STONITS:
        fprintf(fd, "  Sample to Nits conversion factor: %.4e\n", numberAt(type, values, 0));
        break;
    }
    return 1;
}

} // namespace kadrin

int _TIFFPrintKnownField(TIFF *tif, FILE *fd, ttag_t tag, uint32 count, const void *values) {
    // TIFF_ANY looks the descriptor up by tag alone, and the type found decides how values is
    // read. A caller that already holds the descriptor of the stored value should call
    // printKnownField directly.
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    return fip != nullptr ? kadrin::printKnownField(tif, fd, fip, count, values) : 0;
}

void _TIFFPrintFieldValues(FILE *fd, const TIFFFieldInfo *fip, uint32 count, const void *values) {
    fprintf(fd, "  %s: ", fip->fi_name);
    // Null values count as an empty list: only the name and the newline are printed.
    if (values == nullptr)
        count = 0;
    for (uint32 i = 0; i < count; i++) {
        if (i > 0)
            fprintf(fd, ",");
        switch (fip->fi_type) {
        case TIFF_BYTE:
            fprintf(fd, "%u", unsigned(load<uint8>(values, i)));
            break;
        case TIFF_ASCII: {
            // The whole text once, up to its NUL or the end of its count.
            const char *text = static_cast<const char *>(values);
            // The precision keeps fprintf within count bytes when the text has no NUL. Returning
            // here matters, since the loop would otherwise print the whole text again for every
            // character.
            fprintf(fd, "%.*s", int(strnlen(text, count)), text);
            fprintf(fd, "\n");
            return;
        }
        case TIFF_SHORT:
            fprintf(fd, "%u", unsigned(load<uint16>(values, i)));
            break;
        case TIFF_LONG:
            fprintf(fd, "%lu", (unsigned long)load<uint32>(values, i));
            break;
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
        case TIFF_FLOAT:
            // Six decimals are printed, so 0.5 appears as 0.500000.
            fprintf(fd, "%f", double(load<float>(values, i)));
            break;
        case TIFF_SBYTE:
            fprintf(fd, "%d", int(load<int8>(values, i)));
            break;
        case TIFF_UNDEFINED:
            // Hexadecimal sets these apart from TIFF_BYTE: 255 prints as 0xff here and as 255
            // there.
            fprintf(fd, "0x%x", unsigned(load<uint8>(values, i)));
            break;
        case TIFF_SSHORT:
            fprintf(fd, "%d", int(load<int16>(values, i)));
            break;
        case TIFF_SLONG:
            fprintf(fd, "%ld", long(load<int32>(values, i)));
            break;
        case TIFF_DOUBLE:
            fprintf(fd, "%f", load<double>(values, i));
            break;
        case TIFF_IFD:
            fprintf(fd, "0x%lx", (unsigned long)load<uint32>(values, i));
            break;
        default:
            // The message replaces the whole list, so it appears once whatever the count; with a
            // count of 0 it does not appear.
            fprintf(fd, "<unsupported data type in TIFFPrint>");
            fprintf(fd, "\n");
            return;
        }
    }
    fprintf(fd, "\n");
}
