/*
 * The package entry: "package require kadrincodecs" binds to Tcl and to
 * the kadrin table through their stub libraries and registers the codecs.
 */
#include <tcl.h>

#ifndef USE_KADRIN_STUBS
#define USE_KADRIN_STUBS
#endif
#include "kadrin/kadrin.h"
#include "kadrincodecs.h"

#if defined(_WIN32)
#define KADRINCODECS_EXPORT __declspec(dllexport)
#else
#define KADRINCODECS_EXPORT __attribute__((visibility("default")))
#endif

KADRINCODECS_EXPORT int Kadrincodecs_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL || Kadrin_InitStubs(interp, KADRIN_PACKAGE_VERSION, 0) == NULL)
        return TCL_ERROR;
    if (!KadrinCodecs_Register()) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("kadrincodecs: cannot register the codecs", -1));
        return TCL_ERROR;
    }
    return Tcl_PkgProvide(interp, KADRINCODECS_PACKAGE_NAME, KADRINCODECS_PACKAGE_VERSION);
}

KADRINCODECS_EXPORT int Kadrincodecs_SafeInit(Tcl_Interp *interp) { return Kadrincodecs_Init(interp); }
