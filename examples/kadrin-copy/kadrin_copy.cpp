// kadrin-copy: copies the pages of TIFF files into one output file.
//
//   kadrin-copy [options] in.tif[,page,page...] ... out.tif
//
//   -c none|packbits|lzw[:2]|g3[:2d]|g4   compression (default: as the input)
//   -s rows     strips of this many rows
//   -t WxH      tiles of W by H pixels (multiples of 16)
//   -B | -L     big- or little-endian output (default: the machine's)
//   -f msb2lsb|lsb2msb  fill order of the output
//   -threads N  decode and encode on N threads (pages of 4 MB and more)
//   -h, --help  the usage
//
// Every tag of a page is carried over, but for those that describe the
// layout and the coding, which follow the options.  Pages of an input are
// chosen by numbers after a comma (from 0).  The output is written under a
// temporary name and renamed when complete, so a failed copy never leaves
// a half-written file under the output name; on failure the tool prints
// the file concerned and the reason and exits with status 1 (2 for a bad
// command line).
//
// The tool is an outside client of the library: it uses only installed
// headers (kadrin/kadrin.h, and kadrincodecs/kadrincodecs.h of the codec
// package to register Deflate and JPEG).  The interface lists no tags of
// a directory, so the tool
// reads the directory's entries from the file itself for their tag
// numbers (copy_tags.cpp), and moves each value with TIFFGetField and
// TIFFSetField in the form its registry descriptor gives.  Unknown tags get
// descriptors owned by the tool on the output handle, never the input's.
// The data moves a band of rows at a time (copy_data.cpp), so memory stays
// a few strips or tiles whatever the page size, and every allocation is
// checked: running out of memory is a failure like any other.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "copy_data.h"
#include "copy_error.h"
#include "copy_tags.h"
#include "kadrin/kadrin.h"
#ifdef KADRIN_COPY_CODECS
#include "kadrin/kadrinCodec.h" // the codecs' pseudo-tags
#include "kadrincodecs/kadrincodecs.h"
#endif

using namespace kadrin_copy;

namespace {

#ifdef KADRIN_COPY_CODECS
#define KADRIN_COPY_SCHEMES "none|packbits|lzw[:2]|g3[:2d]|g4|deflate[:2][:level]|jpeg[:quality]"
#define KADRIN_COPY_SCHEME_LIST "none, packbits, lzw, lzw:2, g3, g3:2d, g4, deflate[:2][:level] or jpeg[:quality]"
#else
#define KADRIN_COPY_SCHEMES "none|packbits|lzw[:2]|g3[:2d]|g4"
#define KADRIN_COPY_SCHEME_LIST "none, packbits, lzw, lzw:2, g3, g3:2d or g4"
#endif

const char kUsage[] = "usage: kadrin-copy [-c " KADRIN_COPY_SCHEMES "]\n"
                      "                   [-s rows | -t WxH] [-B|-L] [-f msb2lsb|lsb2msb] [-threads N]\n"
                      "                   in.tif[,page...] ... out.tif\n";

const char kHelp[] = "\n"
                     "Copies the pages of TIFF files into one output file.\n"
                     "  -c scheme   compression: none, packbits, lzw, lzw:2 (with the horizontal\n"
                     "              predictor), g3, g3:2d (two-dimensional), g4; default: as the input\n"
#ifdef KADRIN_COPY_CODECS
                     "              deflate (:2 the predictor, :1 to :12 the level), jpeg (:1 to :100\n"
                     "              the quality)\n"
#endif

                     "  -s rows     strips of this many rows\n"
                     "  -t WxH      tiles of W by H pixels (multiples of 16)\n"
                     "  -B, -L      big- or little-endian output (default: the machine's)\n"
                     "  -f order    fill order of the output: msb2lsb or lsb2msb\n"
                     "  -threads N  decode and encode pages of 4 MB and more on N threads (default 1);\n"
                     "              the output is the same\n"
                     "  -h, --help  this text\n"
                     "in.tif,0,2 copies pages 0 and 2 of in.tif (from 0); without pages, every page.\n";

// More threads than this would only add handles and memory.
constexpr unsigned kMaxThreads = 64;

struct Options {
    int compression = -1; // -1: as the input
    int predictor = 1;
    int level = 0;        // Deflate level, or JPEG quality; 0: the codec's default
    bool g3TwoD = false;
    OutputLayout layout;
    char byteOrder = 0; // 'b', 'l' or 0
    int fillOrder = 0;  // 0: as the input
};

// A bad command line: the reason, then the usage; exit status 2.
[[noreturn]] void badCommandLine(const char *fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

void badCommandLine(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "kadrin-copy: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n%s", kUsage);
    va_end(ap);
    exit(2);
}

// A whole decimal number of 32 bits, nothing before or after it.
bool parseNumber(const char *s, const char *end, uint32 *v) {
    if (s == end)
        return false;
    uint64_t n = 0;
    for (; s < end; s++) {
        if (*s < '0' || *s > '9')
            return false;
        n = n * 10 + uint64_t(*s - '0');
        if (n > 0xffffffffu)
            return false;
    }
    *v = uint32(n);
    return true;
}

void parseCodec(const char *v, Options &o) {
    struct Scheme {
        const char *name;
        int compression, predictor;
        bool twoD;
    };
    static const Scheme kSchemes[] = {
        {"none", COMPRESSION_NONE, 1, false},       {"packbits", COMPRESSION_PACKBITS, 1, false},
        {"lzw", COMPRESSION_LZW, 1, false},         {"lzw:2", COMPRESSION_LZW, 2, false},
        {"g3", COMPRESSION_CCITTFAX3, 1, false},    {"g3:2d", COMPRESSION_CCITTFAX3, 1, true},
        {"g4", COMPRESSION_CCITTFAX4, 1, false},
    };
    for (const Scheme &s : kSchemes)
        if (strcmp(v, s.name) == 0) {
            o.compression = s.compression;
            o.predictor = s.predictor;
            o.g3TwoD = s.twoD;
            return;
        }
#ifdef KADRIN_COPY_CODECS
    // deflate[:2][:level]: one number is the predictor when it is 2, else
    // the level; jpeg[:quality].
    const bool deflate = strncmp(v, "deflate", 7) == 0 && (v[7] == '\0' || v[7] == ':');
    const bool jpeg = strncmp(v, "jpeg", 4) == 0 && (v[4] == '\0' || v[4] == ':');
    if (deflate || jpeg) {
        const char *p = v + (deflate ? 7 : 4);
        uint32 n[2] = {0, 0};
        int count = 0;
        while (*p == ':' && count < 2) {
            const char *end = strchr(p + 1, ':');
            end = end != nullptr ? end : p + strlen(p);
            if (!parseNumber(p + 1, end, &n[count++]))
                badCommandLine("-c %s: \"%.*s\" is not a number", v, int(end - p - 1), p + 1);
            p = end;
        }
        if (*p != '\0')
            badCommandLine("-c %s: too many parts; use %s", v, deflate ? "deflate[:2][:level]" : "jpeg[:quality]");
        o.predictor = 1;
        o.level = 0;
        if (jpeg) {
            if (count > 1 || (count == 1 && (n[0] < 1 || n[0] > 100)))
                badCommandLine("-c %s: the JPEG quality is a number from 1 to 100", v);
            o.compression = COMPRESSION_JPEG;
            o.level = int(n[0]);
            return;
        }
        // deflate:P:L gives both (P 1 or 2); deflate:N is the predictor
        // for 2, else the level (so level 2 alone is deflate:1:2).
        const uint32 predictor = count == 2 ? n[0] : count == 1 && n[0] == 2 ? 2 : 1;
        const uint32 level = count == 2 ? n[1] : count == 1 && n[0] != 2 ? n[0] : 0;
        if ((count == 2 && predictor != 1 && predictor != 2) || (count > 0 && level == 0 && predictor != 2) ||
            level > 12)
            badCommandLine("-c %s: use deflate:2 for the predictor and a level from 1 to 12 (deflate:9, deflate:2:9)",
                           v);
        o.compression = COMPRESSION_ADOBE_DEFLATE;
        o.predictor = int(predictor);
        o.level = int(level);
        return;
    }
#endif
    badCommandLine("-c %s: unknown compression; use " KADRIN_COPY_SCHEME_LIST, v);
}

void parseTiles(const char *v, Options &o) {
    const char *x = strchr(v, 'x');
    uint32 w = 0, h = 0;
    if (x == nullptr || !parseNumber(v, x, &w) || !parseNumber(x + 1, x + strlen(x), &h))
        badCommandLine("-t %s: expected the tile size as WxH, for example 256x256", v);
    if (w == 0 || h == 0 || w % 16 != 0 || h % 16 != 0)
        badCommandLine("-t %s: tile sizes must be multiples of 16", v);
    o.layout.tileWidth = w;
    o.layout.tileLength = h;
}

// Cuts "in.tif,0,2" at its first comma, after checking every page number.
void checkInput(char *arg) {
    char *comma = strchr(arg, ',');
    if (comma == nullptr)
        return;
    for (const char *p = comma; *p == ','; ) {
        const char *next = strchr(p + 1, ',');
        const char *end = next != nullptr ? next : p + strlen(p);
        uint32 page;
        if (!parseNumber(p + 1, end, &page) || page > 0xffff)
            badCommandLine("%s: \"%.*s\" is not a page number (pages are counted from 0)", arg, int(end - p - 1),
                           p + 1);
        p = end;
    }
}

// The page numbers after the path of an input argument checked by
// checkInput; null for none.
struct Pages {
    const char *list; // ",0,2" or null
    bool wanted(uint32 page) const {
        if (list == nullptr)
            return true;
        for (const char *p = list; *p == ',';) {
            char *end;
            if (strtoul(p + 1, &end, 10) == page)
                return true;
            p = end;
        }
        return false;
    }
    // The largest page asked for, or -1 for none.
    long last() const {
        long most = -1;
        for (const char *p = list; p != nullptr && *p == ',';) {
            char *end;
            long v = long(strtoul(p + 1, &end, 10));
            most = v > most ? v : most;
            p = end;
        }
        return most;
    }
};

// Drops the library's warnings, so they neither reach the terminal nor take the place of an error
// in g_error.
void ignoreWarning(const char *, const char *, va_list) {}

// --- The output file: stdio under the library's client procedures, so that
// a failed write keeps the system's reason and messages name the output
// the user asked for, not the temporary file.

struct OutFile {
    FILE *f = nullptr;
    int error = 0;   // the first failed call's errno
    int64_t pos = 0; // where the stream stands: a seek to it costs no system call
    void failed() {
        if (error == 0)
            error = errno != 0 ? errno : EIO;
    }
};

#ifdef _WIN32
int seek64(FILE *f, int64_t off, int whence) { return _fseeki64(f, off, whence); }
int64_t tell64(FILE *f) { return _ftelli64(f); }
#else
int seek64(FILE *f, int64_t off, int whence) { return fseeko(f, off_t(off), whence); }
int64_t tell64(FILE *f) { return int64_t(ftello(f)); }
#endif

tsize_t outRead(thandle_t h, tdata_t buf, tsize_t size) {
    OutFile *o = static_cast<OutFile *>(h);
    size_t n = fread(buf, 1, size_t(size), o->f);
    if (n != size_t(size) && ferror(o->f))
        o->failed();
    o->pos = tell64(o->f);
    return tsize_t(n);
}

tsize_t outWrite(thandle_t h, tdata_t buf, tsize_t size) {
    OutFile *o = static_cast<OutFile *>(h);
    errno = 0;
    size_t n = fwrite(buf, 1, size_t(size), o->f);
    if (n != size_t(size)) {
        o->failed();
        o->pos = tell64(o->f);
    } else {
        o->pos += int64_t(n);
    }
    return tsize_t(n);
}

toff_t outSeek(thandle_t h, toff_t off, int whence) {
    OutFile *o = static_cast<OutFile *>(h);
    // Offsets are unsigned 32-bit; relative moves come as their two's
    // complement.
    int64_t delta = whence == SEEK_SET ? int64_t(off) : int64_t(int32(off));
    if ((whence == SEEK_SET && delta == o->pos) || (whence == SEEK_CUR && delta == 0))
        return toff_t(o->pos);
    errno = 0;
    if (seek64(o->f, delta, whence) != 0) {
        o->failed();
        return toff_t(-1);
    }
    o->pos = tell64(o->f);
    return toff_t(o->pos);
}

int outClose(thandle_t h) {
    OutFile *o = static_cast<OutFile *>(h);
    errno = 0;
    if (fclose(o->f) != 0)
        o->failed();
    o->f = nullptr;
    return 0;
}

toff_t outSize(thandle_t h) {
    OutFile *o = static_cast<OutFile *>(h);
    if (seek64(o->f, 0, SEEK_END) != 0)
        return 0;
    int64_t size = tell64(o->f);
    seek64(o->f, o->pos, SEEK_SET);
    return toff_t(size);
}

int outMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void outUnmap(thandle_t, tdata_t, toff_t) {}

// --- Pages ----------------------------------------------------------------------

// The coding of an output page, and the handle that carries its tags.
struct PageCoding {
    TIFF *in;
    FILE *inFile;
    const Options *o;
    OwnDescriptors *own;
    int scheme;
    uint16 fill, predictor;
};

bool predicted(int scheme) {
    return scheme == COMPRESSION_LZW || scheme == COMPRESSION_ADOBE_DEFLATE || scheme == COMPRESSION_DEFLATE;
}

// Gives handle the page's tags and coding: the output, and the scratch
// handles of the worker threads alike.
bool setUpHandle(const void *context, TIFF *handle) {
    const PageCoding &c = *static_cast<const PageCoding *>(context);
    if (!copyTags(c.in, c.inFile, handle, *c.own))
        return false;
    working(TIFFFileName(handle));
    if (!TIFFSetField(handle, TIFFTAG_COMPRESSION, c.scheme) ||
        !TIFFSetField(handle, TIFFTAG_FILLORDER, c.o->fillOrder ? c.o->fillOrder : c.fill))
        return false;
    if (predicted(c.scheme) && c.predictor != 1 && !TIFFSetField(handle, TIFFTAG_PREDICTOR, c.predictor))
        return false;
#ifdef KADRIN_COPY_CODECS
    if (c.o->level != 0 && c.o->compression == c.scheme) {
        const ttag_t tag = c.scheme == COMPRESSION_JPEG ? TIFFTAG_JPEGQUALITY : TIFFTAG_ZIPQUALITY;
        if (!TIFFSetField(handle, tag, c.o->level))
            return false;
    }
#endif
    if (c.scheme == COMPRESSION_CCITTFAX3 && c.o->g3TwoD &&
        !TIFFSetField(handle, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING))
        return false;
    return true;
}

bool copyPage(TIFF *in, FILE *inFile, TIFF *out, const Options &o, OwnDescriptors &own) {
    uint16 compression = COMPRESSION_NONE, fill = FILLORDER_MSB2LSB, predictor = 1;
    TIFFGetFieldWithDefault(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldWithDefault(in, TIFFTAG_FILLORDER, &fill);
    if (predicted(compression))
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
    if (fax && (bits != 1 || spp != 1)) {
        working(TIFFFileName(in));
        return fail("the fax schemes need a bilevel image (one 1-bit sample per pixel)");
    }
    const PageCoding coding{in, inFile, &o, &own, scheme, fill, predictor};
    if (!setUpHandle(&coding, out) || !copyImage(in, out, o.layout, PageSetUp{setUpHandle, &coding}))
        return false;
    working(TIFFFileName(out));
    return TIFFWriteDirectory(out) != 0;
}

// Every page of one input argument (its pages checked by checkInput) that
// it asks for, in file order.
bool copyInput(const char *arg, TIFF *out, const Options &o, OwnDescriptors &own) {
    const char *comma = strchr(arg, ',');
    const size_t pathLen = comma != nullptr ? size_t(comma - arg) : strlen(arg);
    char *path = static_cast<char *>(allocate(pathLen + 1, "a file name"));
    if (path == nullptr)
        return false;
    memcpy(path, arg, pathLen);
    path[pathLen] = '\0';
    const Pages pages{comma};
    working(path);
    bool ok = true;
    FILE *file = fopen(path, "rb");
    TIFF *in = nullptr;
    if (file == nullptr)
        ok = fail("cannot open: %s", strerror(errno));
    else
        ok = (in = TIFFOpen(path, "r")) != nullptr;
    if (ok && pages.last() >= 0) {
        const long count = TIFFNumberOfDirectories(in);
        if (pages.last() >= count) {
            working(path);
            ok = fail("no page %ld: the file has %ld page%s", pages.last(), count, count == 1 ? "" : "s");
        }
    }
    for (uint32 page = 0; ok; page++) {
        if (pages.wanted(page))
            ok = copyPage(in, file, out, o, own);
        if (!ok || TIFFIsLastDirectory(in) || (pages.list != nullptr && long(page) >= pages.last()))
            break;
        working(path);
        if (!TIFFReadDirectory(in))
            ok = fail("cannot read page %u", page + 1);
    }
    if (in != nullptr)
        TIFFClose(in);
    if (file != nullptr)
        fclose(file);
    free(path);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    bool strips = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        const char *opt = argv[i];
        if (strcmp(opt, "-h") == 0 || strcmp(opt, "--help") == 0) {
            printf("%s%s", kUsage, kHelp);
            return 0;
        }
        if (strcmp(opt, "-B") == 0 || strcmp(opt, "-L") == 0) {
            o.byteOrder = opt[1] == 'B' ? 'b' : 'l';
            continue;
        }
        const bool takesValue = strcmp(opt, "-c") == 0 || strcmp(opt, "-s") == 0 || strcmp(opt, "-t") == 0 ||
                                strcmp(opt, "-f") == 0 || strcmp(opt, "-threads") == 0;
        if (!takesValue)
            badCommandLine("unknown option %s", opt);
        if (i + 1 >= argc)
            badCommandLine("%s needs a value", opt);
        const char *v = argv[++i];
        if (strcmp(opt, "-threads") == 0) {
            uint32 n = 0;
            if (!parseNumber(v, v + strlen(v), &n) || n == 0 || n > kMaxThreads)
                badCommandLine("-threads %s: the number of threads must be a whole number from 1 to %u", v,
                               kMaxThreads);
            o.layout.threads = n;
        } else if (opt[1] == 'c') {
            parseCodec(v, o);
        } else if (opt[1] == 's') {
            if (!parseNumber(v, v + strlen(v), &o.layout.rowsPerStrip) || o.layout.rowsPerStrip == 0)
                badCommandLine("-s %s: rows per strip must be a whole number from 1 to 4294967295", v);
            strips = true;
        } else if (opt[1] == 't') {
            parseTiles(v, o);
        } else if (strcmp(v, "msb2lsb") == 0) {
            o.fillOrder = FILLORDER_MSB2LSB;
        } else if (strcmp(v, "lsb2msb") == 0) {
            o.fillOrder = FILLORDER_LSB2MSB;
        } else {
            badCommandLine("-f %s: unknown fill order; use msb2lsb or lsb2msb", v);
        }
    }
    if (strips && o.layout.tileWidth != 0)
        badCommandLine("-s and -t exclude each other: the output has strips or tiles");
    if (argc - i < 2)
        badCommandLine("name one or more input files and then the output file");
    for (int k = i; k < argc - 1; k++)
        checkInput(argv[k]);

    const char *target = argv[argc - 1];
    const size_t targetLen = strlen(target);
    static const char kPartial[] = ".kadrin-copy-partial";
    char *temp = static_cast<char *>(allocate(targetLen + sizeof kPartial, "a file name"));
    if (temp == nullptr) {
        fprintf(stderr, "kadrin-copy: %s: %s\n", target, failure());
        return 1;
    }
    memcpy(temp, target, targetLen);
    memcpy(temp + targetLen, kPartial, sizeof kPartial);

    TIFFSetErrorHandler(keepLibraryError);
    TIFFSetWarningHandler(ignoreWarning);
#ifdef KADRIN_COPY_CODECS
    if (!KadrinCodecs_Register()) {
        fprintf(stderr, "kadrin-copy: cannot register the Deflate and JPEG codecs: %s\n", failure());
        return 1;
    }
#endif

    OwnDescriptors own;
    OutFile file;
    TIFF *out = nullptr;
    working(target);
    errno = 0;
    file.f = fopen(temp, "w+b");
    bool ok = file.f != nullptr;
    if (!ok) {
        fail("cannot create: %s", strerror(errno));
    } else {
        // Strips of a few kilobytes reach the system in large writes.
        setvbuf(file.f, nullptr, _IOFBF, size_t(1) << 20);
        char mode[3] = {'w', o.byteOrder, '\0'};
        out = TIFFClientOpen(target, mode, &file, outRead, outWrite, outSeek, outClose, outSize, outMap, outUnmap);
        ok = out != nullptr;
        if (!ok)
            fclose(file.f);
    }
    for (int k = i; ok && k < argc - 1; k++)
        ok = copyInput(argv[k], out, o, own);
    if (out != nullptr)
        TIFFClose(out); // every page was written, directory included, by copyPage
    own.release();
    // The system's reason for a failed write comes before whatever the
    // library made of it, unless an input failed first.
    if (file.error != 0) {
        ok = false;
        if (!failed() || strcmp(failedFile(), target) == 0) {
            forgetFailure();
            working(target);
            fail("cannot write: %s", strerror(file.error));
        }
    }
#ifdef _WIN32
    // rename does not replace an existing file on Windows.
    if (ok)
        remove(target);
#endif
    if (ok && rename(temp, target) != 0) {
        working(target);
        ok = fail("cannot replace it with %s: %s", temp, strerror(errno));
    }
    if (!ok) {
        remove(temp);
        fprintf(stderr, "kadrin-copy: %s: %s\n", failedFile(), failed() ? failure() : "copy failed");
        free(temp);
        return 1;
    }
    free(temp);
    return 0;
}
