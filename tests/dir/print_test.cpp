// The directory dump: small directories, built with TIFFSetField on a test
// handle or byte by byte and read back, against their whole printed text;
// a toy codec's print hook; the escaped-text printers.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/codec_tags.h"
#include "support/test_handle.h"
#include "dir/print.h"
#include "support/built_file_test.h"
#include "support/scratch_file.h"

namespace {

// The directory as TIFFPrintDirectory prints it with these flags.
std::string printed(TIFF *tif, long flags) {
    // The lambda holds tif and flags by reference, so capturePrinted has to run it before this
    // function returns.
    return capturePrinted([&](FILE *f) { TIFFPrintDirectory(tif, f, flags); });
}

// Builds the expected first line of a dump, with the offset in hexadecimal and then in decimal: 0
// gives "0x0 (0)". Even the largest 32-bit offset makes 49 characters, so the buffer of 64 cannot
// cut the line short.
std::string header(uint32 off) {
    char buf[64];
    snprintf(buf, sizeof buf, "TIFF Directory at offset 0x%x (%u)\n", unsigned(off), unsigned(off));
    return buf;
}

// Private tags of every data type, for the generic form.
#define N(s) const_cast<char *>(s)
// The columns are tag, read count, write count, type, field bit, ok-to-change, pass-count and
// name. Rows with pass-count 1 take a count and then an array in TIFFSetField. The rows with 0
// take no count: a string for 65001, one value for 65013 and an array of exactly three for 65014.
// A row and its set call must agree on this, since varargs are not checked.
const TIFFFieldInfo kTypedFields[] = {
    {65000, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, N("TestByte")},
    {65001, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, N("TestAscii")},
    {65002, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SHORT, FIELD_CUSTOM, 1, 1, N("TestShort")},
    {65003, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG, FIELD_CUSTOM, 1, 1, N("TestLong")},
    {65004, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_RATIONAL, FIELD_CUSTOM, 1, 1, N("TestRational")},
    {65005, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SBYTE, FIELD_CUSTOM, 1, 1, N("TestSByte")},
    {65006, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, N("TestUndefined")},
    {65007, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SSHORT, FIELD_CUSTOM, 1, 1, N("TestSShort")},
    {65008, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SLONG, FIELD_CUSTOM, 1, 1, N("TestSLong")},
    {65009, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, N("TestSRational")},
    {65010, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, N("TestFloat")},
    {65011, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, N("TestDouble")},
    {65012, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_IFD, FIELD_CUSTOM, 1, 1, N("TestIFD")},
    {65013, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, N("TestOneShort")},
    {65014, 3, 3, TIFF_SHORT, FIELD_CUSTOM, 1, 0, N("TestThreeShorts")},
};

// A directory built on a fresh test handle.
using Setup = void (*)(TIFF *);

// One row of the table below. Setup is a plain function pointer, so its lambdas can capture
// nothing and bring their data as literals or static arrays.
struct HandleCase {
    const char *name;
    Setup setup;
    long flags;
    const char *expected; // everything after the header line (offset 0)
};

// Forwards the values through C varargs with the types they have at the call, so the suffixes and
// decimal points in the cases matter: 16u arrives as unsigned int and 72.0 as double. A failed
// ASSERT_EQ leaves only this function; the setup that called it goes on with its next line.
void set(TIFF *t, ttag_t tag, auto... v) { ASSERT_EQ(TIFFSetField(t, tag, v...), 1) << "tag " << tag; }

// Every case expects a compression line, even the one that sets nothing, because a fresh directory
// already has a scheme. The remaining lines appear only for what the setup put in.
const HandleCase kHandleCases[] = {
    {"FreshDirectory", [](TIFF *) {}, 0, "  Compression Scheme: None\n"},
    {"EveryBuiltInLineInOrder",
     [](TIFF *t) {
         // Bits per sample is set to 8 before these are passed, which makes 2^8 = 256 entries the
         // right length for each table. Four samples less one extra sample leave three, so the
         // transfer function takes three tables, and that too needs both counts set first.
         static uint16 cmap[256], tf[256];
         // Offsets are printed right-aligned in five columns after a blank, so 8 gets five blanks
         // before it and 1000 gets two.
         static const uint32 subifds[] = {8, 1000};
         // The ink names are given as 8 bytes: four letters, three separating nulls and the null
         // that ends the literal. Four names match the four samples set before them.
         static const uint16 extra[] = {EXTRASAMPLE_UNASSALPHA};
         // Set in another order than printed.
         set(t, TIFFTAG_ARTIST, "someone");
         set(t, TIFFTAG_SUBIFD, 2, subifds);
         set(t, TIFFTAG_PAGENUMBER, 3, 10);
         set(t, TIFFTAG_PLANARCONFIG, 2u);
         set(t, TIFFTAG_SMAXSAMPLEVALUE, 2.5);
         set(t, TIFFTAG_SMINSAMPLEVALUE, -1.5);
         set(t, TIFFTAG_MAXSAMPLEVALUE, 254);
         set(t, TIFFTAG_MINSAMPLEVALUE, 1);
         set(t, TIFFTAG_ROWSPERSTRIP, 16u);
         set(t, TIFFTAG_SAMPLESPERPIXEL, 4u);
         set(t, TIFFTAG_ORIENTATION, 5u);
         set(t, TIFFTAG_HALFTONEHINTS, 10, 250);
         set(t, TIFFTAG_YCBCRPOSITIONING, 2);
         set(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 1);
         set(t, TIFFTAG_FILLORDER, 2u);
         set(t, TIFFTAG_THRESHHOLDING, 3);
         set(t, TIFFTAG_INKNAMES, 8u, "c\0m\0y\0k");
         set(t, TIFFTAG_EXTRASAMPLES, 1, extra);
         set(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
         set(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
         set(t, TIFFTAG_SAMPLEFORMAT, 2u);
         set(t, TIFFTAG_BITSPERSAMPLE, 8);
         set(t, TIFFTAG_COLORMAP, cmap, cmap, cmap);
         set(t, TIFFTAG_TRANSFERFUNCTION, tf, tf, tf);
         set(t, TIFFTAG_XPOSITION, 1.25);
         set(t, TIFFTAG_YPOSITION, 0.0);
         set(t, TIFFTAG_XRESOLUTION, 72.0);
         set(t, TIFFTAG_YRESOLUTION, 150.5);
         set(t, TIFFTAG_RESOLUTIONUNIT, 3u);
         set(t, TIFFTAG_TILEDEPTH, 1u);
         set(t, TIFFTAG_TILEWIDTH, 32u);
         set(t, TIFFTAG_TILELENGTH, 16u);
         set(t, TIFFTAG_IMAGEDEPTH, 2u);
         set(t, TIFFTAG_IMAGEWIDTH, 640u);
         set(t, TIFFTAG_IMAGELENGTH, 480u);
         set(t, TIFFTAG_SUBFILETYPE, 1u);
     },
     0,
     "  Subfile Type: reduced-resolution image (1 = 0x1)\n"
     "  Image Width: 640 Image Length: 480 Image Depth: 2\n"
     "  Tile Width: 32 Tile Length: 16 Tile Depth: 1\n"
     "  Resolution: 72, 150.5 pixels/cm\n"
     "  Position: 1.25, 0\n"
     "  Bits/Sample: 8\n"
     "  Sample Format: signed integer\n"
     "  Compression Scheme: PackBits\n"
     "  Photometric Interpretation: RGB color\n"
     "  Extra Samples: 1<unassoc-alpha>\n"
     "  Ink Names: c, m, y, k\n"
     "  Thresholding: error diffused\n"
     "  FillOrder: lsb-to-msb\n"
     "  YCbCr Subsampling: 2, 1\n"
     "  YCbCr Positioning: cosited\n"
     "  Halftone Hints: light 10 dark 250\n"
     "  Orientation: row 0 lhs, col 0 top\n"
     "  Samples/Pixel: 4\n"
     "  Rows/Strip: 16\n"
     "  Min Sample Value: 1\n"
     "  Max Sample Value: 254\n"
     "  SMin Sample Value: -1.5\n"
     "  SMax Sample Value: 2.5\n"
     "  Planar Configuration: separate image planes\n"
     "  Page Number: 3-10\n"
     "  Color Map: (present)\n"
     "  Transfer Function: (present)\n"
     "  SubIFD Offsets:     8  1000\n"
     "  Artist: someone\n"},
    {"SubfileTypeNone", [](TIFF *t) { set(t, TIFFTAG_SUBFILETYPE, 0u); }, 0,
     "  Subfile Type: (0 = 0x0)\n  Compression Scheme: None\n"},
    {"SubfileTypePageOfReduced", [](TIFF *t) { set(t, TIFFTAG_SUBFILETYPE, 3u); }, 0,
     "  Subfile Type: reduced-resolution image/multi-page document (3 = 0x3)\n  Compression Scheme: None\n"},
    {"SubfileTypeEveryBitAndMore", [](TIFF *t) { set(t, TIFFTAG_SUBFILETYPE, 0x1fu); }, 0,
     "  Subfile Type: reduced-resolution image/multi-page document/transparency mask (31 = 0x1f)\n"
     "  Compression Scheme: None\n"},
    {"SubfileTypeMaskOnly", [](TIFF *t) { set(t, TIFFTAG_SUBFILETYPE, 4u); }, 0,
     "  Subfile Type: transparency mask (4 = 0x4)\n  Compression Scheme: None\n"},
    {"RowsPerStripInfinite", [](TIFF *t) { set(t, TIFFTAG_ROWSPERSTRIP, 0xffffffffu); }, 0,
     "  Compression Scheme: None\n  Rows/Strip: (infinite)\n"},
    {"ImageAndTileWithoutDepth",
     [](TIFF *t) {
         set(t, TIFFTAG_IMAGEWIDTH, 7u);
         set(t, TIFFTAG_TILEWIDTH, 16u);
         set(t, TIFFTAG_XRESOLUTION, 0.5);
     },
     0, "  Image Width: 7 Image Length: 0\n  Tile Width: 16 Tile Length: 0\n  Resolution: 0.5, 0\n"
        "  Compression Scheme: None\n"},
    {"PhotometricSevenByTable", [](TIFF *t) { set(t, TIFFTAG_PHOTOMETRIC, 7); }, 0,
     "  Compression Scheme: None\n  Photometric Interpretation: 7 (0x7)\n"},
    {"PhotometricNine", [](TIFF *t) { set(t, TIFFTAG_PHOTOMETRIC, 9); }, 0,
     "  Compression Scheme: None\n  Photometric Interpretation: 9 (0x9)\n"},
    {"PhotometricLogL", [](TIFF *t) { set(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGL); }, 0,
     "  Compression Scheme: None\n  Photometric Interpretation: CIE Log2(L)\n"},
    {"PhotometricLogLuv", [](TIFF *t) { set(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV); }, 0,
     "  Compression Scheme: None\n  Photometric Interpretation: CIE Log2(L) (u',v')\n"},
    {"NumericForms",
     [](TIFF *t) {
         set(t, TIFFTAG_COMPRESSION, 9999);
         set(t, TIFFTAG_THRESHHOLDING, 4);
         set(t, TIFFTAG_YCBCRPOSITIONING, 3);
         set(t, TIFFTAG_RESOLUTIONUNIT, 1u);
         // Values the set refuses, as a damaged record could hold them.
         t->tif_dir.td_orientation = 0;
         // Storing into td_orientation does not mark the field as present. The printer goes by
         // this bit, so without it the line would be missing from the text.
         TIFFSetFieldBit(t, FIELD_ORIENTATION);
         t->tif_dir.td_planarconfig = 3;
         // Planar configuration has names for 1 and 2; 3 has none and falls through to the numeric
         // form "3 (0x3)".
         TIFFSetFieldBit(t, FIELD_PLANARCONFIG);
         t->tif_dir.td_sampleformat = 7;
         // The same two steps for the sample format: 7 has no name here, so the number is printed
         // in decimal and in hexadecimal.
         TIFFSetFieldBit(t, FIELD_SAMPLEFORMAT);
         t->tif_dir.td_fillorder = 0;
         // Zero is a present value once the bit is on, and prints as "0 (0x0)" rather than being
         // skipped.
         TIFFSetFieldBit(t, FIELD_FILLORDER);
         // No resolution was stored, only marked present, so the line shows the fresh directory's
         // zeros. Unit 1, set above, adds "(unitless)".
         TIFFSetFieldBit(t, FIELD_RESOLUTION);
     },
     0,
     "  Resolution: 0, 0 (unitless)\n"
     "  Sample Format: 7 (0x7)\n"
     "  Compression Scheme: 9999 (0x270f)\n"
     "  Thresholding: 4 (0x4)\n"
     "  FillOrder: 0 (0x0)\n"
     "  YCbCr Positioning: 3 (0x3)\n"
     "  Orientation: 0 (0x0)\n"
     "  Planar Configuration: 3 (0x3)\n"},
    {"ResolutionUnitOutOfRange",
     [](TIFF *t) {
         set(t, TIFFTAG_XRESOLUTION, 300.0);
         set(t, TIFFTAG_YRESOLUTION, 300.0);
         // The known units are 1 to 3. Writing the member directly gets 10 past the check in
         // TIFFSetField, and the printer must then show the number instead of looking up a name.
         t->tif_dir.td_resolutionunit = 10;
         // The unit has no line of its own: it is the ending of the Resolution line, which is
         // there because both resolutions were set first.
         TIFFSetFieldBit(t, FIELD_RESOLUTIONUNIT);
     },
     0, "  Resolution: 300, 300 (unit 10 = 0xa)\n  Compression Scheme: None\n"},
    {"ExtraSamplesEveryKind",
     [](TIFF *t) {
         // Three extra samples need more than the default one sample per pixel, hence the 4 set
         // before them.
         static const uint16 extra[] = {0, 1, 2};
         set(t, TIFFTAG_SAMPLESPERPIXEL, 4u);
         set(t, TIFFTAG_EXTRASAMPLES, 3, extra);
         // The entry held 2, unassociated alpha, until now. As 9 has no name it prints as "9
         // (0x9)", while its two neighbours keep their names.
         t->tif_dir.td_sampleinfo[2] = 9; // a damaged record
     },
     0,
     "  Compression Scheme: None\n  Extra Samples: 3<unspecified, assoc-alpha, 9 (0x9)>\n  Samples/Pixel: 4\n"},
    {"NoExtraSamplesPrintsNoLine",
     [](TIFF *t) { set(t, TIFFTAG_EXTRASAMPLES, 0, static_cast<uint16 *>(nullptr)); }, 0,
     "  Compression Scheme: None\n"},
    {"InkNamesEscaped",
     [](TIFF *t) {
         set(t, TIFFTAG_SAMPLESPERPIXEL, 2u);
         set(t, TIFFTAG_INKNAMES, 7u, "a\tb\0c\001");
     },
     0, "  Compression Scheme: None\n  Ink Names: a\\tb, c\\001\n  Samples/Pixel: 2\n"},
    {"InkNamesFewerThanSamples",
     [](TIFF *t) {
         set(t, TIFFTAG_SAMPLESPERPIXEL, 2u);
         set(t, TIFFTAG_INKNAMES, 7u, "cyan\0m");
         set(t, TIFFTAG_SAMPLESPERPIXEL, 5u); // the names stay two
     },
     0, "  Compression Scheme: None\n  Ink Names: cyan, m\n  Samples/Pixel: 5\n"},
    {"ColorMapWithoutFlag",
     [](TIFF *t) {
         // Two bits per sample make 2^2 = 4 entries in each table. The flags of this case ask for
         // curves and strips but not for the color map, so the values stay out of the text.
         static const uint16 r[] = {0, 1, 2, 3}, g[] = {10, 11, 12, 13}, b[] = {65535, 0, 7, 8};
         set(t, TIFFTAG_BITSPERSAMPLE, 2);
         set(t, TIFFTAG_COLORMAP, r, g, b);
     },
     PRINTFLAG_CURVES | PRINTFLAG_STRIPS, "  Bits/Sample: 2\n  Compression Scheme: None\n  Color Map: (present)\n"},
    {"ColorMapWithFlag",
     [](TIFF *t) {
         // The three tables are printed side by side, one row per index: row 0 takes r[0], g[0]
         // and b[0], which gives 0, 10 and 65535.
         static const uint16 r[] = {0, 1, 2, 3}, g[] = {10, 11, 12, 13}, b[] = {65535, 0, 7, 8};
         set(t, TIFFTAG_BITSPERSAMPLE, 2);
         set(t, TIFFTAG_COLORMAP, r, g, b);
     },
     PRINTFLAG_COLORMAP,
     "  Bits/Sample: 2\n  Compression Scheme: None\n  Color Map: \n"
     "       0:     0    10 65535\n"
     "       1:     1    11     0\n"
     "       2:     2    12     7\n"
     "       3:     3    13     8\n"},
    {"TransferFunctionOneTable",
     [](TIFF *t) {
         // Nothing sets the bits or the samples here. The defaults of 1 bit and 1 sample mean 2^1
         // = 2 entries and a single table, so one pointer is passed.
         static const uint16 tf[] = {0, 65535};
         set(t, TIFFTAG_TRANSFERFUNCTION, tf);
     },
     PRINTFLAG_CURVES,
     "  Compression Scheme: None\n  Transfer Function: \n"
     "     0:     0\n"
     "     1: 65535\n"},
    {"TransferFunctionThreeTables",
     [](TIFF *t) {
         // With three samples and no extra ones TIFFSetField reads three pointers. The sample
         // count has to be set first, or only the first table would be taken.
         static const uint16 r[] = {1, 2}, g[] = {30, 40}, b[] = {500, 600};
         set(t, TIFFTAG_SAMPLESPERPIXEL, 3u);
         set(t, TIFFTAG_TRANSFERFUNCTION, r, g, b);
     },
     PRINTFLAG_CURVES,
     "  Compression Scheme: None\n  Samples/Pixel: 3\n  Transfer Function: \n"
     "     0:     1    30   500\n"
     "     1:     2    40   600\n"},
    {"TransferFunctionTablesOfFewerSamples",
     [](TIFF *t) {
         // The tables are stored while there are three samples and printed when there are two, so
         // the 500 and 600 of the last table do not appear. The printer goes by the sample count
         // at the time of printing.
         static const uint16 r[] = {1, 2}, g[] = {30, 40}, b[] = {500, 600};
         set(t, TIFFTAG_SAMPLESPERPIXEL, 3u);
         set(t, TIFFTAG_TRANSFERFUNCTION, r, g, b);
         set(t, TIFFTAG_SAMPLESPERPIXEL, 2u); // only the second table follows the first
     },
     PRINTFLAG_CURVES,
     "  Compression Scheme: None\n  Samples/Pixel: 2\n  Transfer Function: \n"
     "     0:     1    30\n"
     "     1:     2    40\n"},
    {"TransferFunctionWithoutFlag",
     [](TIFF *t) {
         // The color map flag is on to show that it does not open up the transfer function, which
         // has its own flag.
         static const uint16 tf[] = {0, 65535};
         set(t, TIFFTAG_TRANSFERFUNCTION, tf);
     },
     PRINTFLAG_COLORMAP, "  Compression Scheme: None\n  Transfer Function: (present)\n"},
    {"LargeICCProfile",
     [](TIFF *t) {
         // The size is chosen above 65535: a count cut to 16 bits would print 70000 - 65536 = 4464
         // bytes.
         static std::vector<uint8_t> icc(70000, 0x42);
         set(t, TIFFTAG_ICCPROFILE, uint32(icc.size()), icc.data());
     },
     0, "  Compression Scheme: None\n  ICC Profile: <present>, 70000 bytes\n"},
    {"CustomValuesOfEveryType",
     [](TIFF *t) {
         // The tags must be known to the handle before the sets below, which would otherwise be
         // refused. The count comes from the array's size, so new rows are picked up without a
         // change here.
         _TIFFMergeFieldInfo(t, kTypedFields, int(sizeof kTypedFields / sizeof kTypedFields[0]));
         // The same byte 255 goes in under two types: TIFF_BYTE prints it as 255, TIFF_UNDEFINED
         // as 0xff.
         static const uint8 bytes[] = {1, 255}, undef[] = {0, 0xff};
         // Minus one tells signed from unsigned printing: read as an unsigned byte it would come
         // out as 255.
         static const int8 sbytes[] = {-1, 2};
         // Used twice, for the tag that is passed a count of 3 and for the one whose definition
         // fixes the count at three.
         static const uint16 shorts[] = {1, 2, 3};
         static const int16 sshorts[] = {-300, 7};
         // 4000000000 is above the largest signed 32-bit number and would print as -294967296 if
         // taken as signed. Offsets of type TIFF_IFD print in hexadecimal, so 16 becomes 0x10.
         static const uint32 longs[] = {4000000000u, 1}, ifds[] = {16, 0xabcdef};
         // -70000 does not fit in 16 bits, so a value narrowed to a short on the way would show.
         static const int32 slongs[] = {-70000, 5};
         // Both rational types are passed as float arrays. The values are exact in binary, so the
         // six decimals printed carry no rounding noise.
         static const float rationals[] = {0.5f, 2}, srationals[] = {-0.25f, 1}, floats[] = {1.5f};
         // Six decimals are printed, so 3.14159265 is rounded up to 3.141593.
         static const double doubles[] = {3.14159265, -2};
         set(t, 65000, 2u, bytes);
         set(t, 65001, "hello, world");
         set(t, 65002, 3u, shorts);
         set(t, 65003, 2u, longs);
         set(t, 65004, 2u, rationals);
         set(t, 65005, 2u, sbytes);
         set(t, 65006, 2u, undef);
         set(t, 65007, 2u, sshorts);
         set(t, 65008, 2u, slongs);
         set(t, 65009, 2u, srationals);
         set(t, 65010, 1u, floats);
         set(t, 65011, 2u, doubles);
         set(t, 65012, 2u, ifds);
         set(t, 65013, 9);
         set(t, 65014, shorts);
     },
     0,
     "  Compression Scheme: None\n"
     "  TestByte: 1,255\n"
     "  TestAscii: hello, world\n"
     "  TestShort: 1,2,3\n"
     "  TestLong: 4000000000,1\n"
     "  TestRational: 0.500000,2.000000\n"
     "  TestSByte: -1,2\n"
     "  TestUndefined: 0x0,0xff\n"
     "  TestSShort: -300,7\n"
     "  TestSLong: -70000,5\n"
     "  TestSRational: -0.250000,1.000000\n"
     "  TestFloat: 1.500000\n"
     "  TestDouble: 3.141593,-2.000000\n"
     "  TestIFD: 0x10,0xabcdef\n"
     "  TestOneShort: 9\n"
     "  TestThreeShorts: 1,2,3\n"},
    {"KnownCustomForms",
     [](TIFF *t) {
         static const float white[] = {0.3127f, 0.329f};
         // One low and high pair per sample: six floats for the three samples set below, printed
         // as three numbered lines.
         static const float refbw[] = {0, 255, 128, 255, 16, 235};
         // The packet is passed without its ending null, as 12 bytes. The text is printed as it
         // stands on a line of its own, with no indent.
         static const char xmp[] = "<x:xmpmeta/>";
         // The count for this tag is in 32-bit words while the printed size is in bytes: 3 words
         // give 12 bytes. The Photoshop count below is already in bytes, so 5 stays 5.
         static const uint32 iptc[] = {1, 2, 3};
         static const uint8 photoshop[] = {1, 2, 3, 4, 5};
         set(t, TIFFTAG_SAMPLESPERPIXEL, 3u);
         set(t, TIFFTAG_WHITEPOINT, white);
         set(t, TIFFTAG_INKSET, INKSET_CMYK);
         set(t, TIFFTAG_DOTRANGE, 3, 250);
         set(t, TIFFTAG_REFERENCEBLACKWHITE, refbw);
         set(t, TIFFTAG_XMLPACKET, uint32(sizeof xmp - 1), xmp);
         set(t, TIFFTAG_RICHTIFFIPTC, 3u, iptc);
         set(t, TIFFTAG_PHOTOSHOP, 5u, photoshop);
         set(t, TIFFTAG_STONITS, 0.5);
     },
     0,
     "  Compression Scheme: None\n"
     "  Samples/Pixel: 3\n"
     "  White Point: 0.3127-0.329\n"
     "  Ink Set: CMYK\n"
     "  Dot Range: 3-250\n"
     "  Reference Black/White:\n"
     "     0:     0   255\n"
     "     1:   128   255\n"
     "     2:    16   235\n"
     "  XMLPacket (XMP Metadata):\n"
     "<x:xmpmeta/>\n"
     "  RichTIFFIPTC Data: <present>, 12 bytes\n"
     "  Photoshop Data: <present>, 5 bytes\n"
     "  Sample to Nits conversion factor: 5.0000e-01\n"},
    {"KnownFormsNumericAndPerSample",
     [](TIFF *t) {
         // All six floats are still handed over, but with the default single sample only the pair
         // 0 and 255 is printed. The ink set of this case is 2, which has no name in the dump,
         // unlike CMYK.
         static const float refbw[] = {0, 255, 128, 255, 16, 235};
         set(t, TIFFTAG_INKSET, INKSET_MULTIINK);
         set(t, TIFFTAG_REFERENCEBLACKWHITE, refbw); // one sample: one line
     },
     0,
     "  Compression Scheme: None\n"
     "  Ink Set: 2 (0x2)\n"
     "  Reference Black/White:\n"
     "     0:     0   255\n"},
    {"PerSampleCustomValueOfFewerSamples",
     [](TIFF *t) {
         // The length of this value follows the samples per pixel at the time of the set, one
         // here. Raising the samples first would make the set read three numbers from an array of
         // one.
         static const uint32 white[] = {255};
         set(t, TIFFTAG_WHITELEVEL, white);
         set(t, TIFFTAG_SAMPLESPERPIXEL, 3u); // the value still holds one
     },
     0, "  Compression Scheme: None\n  Samples/Pixel: 3\n  WhiteLevel: 255\n"},
};

class PrintHandleTest : public DiagTest, public ::testing::WithParamInterface<HandleCase> {};

// The whole text is compared, so an extra line, a missing one or a changed order fails a case just
// as a wrong value does.
TEST_P(PrintHandleTest, PrintsTheWholeText) {
    const HandleCase &c = GetParam();
    TIFF *tif = createTestHandle("print.tif", 2);
    ASSERT_NE(tif, nullptr);
    c.setup(tif);
    // The directory was made in memory and not read from a file, which is why the header shows
    // offset 0.
    EXPECT_EQ(printed(tif, c.flags), header(0) + c.expected);
    // The message is evaluated only when the check fails, that is, when the list is not empty, so
    // taking its first element is valid.
    EXPECT_TRUE(diag.errors.empty()) << diag.errors[0].text;
    // The checks above are EXPECT and not ASSERT, so a mismatch still reaches this call and the
    // handle is released.
    destroyTestHandle(tif);
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Directories, PrintHandleTest, ::testing::ValuesIn(kHandleCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Directories read from files: the strip and tile lists come from the
// reader's arrays.
struct FileCase {
    // Also the ending of the test's name, under the same limits as in the handle cases.
    const char *name;
    TiffBuilder (*build)();
    long flags;
    const char *expected; // everything after the header line
};

// The parentheses matter: they pick the constructor that takes a count and a fill value. With
// braces the two arguments would be taken as a list of elements.
std::vector<uint8_t> bytesOf(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// The offsets in these texts are real file positions. Pixel data starts at 8, right after the TIFF
// header, so changing a strip's size in a case shifts the offsets of the strips behind it.
const FileCase kFileCases[] = {
    {"StripList",
     [] {
         TiffBuilder b;
         // A row is 16 bytes and a strip four rows, 64 bytes; eight rows make two strips. The
         // first lies at 8 and the second at 8 + 64 = 72.
         b.image(16, 8).shorts(TIFFTAG_ROWSPERSTRIP, {4}).strips({bytesOf(64, 1), bytesOf(64, 2)});
         return b;
     },
     PRINTFLAG_STRIPS,
     "  Image Width: 16 Image Length: 8\n"
     "  Bits/Sample: 8\n"
     "  Compression Scheme: None\n"
     "  Photometric Interpretation: min-is-black\n"
     "  Rows/Strip: 4\n"
     "  Planar Configuration: single image plane\n"
     "  2 Strips:\n"
     "      0: [       8,       64]\n"
     "      1: [      72,       64]\n"},
    {"TileList",
     [] {
         // The file is big-endian while the others take the builder's default; the printed numbers
         // must not depend on the order of the bytes.
         TiffBuilder b(ByteOrder::Big);
         // 32 / 16 is two tiles across, and 20 / 16 rounded up is two down, so four tiles are
         // needed although the lower two are partly outside the image.
         b.image(32, 20).shorts(TIFFTAG_TILEWIDTH, {16}).shorts(TIFFTAG_TILELENGTH, {16});
         // A tile is stored whole, 16 * 16 = 256 bytes, so the offsets go up by 256 from 8: 264,
         // 520, 776.
         b.tiles({bytesOf(256, 1), bytesOf(256, 2), bytesOf(256, 3), bytesOf(256, 4)});
         return b;
     },
     PRINTFLAG_STRIPS,
     "  Image Width: 32 Image Length: 20\n"
     "  Tile Width: 16 Tile Length: 16\n"
     "  Bits/Sample: 8\n"
     "  Compression Scheme: None\n"
     "  Photometric Interpretation: min-is-black\n"
     "  Planar Configuration: single image plane\n"
     "  4 Tiles:\n"
     "      0: [       8,      256]\n"
     "      1: [     264,      256]\n"
     "      2: [     520,      256]\n"
     "      3: [     776,      256]\n"},
    {"NoListWithoutFlag",
     [] {
         // The case sets both of the other flags, to show that neither brings out the strip list.
         // No rows per strip are written to the file, and no such line is printed.
         TiffBuilder b;
         b.image(16, 8).strips({bytesOf(128, 1)});
         return b;
     },
     PRINTFLAG_CURVES | PRINTFLAG_COLORMAP,
     "  Image Width: 16 Image Length: 8\n"
     "  Bits/Sample: 8\n"
     "  Compression Scheme: None\n"
     "  Photometric Interpretation: min-is-black\n"
     "  Planar Configuration: single image plane\n"},
    {"PaletteAndAsciiTagsFromFile",
     [] {
         TiffBuilder b;
         // Three colors of 2^4 = 16 entries each for an image of 4 bits. The largest value is 47 *
         // 1000 = 47000, which fits in 16 bits.
         std::vector<uint16_t> cmap(48);
         for (size_t i = 0; i < cmap.size(); i++)
             cmap[i] = uint16_t(i * 1000);
         b.image(4, 2, 4, 1, PHOTOMETRIC_PALETTE).shorts(TIFFTAG_COLORMAP, cmap);
         // Four pixels of 4 bits are 2 bytes a row, 4 bytes for two rows. The tab in the text is
         // expected back unchanged: this form prints strings raw, while ink names are escaped.
         b.ascii(TIFFTAG_SOFTWARE, "kadrin\ttest").strips({bytesOf(4, 0x12)});
         return b;
     },
     0,
     "  Image Width: 4 Image Length: 2\n"
     "  Bits/Sample: 4\n"
     "  Compression Scheme: None\n"
     "  Photometric Interpretation: palette color (RGB from colormap)\n"
     "  Planar Configuration: single image plane\n"
     "  Color Map: (present)\n"
     "  Software: kadrin\ttest\n"},
};

class PrintFileTest : public BuiltFileTest, public ::testing::WithParamInterface<FileCase> {};

// Builds the file, opens it through the library and prints the directory that was read, so the
// reader's own values are what is compared.
TEST_P(PrintFileTest, PrintsTheWholeText) {
    const FileCase &c = GetParam();
    TiffBuilder b = c.build();
    // No strip chopping: the strips are printed as the file has them.
    ASSERT_NE(open(b, "rc"), nullptr) << firstError();
    // The builder is asked for the directory's offset, so the expected header follows the size of
    // the pixel data and needs no number in the table.
    EXPECT_EQ(printed(tif, c.flags), header(b.directoryOffset(0)) + c.expected);
}

INSTANTIATE_TEST_SUITE_P(Files, PrintFileTest, ::testing::ValuesIn(kFileCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A toy codec whose print hook adds one line: it lands after the custom
// values and before the strip list, with the caller's flags.
constexpr int kToyScheme = 60101;
constexpr ttag_t kToyTag = 65200;
// toyInit passes the length of this table as a plain 1; a second row needs that number changed as
// well.
const TIFFFieldInfo kToyFields[] = {
    {kToyTag, 1, 1, TIFF_SHORT, FIELD_CODEC, 0, 0, N("ToyLevel")},
};

// Lives in tif_data from toyInit to toyCleanup. It is allocated with _TIFFAlloc and released with
// _TIFFFree, so no destructor runs, and a member that owns memory would leak.
struct ToyState {
    kadrin::CodecTagChain chain;
};

// Prints the flags it was given, so the test can see that they arrive unchanged, and then hands
// the call on to the print hook that was in place before this codec.
void toyPrint(TIFF *tif, FILE *fd, long flags) {
    ToyState *sp = reinterpret_cast<ToyState *>(tif->tif_data);
    fprintf(fd, "  Toy Codec: flags 0x%lx\n", flags);
    kadrin::parentPrintDir(sp->chain, tif, fd, flags);
}

// The order matters: the chain lies inside the state, so it is undone before the memory is freed.
// The pointer is then cleared and the default methods put back, so that this cleanup is not called
// again on freed state.
void toyCleanup(TIFF *tif) {
    ToyState *sp = reinterpret_cast<ToyState *>(tif->tif_data);
    kadrin::unchainCodecTags(tif, sp->chain);
    _TIFFFree(sp);
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

// Called when the scheme is chosen for a handle; returns 0 if the state cannot be allocated. The
// memory comes uninitialized, so it is assigned an empty ToyState before use.
int toyInit(TIFF *tif, int) {
    ToyState *sp = static_cast<ToyState *>(_TIFFAlloc(sizeof(ToyState)));
    if (sp == nullptr)
        return 0;
    *sp = ToyState{};
    // The state and its cleanup are in place before the tags are chained, since both toyPrint and
    // toyCleanup find the chain through tif_data.
    tif->tif_data = reinterpret_cast<tidata_t>(sp);
    tif->tif_cleanup = toyCleanup;
    // Of the three hooks only the last, for printing, is given.
    return kadrin::chainCodecTags(tif, sp->chain, kToyFields, 1, {nullptr, nullptr, toyPrint});
}

class PrintCodecTest : public BuiltFileTest {
  protected:
    void SetUp() override { codec = TIFFRegisterCODEC(kToyScheme, "Toy", toyInit); }
    // The base class goes first, while the codec is still registered. The other way round, the
    // codec would be removed while the fixture's handle could still be using it.
    void TearDown() override {
        BuiltFileTest::TearDown();
        TIFFUnRegisterCODEC(codec);
    }
    // Kept from registration because the same pointer is needed to unregister.
    TIFFCodec *codec = nullptr;
};

TEST_F(PrintCodecTest, CodecLineFollowsCustomValuesAndPrecedesStrips) {
    TiffBuilder b;
    b.image(16, 1).shorts(TIFFTAG_COMPRESSION, {kToyScheme}).ascii(TIFFTAG_ARTIST, "me");
    b.strips({bytesOf(16, 0)});
    ASSERT_NE(open(b), nullptr) << firstError();
    // Strips is 0x1 and color map 0x4, so the hook must report 0x5. The file has no color map, so
    // that flag changes nothing else in the text.
    EXPECT_EQ(printed(tif, PRINTFLAG_STRIPS | PRINTFLAG_COLORMAP),
              header(b.directoryOffset(0)) +
                  "  Image Width: 16 Image Length: 1\n"
                  "  Bits/Sample: 8\n"
                  "  Compression Scheme: Toy\n"
                  "  Photometric Interpretation: min-is-black\n"
                  "  Planar Configuration: single image plane\n"
                  "  Artist: me\n"
                  "  Toy Codec: flags 0x5\n"
                  "  1 Strips:\n"
                  "      0: [       8,       16]\n");
    // Back to a codec without a hook: the line is gone with the toy's state.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
    // The search covers two places at once: the codec's own line and its name in the compression
    // line.
    EXPECT_EQ(printed(tif, 0).find("Toy"), std::string::npos);
}

TEST(PrintAscii, EscapesControlAndHighBytes) {
    // The usual control characters get letter escapes, other unprintable bytes three octal digits.
    // The backslash is not doubled, and the blank and the tilde, the last printable character,
    // stay as they are.
    EXPECT_EQ(capturePrinted([](FILE *f) { _TIFFPrintAscii(f, "a\tb\bc\rd\ne\vf\001\177\377\\ ~"); }),
              "a\\tb\\bc\\rd\\ne\\vf\\001\\177\\377\\ ~");
    // An empty string prints nothing at all, not even a line end.
    EXPECT_EQ(capturePrinted([](FILE *f) { _TIFFPrintAscii(f, ""); }), "");
    // The tag form adds the indent, the name, the quotes and the line end around the same
    // escaping.
    EXPECT_EQ(capturePrinted([](FILE *f) { _TIFFPrintAsciiTag(f, "Name", "x\033y"); }), "  Name: \"x\\033y\"\n");
}

TEST(PrintFieldValues, UnsupportedTypeEndsTheLine) {
    const TIFFFieldInfo odd = {65300, 1, 1, TIFF_NOTYPE, FIELD_CUSTOM, 0, 0, N("Odd")};
    const uint32 v[] = {1, 2};
    // Two values are passed but the message comes once, without a comma: the first value of an
    // unknown type ends the line.
    EXPECT_EQ(capturePrinted([&](FILE *f) { _TIFFPrintFieldValues(f, &odd, 2, v); }),
              "  Odd: <unsupported data type in TIFFPrint>\n");
}

// A return of 0 means that nothing was printed and the caller should use the generic form; 1 means
// the line is done. The inner checks look at that result, the outer ones at the text, so a 0 with
// half a line printed would fail.
TEST(PrintKnownField, LeavesOtherTagsAndShortValuesToTheGenericForm) {
    TIFF *tif = createTestHandle("known.tif", 2);
    ASSERT_NE(tif, nullptr);
    const float one[] = {0.5f};
    const uint16 range[] = {1, 2};
    EXPECT_EQ(capturePrinted([&](FILE *f) { EXPECT_EQ(_TIFFPrintKnownField(tif, f, TIFFTAG_ARTIST, 1, "x"), 0); }), "");
    // A white point is a pair, and only one value is offered here. The tag is a known one, but it
    // must be declined rather than read past the end of the array.
    EXPECT_EQ(capturePrinted([&](FILE *f) { EXPECT_EQ(_TIFFPrintKnownField(tif, f, TIFFTAG_WHITEPOINT, 1, one), 0); }),
              "");
    // The counterpart with enough values: a count of 2 is accepted and the pair is printed.
    EXPECT_EQ(capturePrinted([&](FILE *f) { EXPECT_EQ(_TIFFPrintKnownField(tif, f, TIFFTAG_DOTRANGE, 2, range), 1); }),
              "  Dot Range: 1-2\n");
    destroyTestHandle(tif);
}

} // namespace
