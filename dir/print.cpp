// TIFFPrintDirectory: the current directory as text, one line per field
// that is set, in a fixed order, then the custom values, the codec's own
// lines and, on request, the strip or tile list.
//
// Every loop is bounded by an array the directory holds (the ink-name
// block, the colour tables, the custom values, the strip arrays), so the
// time spent is proportional to the text written.
#include "dir/print.h"

#include "core/codec_names.h"
#include "dir/set_get.h"

namespace {

// One row of a lookup table that nameOf scans from the front. A value without a row is no error:
// the callers print it as a number, so a table need only list the values that have a wording.
struct ValueName {
    uint32 value;
    const char *name;
};

// Looked up with td_sampleformat by printNamed; a format outside these rows prints in the numeric
// form.
constexpr ValueName kSampleFormats[] = {
    {SAMPLEFORMAT_UINT, "unsigned integer"},   {SAMPLEFORMAT_INT, "signed integer"},
    {SAMPLEFORMAT_IEEEFP, "IEEE floating point"}, {SAMPLEFORMAT_VOID, "void"},
    {SAMPLEFORMAT_COMPLEXINT, "complex signed integer"}, {SAMPLEFORMAT_COMPLEXIEEEFP, "complex IEEE floating point"},
};
// 7 has no name: it prints in the numeric form "7 (0x7)".
constexpr ValueName kPhotometrics[] = {
    {PHOTOMETRIC_MINISWHITE, "min-is-white"},
    {PHOTOMETRIC_MINISBLACK, "min-is-black"},
    {PHOTOMETRIC_RGB, "RGB color"},
    {PHOTOMETRIC_PALETTE, "palette color (RGB from colormap)"},
    {PHOTOMETRIC_MASK, "transparency mask"},
    {PHOTOMETRIC_SEPARATED, "separated"},
    {PHOTOMETRIC_YCBCR, "YCbCr"},
    {PHOTOMETRIC_CIELAB, "CIE L*a*b*"},
    {PHOTOMETRIC_LOGL, "CIE Log2(L)"},
    {PHOTOMETRIC_LOGLUV, "CIE Log2(L) (u',v')"},
};
constexpr ValueName kThreshholdings[] = {
    {THRESHHOLD_BILEVEL, "bilevel art scan"},
    {THRESHHOLD_HALFTONE, "halftone or dithered scan"},
    {THRESHHOLD_ERRORDIFFUSE, "error diffused"},
};
constexpr ValueName kFillOrders[] = {{FILLORDER_MSB2LSB, "msb-to-lsb"}, {FILLORDER_LSB2MSB, "lsb-to-msb"}};
constexpr ValueName kYCbCrPositionings[] = {{YCBCRPOSITION_CENTERED, "centered"}, {YCBCRPOSITION_COSITED, "cosited"}};
// 0 has no name: it prints in the numeric form "0 (0x0)".
constexpr ValueName kOrientations[] = {
    {ORIENTATION_TOPLEFT, "row 0 top, col 0 lhs"},    {ORIENTATION_TOPRIGHT, "row 0 top, col 0 rhs"},
    {ORIENTATION_BOTRIGHT, "row 0 bottom, col 0 rhs"}, {ORIENTATION_BOTLEFT, "row 0 bottom, col 0 lhs"},
    {ORIENTATION_LEFTTOP, "row 0 lhs, col 0 top"},    {ORIENTATION_RIGHTTOP, "row 0 rhs, col 0 top"},
    {ORIENTATION_RIGHTBOT, "row 0 rhs, col 0 bottom"}, {ORIENTATION_LEFTBOT, "row 0 lhs, col 0 bottom"},
};
constexpr ValueName kPlanarConfigs[] = {
    {PLANARCONFIG_CONTIG, "single image plane"},
    {PLANARCONFIG_SEPARATE, "separate image planes"},
};
// Applied to each entry of td_sampleinfo in turn, unlike the other tables, which name one value
// per line of output.
constexpr ValueName kExtraSamples[] = {
    {EXTRASAMPLE_UNSPECIFIED, "unspecified"},
    {EXTRASAMPLE_ASSOCALPHA, "assoc-alpha"},
    {EXTRASAMPLE_UNASSALPHA, "unassoc-alpha"},
};

// The table is taken by reference to an array, so its length N is deduced and a new row needs no
// count changed elsewhere. The scan is linear and the first match wins.
template <size_t N> const char *nameOf(const ValueName (&names)[N], uint32 value) {
    for (const ValueName &n : names)
        if (n.value == value)
            return n.name;
    // Null means the value has no name. Callers must test for it, since passing null to %s is
    // undefined.
    return nullptr;
}

// "  Label: " and the value's name, or the value in decimal and hexadecimal.
template <size_t N> void printNamed(FILE *fd, const char *label, const ValueName (&names)[N], uint32 value) {
    fprintf(fd, "  %s: ", label);
    // The fallback keeps unknown values visible: an orientation of 9 prints as "  Orientation: 9
    // (0x9)".
    if (const char *name = nameOf(names, value))
        fprintf(fd, "%s\n", name);
    else
        fprintf(fd, "%u (0x%x)\n", unsigned(value), unsigned(value));
}

// The value is a set of bits, so several names can apply at once and printNamed would not do. A
// value of 3 has the bits 1 and 2 and prints "  Subfile Type: reduced-resolution image/multi-page
// document (3 = 0x3)".
void printSubfileType(FILE *fd, uint32 v) {
    static constexpr ValueName kItems[] = {
        {FILETYPE_REDUCEDIMAGE, "reduced-resolution image"},
        {FILETYPE_PAGE, "multi-page document"},
        {FILETYPE_MASK, "transparency mask"},
    };
    fprintf(fd, "  Subfile Type:");
    // The label ends at its colon, so the first name brings the space and later ones a slash. With
    // no known bit set nothing is added, and 0 prints as "  Subfile Type: (0 = 0x0)".
    const char *sep = " ";
    for (const ValueName &item : kItems) {
        if (v & item.value) {
            fprintf(fd, "%s%s", sep, item.name);
            sep = "/";
        }
    }
    // The whole value follows the names, so bits without a name in the table still show.
    fprintf(fd, " (%lu = 0x%lx)\n", (unsigned long)v, (unsigned long)v);
}

void printResolution(TIFF *tif, FILE *fd) {
    const TIFFDirectory &td = tif->tif_dir;
    fprintf(fd, "  Resolution: %g, %g", double(td.td_xresolution), double(td.td_yresolution));
    // The unit is a field of its own: when it is not set, the line ends after the two numbers
    // instead of claiming a unit.
    if (TIFFFieldSet(tif, FIELD_RESOLUTIONUNIT)) {
        switch (td.td_resolutionunit) {
        case RESUNIT_NONE:
            fprintf(fd, " (unitless)");
            break;
        case RESUNIT_INCH:
            fprintf(fd, " pixels/inch");
            break;
        case RESUNIT_CENTIMETER:
            fprintf(fd, " pixels/cm");
            break;
        default:
            fprintf(fd, " (unit %u = 0x%x)", unsigned(td.td_resolutionunit), unsigned(td.td_resolutionunit));
            break;
        }
    }
    fprintf(fd, "\n");
}

void printExtraSamples(FILE *fd, const TIFFDirectory &td) {
    fprintf(fd, "  Extra Samples: %u<", unsigned(td.td_extrasamples));
    const char *sep = "";
    // The null test sits in the loop condition, so a count without its array still gives a
    // complete line, such as "  Extra Samples: 2<>". With the values 1 and 9 the line reads "
    // Extra Samples: 2<assoc-alpha, 9 (0x9)>".
    for (uint16 i = 0; i < td.td_extrasamples && td.td_sampleinfo != nullptr; i++) {
        uint16 v = td.td_sampleinfo[i];
        if (const char *name = nameOf(kExtraSamples, v))
            fprintf(fd, "%s%s", sep, name);
        else
            fprintf(fd, "%s%u (0x%x)", sep, unsigned(v), unsigned(v));
        sep = ", ";
    }
    fprintf(fd, ">\n");
}

// One name per sample, each ending at its NUL, never past the block.
void printInkNames(FILE *fd, const TIFFDirectory &td) {
    fprintf(fd, "  Ink Names: ");
    const char *cp = td.td_inknames;
    // Bytes of the block not yet printed. A null block or a length of zero or less gives 0, which
    // leaves the list empty and keeps the cast from turning a negative length into a huge one.
    size_t left = cp != nullptr && td.td_inknameslen > 0 ? size_t(td.td_inknameslen) : 0;
    // Whichever runs out first, samples or bytes, ends the list. For the 9 bytes of "Cyan" and
    // "Red" with their NULs, the first pass uses 5 and the second 4, so two names print even when
    // there are 4 samples.
    for (uint16 i = 0; i < td.td_samplesperpixel && left > 0; i++) {
        fprintf(fd, "%s", i == 0 ? "" : ", ");
        // The count returned includes the NUL when one was reached, so cp lands on the first byte
        // of the next name. It is at most left, so the subtraction below cannot wrap.
        size_t used = kadrin::printEscaped(fd, cp, left);
        cp += used;
        left -= used;
    }
    fprintf(fd, "\n");
}

// Entries of one colour map or transfer table.
uint64_t tableEntries(const TIFFDirectory &td) {
    // 8 bits give 256 entries. Shifting a 64-bit value by 64 or more is undefined, so such depths
    // give 0 and no rows. Both callers index their tables up to this number without a further
    // check, so the stored tables must hold that many entries.
    return td.td_bitspersample < 64 ? uint64_t(1) << td.td_bitspersample : 0;
}

void printColorMap(FILE *fd, const TIFFDirectory &td, long flags) {
    fprintf(fd, "  Color Map: ");
    // The label is already out, so each path from here has to finish its line.
    if (!(flags & PRINTFLAG_COLORMAP)) {
        fprintf(fd, "(present)\n");
        return;
    }
    fprintf(fd, "\n");
    uint16 *const *cm = td.td_colormap;
    // Every row reads all three columns, so one missing column leaves just the label.
    if (cm[0] == nullptr || cm[1] == nullptr || cm[2] == nullptr)
        return;
    for (uint64_t i = 0, n = tableEntries(td); i < n; i++)
        fprintf(fd, "   %5lu: %5u %5u %5u\n", (unsigned long)i, unsigned(cm[0][i]), unsigned(cm[1][i]),
                unsigned(cm[2][i]));
}

void printTransferFunction(FILE *fd, const TIFFDirectory &td, long flags) {
    fprintf(fd, "  Transfer Function: ");
    if (!(flags & PRINTFLAG_CURVES)) {
        fprintf(fd, "(present)\n");
        return;
    }
    fprintf(fd, "\n");
    uint16 *const *tf = td.td_transferfunction;
    // The first table supplies a column in every row; without it there is nothing to list.
    if (tf[0] == nullptr)
        return;
    // Further tables: those of the other samples, as far as the directory
    // holds them (one shared table, or three).
    int last = tf[1] != nullptr && tf[2] != nullptr ? 2 : 0;
    // Highest index of an extra column, the smaller of samples minus one and last. With three
    // tables held, 1 sample gives 0, 3 samples give 2, and 4 samples still give 2. The arithmetic
    // is in int so that 0 samples give -1, not a wrapped value, and the inner loop does not run.
    int further = int(td.td_samplesperpixel) - 1 < last ? int(td.td_samplesperpixel) - 1 : last;
    for (uint64_t i = 0, n = tableEntries(td); i < n; i++) {
        fprintf(fd, "    %2lu: %5u", (unsigned long)i, unsigned(tf[0][i]));
        for (int j = 1; j <= further; j++)
            fprintf(fd, " %5u", unsigned(tf[j][i]));
        fprintf(fd, "\n");
    }
}

void printSubIFDs(FILE *fd, const TIFFDirectory &td) {
    fprintf(fd, "  SubIFD Offsets:");
    // Without the array the loop is skipped and the line holds only its label.
    for (uint16 i = 0; i < td.td_nsubifd && td.td_subifd != nullptr; i++)
        fprintf(fd, " %5lu", (unsigned long)td.td_subifd[i]);
    fprintf(fd, "\n");
}

// The values a get of the custom value hands out, taken from the value
// itself: the count as the get reports it (16 bits unless the descriptor
// counts in 32), never more than the value holds.  False for a value the
// get refuses.
bool customValues(const TIFFDirectory &td, const TIFFTagValue &tv, uint32 &count, const void *&values) {
    const TIFFFieldInfo *fip = tv.tv_info;
    // A negative count becomes 0 here; cast directly it would turn into a very large unsigned one.
    uint32 held = tv.tv_count > 0 ? uint32(tv.tv_count) : 0;
    values = tv.tv_value;
    if (fip->fi_passcount) {
        // A held count of 70000 stays 70000 for a 32-bit descriptor but becomes 4464 for the
        // others, the low 16 bits.
        count = fip->fi_readcount == TIFF_COUNT_VARIABLE32 ? held : held & 0xffffu;
        return true;
    }
    // This test comes after the passcount branch, so a value whose count is passed is accepted
    // even when empty, while any other empty value is left out of the dump.
    if (held == 0 || values == nullptr)
        return false;
    // Must come before the switch, where a text of variable length would be cut to a count of 1.
    if (fip->fi_type == TIFF_ASCII) {
        count = held; // the text's bytes: printed whole
        return true;
    }
    // No count is passed along here, so the descriptor decides: a variable one stands for a single
    // value, a positive one for that many, and any other negative one for 0.
    switch (fip->fi_readcount) {
    case TIFF_COUNT_VARIABLE:
    case TIFF_COUNT_VARIABLE32:
        count = 1;
        break;
    case TIFF_COUNT_SPP:
        count = td.td_samplesperpixel;
        break;
    default:
        count = fip->fi_readcount > 0 ? uint32(fip->fi_readcount) : 0;
        break;
    }
    // The descriptor may ask for more than was stored: a fixed count of 4 with 2 values held
    // prints 2, so the printers never read past the value.
    if (count > held)
        count = held;
    return true;
}

// Custom values are read straight from the directory rather than one get
// per tag: a get searches the value list, and a directory of many custom
// tags would print in time quadratic in their number.
void printCustomValues(TIFF *tif, FILE *fd) {
    const TIFFDirectory &td = tif->tif_dir;
    for (int i = 0; i < TIFFCustomTagCount(tif); i++) {
        const TIFFTagValue &tv = td.td_customValues[i];
        // customValues reads through the descriptor at once, so an entry without one has to be
        // skipped first.
        if (tv.tv_info == nullptr)
            continue;
        // Left unset on purpose: both are filled in whenever customValues returns true, and
        // neither is read otherwise.
        uint32 count;
        const void *values;
        if (!customValues(td, tv, count, values))
            continue;
        // A return of 0 means nothing was printed, so the generic form can follow without
        // repeating the tag.
        if (!kadrin::printKnownField(tif, fd, tv.tv_info, count, values))
            _TIFFPrintFieldValues(fd, tv.tv_info, count, values);
    }
}

// Tiles and strips share the same arrays, so only the heading differs. Either array may be null;
// its column then shows 0 while the rows still number td_nstrips.
void printStrips(TIFF *tif, FILE *fd) {
    const TIFFDirectory &td = tif->tif_dir;
    fprintf(fd, "  %lu %s:\n", (unsigned long)td.td_nstrips, isTiled(tif) ? "Tiles" : "Strips");
    for (uint32 s = 0; s < td.td_nstrips; s++)
        fprintf(fd, "    %3lu: [%8lu, %8lu]\n", (unsigned long)s,
                (unsigned long)(td.td_stripoffset ? td.td_stripoffset[s] : 0),
                (unsigned long)(td.td_stripbytecount ? td.td_stripbytecount[s] : 0));
}

} // namespace

// Built-in fields are printed only when their set bit is on, so a value that merely sits in the
// structure is not shown as if the directory held it. The order of the tests is the order of the
// output.
extern "C" void TIFFPrintDirectory(TIFF *tif, FILE *fd, long flags) {
    const TIFFDirectory &td = tif->tif_dir;
    fprintf(fd, "TIFF Directory at offset 0x%lx (%lu)\n", (unsigned long)tif->tif_diroff,
            (unsigned long)tif->tif_diroff);
    if (TIFFFieldSet(tif, FIELD_SUBFILETYPE))
        printSubfileType(fd, td.td_subfiletype);
    // Width and length share one bit. Depth is tested inside because it continues the same line,
    // so a depth without dimensions is not shown.
    if (TIFFFieldSet(tif, FIELD_IMAGEDIMENSIONS)) {
        fprintf(fd, "  Image Width: %lu Image Length: %lu", (unsigned long)td.td_imagewidth,
                (unsigned long)td.td_imagelength);
        if (TIFFFieldSet(tif, FIELD_IMAGEDEPTH))
            fprintf(fd, " Image Depth: %lu", (unsigned long)td.td_imagedepth);
        fprintf(fd, "\n");
    }
    if (TIFFFieldSet(tif, FIELD_TILEDIMENSIONS)) {
        fprintf(fd, "  Tile Width: %lu Tile Length: %lu", (unsigned long)td.td_tilewidth,
                (unsigned long)td.td_tilelength);
        if (TIFFFieldSet(tif, FIELD_TILEDEPTH))
            fprintf(fd, " Tile Depth: %lu", (unsigned long)td.td_tiledepth);
        fprintf(fd, "\n");
    }
    if (TIFFFieldSet(tif, FIELD_RESOLUTION))
        printResolution(tif, fd);
    if (TIFFFieldSet(tif, FIELD_POSITION))
        fprintf(fd, "  Position: %g, %g\n", double(td.td_xposition), double(td.td_yposition));
    if (TIFFFieldSet(tif, FIELD_BITSPERSAMPLE))
        fprintf(fd, "  Bits/Sample: %u\n", unsigned(td.td_bitspersample));
    if (TIFFFieldSet(tif, FIELD_SAMPLEFORMAT))
        printNamed(fd, "Sample Format", kSampleFormats, td.td_sampleformat);
    if (TIFFFieldSet(tif, FIELD_COMPRESSION)) {
        fprintf(fd, "  Compression Scheme: ");
        // A copy: another thread may remove the codec while this prints.
        char name[kadrin::kCodecNameRoom];
        if (kadrin::codecName(td.td_compression, name, sizeof name))
            fprintf(fd, "%s\n", name);
        else
            fprintf(fd, "%u (0x%x)\n", unsigned(td.td_compression), unsigned(td.td_compression));
    }
    if (TIFFFieldSet(tif, FIELD_PHOTOMETRIC))
        printNamed(fd, "Photometric Interpretation", kPhotometrics, td.td_photometric);
    // The count is tested too, so a field that is set but lists no extra samples prints no line.
    if (TIFFFieldSet(tif, FIELD_EXTRASAMPLES) && td.td_extrasamples != 0)
        printExtraSamples(fd, td);
    if (TIFFFieldSet(tif, FIELD_INKNAMES))
        printInkNames(fd, td);
    if (TIFFFieldSet(tif, FIELD_THRESHHOLDING))
        printNamed(fd, "Thresholding", kThreshholdings, td.td_threshholding);
    if (TIFFFieldSet(tif, FIELD_FILLORDER))
        printNamed(fd, "FillOrder", kFillOrders, td.td_fillorder);
    if (TIFFFieldSet(tif, FIELD_YCBCRSUBSAMPLING)) {
        // Through the get, so that a codec that derives the subsampling
        // from its data reports what it uses.
        uint16 h = td.td_ycbcrsubsampling[0], v = td.td_ycbcrsubsampling[1];
        // The result is not checked, which is why h and v start out with the stored pair.
        TIFFGetField(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        fprintf(fd, "  YCbCr Subsampling: %u, %u\n", unsigned(h), unsigned(v));
    }
    if (TIFFFieldSet(tif, FIELD_YCBCRPOSITIONING))
        printNamed(fd, "YCbCr Positioning", kYCbCrPositionings, td.td_ycbcrpositioning);
    if (TIFFFieldSet(tif, FIELD_HALFTONEHINTS))
        fprintf(fd, "  Halftone Hints: light %u dark %u\n", unsigned(td.td_halftonehints[0]),
                unsigned(td.td_halftonehints[1]));
    if (TIFFFieldSet(tif, FIELD_ORIENTATION))
        printNamed(fd, "Orientation", kOrientations, td.td_orientation);
    if (TIFFFieldSet(tif, FIELD_SAMPLESPERPIXEL))
        fprintf(fd, "  Samples/Pixel: %u\n", unsigned(td.td_samplesperpixel));
    if (TIFFFieldSet(tif, FIELD_ROWSPERSTRIP)) {
        fprintf(fd, "  Rows/Strip: ");
        // All bits set stands for a single strip of unlimited height, so it prints as a word
        // rather than as 4294967295.
        if (td.td_rowsperstrip == 0xffffffffu)
            fprintf(fd, "(infinite)\n");
        else
            fprintf(fd, "%lu\n", (unsigned long)td.td_rowsperstrip);
    }
    if (TIFFFieldSet(tif, FIELD_MINSAMPLEVALUE))
        fprintf(fd, "  Min Sample Value: %u\n", unsigned(td.td_minsamplevalue));
    if (TIFFFieldSet(tif, FIELD_MAXSAMPLEVALUE))
        fprintf(fd, "  Max Sample Value: %u\n", unsigned(td.td_maxsamplevalue));
    // The signed limits are floating point, hence %g where the two limits above use %u.
    if (TIFFFieldSet(tif, FIELD_SMINSAMPLEVALUE))
        fprintf(fd, "  SMin Sample Value: %g\n", td.td_sminsamplevalue);
    if (TIFFFieldSet(tif, FIELD_SMAXSAMPLEVALUE))
        fprintf(fd, "  SMax Sample Value: %g\n", td.td_smaxsamplevalue);
    if (TIFFFieldSet(tif, FIELD_PLANARCONFIG))
        printNamed(fd, "Planar Configuration", kPlanarConfigs, td.td_planarconfig);
    if (TIFFFieldSet(tif, FIELD_PAGENUMBER))
        fprintf(fd, "  Page Number: %u-%u\n", unsigned(td.td_pagenumber[0]), unsigned(td.td_pagenumber[1]));
    if (TIFFFieldSet(tif, FIELD_COLORMAP))
        printColorMap(fd, td, flags);
    if (TIFFFieldSet(tif, FIELD_TRANSFERFUNCTION))
        printTransferFunction(fd, td, flags);
    if (TIFFFieldSet(tif, FIELD_SUBIFD))
        printSubIFDs(fd, td);
    printCustomValues(tif, fd);
    // The hook is optional. It gets the flags unchanged and writes to the same stream, so its
    // lines fall between the custom values and the strip list.
    if (tif->tif_tagmethods.printdir != nullptr)
        (*tif->tif_tagmethods.printdir)(tif, fd, flags);
    // Needs both the caller's flag and the offsets field; byte counts are not required, since
    // printStrips shows 0 for them.
    if ((flags & PRINTFLAG_STRIPS) && TIFFFieldSet(tif, FIELD_STRIPOFFSETS))
        printStrips(tif, fd);
}
