# cmake -DBUILD=<build dir> -DPREFIX=<scratch prefix> -DTCLSH=<tclsh> -DVERSION=<package version>
#       -DMODULE=<module file name> -P install_check.cmake
# Installs the build into a scratch prefix, checks that every file lands
# where a Tcl extension author looks for it, and that tclsh finds the
# installed package through auto_path.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(f lib/kadrin${VERSION}/${MODULE} lib/kadrin${VERSION}/pkgIndex.tcl lib/libkadrinstub.a
    include/kadrin/tiff.h include/kadrin/kadrin.h include/kadrin/kadrinDecls.h)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# Only the installed copy may be found.
unset(ENV{TCLLIBPATH})
file(WRITE ${PREFIX}/require.tcl
  "lappend auto_path [file join [lindex $argv 0] lib]\nputs [package require kadrin]\nputs [lindex [info loaded] 0 0]\n")
execute_process(COMMAND ${TCLSH} ${PREFIX}/require.tcl ${PREFIX}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "${VERSION}\n${PREFIX}/lib/kadrin${VERSION}/${MODULE}\n")
  message(FATAL_ERROR "installed package did not load: ${out}${err}")
endif()
