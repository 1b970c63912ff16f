// The package entry points: bind to the interpreter through Tcl's stubs
// and provide package kadrin with the constant function table.  They keep
// no state and register no commands; every call provides the same table.
#include <tcl.h>

#include "package/stub_table.h"

#if defined(_WIN32)
#define KADRIN_PACKAGE_EXPORT __declspec(dllexport)
#else
#define KADRIN_PACKAGE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Nothing of Tcl may be called before Tcl_InitStubs has bound the stubs
// table; when it fails it has left its own message in the interpreter.
int provide(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.3", 0) == nullptr)
        return TCL_ERROR;
    int rc = Tcl_PkgProvideEx(interp, KADRIN_PACKAGE_NAME, KADRIN_PACKAGE_VERSION,
                              static_cast<const void *>(&_kadrinStubs));
    return rc == TCL_OK ? TCL_OK : TCL_ERROR;
}

} // namespace

extern "C" KADRIN_PACKAGE_EXPORT int Kadrin_Init(Tcl_Interp *interp) { return provide(interp); }

// A safe interpreter gets the same table: the library offers scripts nothing.
extern "C" KADRIN_PACKAGE_EXPORT int Kadrin_SafeInit(Tcl_Interp *interp) { return provide(interp); }
