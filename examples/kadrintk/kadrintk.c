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
 * out of the way.  Files are read into memory and decoded there; files are
 * written into memory and then to the file in one piece, so a failed write
 * never leaves a partial image.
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

/* Opens the file in m and makes page index current.  Null with the reason
 * in lastError (or none, for a file that is not TIFF). */
static TIFF *openPage(MemFile *m, int index) {
    TIFF *tif;
    int i;
    if (!looksLikeTiff(m->data, m->size))
        return NULL;
    tif = openMem(m, "TIFF image", "r");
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

/* Size of the page chosen by format, for bytes that begin as TIFF does. */
static int pageSize(Tcl_Obj *bytes, Tcl_Obj *format, int *w, int *h) {
    Options o;
    MemFile m = {0};
    int len = 0, ok = 0;
    uint32 width = 0, length = 0;
    Handlers saved;
    TIFF *tif;
    if (parseOptions(NULL, format, 0, &o) != TCL_OK)
        o.index = 0; /* the read procedure reports the bad option */
    m.data = Tcl_GetByteArrayFromObj(bytes, &len);
    m.size = (size_t)len;
    if (!looksLikeTiff(m.data, m.size))
        return 0;
    saved = quietHandlers();
    tif = openPage(&m, o.index);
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

static int fileMatch(Tcl_Channel chan, const char *fileName, Tcl_Obj *format, int *w, int *h,
                     Tcl_Interp *interp) {
    unsigned char head[8];
    Tcl_Obj *bytes;
    int ok;
    (void)fileName;
    (void)interp;
    /* A quick look at the header first: every other format's file is
     * turned away without reading it whole. */
    if (Tcl_Read(chan, (char *)head, 8) != 8 || !looksLikeTiff(head, 8))
        return 0;
    if (Tcl_Seek(chan, 0, SEEK_SET) < 0 || !readChannel(chan, &bytes))
        return 0;
    ok = pageSize(bytes, format, w, h);
    Tcl_DecrRefCount(bytes);
    return ok;
}

static int stringMatch(Tcl_Obj *data, Tcl_Obj *format, int *w, int *h, Tcl_Interp *interp) {
    Tcl_Obj *bytes = dataBytes(data);
    int ok;
    (void)interp;
    if (bytes == NULL)
        return 0;
    ok = pageSize(bytes, format, w, h);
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

static int readImage(Tcl_Interp *interp, Tcl_Obj *bytes, Tcl_Obj *format, Tk_PhotoHandle photo, int destX,
                     int destY, int width, int height, int srcX, int srcY) {
    Options o;
    MemFile m = {0};
    int len = 0, rc = TCL_ERROR;
    uint32 *raster = NULL;
    Handlers saved;
    TIFF *tif;
    TIFFRGBAImage img;
    char emsg[1024];
    union {
        uint32 word;
        unsigned char bytes[4];
    } probe;

    if (parseOptions(interp, format, 0, &o) != TCL_OK)
        return TCL_ERROR;
    m.data = Tcl_GetByteArrayFromObj(bytes, &len);
    m.size = (size_t)len;
    saved = quietHandlers();
    tif = openPage(&m, o.index);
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
    if (img.ri_width == 0 || img.ri_height == 0 || img.ri_width > INT_MAX / 4 / img.ri_height) {
        TIFFRGBAImageEnd(&img);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("couldn't read TIFF image: image too large", -1));
        goto done;
    }
    raster = (uint32 *)attemptckalloc((unsigned)(img.ri_width * img.ri_height * 4));
    if (raster == NULL) {
        TIFFRGBAImageEnd(&img);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("couldn't read TIFF image: not enough memory", -1));
        goto done;
    }
    if (!TIFFRGBAImageGet(&img, raster, img.ri_width, img.ri_height)) {
        TIFFRGBAImageEnd(&img);
        fail(interp, "couldn't read TIFF image");
        goto done;
    }
    if (img.ri_alpha != 0)
        unpremultiply(raster, (size_t)img.ri_width * img.ri_height);
    {
        Tk_PhotoImageBlock block;
        int w = (int)img.ri_width, h = (int)img.ri_height;
        TIFFRGBAImageEnd(&img);
        if (srcX >= w || srcY >= h) {
            rc = TCL_OK; /* nothing of the image lies in the region asked for */
            goto done;
        }
        if (width > w - srcX)
            width = w - srcX;
        if (height > h - srcY)
            height = h - srcY;
        probe.word = 0x03020100u;
        block.pixelPtr = (unsigned char *)(raster + (size_t)srcY * (size_t)w + (size_t)srcX);
        block.width = width;
        block.height = height;
        block.pitch = w * 4;
        block.pixelSize = 4;
        block.offset[0] = probe.bytes[0];
        block.offset[1] = probe.bytes[1];
        block.offset[2] = probe.bytes[2];
        block.offset[3] = probe.bytes[3];
        rc = Tk_PhotoPutBlock(interp, photo, &block, destX, destY, width, height, TK_PHOTO_COMPOSITE_SET);
    }
done:
    if (raster != NULL)
        ckfree((char *)raster);
    TIFFClose(tif);
    restoreHandlers(saved);
    return rc;
}

static int fileRead(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *format,
                    Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX, int srcY) {
    Tcl_Obj *bytes;
    int rc;
    if (!readChannel(chan, &bytes)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't read \"%s\": %s", fileName, Tcl_PosixError(interp)));
        return TCL_ERROR;
    }
    rc = readImage(interp, bytes, format, photo, destX, destY, width, height, srcX, srcY);
    Tcl_DecrRefCount(bytes);
    return rc;
}

static int stringRead(Tcl_Interp *interp, Tcl_Obj *data, Tcl_Obj *format, Tk_PhotoHandle photo, int destX,
                      int destY, int width, int height, int srcX, int srcY) {
    Tcl_Obj *bytes = dataBytes(data);
    int rc;
    if (bytes == NULL) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("couldn't read TIFF image: not TIFF data", -1));
        return TCL_ERROR;
    }
    rc = readImage(interp, bytes, format, photo, destX, destY, width, height, srcX, srcY);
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
