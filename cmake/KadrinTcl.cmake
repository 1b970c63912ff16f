# The Tcl package: the loadable module, its pkgIndex.tcl and the client
# stub library.
find_package(TCL REQUIRED)
find_package(TclStub REQUIRED)
if(NOT TCL_STUB_LIBRARY OR NOT EXISTS "${TCL_STUB_LIBRARY}")
  message(FATAL_ERROR "Tcl stub library not found (TCL_STUB_LIBRARY=${TCL_STUB_LIBRARY})")
endif()
