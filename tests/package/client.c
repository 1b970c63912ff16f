/*
 * A client extension as a third party would write one: it includes the
 * library header before tcl.h, compiles with USE_KADRIN_STUBS and reaches
 * the library only through the package's table (via libkadrinstub.a).
 *
 *   kadrinclient version           the version text (slot 0)
 *   kadrinclient swap32 n          n with its four bytes reversed
 *   kadrinclient bitreverse b      the bit-reversed byte b from the table
 *   kadrinclient memory            alloc/realloc/set/copy/compare/free round trip
 *   kadrinclient report mod n      TIFFError through a handler set by the client
 */
#define USE_KADRIN_STUBS
#include "kadrin/kadrin.h"

#include <stdio.h>
#include <string.h>
#include <tcl.h>

static char lastReport[256];

static void recordReport(const char *module, const char *fmt, va_list ap) {
    int n = snprintf(lastReport, sizeof lastReport, "%s|", module ? module : "(null)");
    if (n >= 0 && (size_t)n < sizeof lastReport)
        vsnprintf(lastReport + n, sizeof lastReport - (size_t)n, fmt, ap);
}

static int memoryRoundTrip(Tcl_Interp *interp) {
    unsigned char *p = (unsigned char *)_TIFFAlloc(4);
    if (p == NULL) {
        Tcl_SetResult(interp, (char *)"_TIFFAlloc failed", TCL_STATIC);
        return TCL_ERROR;
    }
    _TIFFMemSet(p, 0x161, 4); /* low byte 0x61 = 'a' */
    unsigned char *q = (unsigned char *)_TIFFRealloc(p, 64);
    if (q == NULL) {
        _TIFFFree(p);
        Tcl_SetResult(interp, (char *)"_TIFFRealloc failed", TCL_STATIC);
        return TCL_ERROR;
    }
    _TIFFMemCopy(q + 4, (tdata_t) "bc", 2);
    char text[7];
    memcpy(text, q, 6);
    text[6] = '\0';
    int same = _TIFFMemCompare(q, (tdata_t) "aaaabc", 6);
    int less = _TIFFMemCompare(q, (tdata_t) "aaaabd", 6);
    _TIFFFree(q);
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s %d %d", text, same, less));
    return TCL_OK;
}

static int clientCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    (void)cd;
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
        return TCL_ERROR;
    }
    const char *sub = Tcl_GetString(objv[1]);
    int n;
    if (strcmp(sub, "version") == 0 && objc == 2) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(TIFFGetVersion(), -1));
        return TCL_OK;
    }
    if (strcmp(sub, "swap32") == 0 && objc == 3) {
        if (Tcl_GetIntFromObj(interp, objv[2], &n) != TCL_OK)
            return TCL_ERROR;
        uint32 v = (uint32)n;
        TIFFSwap32(&v);
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj((Tcl_WideInt)v));
        return TCL_OK;
    }
    if (strcmp(sub, "bitreverse") == 0 && objc == 3) {
        if (Tcl_GetIntFromObj(interp, objv[2], &n) != TCL_OK)
            return TCL_ERROR;
        Tcl_SetObjResult(interp, Tcl_NewIntObj(TIFFBitReverseTable(1)[n & 0xff]));
        return TCL_OK;
    }
    if (strcmp(sub, "memory") == 0 && objc == 2)
        return memoryRoundTrip(interp);
    if (strcmp(sub, "report") == 0 && objc == 4) {
        if (Tcl_GetIntFromObj(interp, objv[3], &n) != TCL_OK)
            return TCL_ERROR;
        TIFFErrorHandler prev = TIFFSetErrorHandler(recordReport);
        lastReport[0] = '\0';
        TIFFError(Tcl_GetString(objv[2]), "value %d of %s", n, "test");
        TIFFSetErrorHandler(prev);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(lastReport, -1));
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad kadrinclient call \"%s\"", sub));
    return TCL_ERROR;
}

#if defined(_WIN32)
#define CLIENT_EXPORT __declspec(dllexport)
#else
#define CLIENT_EXPORT __attribute__((visibility("default")))
#endif

CLIENT_EXPORT int Kadrinclient_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL)
        return TCL_ERROR;
    if (Kadrin_InitStubs(interp, KADRIN_PACKAGE_VERSION, 1) == NULL)
        return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "kadrinclient", clientCmd, NULL, NULL);
    return TCL_OK;
}
