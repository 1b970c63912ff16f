# cmake -DBUILD=<build dir> -DPREFIX=<scratch prefix> -DTCLSH=<tclsh> -DMODULE=<module file name>
#       -DCC=<C compiler> -P install_check.cmake
# Installs the build into a scratch prefix and checks the codec package
# there: its files where the other packages are, tclsh loading it from the
# install, and a codec source compiling as C on the installed headers
# alone, against the table and linked directly.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(f lib/kadrincodecs1.0/${MODULE} lib/kadrincodecs1.0/pkgIndex.tcl include/kadrin/kadrinCodec.h
    include/kadrincodecs/kadrincodecs.h)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

unset(ENV{TCLLIBPATH})
file(WRITE ${PREFIX}/require.tcl
  "lappend auto_path [file join [lindex $argv 0] lib]\nputs [package require kadrincodecs]\n"
  "puts [lindex [lsearch -inline -index 1 [info loaded] Kadrincodecs] 0]\n")
execute_process(COMMAND ${TCLSH} ${PREFIX}/require.tcl ${PREFIX}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "1.0\n${PREFIX}/lib/kadrincodecs1.0/${MODULE}\n")
  message(FATAL_ERROR "installed kadrincodecs did not load: ${out}${err}")
endif()

file(WRITE ${PREFIX}/codec.c [=[
#include <kadrin/kadrinCodec.h>

typedef struct {
    KadrinPredictorState predict;
    KadrinTagChain tags;
    int level;
} State;

static int decodeRow(TIFF *tif, tidata_t buf, tsize_t size, tsample_t s) {
    KadrinHandle *h = KADRIN_HANDLE(tif);
    (void)buf;
    (void)s;
    h->tif_rawcp += size;
    return (h->tif_flags & TIFF_SWAB) ? 1 : h->tif_dir.td_bitspersample > 0;
}

static void cleanup(TIFF *tif) {
    KadrinHandle *h = KADRIN_HANDLE(tif);
    State *sp = (State *)(void *)h->tif_data;
    KadrinPredictorCleanup(tif);
    KadrinUnchainTags(tif, &sp->tags);
    _TIFFFree(sp);
    h->tif_data = NULL;
    _TIFFSetDefaultCompressionState(tif);
}

int initCodec(TIFF *tif, int scheme) {
    KadrinHandle *h = KADRIN_HANDLE(tif);
    KadrinTagMethods hooks = {NULL, NULL, NULL};
    State *sp = (State *)_TIFFAlloc((tsize_t)sizeof(State));
    (void)scheme;
    if (sp == NULL)
        return 0;
    h->tif_data = (tidata_t)(void *)sp;
    KadrinChainTags(tif, &sp->tags, NULL, 0, hooks);
    h->tif_decoderow = decodeRow;
    h->tif_cleanup = cleanup;
    return TIFFPredictorInit(tif);
}
]=])
foreach(stubs "" "-DUSE_KADRIN_STUBS")
  # The compiler runs without the sanitizer runtimes a sanitized build preloads.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_PRELOAD ${CC} -std=c99 -Wall -Wextra -Werror ${stubs} -I${PREFIX}/include -fsyntax-only ${PREFIX}/codec.c
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "a codec does not compile on the installed headers (${stubs}): ${out}${err}")
  endif()
endforeach()
