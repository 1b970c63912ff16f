// kadrin-copy: copies the pages of TIFF files into one output file.
//
//   kadrin-copy [options] in.tif[,page,page...] ... out.tif
//
//   -c none|packbits|lzw[:2]|g3[:2d]|g4   compression (default: as the input)
//   -s rows     strips of this many rows
//   -t WxH      tiles of W by H pixels (multiples of 16)
//   -B | -L     big- or little-endian output (default: the machine's)
//   -f msb2lsb|lsb2msb  fill order of the output
//
// Every tag of a page is carried over, but for those that describe the
// layout and the coding, which follow the options.  Pages of an input are
// chosen by numbers after a comma (from 0).  The output is written under a
// temporary name and renamed when complete, so a failed copy never leaves
// a half-written file under the output name; on failure the tool prints
// the library's error text and exits with status 1.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/handle.h"
#include "dir/set_get.h"

namespace {

// Text of the failure that main prints at the end. The library's reports arrive through keepError,
// which fills it once; the tool's own checks assign it directly and so replace whatever was kept.
std::string g_error;

void keepError(const char *module, const char *fmt, va_list ap) {
    if (!g_error.empty())
        return; // the first report names the cause
    // A report longer than 2047 characters is cut there, because vsnprintf stays within the buffer
    // and ends the text with a NUL.
    char text[2048];
    vsnprintf(text, sizeof text, fmt, ap);
    g_error = module != nullptr ? std::string(module) + ": " + text : std::string(text);
}

// Drops the library's warnings, so they neither reach the terminal nor take the place of an error
// in g_error.
void ignoreWarning(const char *, const char *, va_list) {}

// The command line in parsed form. Each default is a value that no option can produce, or one that
// means the same as leaving the option out, so later code can tell "not given" by comparing with
// it.
struct Options {
    int compression = -1; // -1: as the input
    // Counts only when compression was given; otherwise copyPage takes the predictor from an LZW
    // input.
    int predictor = 1;
    bool g3TwoD = false;
    // 0 lets TIFFDefaultStripSize choose. Ignored when a tile size is set, because writeImage
    // looks at tileWidth first.
    uint32 rowsPerStrip = 0;
    // A width of 0 means strips, even for a tiled input: the input's own tile or strip size is not
    // carried over.
    uint32 tileWidth = 0, tileLength = 0;
    char byteOrder = 0;   // 'b', 'l' or 0
    int fillOrder = 0;    // 0: as the input
};

struct Input {
    std::string path;
    std::vector<int> pages; // empty: every page
};

[[noreturn]] void usage() {
    fprintf(stderr, "usage: kadrin-copy [-c none|packbits|lzw[:2]|g3[:2d]|g4] [-s rows | -t WxH] [-B|-L]\n"
                    "                   [-f msb2lsb|lsb2msb] in.tif[,page...] ... out.tif\n");
    exit(2);
}

// Turns the argument of -c into a scheme with its variant; an unknown name returns false and
// leaves the options as they were. The two run-length fax schemes that copyPage also knows have no
// name here, so they can come only from an input.
bool parseCodec(const char *s, Options &o) {
    std::string v = s;
    if (v == "none")
        o.compression = COMPRESSION_NONE;
    else if (v == "packbits")
        o.compression = COMPRESSION_PACKBITS;
    else if (v == "lzw" || v == "lzw:2") {
        o.compression = COMPRESSION_LZW;
        o.predictor = v == "lzw:2" ? 2 : 1;
    } else if (v == "g3" || v == "g3:2d") {
        o.compression = COMPRESSION_CCITTFAX3;
        o.g3TwoD = v == "g3:2d";
    } else if (v == "g4")
        o.compression = COMPRESSION_CCITTFAX4;
    else
        return false;
    return true;
}

// Tags whose values a copy sets itself from the options and the layout.
bool layoutTag(ttag_t tag) {
    switch (tag) {
    case TIFFTAG_COMPRESSION:
    case TIFFTAG_PREDICTOR:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
    case TIFFTAG_FILLORDER:
    // The values are file offsets of directories in the input, which would point at unrelated
    // bytes in the output.
    case TIFFTAG_SUBIFD:
    case TIFFTAG_GROUP3OPTIONS:
    case TIFFTAG_GROUP4OPTIONS:
        return true;
    default:
        return false;
    }
}

// The tags held in members of the directory, with the way their values
// are passed to TIFFGetField and TIFFSetField.
enum class Shape { U16, U32, Float, Double, U16Pair, Colormap, Transfer, ExtraSamples, InkNames };
// One row of the table below: the shape selects the variable types that copyMember passes through
// the variadic get and set calls, so a wrong shape would make them read or write the wrong width.
struct MemberTag {
    ttag_t tag;
    Shape shape;
};
// The order matters: bits per sample and samples per pixel come before the colour map and the
// transfer function, because those tables hold 2^bits shorts each and the output must know the
// sample layout when it receives them.
constexpr MemberTag kMemberTags[] = {
    {TIFFTAG_SUBFILETYPE, Shape::U32},       {TIFFTAG_IMAGEWIDTH, Shape::U32},
    {TIFFTAG_IMAGELENGTH, Shape::U32},       {TIFFTAG_IMAGEDEPTH, Shape::U32},
    {TIFFTAG_BITSPERSAMPLE, Shape::U16},     {TIFFTAG_SAMPLESPERPIXEL, Shape::U16},
    {TIFFTAG_SAMPLEFORMAT, Shape::U16},      {TIFFTAG_PHOTOMETRIC, Shape::U16},
    {TIFFTAG_PLANARCONFIG, Shape::U16},      {TIFFTAG_EXTRASAMPLES, Shape::ExtraSamples},
    {TIFFTAG_THRESHHOLDING, Shape::U16},     {TIFFTAG_ORIENTATION, Shape::U16},
    {TIFFTAG_MINSAMPLEVALUE, Shape::U16},    {TIFFTAG_MAXSAMPLEVALUE, Shape::U16},
    {TIFFTAG_SMINSAMPLEVALUE, Shape::Double}, {TIFFTAG_SMAXSAMPLEVALUE, Shape::Double},
    {TIFFTAG_XRESOLUTION, Shape::Float},     {TIFFTAG_YRESOLUTION, Shape::Float},
    {TIFFTAG_RESOLUTIONUNIT, Shape::U16},    {TIFFTAG_XPOSITION, Shape::Float},
    {TIFFTAG_YPOSITION, Shape::Float},       {TIFFTAG_PAGENUMBER, Shape::U16Pair},
    {TIFFTAG_HALFTONEHINTS, Shape::U16Pair}, {TIFFTAG_YCBCRSUBSAMPLING, Shape::U16Pair},
    {TIFFTAG_YCBCRPOSITIONING, Shape::U16},  {TIFFTAG_COLORMAP, Shape::Colormap},
    {TIFFTAG_TRANSFERFUNCTION, Shape::Transfer}, {TIFFTAG_INKNAMES, Shape::InkNames},
};

// Copies one tag. A tag that the input does not have counts as success, so false means that the
// output refused a value.
bool copyMember(TIFF *in, TIFF *out, const MemberTag &m) {
    uint16 a = 0, b = 0, spp = 1;
    uint32 v32 = 0;
    float f = 0;
    double d = 0;
    uint16 *p[3] = {nullptr, nullptr, nullptr};
    char *names = nullptr;
    switch (m.shape) {
    case Shape::U16:
        return !TIFFGetField(in, m.tag, &a) || TIFFSetField(out, m.tag, a);
    case Shape::U32:
        return !TIFFGetField(in, m.tag, &v32) || TIFFSetField(out, m.tag, v32);
    case Shape::Float:
        // A float passed through a variable argument list is promoted to double anyway; the cast
        // spells that out.
        return !TIFFGetField(in, m.tag, &f) || TIFFSetField(out, m.tag, double(f));
    case Shape::Double:
        return !TIFFGetField(in, m.tag, &d) || TIFFSetField(out, m.tag, d);
    case Shape::U16Pair:
        return !TIFFGetField(in, m.tag, &a, &b) || TIFFSetField(out, m.tag, a, b);
    case Shape::Colormap:
        return !TIFFGetField(in, m.tag, &p[0], &p[1], &p[2]) || TIFFSetField(out, m.tag, p[0], p[1], p[2]);
    case Shape::Transfer:
        TIFFGetFieldWithDefault(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &a, &p[1]);
        // The tests after the next call take a null pointer to mean "no separate curve", so p[1]
        // must not keep the value the call above may have stored in it.
        p[1] = nullptr;
        if (!TIFFGetField(in, m.tag, &p[0], &p[1], &p[2]))
            return true;
        // With a single curve in the input, p[1] and p[2] stay null and the first curve is passed
        // in their place.
        return TIFFSetField(out, m.tag, p[0], p[1] ? p[1] : p[0], p[2] ? p[2] : p[0]);
    case Shape::ExtraSamples:
        return !TIFFGetField(in, m.tag, &a, &p[0]) || TIFFSetField(out, m.tag, int(a), p[0]);
    case Shape::InkNames: {
        if (!TIFFGetField(in, m.tag, &names) || names == nullptr)
            return true;
        // The names follow each other with their NULs, one per ink.
        TIFFGetFieldWithDefault(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
        // Steps from name to name by length plus NUL. For four samples named Cyan, Magenta, Yellow
        // and Black the sum is 5 + 8 + 7 + 6 = 26 bytes.
        uint32 len = 0;
        for (uint16 i = 0; i < spp; i++)
            len += uint32(strlen(names + len)) + 1;
        return TIFFSetField(out, m.tag, len, names);
    }
    }
    return true;
}

// A custom value, passed back in the form TIFFGetField hands it out.
bool copyCustom(TIFF *in, TIFF *out, ttag_t tag) {
    const TIFFFieldInfo *fip = TIFFFieldWithTag(in, tag);
    if (fip == nullptr)
        return true;
    if (_TIFFFindFieldInfo(out, tag, fip->fi_type) == nullptr)
        _TIFFMergeFieldInfo(out, fip, 1); // an unknown tag of the input: same descriptor
    void *values = nullptr;
    // Tags with a passed count take count and pointer. The count variable must have the width the
    // library stores through: 32 bits for TIFF_VARIABLE2, 16 bits otherwise.
    if (fip->fi_passcount) {
        if (fip->fi_readcount == TIFF_VARIABLE2) {
            uint32 n = 0;
            return !TIFFGetField(in, tag, &n, &values) || TIFFSetField(out, tag, n, values);
        }
        uint16 n = 0;
        return !TIFFGetField(in, tag, &n, &values) || TIFFSetField(out, tag, int(n), values);
    }
    // Strings and fixed arrays are handed out as one pointer with no count, and go back the same
    // way.
    if (fip->fi_type == TIFF_ASCII || fip->fi_writecount != 1) {
        if (!TIFFGetField(in, tag, &values))
            return true;
        return TIFFSetField(out, tag, values);
    }
    // One value, through a pointer of its type's width.
    switch (fip->fi_type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED: {
        // Signed types share the unsigned variable because only the bits matter: an SBYTE of -1 is
        // read as 255 and passed on as 255, whose low 8 bits are the same.
        uint8 v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, int(v));
    }
    case TIFF_SHORT:
    case TIFF_SSHORT: {
        uint16 v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, int(v));
    }
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD: {
        uint32 v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, v);
    }
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT: {
        float v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, double(v));
    }
    case TIFF_DOUBLE: {
        double v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, v);
    }
    default:
        // A type without a case above is left out of the copy without failing it.
        return true;
    }
}

// Fills the output directory from the input's current one, member tags first and custom tags after
// them. It stops at the first value the output refuses. Layout tags need filtering only in the
// second loop, since kMemberTags has none of them.
bool copyTags(TIFF *in, TIFF *out) {
    for (const MemberTag &m : kMemberTags)
        if (!copyMember(in, out, m))
            return false;
    for (int i = 0, n = TIFFCustomTagCount(in); i < n; i++) {
        ttag_t tag = TIFFCustomTagAt(in, i);
        if (!layoutTag(tag) && !copyCustom(in, out, tag))
            return false;
    }
    return true;
}

// The decoded image of the current page: each plane's rows one after
// another, rowBytes bytes a row.
struct Image {
    uint32 width = 0, length = 0;
    uint16 planes = 1;
    size_t rowBytes = 0;
    std::vector<uint8_t> data;
    // Planes lie back to back, so with 100 rows of 30 bytes, row 5 of plane 1 starts at (100 + 5)
    // * 30 = 3150. The pointer is valid only while data keeps its size.
    uint8_t *row(uint16 plane, uint32 y) { return &data[(size_t(plane) * length + y) * rowBytes]; }
};

// Decodes the page into img whatever its layout, so that writeImage can cut it up again
// differently. False when the size is zero or a strip or tile cannot be read.
bool readImage(TIFF *in, Image &img) {
    uint16 planar = PLANARCONFIG_CONTIG, spp = 1;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &img.width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &img.length);
    TIFFGetFieldWithDefault(in, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldWithDefault(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    // Interleaved samples form one plane; separate ones give a plane per sample, and a row then
    // covers a single sample.
    img.planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    img.rowBytes = size_t(TIFFScanlineSize(in));
    if (img.rowBytes == 0 || img.length == 0)
        return false;
    img.data.assign(img.rowBytes * img.length * img.planes, 0);
    if (!TIFFIsTiled(in)) {
        uint32 rps = img.length;
        TIFFGetFieldWithDefault(in, TIFFTAG_ROWSPERSTRIP, &rps);
        // A zero would keep the loop below from advancing, and a value above the image length,
        // such as the "all in one strip" default, is cut to one strip.
        if (rps == 0 || rps > img.length)
            rps = img.length;
        for (uint16 s = 0; s < img.planes; s++)
            for (uint32 y = 0; y < img.length; y += rps) {
                tstrip_t strip = TIFFComputeStrip(in, y, s);
                // The last strip may be short: 100 rows in strips of 40 are read as 40, 40 and 20.
                uint32 rows = std::min(rps, img.length - y);
                if (TIFFReadEncodedStrip(in, strip, img.row(s, y), tsize_t(rows * img.rowBytes)) < 0)
                    return false;
            }
        return true;
    }
    uint32 tw = 0, tl = 0;
    TIFFGetField(in, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(in, TIFFTAG_TILELENGTH, &tl);
    size_t tileRow = size_t(TIFFTileRowSize(in));
    size_t tileBytes = size_t(TIFFTileSize(in));
    if (tw == 0 || tl == 0 || tileRow == 0 || tileBytes == 0)
        return false;
    std::unique_ptr<uint8_t[]> tile(new uint8_t[tileBytes]);
    // Derived from the tile's row size, so it covers all interleaved samples: a 16-pixel row of
    // 8-bit RGB is 48 bytes, and 48 * 8 / 16 = 24 bits.
    size_t pixelBits = tileRow * 8 / tw; // bits of one pixel of a plane
    for (uint16 s = 0; s < img.planes; s++)
        for (uint32 y = 0; y < img.length; y += tl)
            for (uint32 x = 0; x < img.width; x += tw) {
                if (TIFFReadTile(in, tile.get(), x, y, 0, s) < 0)
                    return false;
                size_t from = x * pixelBits / 8;
                // Cuts off the padding of a tile that reaches past the right edge. For RGB 20
                // pixels wide, a row is 60 bytes; the second 16-pixel tile starts at byte 48 and
                // gives min(48, 12) = 12 bytes. The row loop cuts the bottom edge likewise.
                size_t bytes = std::min(tileRow, img.rowBytes - from);
                for (uint32 r = 0; r < tl && y + r < img.length; r++)
                    memcpy(img.row(s, y + r) + from, &tile[r * tileRow], bytes);
            }
    return true;
}

// Cuts the image into strips or tiles and encodes them. The output must already have its
// dimensions, sample layout and compression, because the strip and tile sizes asked for here
// depend on them.
bool writeImage(TIFF *out, Image &img, const Options &o) {
    if (o.tileWidth == 0) {
        uint32 rps = o.rowsPerStrip ? o.rowsPerStrip : TIFFDefaultStripSize(out, 0);
        if (!TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rps))
            return false;
        // Reads the value back so that the loop steps by the strip height the handle really holds.
        TIFFGetField(out, TIFFTAG_ROWSPERSTRIP, &rps);
        for (uint16 s = 0; s < img.planes; s++)
            for (uint32 y = 0; y < img.length; y += rps) {
                uint32 rows = std::min(rps, img.length - y);
                if (TIFFWriteEncodedStrip(out, TIFFComputeStrip(out, y, s), img.row(s, y),
                                          tsize_t(rows * img.rowBytes)) < 0)
                    return false;
            }
        return true;
    }
    if (!TIFFSetField(out, TIFFTAG_TILEWIDTH, o.tileWidth) || !TIFFSetField(out, TIFFTAG_TILELENGTH, o.tileLength))
        return false;
    size_t tileRow = size_t(TIFFTileRowSize(out));
    size_t tileBytes = size_t(TIFFTileSize(out));
    if (tileRow == 0 || tileBytes == 0)
        return false;
    std::unique_ptr<uint8_t[]> tile(new uint8_t[tileBytes]);
    size_t pixelBits = tileRow * 8 / o.tileWidth;
    for (uint16 s = 0; s < img.planes; s++)
        for (uint32 y = 0; y < img.length; y += o.tileLength)
            for (uint32 x = 0; x < img.width; x += o.tileWidth) {
                // Tiles at the right and bottom edges are filled only in part; clearing first pads
                // them with zeros instead of pixels left from the tile before.
                memset(tile.get(), 0, tileBytes);
                // A whole number of bytes even for 1-bit pixels, because main accepts only tile
                // widths that are multiples of 16.
                size_t from = x * pixelBits / 8;
                size_t bytes = std::min(tileRow, img.rowBytes - from);
                for (uint32 r = 0; r < o.tileLength && y + r < img.length; r++)
                    memcpy(&tile[r * tileRow], img.row(s, y + r) + from, bytes);
                if (TIFFWriteTile(out, tile.get(), x, y, 0, s) < 0)
                    return false;
            }
    return true;
}

// Copies the input's current directory and appends it to the output as a finished page. Options
// that were not given fall back to the input's values. On false the output may hold part of a
// page, and main then throws the whole file away.
bool copyPage(TIFF *in, TIFF *out, const Options &o) {
    uint16 compression = COMPRESSION_NONE, fill = FILLORDER_MSB2LSB, predictor = 1;
    TIFFGetFieldWithDefault(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldWithDefault(in, TIFFTAG_FILLORDER, &fill);
    if (compression == COMPRESSION_LZW)
        TIFFGetField(in, TIFFTAG_PREDICTOR, &predictor);
    int scheme = o.compression >= 0 ? o.compression : compression;
    if (o.compression >= 0)
        predictor = uint16(o.predictor);
    uint16 bits = 1, spp = 1;
    TIFFGetFieldWithDefault(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldWithDefault(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    // Horizontal differencing is defined for 8- and 16-bit samples: pages
    // of other widths of a mixed file are written without it.
    if (predictor == 2 && bits != 8 && bits != 16)
        predictor = 1;
    bool fax = scheme == COMPRESSION_CCITTRLE || scheme == COMPRESSION_CCITTRLEW ||
               scheme == COMPRESSION_CCITTFAX3 || scheme == COMPRESSION_CCITTFAX4;
    // Checked before anything is set in the output, and for a scheme taken from the input as well
    // as one given by -c.
    if (fax && (bits != 1 || spp != 1)) {
        g_error = "the fax schemes need a bilevel image (one 1-bit sample per pixel)";
        return false;
    }
    Image img;
    if (!copyTags(in, out) || !readImage(in, img))
        return false;
    // Compression goes first: the predictor and the Group 3 options below belong to a codec and
    // can be set only once that codec is chosen.
    if (!TIFFSetField(out, TIFFTAG_COMPRESSION, scheme) ||
        !TIFFSetField(out, TIFFTAG_FILLORDER, o.fillOrder ? o.fillOrder : fill))
        return false;
    if (scheme == COMPRESSION_LZW && predictor != 1 && !TIFFSetField(out, TIFFTAG_PREDICTOR, predictor))
        return false;
    if (scheme == COMPRESSION_CCITTFAX3 && o.g3TwoD && !TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING))
        return false;
    // Writing the directory closes this page and leaves the handle ready for the tags of the next
    // one.
    return writeImage(out, img, o) && TIFFWriteDirectory(out);
}

} // namespace

// Parses the options, then copies the chosen pages of each input in turn into the temporary file.
// The flag ok carries the first failure past all later work to the clean-up, where the file is
// either renamed or removed.
int main(int argc, char **argv) {
    Options o;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        std::string opt = argv[i];
        if (opt == "-B" || opt == "-L") {
            o.byteOrder = opt == "-B" ? 'b' : 'l';
            continue;
        }
        if (i + 1 >= argc)
            usage();
        const char *v = argv[++i];
        if (opt == "-c") {
            if (!parseCodec(v, o))
                usage();
        } else if (opt == "-s") {
            // Text that is not a number gives 0 and is refused together with a real 0.
            o.rowsPerStrip = uint32(strtoul(v, nullptr, 10));
            if (o.rowsPerStrip == 0)
                usage();
        } else if (opt == "-t") {
            unsigned w = 0, h = 0;
            if (sscanf(v, "%ux%u", &w, &h) != 2 || w == 0 || h == 0 || w % 16 || h % 16)
                usage();
            o.tileWidth = w;
            o.tileLength = h;
        } else if (opt == "-f") {
            std::string f = v;
            if (f == "msb2lsb")
                o.fillOrder = FILLORDER_MSB2LSB;
            else if (f == "lsb2msb")
                o.fillOrder = FILLORDER_LSB2MSB;
            else
                usage();
        } else {
            usage();
        }
    }
    // At least one input and the output name must remain.
    if (argc - i < 2)
        usage();
    std::vector<Input> inputs;
    for (; i < argc - 1; i++) {
        Input in;
        std::string arg = argv[i];
        size_t comma = arg.find(',');
        in.path = arg.substr(0, comma);
        // For "a.tif,0,2" the path is a.tif and the passes add 0 and 2. On the last pass next is
        // npos, and substr takes the rest of the argument.
        while (comma != std::string::npos) {
            size_t next = arg.find(',', comma + 1);
            in.pages.push_back(atoi(arg.substr(comma + 1, next - comma - 1).c_str()));
            comma = next;
        }
        inputs.push_back(in);
    }
    const std::string target = argv[argc - 1];
    // Next to the target, so that the rename stays within one directory.
    const std::string temp = target + ".kadrin-copy-partial";

    // Installed before the first TIFFOpen, so that a failure to open is kept too.
    TIFFSetErrorHandler(keepError);
    TIFFSetWarningHandler(ignoreWarning);
    // Without -B or -L the second character is 0, which ends the string after "w".
    char mode[3] = {'w', o.byteOrder, '\0'};
    TIFF *out = TIFFOpen(temp.c_str(), mode);
    bool ok = out != nullptr;
    // The file named in the final message: the temporary output until the first input is taken up.
    std::string failed = temp;
    for (const Input &input : inputs) {
        if (!ok)
            break;
        failed = input.path;
        TIFF *in = TIFFOpen(input.path.c_str(), "r");
        ok = in != nullptr;
        // TIFFOpen has already read directory 0, so page and directory advance together. Pages are
        // copied in file order and once each: "2,0,0" gives page 0, then page 2.
        for (int page = 0; ok; page++) {
            bool wanted = input.pages.empty();
            for (int p : input.pages)
                wanted = wanted || p == page;
            if (wanted)
                ok = copyPage(in, out, o);
            if (!ok || !TIFFReadDirectory(in))
                break;
        }
        for (int p : input.pages)
            if (ok && (p < 0 || p >= int(TIFFCurrentDirectory(in)) + 1)) {
                g_error = "no page " + std::to_string(p);
                ok = false;
            }
        if (in != nullptr)
            TIFFClose(in);
    }
    if (out != nullptr)
        TIFFClose(out); // every page was written, directory included, by copyPage
#ifdef _WIN32
    // rename does not replace an existing file on Windows.
    if (ok)
        std::remove(target.c_str());
#endif
    // Runs after the output is closed, so the complete file is what gets the final name.
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        g_error = target + ": " + strerror(errno);
        ok = false;
    }
    if (!ok) {
        std::remove(temp.c_str());
        // The fallback text covers failures that return false without a report, such as an image
        // with no rows.
        fprintf(stderr, "kadrin-copy: %s: %s\n", failed.c_str(), g_error.empty() ? "copy failed" : g_error.c_str());
        return 1;
    }
    return 0;
}
