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
 * Reading goes through the RGBA layer, so every image kind the library
 * converts shows, with straight (not premultiplied) alpha in the photo.
 * Write options: -compression none|packbits|lzw|g3|g4, -predictor 1|2
 * (LZW only), -byteorder big|little, -rowsperstrip N.  The fax schemes
 * write a bilevel image (a pixel is black below half intensity).
 *
 * Compiled with USE_TCL_STUBS, USE_TK_STUBS and USE_KADRIN_STUBS and linked
 * with the three stub libraries only: every library call goes through the
 * kadrin table.  Library errors become the Tcl result; warnings are kept
 * out of the way.  A file of the native file system is opened by name and
 * mapped by the library; other channels and -data bytes are held in memory
 * once and served as a mapped view.  The page is converted and handed to
 * Tk a band at a time (the rows of one strip or one row of tiles, fewer
 * when a band would pass BAND_BYTES), and only the bands that hold the
 * region Tk asks for are decoded, so no whole-image copy is made.  Files
 * are written into memory and then to the file in one piece, so a failed
 * write never leaves a partial image.
 */
#define USE_KADRIN_STUBS
#include "kadrin/kadrin.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <tcl.h>
#include <tk.h>

/* ---------------------------------------------------------- diagnostics */

/* The first error report of the current operation, "module: text". */
static char lastError[1024];

static void keepError(const char *module, const char *fmt, va_list ap) {
    int n;
    if (lastError[0] != '\0')
        return; /* the first report names the cause; later ones follow from it */
    n = module ? snprintf(lastError, sizeof lastError, "%s: ", module) : 0;
    if (n >= 0 && (size_t)n < sizeof lastError)
        vsnprintf(lastError + n, sizeof lastError - (size_t)n, fmt, ap);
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

static int fail(Tcl_Interp *interp, const char *what) {
    if (interp != NULL)
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s%s%s", what, lastError[0] ? ": " : "", lastError));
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
    if (end > m->cap) {
        size_t cap = m->cap ? m->cap : 65536;
        unsigned char *p;
        while (cap < end)
            cap *= 2;
        p = (unsigned char *)attemptckrealloc((char *)m->data, (unsigned)cap);
        if (p == NULL)
            return -1;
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

typedef struct {
    int index;       /* page to read */
    int compression; /* COMPRESSION_... */
    int predictor;
    int bigEndian;
    uint32 rowsPerStrip; /* 0: the codec's default */
} Options;

static int parseOptions(Tcl_Interp *interp, Tcl_Obj *format, int writing, Options *o) {
    static const char *const readNames[] = {"-index", NULL};
    static const char *const writeNames[] = {"-compression", "-predictor", "-byteorder", "-rowsperstrip", NULL};
    static const char *const codecNames[] = {"none", "packbits", "lzw", "g3", "g4", NULL};
    static const int codecs[] = {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW, COMPRESSION_CCITTFAX3,
                                 COMPRESSION_CCITTFAX4};
    static const char *const orders[] = {"big", "little", NULL};
    Tcl_Obj **objv = NULL;
    int objc = 0, i;

    o->index = 0;
    o->compression = COMPRESSION_NONE;
    o->predictor = 1;
    o->bigEndian = 0;
    o->rowsPerStrip = 0;
    if (format == NULL)
        return TCL_OK;
    if (Tcl_ListObjGetElements(interp, format, &objc, &objv) != TCL_OK)
        return TCL_ERROR;
    /* element 0 is the format name */
    for (i = 1; i < objc; i += 2) {
        int which, value;
        if (Tcl_GetIndexFromObj(interp, objv[i], writing ? writeNames : readNames, "option", 0, &which) != TCL_OK)
            return TCL_ERROR;
        if (i + 1 >= objc) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("value for \"%s\" missing", Tcl_GetString(objv[i])));
            return TCL_ERROR;
        }
        if (!writing) {
            if (Tcl_GetIntFromObj(interp, objv[i + 1], &value) != TCL_OK)
                return TCL_ERROR;
            if (value < 0) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad page index \"%d\"", value));
                return TCL_ERROR;
            }
            o->index = value;
            continue;
        }
        switch (which) {
        case 0:
            if (Tcl_GetIndexFromObj(interp, objv[i + 1], codecNames, "compression", 0, &value) != TCL_OK)
                return TCL_ERROR;
            o->compression = codecs[value];
            break;
        case 1:
            if (Tcl_GetIntFromObj(interp, objv[i + 1], &value) != TCL_OK)
                return TCL_ERROR;
            if (value != 1 && value != 2) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad predictor \"%d\": must be 1 or 2", value));
                return TCL_ERROR;
            }
            o->predictor = value;
            break;
        case 2:
            if (Tcl_GetIndexFromObj(interp, objv[i + 1], orders, "byte order", 0, &value) != TCL_OK)
                return TCL_ERROR;
            o->bigEndian = value == 0;
            break;
        default:
            if (Tcl_GetIntFromObj(interp, objv[i + 1], &value) != TCL_OK)
                return TCL_ERROR;
            if (value <= 0) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad rows per strip \"%d\"", value));
                return TCL_ERROR;
            }
            o->rowsPerStrip = (uint32)value;
            break;
        }
    }
    if (o->predictor == 2 && o->compression != COMPRESSION_LZW) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("-predictor 2 needs -compression lzw", -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}

/* ------------------------------------------------------------- reading */

/* Where an image comes from: bytes in memory (-data, or a channel read to
 * its end), or a file of the native file system, which the library maps. */
typedef struct {
    MemFile mem;
    const char *path; /* native path, or null for mem */
} Source;

/* Opens the source and makes page index current.  Null with the reason in
 * lastError (or none, for bytes that are not TIFF). */
static TIFF *openPage(Source *src, int index) {
    TIFF *tif;
    int i;
    if (src->path != NULL) {
        tif = TIFFOpen(src->path, "r");
    } else {
        if (!looksLikeTiff(src->mem.data, src->mem.size))
            return NULL;
        tif = openMem(&src->mem, "TIFF image", "r");
    }
    if (tif == NULL)
        return NULL;
    for (i = 0; i < index; i++) {
        if (!TIFFReadDirectory(tif)) {
            if (lastError[0] == '\0')
                snprintf(lastError, sizeof lastError, "no page %d in the file", index);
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

/* Size of the page chosen by format. */
static int pageSize(Source *src, Tcl_Obj *format, int *w, int *h) {
    Options o;
    int ok = 0;
    uint32 width = 0, length = 0;
    Handlers saved;
    TIFF *tif;
    if (parseOptions(NULL, format, 0, &o) != TCL_OK)
        o.index = 0; /* the read procedure reports the bad option */
    if (src->path == NULL && !looksLikeTiff(src->mem.data, src->mem.size))
        return 0;
    saved = quietHandlers();
    tif = openPage(src, o.index);
    if (tif != NULL) {
        ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length) &&
             width > 0 && length > 0 && width <= INT_MAX && length <= INT_MAX;
        TIFFClose(tif);
    }
    restoreHandlers(saved);
    if (!ok) {
        /* TIFF data this format cannot open: claimed anyway, so that the
         * read procedure fails with the library's reason rather than Tk
         * with "couldn't recognize data". */
        width = length = 1;
    }
    *w = (int)width;
    *h = (int)length;
    return 1;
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
        ok = pageSize(&src, format, w, h);
        Tcl_DecrRefCount(holder);
        return ok;
    }
    if (holder != NULL)
        Tcl_DecrRefCount(holder);
    if (Tcl_Seek(chan, 0, SEEK_SET) < 0 || !readChannel(chan, &bytes))
        return 0;
    useBytes(&src, bytes);
    ok = pageSize(&src, format, w, h);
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
    ok = pageSize(&src, format, w, h);
    Tcl_DecrRefCount(bytes);
    return ok;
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

/* Most bytes of one band of rows converted at a time. */
#define BAND_BYTES (32u << 20)

/* Reads the region of the page into the photo, a band of rows at a time:
 * a band is the strips (or the row of tiles) that hold it, converted to
 * RGBA and handed to Tk, so no second copy of the whole image is made and
 * the band's pixels are still in the cache when Tk takes them. */
static int readImage(Tcl_Interp *interp, Source *src, Tcl_Obj *format, Tk_PhotoHandle photo, int destX,
                     int destY, int width, int height, int srcX, int srcY) {
    Options o;
    int rc = TCL_ERROR, alpha;
    uint32 *band = NULL, w, h, bandRows = 0, y;
    Handlers saved;
    TIFF *tif;
    TIFFRGBAImage img;
    char emsg[1024];
    Tk_PhotoImageBlock block;
    union {
        uint32 word;
        unsigned char bytes[4];
    } probe;

    if (parseOptions(interp, format, 0, &o) != TCL_OK)
        return TCL_ERROR;
    saved = quietHandlers();
    tif = openPage(src, o.index);
    if (tif == NULL) {
        rc = fail(interp, "couldn't read TIFF image");
        restoreHandlers(saved);
        return rc;
    }
    if (!TIFFRGBAImageCheck(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 1, emsg)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't read TIFF image: %s", emsg));
        goto done;
    }
    img.ri_reqorientation = ORIENTATION_TOPLEFT;
    w = img.ri_width;
    h = img.ri_height;
    alpha = img.ri_alpha != 0;
    if (w == 0 || h == 0 || w > INT_MAX / 4 || h > INT_MAX) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("couldn't read TIFF image: image too large", -1));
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
    /* Bands follow the file's strips or tiles, so that each is decoded
     * once; a band of more than BAND_BYTES is cut to fewer rows. */
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &bandRows);
    else
        TIFFGetFieldWithDefault(tif, TIFFTAG_ROWSPERSTRIP, &bandRows);
    if (bandRows == 0 || bandRows > h)
        bandRows = h;
    if ((uint64_t)bandRows * w * 4 > BAND_BYTES)
        bandRows = BAND_BYTES / (w * 4) ? BAND_BYTES / (w * 4) : 1;
    band = (uint32 *)attemptckalloc((unsigned)(bandRows * w * 4));
    if (band == NULL) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("couldn't read TIFF image: not enough memory", -1));
        goto end;
    }
    if (Tk_PhotoExpand(interp, photo, destX + width, destY + height) != TCL_OK)
        goto end;
    probe.word = 0x03020100u;
    block.pixelSize = 4;
    block.pitch = (int)w * 4;
    block.width = width;
    block.offset[0] = probe.bytes[0];
    block.offset[1] = probe.bytes[1];
    block.offset[2] = probe.bytes[2];
    /* Without alpha in the file every pixel is opaque: Tk is told so and
     * need not look at the alpha bytes. */
    block.offset[3] = alpha ? probe.bytes[3] : -1;
    for (y = (uint32)srcY / bandRows * bandRows; y < (uint32)(srcY + height); y += bandRows) {
        uint32 rows = h - y < bandRows ? h - y : bandRows;
        uint32 first = y < (uint32)srcY ? (uint32)srcY - y : 0;             /* first row of the band put */
        uint32 last = y + rows > (uint32)(srcY + height) ? (uint32)(srcY + height) - y : rows;
        img.ri_rowoffset = (int)y;
        img.ri_coloffset = 0;
        if (!TIFFRGBAImageGet(&img, band, w, rows)) {
            fail(interp, "couldn't read TIFF image");
            goto end;
        }
        if (alpha)
            unpremultiply(band + (size_t)first * w, (size_t)(last - first) * w);
        block.pixelPtr = (unsigned char *)(band + (size_t)first * w + (size_t)srcX);
        block.height = (int)(last - first);
        if (Tk_PhotoPutBlock(interp, photo, &block, destX, destY + (int)(y + first) - srcY, width, block.height,
                             TK_PHOTO_COMPOSITE_SET) != TCL_OK)
            goto end;
    }
    rc = TCL_OK;
end:
    TIFFRGBAImageEnd(&img);
done:
    if (band != NULL)
        ckfree((char *)band);
    TIFFClose(tif);
    restoreHandlers(saved);
    return rc;
}

static int fileRead(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *format,
                    Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX, int srcY) {
    Tcl_Obj *bytes = NULL, *holder;
    Source src;
    int rc;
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
            if (!readChannel(chan, &bytes)) {
                Tcl_SetObjResult(interp,
                                 Tcl_ObjPrintf("couldn't read \"%s\": %s", fileName, Tcl_PosixError(interp)));
                return TCL_ERROR;
            }
            useBytes(&src, bytes);
        }
        rc = readImage(interp, &src, format, photo, destX, destY, width, height, srcX, srcY);
        if (holder != NULL)
            Tcl_DecrRefCount(holder);
        if (bytes != NULL)
            Tcl_DecrRefCount(bytes);
        return rc;
    }
    rc = readImage(interp, &src, format, photo, destX, destY, width, height, srcX, srcY);
    Tcl_DecrRefCount(bytes);
    return rc;
}

static int stringRead(Tcl_Interp *interp, Tcl_Obj *data, Tcl_Obj *format, Tk_PhotoHandle photo, int destX,
                      int destY, int width, int height, int srcX, int srcY) {
    Tcl_Obj *bytes = dataBytes(data);
    Source src;
    int rc;
    if (bytes == NULL) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("couldn't read TIFF image: not TIFF data", -1));
        return TCL_ERROR;
    }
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

/* One row of the block as the file stores it: RGB or RGBA bytes, or for
 * the fax schemes bilevel bits with 1 for black (min-is-white). */
static void packRow(const Tk_PhotoImageBlock *b, int y, int alpha, int bilevel, unsigned char *out) {
    const unsigned char *p = b->pixelPtr + (size_t)y * (size_t)b->pitch;
    int x;
    if (bilevel) {
        memset(out, 0, (size_t)(b->width + 7) / 8);
        for (x = 0; x < b->width; x++, p += b->pixelSize) {
            unsigned lum = (299u * p[b->offset[0]] + 587u * p[b->offset[1]] + 114u * p[b->offset[2]]) / 1000u;
            if (lum < 128)
                out[x >> 3] |= (unsigned char)(0x80 >> (x & 7));
        }
        return;
    }
    for (x = 0; x < b->width; x++, p += b->pixelSize) {
        *out++ = p[b->offset[0]];
        *out++ = p[b->offset[1]];
        *out++ = p[b->offset[2]];
        if (alpha)
            *out++ = p[b->offset[3]];
    }
}

/* Encodes the block as a TIFF file into m; TCL_OK or an error result. */
static int writeImage(Tcl_Interp *interp, Tcl_Obj *format, Tk_PhotoImageBlock *b, MemFile *m) {
    Options o;
    Handlers saved;
    TIFF *tif;
    unsigned char *row = NULL;
    int alpha, bilevel, y, ok;
    uint16 extra = EXTRASAMPLE_UNASSALPHA;

    if (parseOptions(interp, format, 1, &o) != TCL_OK)
        return TCL_ERROR;
    if (b->width <= 0 || b->height <= 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("couldn't write TIFF image: the image is empty", -1));
        return TCL_ERROR;
    }
    bilevel = o.compression == COMPRESSION_CCITTFAX3 || o.compression == COMPRESSION_CCITTFAX4;
    alpha = !bilevel && blockHasAlpha(b);
    saved = quietHandlers();
    tif = openMem(m, "TIFF image", o.bigEndian ? "wb" : "wl");
    if (tif == NULL) {
        restoreHandlers(saved);
        return fail(interp, "couldn't write TIFF image");
    }
    ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32)b->width) &&
         TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32)b->height) &&
         TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
         TIFFSetField(tif, TIFFTAG_COMPRESSION, o.compression);
    if (ok && bilevel)
        ok = TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    else if (ok)
        ok = TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
             TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, alpha ? 4 : 3) &&
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
             (!alpha || TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra));
    if (ok && o.predictor == 2)
        ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, 2);
    if (ok)
        ok = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                          o.rowsPerStrip ? o.rowsPerStrip : TIFFDefaultStripSize(tif, 0));
    if (ok) {
        row = (unsigned char *)attemptckalloc((unsigned)TIFFScanlineSize(tif) + 8);
        ok = row != NULL;
    }
    for (y = 0; ok && y < b->height; y++) {
        packRow(b, y, alpha, bilevel, row);
        ok = TIFFWriteScanline(tif, row, (uint32)y, 0) == 1;
    }
    if (ok)
        ok = TIFFFlush(tif);
    TIFFClose(tif);
    if (row != NULL)
        ckfree((char *)row);
    if (!ok) {
        int rc = fail(interp, "couldn't write TIFF image");
        restoreHandlers(saved);
        return rc;
    }
    restoreHandlers(saved);
    return TCL_OK;
}

static int fileWrite(Tcl_Interp *interp, const char *fileName, Tcl_Obj *format, Tk_PhotoImageBlock *b) {
    MemFile m = {0};
    Tcl_Channel chan;
    int rc = writeImage(interp, format, b, &m);
    if (rc != TCL_OK) {
        freeMem(&m);
        return rc;
    }
    chan = Tcl_OpenFileChannel(interp, fileName, "w", 0644);
    if (chan == NULL) {
        freeMem(&m);
        return TCL_ERROR;
    }
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK ||
        Tcl_Write(chan, (const char *)m.data, (int)m.size) != (int)m.size) {
        if (Tcl_GetObjResult(interp) == NULL || Tcl_GetCharLength(Tcl_GetObjResult(interp)) == 0)
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't write \"%s\": %s", fileName, Tcl_PosixError(interp)));
        Tcl_Close(NULL, chan);
        freeMem(&m);
        return TCL_ERROR;
    }
    freeMem(&m);
    return Tcl_Close(interp, chan);
}

static int stringWrite(Tcl_Interp *interp, Tcl_Obj *format, Tk_PhotoImageBlock *b) {
    MemFile m = {0};
    int rc = writeImage(interp, format, b, &m);
    if (rc == TCL_OK)
        Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(m.data, (int)m.size));
    freeMem(&m);
    return rc;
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
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL || Tk_InitStubs(interp, "8.6", 0) == NULL ||
        Kadrin_InitStubs(interp, KADRIN_PACKAGE_VERSION, 0) == NULL)
        return TCL_ERROR;
    /* Reading needs the RGBA layer and writing the write path. */
    if (TIFFClientOpen == NULL || TIFFRGBAImageBegin == NULL || TIFFRGBAImageGet == NULL ||
        TIFFWriteScanline == NULL || TIFFFlush == NULL) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("kadrintk: this kadrin build cannot read or write images", -1));
        return TCL_ERROR;
    }
    Tk_CreatePhotoImageFormat(&tiffFormat);
    return Tcl_PkgProvide(interp, "kadrintk", "1.0");
}
