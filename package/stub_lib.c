/*
 * The client stub library: a client extension links it (with Tcl's stub
 * library) and calls Kadrin_InitStubs after Tcl_InitStubs; from then on
 * every kadrin call of the client goes through kadrinStubsPtr.
 */
#include <tcl.h>

#define USE_KADRIN_STUBS
#include "kadrin/kadrin.h"

const KadrinStubs *kadrinStubsPtr = NULL;

const char *Kadrin_InitStubs(Tcl_Interp *interp, const char *version, int exact) {
    const void *clientData = NULL;
    const char *actual =
        Tcl_PkgRequireEx(interp, KADRIN_PACKAGE_NAME, version, exact, (void *)&clientData);
    if (actual == NULL)
        return NULL;
    /* A script-level "package provide kadrin" leaves no table; a table
     * from elsewhere fails the magic check (the magic is Tcl's own, so
     * the null check is what tells a script apart from the package). */
    const KadrinStubs *stubs = (const KadrinStubs *)clientData;
    if (stubs == NULL || stubs->magic != KADRIN_STUBS_MAGIC) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "package \"" KADRIN_PACKAGE_NAME "\" ", actual,
                         " provides no kadrin function table", (char *)NULL);
        return NULL;
    }
    kadrinStubsPtr = stubs;
    return actual;
}
