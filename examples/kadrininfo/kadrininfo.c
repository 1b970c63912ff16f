/*
 * kadrininfo: a small client of the kadrin package.
 *
 *   kadrininfo version       the library's version text
 *   kadrininfo file PATH     a dict for the first image of a TIFF file:
 *                            width, length, tags (entries in its directory),
 *                            strips, strip0 (bytes the first strip
 *                            decodes to) and rgba (the page converted to
 *                            packed RGBA pixels: size and top-left pixel)
 *
 * Compiled with USE_KADRIN_STUBS: every library call below goes through
 * the table that Kadrin_InitStubs fetched.  The library's own error
 * reports are collected and returned as the Tcl error message.
 */
#define USE_KADRIN_STUBS
#include "kadrin/kadrin.h"

#include <stdio.h>
#include <string.h>
#include <tcl.h>

/* The last error report of the library, "module: text". */
static char lastError[512];

static void keepError(const char *module, const char *fmt, va_list ap) {
    int n = snprintf(lastError, sizeof lastError, "%s: ", module ? module : "kadrin");
    if (n >= 0 && (size_t)n < sizeof lastError)
        vsnprintf(lastError + n, sizeof lastError - (size_t)n, fmt, ap);
}

static int failWithReport(Tcl_Interp *interp, const char *what) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("kadrininfo: %s%s%s", what, lastError[0] ? ": " : "",
                                           lastError));
    return TCL_ERROR;
}

/* Entries of the current directory as stored in the file: the entry count
 * at the directory's offset, in the file's byte order. */
static int countTags(const char *path, TIFF *tif, long *count) {
    FILE *f = fopen(path, "rb");
    unsigned char b[2];
    int ok = f != NULL && fseek(f, (long)TIFFCurrentDirectoryOffset(tif), SEEK_SET) == 0 &&
             fread(b, 1, 2, f) == 2;
    if (f != NULL)
        fclose(f);
    if (ok) {
        uint16 n = (uint16)(b[0] | b[1] << 8); /* the host is little-endian */
        if (TIFFIsByteSwapped(tif))
            TIFFSwap16(&n);
        *count = n;
    }
    return ok;
}

/* The page converted to RGBA: "WxH, top-left #rrggbbaa", or the reason
 * the RGBA layer gives for not converting it. */
static Tcl_Obj *rgbaSummary(TIFF *tif, uint32 width, uint32 length) {
    char emsg[1024];
    uint32 *raster;
    Tcl_Obj *summary;
    if (!TIFFRGBAImageCheck(tif, emsg))
        return Tcl_ObjPrintf("not converted: %s", emsg);
    if (width == 0 || length == 0 || width > (1u << 26) / length)
        return Tcl_NewStringObj("not converted: too large for this demonstration", -1);
    raster = (uint32 *)_TIFFAlloc((tsize_t)(width * length * 4));
    if (raster == NULL)
        return Tcl_NewStringObj("not converted: no memory", -1);
    if (TIFFReadRGBAImage(tif, width, length, raster, 0)) {
        /* the raster's first row is the image's bottom row */
        uint32 p = raster[(size_t)(length - 1) * width];
        summary = Tcl_ObjPrintf("%ux%u, top-left #%02x%02x%02x%02x", (unsigned)width, (unsigned)length,
                                (unsigned)TIFFGetR(p), (unsigned)TIFFGetG(p), (unsigned)TIFFGetB(p),
                                (unsigned)TIFFGetA(p));
    } else {
        summary = Tcl_ObjPrintf("not converted: %s", lastError[0] ? lastError : "read failed");
    }
    _TIFFFree(raster);
    return summary;
}

static int fileInfo(Tcl_Interp *interp, const char *path) {
    /* Slots that a partial build of the library leaves null. */
    if (TIFFOpen == NULL || TIFFGetField == NULL || TIFFReadEncodedStrip == NULL ||
        TIFFStripSize == NULL || TIFFNumberOfStrips == NULL || TIFFClose == NULL ||
        TIFFRGBAImageCheck == NULL || TIFFReadRGBAImage == NULL) {
        Tcl_SetResult(interp, (char *)"kadrininfo: this kadrin build cannot read files", TCL_STATIC);
        return TCL_ERROR;
    }
    lastError[0] = '\0';
    TIFFErrorHandler prev = TIFFSetErrorHandler(keepError);
    int rc = TCL_ERROR;
    TIFF *tif = TIFFOpen(path, "r");
    uint32 width = 0, length = 0;
    long tags = 0;
    if (tif == NULL) {
        rc = failWithReport(interp, "cannot open file");
    } else if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
               !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length)) {
        rc = failWithReport(interp, "no image size");
    } else if (!countTags(path, tif, &tags)) {
        rc = failWithReport(interp, "cannot read the directory");
    } else {
        tsize_t size = TIFFStripSize(tif);
        tdata_t buf = size > 0 ? _TIFFAlloc(size) : NULL;
        tsize_t got = buf != NULL ? TIFFReadEncodedStrip(tif, 0, buf, -1) : -1;
        _TIFFFree(buf);
        if (got < 0) {
            rc = failWithReport(interp, "cannot decode the first strip");
        } else {
            Tcl_Obj *d = Tcl_NewDictObj();
            Tcl_DictObjPut(interp, d, Tcl_NewStringObj("width", -1), Tcl_NewWideIntObj(width));
            Tcl_DictObjPut(interp, d, Tcl_NewStringObj("length", -1), Tcl_NewWideIntObj(length));
            Tcl_DictObjPut(interp, d, Tcl_NewStringObj("tags", -1), Tcl_NewWideIntObj(tags));
            Tcl_DictObjPut(interp, d, Tcl_NewStringObj("strips", -1),
                           Tcl_NewWideIntObj(TIFFNumberOfStrips(tif)));
            Tcl_DictObjPut(interp, d, Tcl_NewStringObj("strip0", -1), Tcl_NewWideIntObj(got));
            Tcl_DictObjPut(interp, d, Tcl_NewStringObj("rgba", -1), rgbaSummary(tif, width, length));
            Tcl_SetObjResult(interp, d);
            rc = TCL_OK;
        }
    }
    if (tif != NULL)
        TIFFClose(tif);
    TIFFSetErrorHandler(prev);
    return rc;
}

static int kadrininfoCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    static const char *const subcommands[] = {"version", "file", NULL};
    enum { SUB_VERSION, SUB_FILE };
    static const int argCount[] = {2, 3};
    static const char *const usage[] = {"", "path"};
    int index;
    (void)cd;
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
        return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObj(interp, objv[1], subcommands, "subcommand", 0, &index) != TCL_OK)
        return TCL_ERROR;
    if (objc != argCount[index]) {
        Tcl_WrongNumArgs(interp, 2, objv, usage[index]);
        return TCL_ERROR;
    }
    switch (index) {
    case SUB_VERSION:
        Tcl_SetObjResult(interp, Tcl_NewStringObj(TIFFGetVersion(), -1));
        return TCL_OK;
    case SUB_FILE:
        return fileInfo(interp, Tcl_GetString(objv[2]));
    }
    return TCL_ERROR;
}

#if defined(_WIN32)
#define KADRININFO_EXPORT __declspec(dllexport)
#else
#define KADRININFO_EXPORT __attribute__((visibility("default")))
#endif

KADRININFO_EXPORT int Kadrininfo_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL)
        return TCL_ERROR;
    /* Any 3.x from 3.8.2.0.3 on has the table layout this file was built for. */
    if (Kadrin_InitStubs(interp, KADRIN_PACKAGE_VERSION, 0) == NULL)
        return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "kadrininfo", kadrininfoCmd, NULL, NULL);
    return Tcl_PkgProvide(interp, "kadrininfo", "1.0");
}
