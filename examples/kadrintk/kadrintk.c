/*
 * kadrintk: a Tk photo image format "tiff" built on the kadrin package.
 *
 *   package require kadrintk
 *   image create photo -file scan.tif
 *   image create photo -file pages.tif -format {tiff -index 2}
 *   image create photo -data $bytes              (bytes or base64 text)
 *   $img write out.tif -format {tiff -compression lzw -predictor 2}
 *   $img data -format {tiff -compression g4}     (a byte array)
 *
 *   kadrintk::pages ?-data? source               (the page count)
 *   kadrintk::info ?-data? source ?page?         (a dict of the page)
 *
 * Grey and RGB pages of 8- and 16-bit samples are read from their decoded
 * samples, so that alpha comes in exactly as stored (straight); every
 * other kind goes through the RGBA layer.  Options, checked for reading
 * and writing alike: -index N, -compression
 * none|packbits|lzw|g3|g4|deflate|jpeg, -predictor 1|2, -byteorder
 * big|little, -rowsperstrip N, -grayscale bool, -threshold N (g3/g4; a
 * picture that is not black and white is refused without it), -append
 * bool, -level N (deflate), -quality N (jpeg), -threads N (reading; else
 * KADRINTK_THREADS from the environment); deflate and jpeg need the
 * kadrincodecs package, loaded when installed.  The bands of large pages
 * decode on worker threads, each with its own handle; only the main
 * thread touches Tk.  Errors carry the error code "KADRINTK reason".
 *
 * Compiled with USE_TCL_STUBS, USE_TK_STUBS and USE_KADRIN_STUBS and linked
 * with the three stub libraries only: every library call goes through the
 * kadrin table.  Library errors become the Tcl result; warnings are kept
 * out of the way.  A file of the native file system is opened by name and
 * mapped by the library; other channels and -data bytes are held in memory
 * once and served as a mapped view.  The page is converted and handed to
 * Tk a band of rows at a time (read from the samples: BAND_BYTES of pixels
 * or a row of tiles; through the RGBA layer: a strip's rows or a row of
 * tiles, at most RGBA_BAND_BYTES), and only the bands that hold the region
 * Tk asks for are decoded, so no whole-image copy is made.  Files
 * are written into memory and then to the file in one piece, so a failed
 * write never leaves a partial image.
 */
#define USE_KADRIN_STUBS
#include "kadrin/kadrin.h"
#include "kadrin/kadrinCodec.h" /* the codec package's pseudo-tag numbers */

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <tcl.h>
#include <tk.h>

/* Tcl_FSAccess takes the access() modes */
#ifndef F_OK
#define F_OK 0
#endif
#ifndef R_OK
#define R_OK 4
#endif

/* ---------------------------------------------------------- diagnostics */

/* The first error report of the current operation on this thread,
 * "module: text": bands decode on worker threads, each keeping its own. */
#define ERROR_BYTES 1024
static Tcl_ThreadDataKey errorKey;

static char *threadError(void) { return (char *)Tcl_GetThreadData(&errorKey, ERROR_BYTES); }

#define lastError (threadError())

static void keepError(const char *module, const char *fmt, va_list ap) {
    int n;
    if (lastError[0] != '\0')
        return; /* the first report names the cause; later ones follow from it */
    n = module ? snprintf(lastError, ERROR_BYTES, "%s: ", module) : 0;
    if (n >= 0 && (size_t)n < ERROR_BYTES)
        vsnprintf(lastError + n, ERROR_BYTES - (size_t)n, fmt, ap);
}

static void ignoreWarning(const char *module, const char *fmt, va_list ap) {
    (void)module;
    (void)fmt;
    (void)ap;
}

/* Handlers of one operation; the previous ones come back at its end. */
typedef struct {
    TIFFErrorHandler error, warning;
} Handlers;

static Handlers quietHandlers(void) {
    Handlers h;
    lastError[0] = '\0';
    h.error = TIFFSetErrorHandler(keepError);
    h.warning = TIFFSetWarningHandler(ignoreWarning);
    return h;
}

static void restoreHandlers(Handlers h) {
    TIFFSetErrorHandler(h.error);
    TIFFSetWarningHandler(h.warning);
}

/* Every error of the format: the message as the result and the error code
 * "KADRINTK reason", where reason is one of OPTION (a bad option value),
 * NOTTIFF, PAGE (no such page), READ and WRITE (the library's reason
 * follows), BILEVEL (a picture the fax schemes cannot hold), CODEC (a
 * scheme whose package is absent), MEMORY, IO (the file system) and USAGE
 * (the commands' arguments).  Without an interpreter the message is
 * dropped. */
static int setError(Tcl_Interp *interp, const char *reason, Tcl_Obj *message) {
    Tcl_IncrRefCount(message);
    if (interp != NULL) {
        Tcl_SetObjResult(interp, message);
        Tcl_SetErrorCode(interp, "KADRINTK", reason, (char *)NULL);
    }
    Tcl_DecrRefCount(message);
    return TCL_ERROR;
}

/* "what: <the library's first report>" */
static int fail(Tcl_Interp *interp, const char *reason, const char *what) {
    return setError(interp, reason, Tcl_ObjPrintf("%s%s%s", what, lastError[0] ? ": " : "", lastError));
}

/* An error Tcl or Tk left in the result, given our error code. */
static int tagError(Tcl_Interp *interp, const char *reason) {
    if (interp != NULL)
        Tcl_SetErrorCode(interp, "KADRINTK", reason, (char *)NULL);
    return TCL_ERROR;
}

/* ------------------------------------------------------ in-memory files */

typedef struct {
    unsigned char *data;
    size_t size; /* bytes of the file */
    size_t cap;  /* bytes allocated (writable files) */
    size_t pos;
    int owned;   /* data was allocated here */
} MemFile;

static tsize_t memRead(thandle_t h, tdata_t buf, tsize_t n) {
    MemFile *m = (MemFile *)h;
    size_t left = m->pos < m->size ? m->size - m->pos : 0;
    size_t k = n < 0 ? 0 : (size_t)n < left ? (size_t)n : left;
    memcpy(buf, m->data + m->pos, k);
    m->pos += k;
    return (tsize_t)k;
}

static tsize_t memWrite(thandle_t h, tdata_t buf, tsize_t n) {
    MemFile *m = (MemFile *)h;
    size_t end;
    if (n < 0 || m->pos > (size_t)INT_MAX - (size_t)n)
        return -1;
    end = m->pos + (size_t)n;
    if (end > m->cap || !m->owned) {
        size_t cap = m->cap > m->size ? m->cap : m->size;
        unsigned char *p;
        if (cap < 65536)
            cap = 65536;
        while (cap < end)
            cap *= 2;
        p = (unsigned char *)attemptckalloc((unsigned)cap);
        if (p == NULL)
            return -1;
        if (m->size != 0)
            memcpy(p, m->data, m->size);
        if (m->owned)
            ckfree((char *)m->data);
        m->data = p;
        m->cap = cap;
        m->owned = 1;
    }
    if (m->pos > m->size)
        memset(m->data + m->size, 0, m->pos - m->size);
    memcpy(m->data + m->pos, buf, (size_t)n);
    m->pos = end;
    if (end > m->size)
        m->size = end;
    return n;
}

static toff_t memSeek(thandle_t h, toff_t off, int whence) {
    MemFile *m = (MemFile *)h;
    size_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    /* offsets are 32-bit and wrap like unsigned arithmetic on a real file */
    m->pos = (size_t)(uint32)(base + off);
    return (toff_t)m->pos;
}

static int memClose(thandle_t h) {
    (void)h;
    return 0;
}

static toff_t memSize(thandle_t h) { return (toff_t)((MemFile *)h)->size; }

static int memMap(thandle_t h, tdata_t *base, toff_t *size) {
    MemFile *m = (MemFile *)h;
    *base = m->data;
    *size = (toff_t)m->size;
    return 1;
}

static void memUnmap(thandle_t h, tdata_t base, toff_t size) {
    (void)h;
    (void)base;
    (void)size;
}

static TIFF *openMem(MemFile *m, const char *name, const char *mode) {
    return TIFFClientOpen(name, mode, (thandle_t)m, memRead, memWrite, memSeek, memClose, memSize, memMap,
                          memUnmap);
}

static void freeMem(MemFile *m) {
    if (m->owned)
        ckfree((char *)m->data);
    m->data = NULL;
    m->size = m->cap = m->pos = 0;
    m->owned = 0;
}

static int looksLikeTiff(const unsigned char *p, size_t n) {
    return n >= 8 && ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
                      (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42));
}

/* ------------------------------------------------------------- options */

/* Set when "package require kadrincodecs" succeeded at load time: the
 * Deflate and JPEG schemes can then be written. */
static int codecsLoaded;

enum {
    OPT_INDEX,
    OPT_COMPRESSION,
    OPT_PREDICTOR,
    OPT_BYTEORDER,
    OPT_ROWSPERSTRIP,
    OPT_GRAYSCALE,
    OPT_THRESHOLD,
    OPT_APPEND,
    OPT_LEVEL,
    OPT_QUALITY,
    OPT_THREADS,
    OPT_COUNT
};

static const char *const optionNames[] = {"-index",     "-compression", "-predictor", "-byteorder",
                                          "-rowsperstrip", "-grayscale", "-threshold", "-append",
                                          "-level",     "-quality",     "-threads",     NULL};
static const char *const codecNames[] = {"none", "packbits", "lzw", "g3", "g4", "deflate", "jpeg", NULL};
static const int codecs[] = {COMPRESSION_NONE,      COMPRESSION_PACKBITS,      COMPRESSION_LZW, COMPRESSION_CCITTFAX3,
                             COMPRESSION_CCITTFAX4, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_JPEG};
static const char *const orderNames[] = {"big", "little", NULL};

/* What each option takes: a word of a list, or an integer of a range, or
 * (min > max) a boolean; "allowed" says it in the error message. */
static const struct {
    const char *const *words;
    Tcl_WideInt min, max;
    const char *allowed;
} optionValues[OPT_COUNT] = {
    {NULL, 0, 65535, "an integer from 0 to 65535"}, /* directory numbers are 16-bit */
    {codecNames, 0, 0, "none, packbits, lzw, g3, g4, deflate or jpeg"},
    {NULL, 1, 2, "1 or 2"},
    {orderNames, 0, 0, "big or little"},
    {NULL, 1, 4294967295LL, "an integer from 1 to 4294967295"},
    {NULL, 1, 0, "a boolean"},
    {NULL, 1, 255, "an integer from 1 to 255"},
    {NULL, 1, 0, "a boolean"},
    {NULL, 1, 12, "an integer from 1 to 12"},
    {NULL, 1, 100, "an integer from 1 to 100"},
    {NULL, 1, 64, "an integer from 1 to 64"}, /* MOST_THREADS */
};

typedef struct {
    Tcl_WideInt value[OPT_COUNT]; /* a word's index, an integer or a boolean */
    int given[OPT_COUNT];
    int compression; /* COMPRESSION_... */
    int bilevel;     /* g3 or g4 */
} Options;

static int optionError(Tcl_Interp *interp, int which, Tcl_Obj *value) {
    return setError(interp, "OPTION",
                    Tcl_ObjPrintf("bad value \"%s\" for option \"%s\": must be %s", Tcl_GetString(value),
                                  optionNames[which], optionValues[which].allowed));
}

/* The options of the -format value (element 0 is the format's name), read
 * and write options alike, each checked against what it allows: a format
 * that one direction accepts, the other accepts too. */
static int parseOptions(Tcl_Interp *interp, Tcl_Obj *format, Options *o) {
    Tcl_Obj **objv = NULL;
    int objc = 0, i;

    memset(o, 0, sizeof *o);
    o->value[OPT_PREDICTOR] = 1;
    o->value[OPT_BYTEORDER] = 1; /* little */
    if (format != NULL && Tcl_ListObjGetElements(NULL, format, &objc, &objv) != TCL_OK)
        return setError(interp, "OPTION", Tcl_ObjPrintf("bad format \"%s\": not a list", Tcl_GetString(format)));
    for (i = 1; i < objc; i += 2) {
        int which, word;
        Tcl_WideInt v;
        if (Tcl_GetIndexFromObj(NULL, objv[i], optionNames, "option", TCL_EXACT, &which) != TCL_OK)
            return setError(interp, "OPTION",
                            Tcl_ObjPrintf("bad option \"%s\": must be -index, -compression, -predictor, "
                                          "-byteorder, -rowsperstrip, -grayscale, -threshold, -append, "
                                          "-level, -quality or -threads",
                                          Tcl_GetString(objv[i])));
        if (i + 1 >= objc)
            return setError(interp, "OPTION", Tcl_ObjPrintf("value for \"%s\" missing", optionNames[which]));
        if (optionValues[which].words != NULL) {
            if (Tcl_GetIndexFromObj(NULL, objv[i + 1], optionValues[which].words, "value", TCL_EXACT, &word) !=
                TCL_OK)
                return optionError(interp, which, objv[i + 1]);
            v = word;
        } else if (optionValues[which].min > optionValues[which].max) {
            if (Tcl_GetBooleanFromObj(NULL, objv[i + 1], &word) != TCL_OK)
                return optionError(interp, which, objv[i + 1]);
            v = word;
        } else if (Tcl_GetWideIntFromObj(NULL, objv[i + 1], &v) != TCL_OK || v < optionValues[which].min ||
                   v > optionValues[which].max) {
            return optionError(interp, which, objv[i + 1]);
        }
        o->value[which] = v;
        o->given[which] = 1;
    }
    o->compression = codecs[o->value[OPT_COMPRESSION]];
    o->bilevel = o->compression == COMPRESSION_CCITTFAX3 || o->compression == COMPRESSION_CCITTFAX4;
    if (o->value[OPT_PREDICTOR] == 2 && o->compression != COMPRESSION_LZW &&
        o->compression != COMPRESSION_ADOBE_DEFLATE)
        return setError(interp, "OPTION", Tcl_NewStringObj("-predictor 2 needs -compression lzw or deflate", -1));
    if (o->given[OPT_LEVEL] && o->compression != COMPRESSION_ADOBE_DEFLATE)
        return setError(interp, "OPTION", Tcl_NewStringObj("-level needs -compression deflate", -1));
    if (o->given[OPT_QUALITY] && o->compression != COMPRESSION_JPEG)
        return setError(interp, "OPTION", Tcl_NewStringObj("-quality needs -compression jpeg", -1));
    if (o->given[OPT_THRESHOLD] && !o->bilevel)
        return setError(interp, "OPTION", Tcl_NewStringObj("-threshold needs -compression g3 or g4", -1));
    if (o->value[OPT_GRAYSCALE] && o->bilevel)
        return setError(interp, "OPTION",
                        Tcl_NewStringObj("-grayscale does not go with -compression g3 or g4, which write "
                                         "black and white",
                                         -1));
    return TCL_OK;
}
/* ------------------------------------------------------------- sources */

/* Where an image comes from: bytes in memory (-data, or a channel read to
 * its end), or a file of the native file system, which the library maps. */
typedef struct {
    MemFile mem;
    const char *path; /* native path, or null for mem */
} Source;

/* Opens the source and makes page index current.  A handle on bytes in
 * memory reads through view, its own position over the shared bytes, so
 * that several handles can read one source.  Null with the reason in
 * lastError and *reason the error code's word (or no reason, for bytes
 * that are not TIFF). */
static TIFF *openPage(const Source *src, MemFile *view, int index, const char **reason) {
    TIFF *tif;
    int i;
    *reason = "READ";
    if (src->path != NULL) {
        tif = TIFFOpen(src->path, "r");
    } else {
        if (!looksLikeTiff(src->mem.data, src->mem.size))
            return NULL;
        memset(view, 0, sizeof *view);
        view->data = src->mem.data;
        view->size = src->mem.size;
        tif = openMem(view, "TIFF image", "r");
    }
    if (tif == NULL)
        return NULL;
    for (i = 0; i < index; i++) {
        if (!TIFFReadDirectory(tif)) {
            if (lastError[0] == '\0') {
                *reason = "PAGE";
                snprintf(lastError, ERROR_BYTES, "no page %d in the file", index);
            }
            TIFFClose(tif);
            return NULL;
        }
    }
    return tif;
}

/* Bytes of a channel, read to its end. */
static int readChannel(Tcl_Channel chan, Tcl_Obj **bytes) {
    Tcl_Obj *obj = Tcl_NewObj();
    Tcl_IncrRefCount(obj);
    if (Tcl_ReadChars(chan, obj, -1, 0) < 0) {
        Tcl_DecrRefCount(obj);
        return 0;
    }
    *bytes = obj;
    return 1;
}

/* The native path of a file name when the file lies in the native file
 * system (not in a virtual one), else null.  The path object is kept in
 * *holder, which the caller releases. */
static const char *nativePath(const char *fileName, Tcl_Obj **holder) {
    *holder = NULL;
#ifdef _WIN32
    (void)fileName;
    return NULL; /* native paths are wide there; the channel serves */
#else
    *holder = Tcl_NewStringObj(fileName, -1);
    Tcl_IncrRefCount(*holder);
    return (const char *)Tcl_FSGetNativePath(*holder);
#endif
}

static const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* Decodes base64 text (white space allowed) into a new byte array; null
 * when the text is not base64. */
static Tcl_Obj *decodeBase64(const char *s, int len) {
    Tcl_Obj *obj;
    unsigned char *out;
    int n = 0, bits = 0, i, pad = 0;
    uint32 acc = 0;
    obj = Tcl_NewByteArrayObj(NULL, 0);
    out = Tcl_SetByteArrayLength(obj, len / 4 * 3 + 3);
    for (i = 0; i < len; i++) {
        const char *p;
        unsigned char c = (unsigned char)s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            pad++;
            continue;
        }
        if (pad != 0 || c == 0 || (p = strchr(base64Alphabet, c)) == NULL) {
            Tcl_DecrRefCount(obj);
            return NULL;
        }
        acc = (acc << 6) | (uint32)(p - base64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = (unsigned char)(acc >> bits);
        }
    }
    Tcl_SetByteArrayLength(obj, n);
    return obj;
}

/* The image bytes of -data: a byte array holding a TIFF file, or base64
 * text of one.  A new reference, or null. */
static Tcl_Obj *dataBytes(Tcl_Obj *data) {
    int len = 0;
    unsigned char *p = Tcl_GetByteArrayFromObj(data, &len);
    const char *s;
    Tcl_Obj *decoded;
    if (looksLikeTiff(p, (size_t)len)) {
        Tcl_IncrRefCount(data);
        return data;
    }
    s = Tcl_GetStringFromObj(data, &len);
    decoded = decodeBase64(s, len);
    if (decoded == NULL)
        return NULL;
    Tcl_IncrRefCount(decoded);
    p = Tcl_GetByteArrayFromObj(decoded, &len);
    if (!looksLikeTiff(p, (size_t)len)) {
        Tcl_DecrRefCount(decoded);
        return NULL;
    }
    return decoded;
}

static void useBytes(Source *src, Tcl_Obj *bytes) {
    int len = 0;
    memset(src, 0, sizeof *src);
    src->mem.data = Tcl_GetByteArrayFromObj(bytes, &len);
    src->mem.size = (size_t)len;
}

/* ------------------------------------------------------------- reading */

/* Most bytes of RGBA pixels in one band of rows read here from the
 * samples (a row of tiles may be more): small, so that the photo follows
 * the rows that decode closely. */
#define BAND_BYTES (2u << 20)

/* Most bytes of one band through the RGBA layer, which follows the strips
 * (or the row of tiles) cut to this many bytes: each band decodes its
 * strips from their first row, so a band is kept as large as a strip
 * where that is not too much. */
#define RGBA_BAND_BYTES (32u << 20)

/* Pages of more pixel bytes than this are claimed at the match procedure
 * with the height of their first band only, and grown as rows decode: Tk
 * allocates and clears the claimed size before any pixel is read, which a
 * file that lies about its size would otherwise turn into gigabytes. */
#define LARGE_PAGE_BYTES (64u << 20)

/* How a page is read.  Grey and RGB pages of 8- or 16-bit samples are read
 * here from their decoded samples, so that alpha comes in as the file
 * holds it (the RGBA layer premultiplies 8-bit unassociated alpha and makes
 * grey + alpha and 16-bit alpha opaque); every other kind goes through the
 * RGBA layer.  The alpha kind, the colour channels and the orientation
 * follow the RGBA layer's rules, so that both ways agree on what a page
 * is. */
typedef struct {
    uint32 width, height;
    int direct;
    int bits16;
    int colours;    /* 1 (grey) or 3 (RGB) */
    int alpha;      /* 0, EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA */
    int minIsWhite; /* grey stored inverted */
    int separate;   /* one plane a sample */
    uint16 spp;
    int tiled;
    uint32 tileWidth, tileLength;
    uint32 stripRows;   /* rows per strip */
    int wholeChunks;    /* a band is whole strips or a row of tiles */
    int flipH, flipV; /* the page's orientation against top-left */
} Layout;

/* Fills the layout from the RGBA layer's view of the page (img, after a
 * successful begin) and the page's own tags. */
static void pageLayout(TIFF *tif, const TIFFRGBAImage *img, Layout *L) {
    uint16 photometric = 0, bits = 0, planar = 0, nextra = 0, *extra = NULL;
    int o = img->ri_orientation;
    memset(L, 0, sizeof *L);
    L->width = img->ri_width;
    L->height = img->ri_height;
    L->spp = img->ri_samplesperpixel;
    L->tiled = TIFFIsTiled(tif);
    if (o >= 5 && o <= 8)
        o -= 4; /* no transposition, as in the RGBA layer */
    L->flipH = o == 2 || o == 3;
    L->flipV = o == 3 || o == 4;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != img->ri_photometric ||
        photometric > PHOTOMETRIC_RGB)
        return;
    TIFFGetFieldWithDefault(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldWithDefault(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldWithDefault(tif, TIFFTAG_EXTRASAMPLES, &nextra, &extra);
    if (nextra == 0 && L->spp == 4 && photometric == PHOTOMETRIC_RGB)
        nextra = 1; /* RGB with a fourth sample: associated alpha */
    L->colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if ((bits != 8 && bits != 16) || bits != img->ri_bitspersample || L->spp != L->colours + nextra)
        return;
    L->bits16 = bits == 16;
    L->alpha = img->ri_alpha == ALPHA_ASSOCIATED     ? EXTRASAMPLE_ASSOCALPHA
               : img->ri_alpha == ALPHA_UNASSOCIATED ? EXTRASAMPLE_UNASSALPHA
                                                     : 0;
    L->minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    L->separate = planar == PLANARCONFIG_SEPARATE && L->spp > 1;
    if (L->tiled && (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &L->tileWidth) ||
                     !TIFFGetField(tif, TIFFTAG_TILELENGTH, &L->tileLength) || L->tileWidth == 0 ||
                     L->tileLength == 0))
        return; /* the RGBA layer reports it */
    TIFFGetFieldWithDefault(tif, TIFFTAG_ROWSPERSTRIP, &L->stripRows);
    if (L->stripRows == 0 || L->stripRows > L->height)
        L->stripRows = L->height;
    L->direct = 1;
}

/* Samples of one channel: sample i at p[i * step] (in samples). */
typedef struct {
    const unsigned char *p;
    size_t step;
} Channel;

static uint32 sampleAt(const Channel *c, int bits16, uint32 i) {
    return bits16 ? ((const uint16 *)c->p)[(size_t)i * c->step] : c->p[(size_t)i * c->step];
}

/* n pixels of the channels (red, green, blue and, with alpha, alpha) as
 * straight 8-bit RGBA: unassociated alpha and colour as stored, associated
 * alpha's colour divided by its alpha (rounded), a pixel of alpha 0 with
 * the colour it stores; 16-bit samples by their high byte (the associated
 * colour divided at 16 bits first). */
static void straightPixels(const Layout *L, const Channel ch[4], uint32 n, unsigned char *out) {
    const uint32 max = L->bits16 ? 65535u : 255u;
    const int shift = L->bits16 ? 8 : 0;
    uint32 x;
    int c;
    if (!L->bits16 && !L->separate && L->colours == 3 && L->alpha != EXTRASAMPLE_ASSOCALPHA) {
        /* 8-bit RGB and RGBA, the common kinds, as plain copies */
        const unsigned char *p = ch[0].p;
        const size_t step = ch[0].step;
        if (L->alpha != 0 && step == 4) {
            memcpy(out, p, (size_t)n * 4);
            return;
        }
        for (x = 0; x < n; x++, p += step, out += 4) {
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            out[3] = L->alpha ? p[3] : 255;
        }
        return;
    }
    for (x = 0; x < n; x++, out += 4) {
        uint32 a = L->alpha ? sampleAt(&ch[3], L->bits16, x) : max;
        for (c = 0; c < 3; c++) {
            uint32 v = sampleAt(&ch[c], L->bits16, x);
            if (L->minIsWhite)
                v = max - v;
            if (L->alpha == EXTRASAMPLE_ASSOCALPHA && a != 0 && a != max) {
                uint64_t s = ((uint64_t)v * max + a / 2) / a;
                v = s > max ? max : (uint32)s;
            }
            out[c] = (unsigned char)(v >> shift);
        }
        out[3] = (unsigned char)(a >> shift);
    }
}

/* The channels of a row whose samples start at row[0] (contiguous) or at
 * row[0..3] (one buffer a plane read), from column x. */
static void channelsOf(const Layout *L, unsigned char *const row[4], uint32 x, Channel ch[4]) {
    const size_t bytes = L->bits16 ? 2 : 1;
    int c;
    for (c = 0; c < 4; c++) {
        int s = c < 3 ? (L->colours == 3 ? c : 0) : L->colours; /* sample index */
        if (L->separate) {
            unsigned char *plane = row[c < 3 && L->colours == 1 ? 0 : c]; /* null: no alpha plane */
            ch[c].p = plane != NULL ? plane + (size_t)x * bytes : NULL;
            ch[c].step = 1;
        } else {
            ch[c].p = row[0] + ((size_t)x * L->spp + (size_t)s) * bytes;
            ch[c].step = L->spp;
        }
    }
}

/* Reads a page's samples band by band: whole strips where a band is whole
 * strips; else a row at a time, each plane through its own handle, so
 * that a strip of any claimed size costs one row of memory and its planes
 * are decoded once each; tiles a row of tiles at a time. */
typedef struct {
    const Layout *L;
    TIFF *handle[4]; /* handle[0] is the page's own */
    MemFile view[4];
    int handles;
    unsigned char *buf[4]; /* one row a plane (strips), one tile a plane (tiles) */
} SampleReader;

/* Planes read: red (or grey), then green and blue, then alpha. */
static int planesRead(const Layout *L) {
    if (!L->separate)
        return 1;
    return L->colours + (L->alpha ? 1 : 0);
}

static int planeSample(const Layout *L, int plane) {
    return plane < L->colours ? plane : L->colours;
}

/* Buffer index of channel slot c for separate planes, as channelsOf
 * expects: red, green, blue, alpha. */
static int planeSlot(const Layout *L, int plane) {
    return plane < L->colours ? plane : 3;
}

static void endSamples(SampleReader *r) {
    int i;
    for (i = 0; i < 4; i++) {
        if (r->buf[i] != NULL)
            ckfree((char *)r->buf[i]);
        if (i > 0 && r->handle[i] != NULL)
            TIFFClose(r->handle[i]);
    }
}

static int beginSamples(SampleReader *r, const Layout *L, TIFF *tif, const Source *src, int index) {
    const char *reason;
    /* whole strips where bands are whole strips, else rows */
    tsize_t size = L->tiled ? TIFFTileSize(tif) : L->wholeChunks ? TIFFStripSize(tif) : TIFFScanlineSize(tif);
    int i, planes = planesRead(L);
    memset(r, 0, sizeof *r);
    r->L = L;
    r->handle[0] = tif;
    if (size <= 0)
        return 0;
    for (i = 0; i < planes; i++) {
        int slot = L->separate ? planeSlot(L, i) : 0;
        if (i > 0 && !L->tiled && !L->wholeChunks) {
            r->handle[slot] = openPage(src, &r->view[slot], index, &reason);
            if (r->handle[slot] == NULL)
                return 0;
        }
        r->buf[slot] = (unsigned char *)attemptckalloc((unsigned)size);
        if (r->buf[slot] == NULL) {
            snprintf(lastError, ERROR_BYTES, "not enough memory");
            return 0;
        }
    }
    return 1;
}

/* Rows [y, y + n) of the file as straight RGBA into band (width pixels a
 * row, top row first as the file stores them). */
static int readSampleRows(SampleReader *r, uint32 y, uint32 n, unsigned char *band) {
    const Layout *L = r->L;
    const size_t pitch = (size_t)L->width * 4;
    int planes = planesRead(L), i;
    Channel ch[4];
    uint32 row, x, t;
    if (!L->tiled && L->wholeChunks) {
        /* y is the first row of a strip and n whole strips' rows */
        const uint32 perPlane = (L->height + L->stripRows - 1) / L->stripRows;
        const size_t rowBytes = (size_t)L->width * (L->separate ? 1 : L->spp) * (L->bits16 ? 2 : 1);
        for (t = 0; t < n; t += L->stripRows) {
            uint32 strip = (y + t) / L->stripRows, rows = n - t < L->stripRows ? n - t : L->stripRows;
            for (i = 0; i < planes; i++) {
                int slot = L->separate ? planeSlot(L, i) : 0;
                uint32 plane = L->separate ? (uint32)planeSample(L, i) : 0;
                if (TIFFReadEncodedStrip(r->handle[0], plane * perPlane + strip, r->buf[slot],
                                         (tsize_t)(rows * rowBytes)) < 0)
                    return 0;
            }
            for (row = 0; row < rows; row++) {
                unsigned char *at[4];
                for (i = 0; i < 4; i++)
                    at[i] = r->buf[i] != NULL ? r->buf[i] + row * rowBytes : NULL;
                channelsOf(L, at, 0, ch);
                straightPixels(L, ch, L->width, band + (size_t)(t + row) * pitch);
            }
        }
        return 1;
    }
    if (!L->tiled) {
        for (row = y; row < y + n; row++) {
            for (i = 0; i < planes; i++) {
                int slot = L->separate ? planeSlot(L, i) : 0;
                TIFF *h = L->separate ? r->handle[slot] : r->handle[0];
                if (TIFFReadScanline(h, r->buf[slot], row, (tsample_t)(L->separate ? planeSample(L, i) : 0)) !=
                    1)
                    return 0;
            }
            channelsOf(L, r->buf, 0, ch);
            straightPixels(L, ch, L->width, band + (size_t)(row - y) * pitch);
        }
        return 1;
    }
    /* y is the first row of a row of tiles and n its rows in the page */
    for (x = 0; x < L->width; x += L->tileWidth) {
        uint32 cols = L->width - x < L->tileWidth ? L->width - x : L->tileWidth;
        for (i = 0; i < planes; i++) {
            int slot = L->separate ? planeSlot(L, i) : 0;
            if (TIFFReadTile(r->handle[0], r->buf[slot], x, y, 0,
                             (tsample_t)(L->separate ? planeSample(L, i) : 0)) < 0)
                return 0;
        }
        for (t = 0; t < n; t++) {
            unsigned char *rows[4];
            size_t rowBytes = (size_t)L->tileWidth * (L->separate ? 1 : L->spp) * (L->bits16 ? 2 : 1);
            for (i = 0; i < 4; i++)
                rows[i] = r->buf[i] != NULL ? r->buf[i] + (size_t)t * rowBytes : NULL;
            channelsOf(L, rows, 0, ch);
            straightPixels(L, ch, cols, band + (size_t)t * pitch + (size_t)x * 4);
        }
    }
    return 1;
}

/* Mirrors each of n rows of RGBA pixels in place. */
static void mirrorRows(unsigned char *band, uint32 width, uint32 n) {
    uint32 y, x;
    for (y = 0; y < n; y++) {
        uint32 *p = (uint32 *)(band + (size_t)y * width * 4);
        for (x = 0; x < width / 2; x++) {
            uint32 t = p[x];
            p[x] = p[width - 1 - x];
            p[width - 1 - x] = t;
        }
    }
}

/* Reverses the order of n rows of RGBA pixels in place. */
static void reverseRows(unsigned char *band, uint32 width, uint32 n) {
    const size_t pitch = (size_t)width * 4;
    uint32 y, x;
    for (y = 0; y < n / 2; y++) {
        uint32 *a = (uint32 *)(band + y * pitch), *b = (uint32 *)(band + (n - 1 - y) * pitch);
        for (x = 0; x < width; x++) {
            uint32 t = a[x];
            a[x] = b[x];
            b[x] = t;
        }
    }
}

/* Packed RGBA pixels with premultiplied colour become straight colour. */
static void unpremultiply(uint32 *px, size_t n) {
    size_t i;
    for (i = 0; i < n; i++) {
        uint32 p = px[i], a = TIFFGetA(p), r, g, b;
        if (a == 255)
            continue;
        if (a == 0) {
            px[i] = 0;
            continue;
        }
        r = (TIFFGetR(p) * 255 + a / 2) / a;
        g = (TIFFGetG(p) * 255 + a / 2) / a;
        b = (TIFFGetB(p) * 255 + a / 2) / a;
        px[i] = (r > 255 ? 255 : r) | (g > 255 ? 255 : g) << 8 | (b > 255 ? 255 : b) << 16 | a << 24;
    }
}

/* Rows of one band: through the RGBA layer in photo order, or read here in
 * file order. */
static uint32 bandRows(TIFF *tif, Layout *L) {
    uint32 rows = 0, most = BAND_BYTES / (L->width * 4) ? BAND_BYTES / (L->width * 4) : 1;
    if (L->direct) {
        /* whole strips where a strip fits in a band, so that bands are
         * decoded independently (on worker threads) without decoding any
         * strip twice */
        rows = L->tiled ? L->tileLength : most;
        L->wholeChunks = L->tiled || L->stripRows <= most;
        if (!L->tiled && L->wholeChunks)
            rows = most / L->stripRows * L->stripRows;
        return rows < L->height ? rows : L->height;
    }
    most = RGBA_BAND_BYTES / (L->width * 4) ? RGBA_BAND_BYTES / (L->width * 4) : 1;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
    else
        TIFFGetFieldWithDefault(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    if (rows == 0 || rows > L->height)
        rows = L->height;
    return rows < most ? rows : most;
}

/* ------------------------------------------------------- worker threads */

/* Bands of a large page decode on worker threads, each with its own
 * handles on the source; only the main thread touches Tk, putting the
 * bands in order as they are done.  At most two bands a thread are in
 * flight, so memory stays a few bands whatever the page's size. */
#define MOST_THREADS 64
#define THREADS_DEFAULT 4
/* Pages of fewer pixels than this stay on one thread: starting threads and
 * opening handles would cost more than they save. */
#define SMALL_PAGE_PIXELS (1u << 20)

enum { SLOT_FREE, SLOT_BUSY, SLOT_DONE, SLOT_FAILED };

typedef struct {
    Tcl_Mutex mutex;
    Tcl_Condition changed;
    const Layout *L;
    const Source *src;
    int index;
    uint32 firstRow, rows, bands; /* band k: rows [firstRow + k * rows, + rows) */
    int slots;
    unsigned char *buf[2 * MOST_THREADS];
    int state[2 * MOST_THREADS];
    uint32 nextBand; /* the next band a worker takes */
    uint32 released; /* bands put by the main thread */
    uint32 failedBand;
    char failure[ERROR_BYTES]; /* the report of failedBand */
    int abort;
    int threads; /* started */
    int running; /* not yet finished */
    Tcl_ThreadId ids[MOST_THREADS];
} Pool;

static uint32 poolBandRows(const Pool *p, uint32 k) {
    uint32 y = p->firstRow + k * p->rows;
    return p->L->height - y < p->rows ? p->L->height - y : p->rows;
}

static Tcl_ThreadCreateType poolWorker(ClientData cd) {
    Pool *p = (Pool *)cd;
    SampleReader r;
    MemFile view;
    const char *reason;
    TIFF *tif = openPage(p->src, &view, p->index, &reason);
    int ready = tif != NULL && beginSamples(&r, p->L, tif, p->src, p->index);
    if (tif != NULL && !ready)
        endSamples(&r);
    for (;;) {
        uint32 k;
        int slot, ok;
        Tcl_MutexLock(&p->mutex);
        while (!p->abort && p->nextBand < p->bands && p->nextBand >= p->released + (uint32)p->slots)
            Tcl_ConditionWait(&p->changed, &p->mutex, NULL);
        if (p->abort || p->nextBand >= p->bands) {
            Tcl_MutexUnlock(&p->mutex);
            break;
        }
        k = p->nextBand++;
        slot = (int)(k % (uint32)p->slots);
        p->state[slot] = SLOT_BUSY;
        Tcl_MutexUnlock(&p->mutex);
        if (ready)
            lastError[0] = '\0';
        ok = ready && readSampleRows(&r, p->firstRow + k * p->rows, poolBandRows(p, k), p->buf[slot]);
        Tcl_MutexLock(&p->mutex);
        p->state[slot] = ok ? SLOT_DONE : SLOT_FAILED;
        if (!ok && k < p->failedBand) {
            p->failedBand = k;
            memcpy(p->failure, lastError, ERROR_BYTES);
        }
        Tcl_ConditionNotify(&p->changed);
        Tcl_MutexUnlock(&p->mutex);
        if (!ok)
            break; /* the main thread stops at this band at the latest */
    }
    if (ready)
        endSamples(&r);
    if (tif != NULL)
        TIFFClose(tif);
    Tcl_MutexLock(&p->mutex);
    p->running--;
    Tcl_ConditionNotify(&p->changed);
    Tcl_MutexUnlock(&p->mutex);
    Tcl_FinalizeThread();
    TCL_THREAD_CREATE_RETURN;
}

static void poolStop(Pool *p) {
    int i, result;
    Tcl_MutexLock(&p->mutex);
    p->abort = 1;
    Tcl_ConditionNotify(&p->changed);
    Tcl_MutexUnlock(&p->mutex);
    for (i = 0; i < p->threads; i++)
        Tcl_JoinThread(p->ids[i], &result);
    for (i = 0; i < p->slots; i++)
        if (p->buf[i] != NULL)
            ckfree((char *)p->buf[i]);
    Tcl_ConditionFinalize(&p->changed);
    Tcl_MutexFinalize(&p->mutex);
    p->threads = p->slots = 0;
}

/* Starts threads workers over bands [0, bands); 0 (with nothing left
 * running) when the buffers or threads cannot be had. */
static int poolStart(Pool *p, const Layout *L, const Source *src, int index, uint32 firstRow, uint32 rows,
                     uint32 bands, int threads) {
    int i;
    memset(p, 0, sizeof *p);
    p->L = L;
    p->src = src;
    p->index = index;
    p->firstRow = firstRow;
    p->rows = rows;
    p->bands = bands;
    p->failedBand = bands;
    for (i = 0; i < 2 * threads; i++, p->slots++)
        if ((p->buf[i] = (unsigned char *)attemptckalloc((unsigned)((size_t)rows * L->width * 4))) == NULL)
            break;
    if (p->slots < 2 * threads) {
        poolStop(p);
        return 0;
    }
    for (i = 0; i < threads; i++, p->threads++) {
        Tcl_MutexLock(&p->mutex);
        p->running++;
        Tcl_MutexUnlock(&p->mutex);
        if (Tcl_CreateThread(&p->ids[i], poolWorker, p, TCL_THREAD_STACK_DEFAULT, TCL_THREAD_JOINABLE) != TCL_OK) {
            Tcl_MutexLock(&p->mutex);
            p->running--;
            Tcl_MutexUnlock(&p->mutex);
            break;
        }
    }
    if (p->threads == 0) {
        poolStop(p);
        return 0;
    }
    return 1;
}

/* Waits for band k (the one after the last released), giving its pixels,
 * or null with its report in lastError. */
static unsigned char *poolTake(Pool *p, uint32 k) {
    int slot = (int)(k % (uint32)p->slots), state;
    Tcl_MutexLock(&p->mutex);
    /* band k is claimed before every later band, so a worker still running
     * takes it or a failure at an earlier band has stopped the main thread
     * already */
    while ((state = p->state[slot]) != SLOT_DONE && state != SLOT_FAILED && p->running > 0)
        Tcl_ConditionWait(&p->changed, &p->mutex, NULL);
    if (state != SLOT_DONE)
        memcpy(lastError, p->failure, ERROR_BYTES);
    Tcl_MutexUnlock(&p->mutex);
    return state == SLOT_DONE ? p->buf[slot] : NULL;
}

static void poolRelease(Pool *p, uint32 k) {
    Tcl_MutexLock(&p->mutex);
    p->state[k % (uint32)p->slots] = SLOT_FREE;
    p->released = k + 1;
    Tcl_ConditionNotify(&p->changed);
    Tcl_MutexUnlock(&p->mutex);
}

/* Threads for reading a page: -threads, else the environment variable
 * KADRINTK_THREADS, else THREADS_DEFAULT; one for small pages and for
 * pages whose bands are not whole strips or rows of tiles. */
static int pageThreads(Tcl_Interp *interp, const Options *o, const Layout *L, uint32 bands) {
    Tcl_WideInt n = THREADS_DEFAULT;
    const char *env;
    if (o->given[OPT_THREADS])
        n = o->value[OPT_THREADS];
    else if ((env = Tcl_GetVar2(interp, "env", "KADRINTK_THREADS", TCL_GLOBAL_ONLY)) != NULL) {
        Tcl_Obj *v = Tcl_NewStringObj(env, -1);
        Tcl_IncrRefCount(v);
        if (Tcl_GetWideIntFromObj(NULL, v, &n) != TCL_OK || n < 1 || n > MOST_THREADS)
            n = THREADS_DEFAULT;
        Tcl_DecrRefCount(v);
    }
    if (!L->direct || !L->wholeChunks || (uint64_t)L->width * L->height < SMALL_PAGE_PIXELS || bands < 2)
        return 1;
    return n < (Tcl_WideInt)bands ? (int)n : (int)bands;
}

/* Makes the photo at least width wide and need rows high, at most final:
 * it grows by half its height at a time or more, so that a page grown band
 * by band is copied a bounded number of times. */
static int growPhoto(Tcl_Interp *interp, Tk_PhotoHandle photo, int width, int need, int final) {
    int w = 0, h = 0;
    Tk_PhotoGetSize(photo, &w, &h);
    if (need <= h && width <= w)
        return TCL_OK;
    if (need > h && need < h + h / 2)
        need = h + h / 2 < final ? h + h / 2 : final;
    if (Tk_PhotoExpand(interp, photo, width > w ? width : w, need > h ? need : h) != TCL_OK)
        return tagError(interp, "MEMORY");
    return TCL_OK;
}

/* Reads the region of the page into the photo, a band of rows at a time,
 * each band handed to Tk as soon as it is decoded: the photo grows with
 * the rows that decode, no second copy of the whole image is made, and
 * the band's pixels are still in the cache when Tk takes them. */
static int readImage(Tcl_Interp *interp, Source *src, Tcl_Obj *format, Tk_PhotoHandle photo, int destX,
                     int destY, int width, int height, int srcX, int srcY) {
    Options o;
    int rc = TCL_ERROR, index, threads = 1;
    const char *reason;
    unsigned char *band = NULL, *pixels;
    uint32 w, h, rows, y, k, first, last;
    Handlers saved;
    TIFF *tif;
    TIFFRGBAImage img;
    Layout L;
    SampleReader samples;
    Pool pool;
    MemFile view;
    char emsg[1024];
    Tk_PhotoImageBlock block;
    union {
        uint32 word;
        unsigned char bytes[4];
    } probe;

    if (parseOptions(interp, format, &o) != TCL_OK)
        return TCL_ERROR;
    index = (int)o.value[OPT_INDEX];
    saved = quietHandlers();
    tif = openPage(src, &view, index, &reason);
    if (tif == NULL) {
        rc = fail(interp, reason, "couldn't read TIFF image");
        restoreHandlers(saved);
        return rc;
    }
    memset(&samples, 0, sizeof samples);
    memset(&pool, 0, sizeof pool);
    if (!TIFFRGBAImageCheck(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 1, emsg)) {
        setError(interp, "READ", Tcl_ObjPrintf("couldn't read TIFF image: %s", emsg));
        goto done;
    }
    img.ri_reqorientation = ORIENTATION_TOPLEFT;
    pageLayout(tif, &img, &L);
    w = L.width;
    h = L.height;
    if (w == 0 || h == 0 || w > INT_MAX / 4 || h > INT_MAX) {
        setError(interp, "READ", Tcl_NewStringObj("couldn't read TIFF image: image too large", -1));
        goto end;
    }
    if (srcX >= (int)w || srcY >= (int)h) {
        rc = TCL_OK; /* nothing of the image lies in the region asked for */
        goto end;
    }
    if (width > (int)w - srcX)
        width = (int)w - srcX;
    if (height > (int)h - srcY)
        height = (int)h - srcY;
    rows = bandRows(tif, &L);
    /* a row of huge tiles can ask for more than an allocation can hold */
    if ((uint64_t)rows * w * 4 <= INT_MAX)
        band = (unsigned char *)attemptckalloc((unsigned)((size_t)rows * w * 4));
    if (band == NULL) {
        setError(interp, "MEMORY", Tcl_NewStringObj("couldn't read TIFF image: not enough memory", -1));
        goto end;
    }
    /* Photo rows [srcY, srcY + height) are file rows [first, last) */
    first = L.direct && L.flipV ? h - (uint32)(srcY + height) : (uint32)srcY;
    last = first + (uint32)height;
    threads = pageThreads(interp, &o, &L, (last - 1) / rows - first / rows + 1);
    if (threads > 1 && !poolStart(&pool, &L, src, index, first / rows * rows, rows,
                                  (last - 1) / rows - first / rows + 1, threads))
        threads = 1;
    if (L.direct && threads == 1 && !beginSamples(&samples, &L, tif, src, index)) {
        fail(interp, strcmp(lastError, "not enough memory") == 0 ? "MEMORY" : "READ", "couldn't read TIFF image");
        goto end;
    }
    /* A page read bottom row first is placed from the bottom: the photo
     * takes its whole height at once. */
    if (L.direct && L.flipV && growPhoto(interp, photo, destX + width, destY + height, destY + height) != TCL_OK)
        goto end;
    probe.word = 0x03020100u;
    block.pixelSize = 4;
    block.pitch = (int)w * 4;
    block.width = width;
    if (L.direct) {
        block.offset[0] = 0;
        block.offset[1] = 1;
        block.offset[2] = 2;
        block.offset[3] = L.alpha ? 3 : -1;
    } else {
        block.offset[0] = probe.bytes[0];
        block.offset[1] = probe.bytes[1];
        block.offset[2] = probe.bytes[2];
        /* Without alpha in the file every pixel is opaque: Tk is told so
         * and need not look at the alpha bytes. */
        block.offset[3] = img.ri_alpha ? probe.bytes[3] : -1;
    }
    for (y = first / rows * rows, k = 0; y < last; y += rows, k++) {
        uint32 n = h - y < rows ? h - y : rows;
        uint32 from = y < first ? first - y : 0;            /* first row of the band put */
        uint32 to = y + n > last ? last - y : n;             /* end of the rows put */
        uint32 top;                                          /* photo row of band row from */
        pixels = band;
        if (L.direct) {
            if (threads > 1 ? (pixels = poolTake(&pool, k)) == NULL : !readSampleRows(&samples, y, n, band)) {
                fail(interp, "READ", "couldn't read TIFF image");
                goto end;
            }
            if (L.flipH)
                mirrorRows(pixels, w, n);
            if (L.flipV) {
                /* band row i becomes row n - 1 - i */
                uint32 f = n - to;
                reverseRows(pixels, w, n);
                to = n - from;
                from = f;
                top = h - (y + n) + from;
            } else {
                top = y + from;
            }
        } else {
            img.ri_rowoffset = (int)y;
            img.ri_coloffset = 0;
            if (!TIFFRGBAImageGet(&img, (uint32 *)band, w, n)) {
                fail(interp, "READ", "couldn't read TIFF image");
                goto end;
            }
            if (img.ri_alpha)
                unpremultiply((uint32 *)band + (size_t)from * w, (size_t)(to - from) * w);
            top = y + from;
        }
        block.pixelPtr = pixels + (size_t)from * w * 4 + (size_t)srcX * 4;
        block.height = (int)(to - from);
        if (growPhoto(interp, photo, destX + width, destY + (int)(top - (uint32)srcY) + block.height,
                      destY + height) != TCL_OK)
            goto end;
        if (Tk_PhotoPutBlock(interp, photo, &block, destX, destY + (int)(top - (uint32)srcY), width, block.height,
                             TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
            tagError(interp, "MEMORY");
            goto end;
        }
        if (threads > 1)
            poolRelease(&pool, k);
    }
    rc = TCL_OK;
end:
    if (threads > 1)
        poolStop(&pool);
    endSamples(&samples);
    TIFFRGBAImageEnd(&img);
done:
    if (band != NULL)
        ckfree((char *)band);
    TIFFClose(tif);
    restoreHandlers(saved);
    return rc;
}

/* A large page claimed with the rows of its first band only (see
 * LARGE_PAGE_BYTES): the read procedure called next with the same channel
 * or data object and a region that ends at that row reads to the page's
 * true bottom.  One entry; every read procedure empties it. */
static struct {
    const void *key;
    int claimedHeight, height;
} shortClaim;

/* Width and height of the page chosen by format, as the match procedures
 * claim it; key is what the read procedure will be called with. */
static int pageSize(Source *src, Tcl_Obj *format, int *w, int *h, const void *key) {
    Options o;
    int ok = 0;
    uint32 width = 0, length = 0;
    const char *reason;
    Handlers saved;
    MemFile view;
    TIFF *tif;
    if (parseOptions(NULL, format, &o) != TCL_OK)
        o.value[OPT_INDEX] = 0; /* the read procedure reports the bad option */
    if (src->path == NULL && !looksLikeTiff(src->mem.data, src->mem.size))
        return 0;
    saved = quietHandlers();
    tif = openPage(src, &view, (int)o.value[OPT_INDEX], &reason);
    if (tif != NULL) {
        ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length) &&
             width > 0 && length > 0 && width <= INT_MAX / 4 && length <= INT_MAX;
        TIFFClose(tif);
    }
    restoreHandlers(saved);
    shortClaim.key = NULL;
    if (!ok) {
        /* TIFF data this format cannot open: claimed anyway, so that the
         * read procedure fails with the library's reason rather than Tk
         * with "couldn't recognize data". */
        width = length = 1;
    } else if ((uint64_t)width * length * 4 > LARGE_PAGE_BYTES) {
        uint32 first = BAND_BYTES / (width * 4) ? BAND_BYTES / (width * 4) : 1;
        shortClaim.key = key;
        shortClaim.height = (int)length;
        shortClaim.claimedHeight = (int)first;
        length = first;
    }
    *w = (int)width;
    *h = (int)length;
    return 1;
}

/* The height of the region to read: to the page's bottom when the match
 * procedure claimed less and the region ends there. */
static int regionHeight(const void *key, int srcY, int height) {
    if (shortClaim.key != NULL && shortClaim.key == key && srcY + height == shortClaim.claimedHeight)
        height = shortClaim.height - srcY;
    shortClaim.key = NULL;
    return height;
}

/* The bytes the match procedure read from a channel, kept for the read
 * procedure that Tk calls next with the same channel, so that a file is
 * read once.  One entry; the read procedure always empties it. */
static Tcl_Channel matchedChannel;
static Tcl_Obj *matchedBytes;

static void forgetMatched(void) {
    if (matchedBytes != NULL)
        Tcl_DecrRefCount(matchedBytes);
    matchedBytes = NULL;
    matchedChannel = NULL;
}

static int fileMatch(Tcl_Channel chan, const char *fileName, Tcl_Obj *format, int *w, int *h,
                     Tcl_Interp *interp) {
    unsigned char head[8];
    Tcl_Obj *bytes, *holder;
    Source src;
    int ok;
    (void)interp;
    /* A quick look at the header first: every other format's file is
     * turned away without reading it whole. */
    if (Tcl_Read(chan, (char *)head, 8) != 8 || !looksLikeTiff(head, 8))
        return 0;
    forgetMatched();
    memset(&src, 0, sizeof src);
    src.path = nativePath(fileName, &holder);
    if (src.path != NULL) {
        ok = pageSize(&src, format, w, h, chan);
        Tcl_DecrRefCount(holder);
        return ok;
    }
    if (holder != NULL)
        Tcl_DecrRefCount(holder);
    if (Tcl_Seek(chan, 0, SEEK_SET) < 0 || !readChannel(chan, &bytes))
        return 0;
    useBytes(&src, bytes);
    ok = pageSize(&src, format, w, h, chan);
    if (ok) {
        matchedChannel = chan;
        matchedBytes = bytes;
    } else {
        Tcl_DecrRefCount(bytes);
    }
    return ok;
}

static int stringMatch(Tcl_Obj *data, Tcl_Obj *format, int *w, int *h, Tcl_Interp *interp) {
    Tcl_Obj *bytes = dataBytes(data);
    Source src;
    int ok;
    (void)interp;
    if (bytes == NULL)
        return 0;
    useBytes(&src, bytes);
    ok = pageSize(&src, format, w, h, data);
    Tcl_DecrRefCount(bytes);
    return ok;
}

static int fileRead(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *format,
                    Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX, int srcY) {
    Tcl_Obj *bytes = NULL, *holder = NULL;
    Source src;
    int rc;
    height = regionHeight(chan, srcY, height);
    memset(&src, 0, sizeof src);
    if (chan == matchedChannel && matchedBytes != NULL) {
        bytes = matchedBytes; /* the reference passes to this call */
        matchedBytes = NULL;
        matchedChannel = NULL;
        useBytes(&src, bytes);
    } else {
        forgetMatched();
        src.path = nativePath(fileName, &holder);
        if (src.path == NULL) {
            if (holder != NULL)
                Tcl_DecrRefCount(holder);
            holder = NULL;
            if (!readChannel(chan, &bytes))
                return setError(interp, "IO",
                                Tcl_ObjPrintf("couldn't read \"%s\": %s", fileName, Tcl_PosixError(interp)));
            useBytes(&src, bytes);
        }
    }
    rc = readImage(interp, &src, format, photo, destX, destY, width, height, srcX, srcY);
    if (holder != NULL)
        Tcl_DecrRefCount(holder);
    if (bytes != NULL)
        Tcl_DecrRefCount(bytes);
    return rc;
}

static int stringRead(Tcl_Interp *interp, Tcl_Obj *data, Tcl_Obj *format, Tk_PhotoHandle photo, int destX,
                      int destY, int width, int height, int srcX, int srcY) {
    Tcl_Obj *bytes;
    Source src;
    int rc;
    height = regionHeight(data, srcY, height);
    bytes = dataBytes(data);
    if (bytes == NULL)
        return setError(interp, "NOTTIFF", Tcl_NewStringObj("couldn't read TIFF image: not TIFF data", -1));
    useBytes(&src, bytes);
    rc = readImage(interp, &src, format, photo, destX, destY, width, height, srcX, srcY);
    Tcl_DecrRefCount(bytes);
    return rc;
}

/* ------------------------------------------------------------- writing */

static int blockHasAlpha(const Tk_PhotoImageBlock *b) {
    int x, y;
    if (b->offset[3] < 0 || b->offset[3] >= b->pixelSize)
        return 0;
    for (y = 0; y < b->height; y++) {
        const unsigned char *p = b->pixelPtr + (size_t)y * (size_t)b->pitch + b->offset[3];
        for (x = 0; x < b->width; x++, p += b->pixelSize)
            if (*p != 255)
                return 1;
    }
    return 0;
}

/* Every pixel opaque black or opaque white. */
static int blockIsBilevel(const Tk_PhotoImageBlock *b, int alpha) {
    int x, y;
    for (y = 0; y < b->height; y++) {
        const unsigned char *p = b->pixelPtr + (size_t)y * (size_t)b->pitch;
        for (x = 0; x < b->width; x++, p += b->pixelSize) {
            unsigned r = p[b->offset[0]];
            if ((r != 0 && r != 255) || p[b->offset[1]] != r || p[b->offset[2]] != r || (alpha && p[b->offset[3]] != 255))
                return 0;
        }
    }
    return 1;
}

/* Grey of a pixel: the Rec. 601 luma, rounded (exact for grey pixels). */
static unsigned luminance(const unsigned char *p, const int *offset) {
    return (299u * p[offset[0]] + 587u * p[offset[1]] + 114u * p[offset[2]] + 500u) / 1000u;
}

/* One row of the block as the file stores it: RGB, RGBA, grey or grey +
 * alpha bytes, or for the fax schemes bilevel bits with 1 for black
 * (min-is-white), black where the grey is below threshold. */
static void packRow(const Tk_PhotoImageBlock *b, int y, int alpha, int grey, unsigned threshold,
                    unsigned char *out) {
    const unsigned char *p = b->pixelPtr + (size_t)y * (size_t)b->pitch;
    int x;
    if (threshold != 0) {
        memset(out, 0, (size_t)(b->width + 7) / 8);
        for (x = 0; x < b->width; x++, p += b->pixelSize)
            if (luminance(p, b->offset) < threshold)
                out[x >> 3] |= (unsigned char)(0x80 >> (x & 7));
        return;
    }
    for (x = 0; x < b->width; x++, p += b->pixelSize) {
        if (grey) {
            *out++ = (unsigned char)luminance(p, b->offset);
        } else {
            *out++ = p[b->offset[0]];
            *out++ = p[b->offset[1]];
            *out++ = p[b->offset[2]];
        }
        if (alpha)
            *out++ = p[b->offset[3]];
    }
}

/* Encodes the block as a new page into m, a new file (or with mode "a" an
 * existing one held in m); TCL_OK or an error result. */
static int writeImage(Tcl_Interp *interp, const Options *o, Tk_PhotoImageBlock *b, MemFile *m, const char *mode) {
    Handlers saved;
    TIFF *tif;
    unsigned char *row = NULL;
    int alpha, grey, y, ok;
    unsigned threshold = 0;
    uint16 extra = EXTRASAMPLE_UNASSALPHA;

    if (b->width <= 0 || b->height <= 0)
        return setError(interp, "WRITE", Tcl_NewStringObj("couldn't write TIFF image: the image is empty", -1));
    if ((o->compression == COMPRESSION_ADOBE_DEFLATE || o->compression == COMPRESSION_JPEG) && !codecsLoaded)
        return setError(interp, "CODEC",
                        Tcl_ObjPrintf("couldn't write TIFF image: -compression %s needs the package kadrincodecs, "
                                      "which is not installed",
                                      codecNames[o->value[OPT_COMPRESSION]]));
    alpha = blockHasAlpha(b);
    grey = (int)o->value[OPT_GRAYSCALE];
    if (o->bilevel) {
        if (o->given[OPT_THRESHOLD])
            threshold = (unsigned)o->value[OPT_THRESHOLD];
        else if (blockIsBilevel(b, alpha))
            threshold = 128;
        else
            return setError(interp, "BILEVEL",
                            Tcl_ObjPrintf("couldn't write TIFF image: -compression %s writes black and white, "
                                          "and this image has other colours%s (give -threshold N to make "
                                          "pixels of grey below N black and the others white)",
                                          codecNames[o->value[OPT_COMPRESSION]], alpha ? " or transparency" : ""));
        alpha = 0;
    }
    saved = quietHandlers();
    tif = openMem(m, "TIFF image", mode);
    if (tif == NULL) {
        restoreHandlers(saved);
        return fail(interp, "WRITE", "couldn't write TIFF image");
    }
    ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32)b->width) &&
         TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32)b->height) &&
         TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
         TIFFSetField(tif, TIFFTAG_COMPRESSION, o->compression);
    if (ok && threshold != 0)
        ok = TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    else if (ok)
        ok = TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
             TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, (grey ? 1 : 3) + alpha) &&
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
             (!alpha || TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra));
    if (ok && o->value[OPT_PREDICTOR] == 2)
        ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, 2);
    if (ok && o->given[OPT_LEVEL])
        ok = TIFFSetField(tif, TIFFTAG_ZIPQUALITY, (int)o->value[OPT_LEVEL]);
    if (ok && o->given[OPT_QUALITY])
        ok = TIFFSetField(tif, TIFFTAG_JPEGQUALITY, (int)o->value[OPT_QUALITY]);
    if (ok)
        ok = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                          o->given[OPT_ROWSPERSTRIP] ? (uint32)o->value[OPT_ROWSPERSTRIP]
                                                     : TIFFDefaultStripSize(tif, 0));
    if (ok) {
        /* A row too long for the library's sizes gives 0 (reported): the
         * photo cannot be written, and the buffer must hold a whole row. */
        tsize_t line = TIFFScanlineSize(tif);
        row = line > 0 ? (unsigned char *)attemptckalloc((unsigned)line + 8) : NULL;
        ok = row != NULL;
    }
    for (y = 0; ok && y < b->height; y++) {
        packRow(b, y, alpha, grey, threshold, row);
        ok = TIFFWriteScanline(tif, row, (uint32)y, 0) == 1;
    }
    if (ok)
        ok = TIFFFlush(tif);
    TIFFClose(tif);
    if (row != NULL)
        ckfree((char *)row);
    if (!ok) {
        int rc = fail(interp, "WRITE", "couldn't write TIFF image");
        restoreHandlers(saved);
        return rc;
    }
    restoreHandlers(saved);
    return TCL_OK;
}

/* The whole file at fileName into m (owned), for appending a page. */
static int readWholeFile(Tcl_Interp *interp, const char *fileName, MemFile *m) {
    Tcl_Channel chan = Tcl_OpenFileChannel(interp, fileName, "r", 0);
    Tcl_Obj *bytes;
    unsigned char *p;
    int len = 0;
    if (chan == NULL)
        return tagError(interp, "IO");
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK || !readChannel(chan, &bytes)) {
        Tcl_Close(NULL, chan);
        return setError(interp, "IO", Tcl_ObjPrintf("couldn't read \"%s\": %s", fileName, Tcl_PosixError(interp)));
    }
    Tcl_Close(NULL, chan);
    p = Tcl_GetByteArrayFromObj(bytes, &len);
    m->data = (unsigned char *)attemptckalloc((unsigned)len + 1);
    if (m->data == NULL) {
        Tcl_DecrRefCount(bytes);
        return setError(interp, "MEMORY", Tcl_NewStringObj("couldn't write TIFF image: not enough memory", -1));
    }
    memcpy(m->data, p, (size_t)len);
    m->size = (size_t)len;
    m->cap = (size_t)len + 1;
    m->owned = 1;
    Tcl_DecrRefCount(bytes);
    return TCL_OK;
}

/* Writes the file in one piece once it is whole in memory, so that a
 * failed encoding never leaves a partial file.  With -append the photo
 * becomes a new last page of the file (a new file where there is none),
 * in the file's byte order. */
static int fileWrite(Tcl_Interp *interp, const char *fileName, Tcl_Obj *format, Tk_PhotoImageBlock *b) {
    MemFile m = {0};
    Options o;
    Tcl_Channel chan;
    const char *mode;
    int rc;
    if (parseOptions(interp, format, &o) != TCL_OK)
        return TCL_ERROR;
    mode = o.value[OPT_BYTEORDER] == 0 ? "wb" : "wl";
    if (o.value[OPT_APPEND]) {
        Tcl_Obj *path = Tcl_NewStringObj(fileName, -1);
        int exists;
        Tcl_IncrRefCount(path);
        exists = Tcl_FSAccess(path, F_OK) == 0;
        Tcl_DecrRefCount(path);
        if (exists) {
            if (readWholeFile(interp, fileName, &m) != TCL_OK)
                return TCL_ERROR;
            mode = "a";
        }
    }
    rc = writeImage(interp, &o, b, &m, mode);
    if (rc != TCL_OK) {
        freeMem(&m);
        return rc;
    }
    chan = Tcl_OpenFileChannel(interp, fileName, "w", 0644);
    if (chan == NULL) {
        freeMem(&m);
        return tagError(interp, "IO");
    }
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK ||
        Tcl_Write(chan, (const char *)m.data, (int)m.size) != (int)m.size) {
        setError(interp, "IO", Tcl_ObjPrintf("couldn't write \"%s\": %s", fileName, Tcl_PosixError(interp)));
        Tcl_Close(NULL, chan);
        freeMem(&m);
        return TCL_ERROR;
    }
    freeMem(&m);
    if (Tcl_Close(interp, chan) != TCL_OK)
        return tagError(interp, "IO");
    return TCL_OK;
}

static int stringWrite(Tcl_Interp *interp, Tcl_Obj *format, Tk_PhotoImageBlock *b) {
    MemFile m = {0};
    Options o;
    int rc;
    if (parseOptions(interp, format, &o) != TCL_OK)
        return TCL_ERROR;
    rc = writeImage(interp, &o, b, &m, o.value[OPT_BYTEORDER] == 0 ? "wb" : "wl");
    if (rc == TCL_OK)
        Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(m.data, (int)m.size));
    freeMem(&m);
    return rc;
}

/* ------------------------------------------------------------ commands */

/* The source of kadrintk::pages and kadrintk::info: "?-data? source" at
 * objv[1..]; *next is the index after it.  bytes or holder keep what src
 * points into, and the caller releases them. */
static int commandSource(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *usage, int most,
                         Source *src, Tcl_Obj **bytes, Tcl_Obj **holder, int *next) {
    int i = 1, data = 0;
    memset(src, 0, sizeof *src);
    *bytes = *holder = NULL;
    if (objc > 2 && strcmp(Tcl_GetString(objv[1]), "-data") == 0) {
        data = 1;
        i = 2;
    }
    if (objc <= i || objc > i + most)
        return setError(interp, "USAGE", Tcl_ObjPrintf("wrong # args: should be \"%s %s\"", Tcl_GetString(objv[0]), usage));
    *next = i + 1;
    if (data) {
        *bytes = dataBytes(objv[i]);
        if (*bytes == NULL)
            return setError(interp, "NOTTIFF", Tcl_NewStringObj("not TIFF data", -1));
        useBytes(src, *bytes);
        return TCL_OK;
    }
    if (Tcl_FSAccess(objv[i], R_OK) != 0)
        return setError(interp, "IO", Tcl_ObjPrintf("couldn't open \"%s\": %s", Tcl_GetString(objv[i]),
                                                    Tcl_PosixError(interp)));
    src->path = nativePath(Tcl_GetString(objv[i]), holder);
    if (src->path == NULL) {
        Tcl_Channel chan = Tcl_OpenFileChannel(interp, Tcl_GetString(objv[i]), "r", 0);
        if (chan == NULL)
            return tagError(interp, "IO");
        if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK || !readChannel(chan, bytes)) {
            Tcl_Close(NULL, chan);
            return tagError(interp, "IO");
        }
        Tcl_Close(NULL, chan);
        useBytes(src, *bytes);
    }
    return TCL_OK;
}

static void releaseSource(Tcl_Obj *bytes, Tcl_Obj *holder) {
    if (bytes != NULL)
        Tcl_DecrRefCount(bytes);
    if (holder != NULL)
        Tcl_DecrRefCount(holder);
}

/* Opens page index of a command's source, with the error result when it
 * cannot. */
static TIFF *commandOpen(Tcl_Interp *interp, const Source *src, MemFile *view, int index) {
    const char *reason;
    TIFF *tif;
    if (src->path == NULL && !looksLikeTiff(src->mem.data, src->mem.size)) {
        setError(interp, "NOTTIFF", Tcl_NewStringObj("not TIFF data", -1));
        return NULL;
    }
    tif = openPage(src, view, index, &reason);
    if (tif == NULL)
        fail(interp, reason, "couldn't read TIFF image");
    return tif;
}

/* kadrintk::pages ?-data? source: the number of pages. */
static int pagesCommand(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    Source src;
    Tcl_Obj *bytes, *holder;
    MemFile view;
    Handlers saved;
    TIFF *tif;
    int next, rc = TCL_ERROR;
    (void)cd;
    if (commandSource(interp, objc, objv, "?-data? source", 1, &src, &bytes, &holder, &next) != TCL_OK) {
        releaseSource(bytes, holder);
        return TCL_ERROR;
    }
    saved = quietHandlers();
    tif = commandOpen(interp, &src, &view, 0);
    if (tif != NULL) {
        tdir_t n = TIFFNumberOfDirectories(tif);
        TIFFClose(tif);
        Tcl_SetObjResult(interp, Tcl_NewIntObj((int)n));
        rc = TCL_OK;
    }
    restoreHandlers(saved);
    releaseSource(bytes, holder);
    return rc;
}

static Tcl_Obj *photometricName(uint16 p) {
    static const char *const names[] = {"miniswhite", "minisblack", "rgb",    "palette",
                                        "mask",       "separated",  "ycbcr", NULL, "cielab"};
    if (p < sizeof names / sizeof names[0] && names[p] != NULL)
        return Tcl_NewStringObj(names[p], -1);
    if (p == PHOTOMETRIC_LOGL)
        return Tcl_NewStringObj("logl", -1);
    if (p == PHOTOMETRIC_LOGLUV)
        return Tcl_NewStringObj("logluv", -1);
    return Tcl_NewIntObj(p);
}

static void putInt(Tcl_Obj *dict, const char *key, long long v) {
    Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj(key, -1), Tcl_NewWideIntObj((Tcl_WideInt)v));
}

/* kadrintk::info ?-data? source ?page?: a dictionary of the page. */
static int infoCommand(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    Source src;
    Tcl_Obj *bytes, *holder, *dict;
    MemFile view;
    Handlers saved;
    TIFF *tif;
    Tcl_WideInt index = 0;
    int next;
    uint32 width = 0, length = 0;
    uint16 bits = 0, spp = 0, photometric = 0, compression = 0, orientation = 0, planar = 0, unit = 0;
    float xres = 0, yres = 0;
    const TIFFCodec *codec;
    (void)cd;
    if (commandSource(interp, objc, objv, "?-data? source ?page?", 2, &src, &bytes, &holder, &next) != TCL_OK) {
        releaseSource(bytes, holder);
        return TCL_ERROR;
    }
    if (next < objc && (Tcl_GetWideIntFromObj(NULL, objv[next], &index) != TCL_OK || index < 0 ||
                        index > optionValues[OPT_INDEX].max)) {
        releaseSource(bytes, holder);
        return setError(interp, "USAGE", Tcl_ObjPrintf("bad page \"%s\": must be %s", Tcl_GetString(objv[next]),
                                                       optionValues[OPT_INDEX].allowed));
    }
    saved = quietHandlers();
    tif = commandOpen(interp, &src, &view, (int)index);
    restoreHandlers(saved);
    if (tif == NULL) {
        releaseSource(bytes, holder);
        return TCL_ERROR;
    }
    saved = quietHandlers();
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldWithDefault(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldWithDefault(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldWithDefault(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldWithDefault(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldWithDefault(tif, TIFFTAG_PLANARCONFIG, &planar);
    dict = Tcl_NewDictObj();
    putInt(dict, "width", width);
    putInt(dict, "length", length);
    putInt(dict, "bitspersample", bits);
    putInt(dict, "samplesperpixel", spp);
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("photometric", -1), photometricName(photometric));
    codec = TIFFFindCODEC(compression);
    Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("compression", -1),
                   codec != NULL ? Tcl_NewStringObj(codec->name, -1) : Tcl_NewIntObj(compression));
    putInt(dict, "tiled", TIFFIsTiled(tif) != 0);
    putInt(dict, "orientation", orientation);
    Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("planarconfig", -1),
                   Tcl_NewStringObj(planar == PLANARCONFIG_SEPARATE ? "separate" : "contig", -1));
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres))
        Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("xresolution", -1), Tcl_NewDoubleObj(xres));
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres))
        Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("yresolution", -1), Tcl_NewDoubleObj(yres));
    if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit))
        Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("resolutionunit", -1),
                       unit == RESUNIT_INCH         ? Tcl_NewStringObj("inch", -1)
                       : unit == RESUNIT_CENTIMETER ? Tcl_NewStringObj("centimeter", -1)
                       : unit == RESUNIT_NONE       ? Tcl_NewStringObj("none", -1)
                                                    : Tcl_NewIntObj(unit));
    TIFFClose(tif);
    restoreHandlers(saved);
    releaseSource(bytes, holder);
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}

/* ------------------------------------------------------------ package */

static Tk_PhotoImageFormat tiffFormat = {
    "tiff", fileMatch, stringMatch, fileRead, stringRead, fileWrite, stringWrite, NULL,
};

#if defined(_WIN32)
#define KADRINTK_EXPORT __declspec(dllexport)
#else
#define KADRINTK_EXPORT __attribute__((visibility("default")))
#endif

KADRINTK_EXPORT int Kadrintk_Init(Tcl_Interp *interp) {
    Tcl_Obj *result;
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL || Tk_InitStubs(interp, "8.6", 0) == NULL ||
        Kadrin_InitStubs(interp, KADRIN_PACKAGE_VERSION, 0) == NULL)
        return TCL_ERROR;
    /* Reading needs the RGBA layer and the decoded reads, writing the
     * write path. */
    if (TIFFClientOpen == NULL || TIFFRGBAImageBegin == NULL || TIFFRGBAImageGet == NULL ||
        TIFFReadScanline == NULL || TIFFReadTile == NULL || TIFFNumberOfDirectories == NULL ||
        TIFFWriteScanline == NULL || TIFFFlush == NULL) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("kadrintk: this kadrin build cannot read or write images", -1));
        return TCL_ERROR;
    }
    /* The Deflate and JPEG codecs, when their package is installed; the
     * interpreter's result is kept as it was either way. */
    result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
    codecsLoaded = Tcl_PkgRequire(interp, "kadrincodecs", NULL, 0) != NULL;
    Tcl_SetObjResult(interp, result);
    Tcl_DecrRefCount(result);
    Tcl_ResetResult(interp);
    if (Tcl_FindNamespace(interp, "::kadrintk", NULL, 0) == NULL &&
        Tcl_CreateNamespace(interp, "::kadrintk", NULL, NULL) == NULL)
        return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "::kadrintk::pages", pagesCommand, NULL, NULL);
    Tcl_CreateObjCommand(interp, "::kadrintk::info", infoCommand, NULL, NULL);
    Tk_CreatePhotoImageFormat(&tiffFormat);
    return Tcl_PkgProvide(interp, "kadrintk", "1.0");
}
