/*
 * kadrincodecs: the codecs the library knows by name but does not carry,
 * as a package on the library's function table.
 *
 * In Tcl, "package require kadrincodecs" requires kadrin and registers
 * every codec of the package.  A program linked with the library itself
 * (and with kadrincodecs_direct) calls KadrinCodecs_Register once before
 * opening files.  The codecs' pseudo-tags (TIFFTAG_ZIPQUALITY, ...) are in
 * kadrin/kadrinCodec.h.
 */
#ifndef KADRINCODECS_KADRINCODECS_H
#define KADRINCODECS_KADRINCODECS_H

#define KADRINCODECS_PACKAGE_NAME "kadrincodecs"
#define KADRINCODECS_PACKAGE_VERSION "1.0"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers every codec of the package (once in a process: a second call
 * finds them registered and does nothing).  1 on success; 0 when a
 * registration failed (reported through the error handler). */
int KadrinCodecs_Register(void);

#ifdef __cplusplus
}
#endif

#endif
