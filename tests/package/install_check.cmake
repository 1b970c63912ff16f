# cmake -DBUILD=<build dir> -DPREFIX=<scratch prefix> -DTCLSH=<tclsh> -DVERSION=<package version>
#       -DHEADERS=<include/kadrin> -DMODULE=<module file name> [-DTK_MODULE=<kadrintk file name> -DXVFB_RUN=<xvfb-run>]
#       [-DSAMPLE=<a TIFF file>] -P install_check.cmake
# Installs the build into a scratch prefix, checks that every file lands
# where a Tcl extension author looks for it, and that tclsh finds the
# installed package through auto_path.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
# Every public header, the stub library and what finds it for a client.
file(GLOB headers RELATIVE ${HEADERS} ${HEADERS}/*.h)
list(TRANSFORM headers PREPEND include/kadrin/)
foreach(f lib/kadrin${VERSION}/${MODULE} lib/kadrin${VERSION}/pkgIndex.tcl lib/libkadrinstub.a
    lib/cmake/kadrin/kadrinConfig.cmake lib/cmake/kadrin/kadrinConfigVersion.cmake lib/pkgconfig/kadrin.pc
    ${headers})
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

# The tools run from the installed bin folder.
if(SAMPLE)
  foreach(tool kadrin-info kadrin-copy)
    if(NOT EXISTS ${PREFIX}/bin/${tool})
      message(FATAL_ERROR "not installed: bin/${tool}")
    endif()
  endforeach()
  execute_process(COMMAND ${PREFIX}/bin/kadrin-info ${SAMPLE}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "Image Width:")
    message(FATAL_ERROR "installed kadrin-info failed: ${out}${err}")
  endif()
  execute_process(COMMAND ${PREFIX}/bin/kadrin-copy -c lzw ${SAMPLE} ${PREFIX}/copy.tif
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${PREFIX}/copy.tif)
    message(FATAL_ERROR "installed kadrin-copy failed: ${out}${err}")
  endif()
endif()

# The Tk photo format loads from the installed tree and reads the copy.
if(TK_MODULE AND XVFB_RUN)
  if(NOT EXISTS ${PREFIX}/lib/kadrintk1.0/${TK_MODULE} OR NOT EXISTS ${PREFIX}/lib/kadrintk1.0/pkgIndex.tcl)
    message(FATAL_ERROR "not installed: lib/kadrintk1.0")
  endif()
  file(WRITE ${PREFIX}/photo.tcl
    "lappend auto_path [file join [lindex $argv 0] lib]\npackage require Tk\nwm withdraw .\n"
    "puts [package require kadrintk]\nputs [lindex [lsearch -inline -index 1 [info loaded] Kadrintk] 0]\n"
    "set img [image create photo -file [file join [lindex $argv 0] copy.tif]]\n"
    "puts [expr {[image width $img] > 0}]\nexit\n")
  # The X server xvfb-run starts must not inherit a sanitizer preload.
  set(tclenv ASAN_OPTIONS=detect_leaks=0)
  if(DEFINED ENV{LD_PRELOAD})
    list(APPEND tclenv LD_PRELOAD=$ENV{LD_PRELOAD})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_PRELOAD ${XVFB_RUN} -a
      ${CMAKE_COMMAND} -E env ${tclenv} ${TCLSH} ${PREFIX}/photo.tcl ${PREFIX}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^1.0\n")
    message(FATAL_ERROR "installed kadrintk did not load: ${out}${err}")
  endif()
  if(NOT out MATCHES "${PREFIX}/lib/kadrintk1.0/${TK_MODULE}\n1\n")
    message(FATAL_ERROR "the photo format did not come from the installed tree: ${out}")
  endif()
endif()
