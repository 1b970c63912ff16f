/*
 * kadrin: the package's function table and the client-side macros.
 *
 * The package publishes one constant KadrinStubs record through the Tcl
 * package mechanism.  Its member order is a binary interface: a client
 * built against this header indexes the table by position, so members are
 * only ever added in place of a reserved slot, never moved or removed.
 *
 * A client extension compiles with USE_KADRIN_STUBS (and USE_TCL_STUBS),
 * calls Tcl_InitStubs and then Kadrin_InitStubs from its own init
 * procedure, and links libkadrinstub.a and Tcl's stub library.  Every
 * library call in its source then goes through the table unchanged.
 *
 * Usable from C and C++; needs no Tcl header of its own.
 */
#ifndef KADRIN_KADRINDECLS_H
#define KADRIN_KADRINDECLS_H

#include "kadrin/kadrin.h"

/* The table's magic: the one Tcl uses for its own stubs tables. */
#define KADRIN_STUBS_MAGIC ((int)0xFCA3BACFu)
/* Number of function slots after magic and hooks. */
#define KADRIN_STUBS_SLOTS 163
/* The package name and the version the package provides. */
#define KADRIN_PACKAGE_NAME "kadrin"
/* Kadrin_Init gives this string to Tcl_PkgProvideEx, so it must stay a version that Tcl can parse,
   numbers separated by dots. Without the exact flag, Tcl accepts a request with the same major
   number that is not later than this: a client asking for 3.8 is served, one asking for 4.0 is
   refused. */
#define KADRIN_PACKAGE_VERSION "3.8.2.0.3"

#if defined(__GNUC__)
/* The indexes count from 1: argument 2 is the format and the values to check begin at argument 3,
   as in (module, fmt, ...). With the attribute on the members, the compiler still checks formats
   in calls made through the function pointers. */
#define KADRIN_STUB_PRINTF __attribute__((format(printf, 2, 3)))
#else
#define KADRIN_STUB_PRINTF
#endif

/* Naming the struct at file scope is enough for the pointer parameters below. Without it, a C
   compiler would give each prototype its own private struct type, and definitions written with
   Tcl's Tcl_Interp would not match them. */
struct Tcl_Interp;

#ifdef __cplusplus
extern "C" {
#endif

/* One member per slot, named after its function with TIFF written tiff;
 * the comment gives the slot number.  Reserved slots hold null. */
typedef struct KadrinStubs {
    /* Kadrin_InitStubs compares this member before it accepts a table, so it has to stay first.
       Where pointers are 8 bytes wide, the int fills half of its place and padding puts hooks at
       offset 8. */
    int magic;
    /* No macro below reads it, yet it holds the second place: without it, each slot would move
       down by one and a client already built would call the neighbour of the function it wants. */
    void *hooks;

    /* Slot 0 follows two places, so with 8-byte pointers it lies at offset 16, and slot 4 at (2 +
       4) * 8 = 48. */
    const char *(*tiffGetVersion)(void); /* 0 */
    const TIFFCodec *(*tiffFindCODEC)(uint16 scheme); /* 1 */
    /* The result is a non-const record, unlike that of slot 1, and it has the pointer type that
       slot 3 takes to undo the registration. */
    TIFFCodec *(*tiffRegisterCODEC)(uint16 scheme, const char *name, TIFFInitMethod init); /* 2 */
    void (*tiffUnRegisterCODEC)(TIFFCodec *codec); /* 3 */
    /* Slots 4, 5 and 9 belong together: a block obtained here goes back through slot 9, not
       through the client's own free. The package and a client can be linked to different C
       runtimes, and then their heaps differ. */
    tdata_t (*_tiffAlloc)(tsize_t size); /* 4 */
    tdata_t (*_tiffRealloc)(tdata_t p, tsize_t size); /* 5 */
    void (*_tiffMemSet)(tdata_t p, int value, tsize_t count); /* 6 */
    /* The const applies to the pointer parameter itself, because tdata_t is a pointer typedef. It
       does not promise const data, so a client holding a pointer to const needs a cast to pass it. */
    void (*_tiffMemCopy)(tdata_t dst, const tdata_t src, tsize_t count); /* 7 */
    int (*_tiffMemCompare)(const tdata_t a, const tdata_t b, tsize_t count); /* 8 */
    void (*_tiffFree)(tdata_t p); /* 9 */
    void (*tiffClose)(TIFF *tif); /* 10 */
    int (*tiffFlush)(TIFF *tif); /* 11 */
    int (*tiffFlushData)(TIFF *tif); /* 12 */
    /* The compiler cannot check what follows tag. The argument types must be exactly those the tag
       expects, since a pointer to a narrower variable would let the call write past it. */
    int (*tiffGetField)(TIFF *tif, ttag_t tag, ...); /* 13 */
    /* The va_list form lets a client's own variadic wrapper forward its arguments, which it cannot
       do with slot 13. After the call the value of ap is indeterminate, so the wrapper may only
       va_end it. */
    int (*tiffVGetField)(TIFF *tif, ttag_t tag, va_list ap); /* 14 */
    int (*tiffGetFieldWithDefault)(TIFF *tif, ttag_t tag, ...); /* 15 */
    int (*tiffVGetFieldWithDefault)(TIFF *tif, ttag_t tag, va_list ap); /* 16 */
    int (*tiffReadDirectory)(TIFF *tif); /* 17 */
    tsize_t (*tiffScanlineSize)(TIFF *tif); /* 18 */
    tsize_t (*tiffRasterScanlineSize)(TIFF *tif); /* 19 */
    tsize_t (*tiffStripSize)(TIFF *tif); /* 20 */
    tsize_t (*tiffVStripSize)(TIFF *tif, uint32 nrows); /* 21 */
    tsize_t (*tiffTileRowSize)(TIFF *tif); /* 22 */
    tsize_t (*tiffTileSize)(TIFF *tif); /* 23 */
    tsize_t (*tiffVTileSize)(TIFF *tif, uint32 nrows); /* 24 */
    uint32 (*tiffDefaultStripSize)(TIFF *tif, uint32 request); /* 25 */
    /* Both sizes come back through tw and th, so the two pointers must refer to real variables;
       there is no return value to test. */
    void (*tiffDefaultTileSize)(TIFF *tif, uint32 *tw, uint32 *th); /* 26 */
    int (*tiffFileHandle)(TIFF *tif); /* 27 */
    int (*tiffGetMode)(TIFF *tif); /* 28 */
    int (*tiffIsTiled)(TIFF *tif); /* 29 */
    int (*tiffIsByteSwapped)(TIFF *tif); /* 30 */
    int (*tiffIsUpsampled)(TIFF *tif); /* 31 */
    int (*tiffIsMSBFirst)(TIFF *tif); /* 32 */
    uint32 (*tiffCurrentRow)(TIFF *tif); /* 33 */
    tdir_t (*tiffCurrentDirectory)(TIFF *tif); /* 34 */
    tdir_t (*tiffNumberOfDirectories)(TIFF *tif); /* 35 */
    uint32 (*tiffCurrentDirectoryOffset)(TIFF *tif); /* 36 */
    tstrip_t (*tiffCurrentStrip)(TIFF *tif); /* 37 */
    ttile_t (*tiffCurrentTile)(TIFF *tif); /* 38 */
    int (*tiffReadBufferSetup)(TIFF *tif, tdata_t bp, tsize_t size); /* 39 */
    int (*tiffWriteBufferSetup)(TIFF *tif, tdata_t bp, tsize_t size); /* 40 */
    int (*tiffWriteCheck)(TIFF *tif, int tiles, const char *module); /* 41 */
    int (*tiffCreateDirectory)(TIFF *tif); /* 42 */
    int (*tiffIsLastDirectory)(TIFF *tif); /* 43 */
    int (*tiffSetDirectory)(TIFF *tif, tdir_t dirn); /* 44 */
    int (*tiffSetSubDirectory)(TIFF *tif, uint32 diroff); /* 45 */
    int (*tiffUnlinkDirectory)(TIFF *tif, tdir_t dirn); /* 46 */
    /* Values passed after tag undergo the default promotions: a uint16 arrives as int and a float
       as double. A literal of the wrong type, such as 1 where a double is expected, compiles
       without complaint and is misread. */
    int (*tiffSetField)(TIFF *tif, ttag_t tag, ...); /* 47 */
    int (*tiffVSetField)(TIFF *tif, ttag_t tag, va_list ap); /* 48 */
    int (*tiffWriteDirectory)(TIFF *tif); /* 49 */
    int (*tiffTagIgnoreList)(int task, ttag_t tag); /* 50 */
    /* The FILE pointer crosses from the client into the package, so both must use the same C
       runtime. The same holds for the other slots that take fd as a FILE pointer: 112, 146 and
       147. */
    void (*tiffPrintDirectory)(TIFF *tif, FILE *fd, long flags); /* 51 */
    int (*tiffReadScanline)(TIFF *tif, tdata_t buf, uint32 row, tsample_t sample); /* 52 */
    int (*tiffWriteScanline)(TIFF *tif, tdata_t buf, uint32 row, tsample_t sample); /* 53 */
    int (*tiffReadRGBAImage)(TIFF *tif, uint32 w, uint32 h, uint32 *raster, int stop); /* 54 */
    int (*tiffReadRGBAStrip)(TIFF *tif, tstrip_t row, uint32 *raster); /* 55 */
    int (*tiffReadRGBATile)(TIFF *tif, uint32 col, uint32 row, uint32 *raster); /* 56 */
    /* The 1024 in the parameter is only a note to the reader, as an array parameter is a plain
       pointer. The caller has to supply a buffer of that size; a shorter one compiles just as
       well. Slot 58 has the same rule. */
    int (*tiffRGBAImageCheck)(TIFF *tif, char emsg[1024]); /* 57 */
    /* The client allocates the TIFFRGBAImage, so the size and field order of that struct are
       compiled into the client too. Changing the struct breaks built clients just as moving a slot
       would. */
    int (*tiffRGBAImageBegin)(TIFFRGBAImage *img, TIFF *tif, int stop, char emsg[1024]); /* 58 */
    int (*tiffRGBAImageGet)(TIFFRGBAImage *img, uint32 *raster, uint32 w, uint32 h); /* 59 */
    void (*tiffRGBAImageEnd)(TIFFRGBAImage *img); /* 60 */
    TIFF *(*tiffOpen)(const char *name, const char *mode); /* 61 */
    TIFF *(*tiffHandleOpen)(int fd, const char *name, const char *mode); /* 62 */
    /* The order of the callbacks is read, write, seek, close, size, map, unmap. The read and write
       procedures share one type, so exchanging them compiles silently and reverses the direction
       of the data. */
    TIFF *(*tiffClientOpen)(const char *name, const char *mode, thandle_t clientdata,
                            TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc,
                            TIFFSeekProc seekproc, TIFFCloseProc closeproc,
                            TIFFSizeProc sizeproc, TIFFMapFileProc mapproc,
                            TIFFUnmapFileProc unmapproc); /* 63 */
    const char *(*tiffFileName)(TIFF *tif); /* 64 */
    /* The format string is interpreted, so text from outside must be passed as an argument to "%s"
       and not as fmt itself. */
    void (*tiffError)(const char *module, const char *fmt, ...) KADRIN_STUB_PRINTF; /* 65 */
    void (*tiffWarning)(const char *module, const char *fmt, ...) KADRIN_STUB_PRINTF; /* 66 */
    /* There is no TIFF handle among the parameters, so a handler cannot be tied to one file.
       Clients in the same process share the package, and a handler set by one is seen by the
       others. By libtiff's convention the result is the former handler, which a client can keep
       and put back. */
    TIFFErrorHandler (*tiffSetErrorHandler)(TIFFErrorHandler handler); /* 67 */
    TIFFErrorHandler (*tiffSetWarningHandler)(TIFFErrorHandler handler); /* 68 */
    /* By the same convention this returns the former extender. A client that installs its own
       should keep that pointer and call it from the new one, or tags added by an earlier client
       are lost. */
    TIFFExtendProc (*tiffSetTagExtender)(TIFFExtendProc proc); /* 69 */
    ttile_t (*tiffComputeTile)(TIFF *tif, uint32 x, uint32 y, uint32 z, tsample_t sample); /* 70 */
    int (*tiffCheckTile)(TIFF *tif, uint32 x, uint32 y, uint32 z, tsample_t sample); /* 71 */
    ttile_t (*tiffNumberOfTiles)(TIFF *tif); /* 72 */
    tsize_t (*tiffReadTile)(TIFF *tif, tdata_t buf, uint32 x, uint32 y, uint32 z, tsample_t sample); /* 73 */
    tsize_t (*tiffWriteTile)(TIFF *tif, tdata_t buf, uint32 x, uint32 y, uint32 z, tsample_t sample); /* 74 */
    tstrip_t (*tiffComputeStrip)(TIFF *tif, uint32 row, tsample_t sample); /* 75 */
    tstrip_t (*tiffNumberOfStrips)(TIFF *tif); /* 76 */
    tsize_t (*tiffReadEncodedStrip)(TIFF *tif, tstrip_t strip, tdata_t buf, tsize_t size); /* 77 */
    tsize_t (*tiffReadRawStrip)(TIFF *tif, tstrip_t strip, tdata_t buf, tsize_t size); /* 78 */
    tsize_t (*tiffReadEncodedTile)(TIFF *tif, ttile_t tile, tdata_t buf, tsize_t size); /* 79 */
    tsize_t (*tiffReadRawTile)(TIFF *tif, ttile_t tile, tdata_t buf, tsize_t size); /* 80 */
    tsize_t (*tiffWriteEncodedStrip)(TIFF *tif, tstrip_t strip, tdata_t data, tsize_t cc); /* 81 */
    tsize_t (*tiffWriteRawStrip)(TIFF *tif, tstrip_t strip, tdata_t data, tsize_t cc); /* 82 */
    tsize_t (*tiffWriteEncodedTile)(TIFF *tif, ttile_t tile, tdata_t data, tsize_t cc); /* 83 */
    tsize_t (*tiffWriteRawTile)(TIFF *tif, ttile_t tile, tdata_t data, tsize_t cc); /* 84 */
    void (*tiffSetWriteOffset)(TIFF *tif, toff_t off); /* 85 */
    void (*tiffSwap16)(uint16 *p); /* 86 */
    void (*tiffSwap32)(uint32 *p); /* 87 */
    void (*tiffSwapDouble)(double *p); /* 88 */
    void (*tiffSwapArray16)(uint16 *p, uint32 n); /* 89 */
    void (*tiffSwapArray32)(uint32 *p, uint32 n); /* 90 */
    void (*tiffSwapArrayDouble)(double *p, uint32 n); /* 91 */
    void (*tiffReverseBits)(unsigned char *data, uint32 n); /* 92 */
    const unsigned char *(*tiffBitReverseTable)(int reversed); /* 93 */
    /* The six empty members from here on keep their pointer-sized places. Without them
       tiffPredictorInit would slide from slot 100 to slot 94. They have no macro below, and since
       they hold null they must not be called. */
    void (*reserved94)(void); /* 94 */
    void (*reserved95)(void); /* 95 */
    void (*reserved96)(void); /* 96 */
    void (*reserved97)(void); /* 97 */
    void (*reserved98)(void); /* 98 */
    void (*reserved99)(void); /* 99 */
    /* An assertion below pins this member, so a member lost or added anywhere before it stops the
       build. */
    int (*tiffPredictorInit)(TIFF *tif); /* 100 */
    /* Filling one of these means changing the type and name of that member in its place; the size
       of the table stays the same, so clients built earlier keep working. */
    void (*reserved101)(void); /* 101 */
    void (*reserved102)(void); /* 102 */
    void (*reserved103)(void); /* 103 */
    void (*reserved104)(void); /* 104 */
    void (*reserved105)(void); /* 105 */
    void (*reserved106)(void); /* 106 */
    void (*reserved107)(void); /* 107 */
    void (*reserved108)(void); /* 108 */
    void (*reserved109)(void); /* 109 */
    /* The count is a size_t here but an int in slot 111. The array parameter is a plain pointer,
       so n is the only thing that tells the callee where info ends. */
    void (*_tiffSetupFieldInfo)(TIFF *tif, const TIFFFieldInfo info[], size_t n); /* 110 */
    void (*_tiffMergeFieldInfo)(TIFF *tif, const TIFFFieldInfo info[], int n); /* 111 */
    void (*_tiffPrintFieldInfo)(TIFF *tif, FILE *fd); /* 112 */
    const TIFFFieldInfo *(*_tiffFindFieldInfo)(TIFF *tif, ttag_t tag, TIFFDataType type); /* 113 */
    const TIFFFieldInfo *(*tiffFieldWithTag)(TIFF *tif, ttag_t tag); /* 114 */
    TIFFDataType (*_tiffSampleToTagType)(TIFF *tif); /* 115 */
    /* Four more empty places, 116 to 119, keep tiffParseMode's entry at slot 120. */
    void (*reserved116)(void); /* 116 */
    void (*reserved117)(void); /* 117 */
    void (*reserved118)(void); /* 118 */
    void (*reserved119)(void); /* 119 */
    int (*_tiffParseMode)(const char *mode, const char *module); /* 120 */
    /* Slots 121 to 126 have one and the same signature. A table initialiser that exchanges two of
       them still compiles, and the offset assertions do not notice either, so only their order
       tells them apart. */
    int (*_tiffNoRowEncode)(TIFF *tif, unsigned char *pp, tsize_t cc, tsample_t s); /* 121 */
    int (*_tiffNoStripEncode)(TIFF *tif, unsigned char *pp, tsize_t cc, tsample_t s); /* 122 */
    int (*_tiffNoTileEncode)(TIFF *tif, unsigned char *pp, tsize_t cc, tsample_t s); /* 123 */
    int (*_tiffNoRowDecode)(TIFF *tif, unsigned char *pp, tsize_t cc, tsample_t s); /* 124 */
    int (*_tiffNoStripDecode)(TIFF *tif, unsigned char *pp, tsize_t cc, tsample_t s); /* 125 */
    int (*_tiffNoTileDecode)(TIFF *tif, unsigned char *pp, tsize_t cc, tsample_t s); /* 126 */
    void (*_tiffNoPostDecode)(TIFF *tif, unsigned char *buf, tsize_t cc); /* 127 */
    int (*_tiffNoPreCode)(TIFF *tif, tsample_t s); /* 128 */
    int (*_tiffNoSeek)(TIFF *tif, uint32 nrows); /* 129 */
    /* These three have the signature of _tiffNoPostDecode in slot 127, so any of the four fits
       where such a routine is stored. The buffer is not const because the bytes are swapped in
       place. */
    void (*_tiffSwap16BitData)(TIFF *tif, unsigned char *buf, tsize_t cc); /* 130 */
    void (*_tiffSwap32BitData)(TIFF *tif, unsigned char *buf, tsize_t cc); /* 131 */
    void (*_tiffSwap64BitData)(TIFF *tif, unsigned char *buf, tsize_t cc); /* 132 */
    int (*tiffFlushRawData)(TIFF *tif); /* 133 */
    void (*tiffFreeDirectory)(TIFF *tif); /* 134 */
    int (*tiffDefaultDirectory)(TIFF *tif); /* 135 */
    int (*tiffSetCompressionScheme)(TIFF *tif, int scheme); /* 136 */
    void (*_tiffSetDefaultCompressionState)(TIFF *tif); /* 137 */
    /* This and slot 139 differ from slots 25 and 26 only by the leading underscore in the name.
       They are separate entries, and taking one for the other compiles because the signatures
       agree. */
    uint32 (*_tiffDefaultStripSize)(TIFF *tif, uint32 s); /* 138 */
    void (*_tiffDefaultTileSize)(TIFF *tif, uint32 *tw, uint32 *th); /* 139 */
    /* dst is the address of the caller's pointer, so that the callee can replace the pointer
       itself. The typed variants below need slots of their own because a uint16 ** or float **
       does not convert to void ** without a cast. */
    void (*_tiffSetByteArray)(void **dst, void *src, uint32 n); /* 140 */
    void (*_tiffSetString)(char **dst, char *src); /* 141 */
    void (*_tiffSetShortArray)(uint16 **dst, uint16 *src, uint32 n); /* 142 */
    void (*_tiffSetLongArray)(uint32 **dst, uint32 *src, uint32 n); /* 143 */
    void (*_tiffSetFloatArray)(float **dst, float *src, uint32 n); /* 144 */
    void (*_tiffSetDoubleArray)(double **dst, double *src, uint32 n); /* 145 */
    void (*_tiffPrintAscii)(FILE *fd, const char *cp); /* 146 */
    void (*_tiffPrintAsciiTag)(FILE *fd, const char *name, const char *value); /* 147 */
    /* The entries from here to slot 156, and slot 162, share the signature (TIFF *, int).
       Exchanging two of them is therefore invisible to the compiler; the number in the comment is
       the guide. */
    int (*tiffInitDumpMode)(TIFF *tif, int scheme); /* 148 */
    int (*tiffInitPackBits)(TIFF *tif, int scheme); /* 149 */
    int (*tiffInitCCITTRLE)(TIFF *tif, int scheme); /* 150 */
    int (*tiffInitCCITTRLEW)(TIFF *tif, int scheme); /* 151 */
    int (*tiffInitCCITTFax3)(TIFF *tif, int scheme); /* 152 */
    int (*tiffInitCCITTFax4)(TIFF *tif, int scheme); /* 153 */
    int (*tiffInitThunderScan)(TIFF *tif, int scheme); /* 154 */
    int (*tiffInitNeXT)(TIFF *tif, int scheme); /* 155 */
    int (*tiffInitLZW)(TIFF *tif, int scheme); /* 156 */
    /* The five empty places 157 to 161 hold tiffInitOrvLog at slot 162. */
    void (*reserved157)(void); /* 157 */
    void (*reserved158)(void); /* 158 */
    void (*reserved159)(void); /* 159 */
    void (*reserved160)(void); /* 160 */
    void (*reserved161)(void); /* 161 */
    /* Slots count from 0, so this last one makes 163 in all, the value of KADRIN_STUBS_SLOTS. A
       member added after it without raising that number fails the size assertion. */
    int (*tiffInitOrvLog)(TIFF *tif, int scheme); /* 162 */
} KadrinStubs;

/* The package entry points (the only names the shared library exports). */
int Kadrin_Init(struct Tcl_Interp *interp);
/* Tcl looks for this name instead of Kadrin_Init when the library is loaded into a safe
   interpreter; without it such a load fails. */
int Kadrin_SafeInit(struct Tcl_Interp *interp);

/* From the client stub library: requires package kadrin (version, exact as
 * for Tcl_PkgRequireEx), checks the table it provides and stores it in
 * kadrinStubsPtr.  Returns the version provided, or null with an error
 * message left in the interpreter.  Call it after Tcl_InitStubs. */
const char *Kadrin_InitStubs(struct Tcl_Interp *interp, const char *version, int exact);

#ifdef USE_KADRIN_STUBS
/* Defined in package/stub_lib.c as null and set only when Kadrin_InitStubs succeeds. A macro used
   before that dereferences a null pointer; a failed call leaves the old value as it was. */
extern const KadrinStubs *kadrinStubsPtr;
#endif

#ifdef __cplusplus
}
#endif

/* Every slot sits where its number says: magic and hooks take the first
 * two pointer-sized places, slot n the place 2 + n. */
#if defined(__cplusplus)
static_assert(offsetof(KadrinStubs, _tiffAlloc) == (2 + 4) * sizeof(void *), "slot 4");
/* With 8-byte pointers this is 102 * 8 = 816. Together with the check of slot 4 it guards the
   count of members in slots 5 to 99. */
static_assert(offsetof(KadrinStubs, tiffPredictorInit) == (2 + 100) * sizeof(void *), "slot 100");
/* Guards the gap 101 to 109: one reserved member too few would give 111 * 8 = 888 instead of 896. */
static_assert(offsetof(KadrinStubs, _tiffSetupFieldInfo) == (2 + 110) * sizeof(void *), "slot 110");
/* Guards the long run from slot 111. These checks see only offsets: two members exchanged between
   the pinned slots pass unnoticed. */
static_assert(offsetof(KadrinStubs, tiffInitLZW) == (2 + 156) * sizeof(void *), "slot 156");
static_assert(offsetof(KadrinStubs, tiffInitOrvLog) == (2 + 162) * sizeof(void *), "slot 162");
/* 165 places of 8 bytes give 1320. The check fails if a member follows slot 162 or if the compiler
   adds padding at the end. */
static_assert(sizeof(KadrinStubs) == (2 + KADRIN_STUBS_SLOTS) * sizeof(void *), "163 slots");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* The same checks for C11 and later. An older C compiler takes neither branch and gets no layout
   check, so a change here should also be built as C++ or C11. */
_Static_assert(offsetof(KadrinStubs, _tiffAlloc) == (2 + 4) * sizeof(void *), "slot 4");
_Static_assert(offsetof(KadrinStubs, tiffPredictorInit) == (2 + 100) * sizeof(void *), "slot 100");
_Static_assert(offsetof(KadrinStubs, _tiffSetupFieldInfo) == (2 + 110) * sizeof(void *), "slot 110");
_Static_assert(offsetof(KadrinStubs, tiffInitLZW) == (2 + 156) * sizeof(void *), "slot 156");
_Static_assert(offsetof(KadrinStubs, tiffInitOrvLog) == (2 + 162) * sizeof(void *), "slot 162");
_Static_assert(sizeof(KadrinStubs) == (2 + KADRIN_STUBS_SLOTS) * sizeof(void *), "163 slots");
#endif

#ifdef USE_KADRIN_STUBS

/* Calls through the table, one macro per function. */
#define TIFFGetVersion (kadrinStubsPtr->tiffGetVersion)
/* The member names begin with a lower-case tiff so that they are different identifiers from the
   macros. The macros replace the name wherever it occurs after this point, in a declaration as
   well as in a call. */
#define TIFFFindCODEC (kadrinStubsPtr->tiffFindCODEC)
#define TIFFRegisterCODEC (kadrinStubsPtr->tiffRegisterCODEC)
#define TIFFUnRegisterCODEC (kadrinStubsPtr->tiffUnRegisterCODEC)
#define _TIFFAlloc (kadrinStubsPtr->_tiffAlloc)
#define _TIFFRealloc (kadrinStubsPtr->_tiffRealloc)
#define _TIFFMemSet (kadrinStubsPtr->_tiffMemSet)
#define _TIFFMemCopy (kadrinStubsPtr->_tiffMemCopy)
#define _TIFFMemCompare (kadrinStubsPtr->_tiffMemCompare)
#define _TIFFFree (kadrinStubsPtr->_tiffFree)
#define TIFFClose (kadrinStubsPtr->tiffClose)
#define TIFFFlush (kadrinStubsPtr->tiffFlush)
#define TIFFFlushData (kadrinStubsPtr->tiffFlushData)
/* A macro without parameters serves variadic functions unchanged, and lets the bare name be used
   as a function pointer, for example to store it in a client's own record. */
#define TIFFGetField (kadrinStubsPtr->tiffGetField)
#define TIFFVGetField (kadrinStubsPtr->tiffVGetField)
#define TIFFGetFieldWithDefault (kadrinStubsPtr->tiffGetFieldWithDefault)
#define TIFFVGetFieldWithDefault (kadrinStubsPtr->tiffVGetFieldWithDefault)
#define TIFFReadDirectory (kadrinStubsPtr->tiffReadDirectory)
#define TIFFScanlineSize (kadrinStubsPtr->tiffScanlineSize)
#define TIFFRasterScanlineSize (kadrinStubsPtr->tiffRasterScanlineSize)
#define TIFFStripSize (kadrinStubsPtr->tiffStripSize)
#define TIFFVStripSize (kadrinStubsPtr->tiffVStripSize)
#define TIFFTileRowSize (kadrinStubsPtr->tiffTileRowSize)
#define TIFFTileSize (kadrinStubsPtr->tiffTileSize)
#define TIFFVTileSize (kadrinStubsPtr->tiffVTileSize)
#define TIFFDefaultStripSize (kadrinStubsPtr->tiffDefaultStripSize)
#define TIFFDefaultTileSize (kadrinStubsPtr->tiffDefaultTileSize)
#define TIFFFileHandle (kadrinStubsPtr->tiffFileHandle)
#define TIFFGetMode (kadrinStubsPtr->tiffGetMode)
#define TIFFIsTiled (kadrinStubsPtr->tiffIsTiled)
#define TIFFIsByteSwapped (kadrinStubsPtr->tiffIsByteSwapped)
#define TIFFIsUpsampled (kadrinStubsPtr->tiffIsUpsampled)
#define TIFFIsMSBFirst (kadrinStubsPtr->tiffIsMSBFirst)
#define TIFFCurrentRow (kadrinStubsPtr->tiffCurrentRow)
#define TIFFCurrentDirectory (kadrinStubsPtr->tiffCurrentDirectory)
#define TIFFNumberOfDirectories (kadrinStubsPtr->tiffNumberOfDirectories)
#define TIFFCurrentDirectoryOffset (kadrinStubsPtr->tiffCurrentDirectoryOffset)
#define TIFFCurrentStrip (kadrinStubsPtr->tiffCurrentStrip)
#define TIFFCurrentTile (kadrinStubsPtr->tiffCurrentTile)
#define TIFFReadBufferSetup (kadrinStubsPtr->tiffReadBufferSetup)
#define TIFFWriteBufferSetup (kadrinStubsPtr->tiffWriteBufferSetup)
#define TIFFWriteCheck (kadrinStubsPtr->tiffWriteCheck)
#define TIFFCreateDirectory (kadrinStubsPtr->tiffCreateDirectory)
#define TIFFIsLastDirectory (kadrinStubsPtr->tiffIsLastDirectory)
#define TIFFSetDirectory (kadrinStubsPtr->tiffSetDirectory)
#define TIFFSetSubDirectory (kadrinStubsPtr->tiffSetSubDirectory)
#define TIFFUnlinkDirectory (kadrinStubsPtr->tiffUnlinkDirectory)
#define TIFFSetField (kadrinStubsPtr->tiffSetField)
#define TIFFVSetField (kadrinStubsPtr->tiffVSetField)
#define TIFFWriteDirectory (kadrinStubsPtr->tiffWriteDirectory)
#define TIFFTagIgnoreList (kadrinStubsPtr->tiffTagIgnoreList)
#define TIFFPrintDirectory (kadrinStubsPtr->tiffPrintDirectory)
#define TIFFReadScanline (kadrinStubsPtr->tiffReadScanline)
#define TIFFWriteScanline (kadrinStubsPtr->tiffWriteScanline)
#define TIFFReadRGBAImage (kadrinStubsPtr->tiffReadRGBAImage)
#define TIFFReadRGBAStrip (kadrinStubsPtr->tiffReadRGBAStrip)
#define TIFFReadRGBATile (kadrinStubsPtr->tiffReadRGBATile)
#define TIFFRGBAImageCheck (kadrinStubsPtr->tiffRGBAImageCheck)
#define TIFFRGBAImageBegin (kadrinStubsPtr->tiffRGBAImageBegin)
#define TIFFRGBAImageGet (kadrinStubsPtr->tiffRGBAImageGet)
#define TIFFRGBAImageEnd (kadrinStubsPtr->tiffRGBAImageEnd)
#define TIFFOpen (kadrinStubsPtr->tiffOpen)
#define TIFFHandleOpen (kadrinStubsPtr->tiffHandleOpen)
#define TIFFClientOpen (kadrinStubsPtr->tiffClientOpen)
#define TIFFFileName (kadrinStubsPtr->tiffFileName)
/* The expansion is a member that carries KADRIN_STUB_PRINTF, so a mismatched format in a client is
   still reported. */
#define TIFFError (kadrinStubsPtr->tiffError)
#define TIFFWarning (kadrinStubsPtr->tiffWarning)
#define TIFFSetErrorHandler (kadrinStubsPtr->tiffSetErrorHandler)
#define TIFFSetWarningHandler (kadrinStubsPtr->tiffSetWarningHandler)
#define TIFFSetTagExtender (kadrinStubsPtr->tiffSetTagExtender)
#define TIFFComputeTile (kadrinStubsPtr->tiffComputeTile)
#define TIFFCheckTile (kadrinStubsPtr->tiffCheckTile)
#define TIFFNumberOfTiles (kadrinStubsPtr->tiffNumberOfTiles)
#define TIFFReadTile (kadrinStubsPtr->tiffReadTile)
#define TIFFWriteTile (kadrinStubsPtr->tiffWriteTile)
#define TIFFComputeStrip (kadrinStubsPtr->tiffComputeStrip)
#define TIFFNumberOfStrips (kadrinStubsPtr->tiffNumberOfStrips)
#define TIFFReadEncodedStrip (kadrinStubsPtr->tiffReadEncodedStrip)
#define TIFFReadRawStrip (kadrinStubsPtr->tiffReadRawStrip)
#define TIFFReadEncodedTile (kadrinStubsPtr->tiffReadEncodedTile)
#define TIFFReadRawTile (kadrinStubsPtr->tiffReadRawTile)
#define TIFFWriteEncodedStrip (kadrinStubsPtr->tiffWriteEncodedStrip)
#define TIFFWriteRawStrip (kadrinStubsPtr->tiffWriteRawStrip)
#define TIFFWriteEncodedTile (kadrinStubsPtr->tiffWriteEncodedTile)
#define TIFFWriteRawTile (kadrinStubsPtr->tiffWriteRawTile)
#define TIFFSetWriteOffset (kadrinStubsPtr->tiffSetWriteOffset)
#define TIFFSwap16 (kadrinStubsPtr->tiffSwap16)
#define TIFFSwap32 (kadrinStubsPtr->tiffSwap32)
#define TIFFSwapDouble (kadrinStubsPtr->tiffSwapDouble)
#define TIFFSwapArray16 (kadrinStubsPtr->tiffSwapArray16)
#define TIFFSwapArray32 (kadrinStubsPtr->tiffSwapArray32)
#define TIFFSwapArrayDouble (kadrinStubsPtr->tiffSwapArrayDouble)
#define TIFFReverseBits (kadrinStubsPtr->tiffReverseBits)
#define TIFFBitReverseTable (kadrinStubsPtr->tiffBitReverseTable)
/* Slot 93 is followed directly by slot 100 here, since reserved slots get no macro. */
#define TIFFPredictorInit (kadrinStubsPtr->tiffPredictorInit)
#define _TIFFSetupFieldInfo (kadrinStubsPtr->_tiffSetupFieldInfo)
#define _TIFFMergeFieldInfo (kadrinStubsPtr->_tiffMergeFieldInfo)
#define _TIFFPrintFieldInfo (kadrinStubsPtr->_tiffPrintFieldInfo)
#define _TIFFFindFieldInfo (kadrinStubsPtr->_tiffFindFieldInfo)
#define TIFFFieldWithTag (kadrinStubsPtr->tiffFieldWithTag)
#define _TIFFSampleToTagType (kadrinStubsPtr->_tiffSampleToTagType)
#define _TIFFParseMode (kadrinStubsPtr->_tiffParseMode)
#define _TIFFNoRowEncode (kadrinStubsPtr->_tiffNoRowEncode)
#define _TIFFNoStripEncode (kadrinStubsPtr->_tiffNoStripEncode)
#define _TIFFNoTileEncode (kadrinStubsPtr->_tiffNoTileEncode)
#define _TIFFNoRowDecode (kadrinStubsPtr->_tiffNoRowDecode)
#define _TIFFNoStripDecode (kadrinStubsPtr->_tiffNoStripDecode)
#define _TIFFNoTileDecode (kadrinStubsPtr->_tiffNoTileDecode)
#define _TIFFNoPostDecode (kadrinStubsPtr->_tiffNoPostDecode)
#define _TIFFNoPreCode (kadrinStubsPtr->_tiffNoPreCode)
#define _TIFFNoSeek (kadrinStubsPtr->_tiffNoSeek)
#define _TIFFSwap16BitData (kadrinStubsPtr->_tiffSwap16BitData)
#define _TIFFSwap32BitData (kadrinStubsPtr->_tiffSwap32BitData)
#define _TIFFSwap64BitData (kadrinStubsPtr->_tiffSwap64BitData)
#define TIFFFlushRawData (kadrinStubsPtr->tiffFlushRawData)
#define TIFFFreeDirectory (kadrinStubsPtr->tiffFreeDirectory)
#define TIFFDefaultDirectory (kadrinStubsPtr->tiffDefaultDirectory)
#define TIFFSetCompressionScheme (kadrinStubsPtr->tiffSetCompressionScheme)
#define _TIFFSetDefaultCompressionState (kadrinStubsPtr->_tiffSetDefaultCompressionState)
/* Distinct from TIFFDefaultStripSize above: the underscore selects slot 138 instead of slot 25. */
#define _TIFFDefaultStripSize (kadrinStubsPtr->_tiffDefaultStripSize)
#define _TIFFDefaultTileSize (kadrinStubsPtr->_tiffDefaultTileSize)
#define _TIFFSetByteArray (kadrinStubsPtr->_tiffSetByteArray)
#define _TIFFSetString (kadrinStubsPtr->_tiffSetString)
#define _TIFFSetShortArray (kadrinStubsPtr->_tiffSetShortArray)
#define _TIFFSetLongArray (kadrinStubsPtr->_tiffSetLongArray)
#define _TIFFSetFloatArray (kadrinStubsPtr->_tiffSetFloatArray)
#define _TIFFSetDoubleArray (kadrinStubsPtr->_tiffSetDoubleArray)
#define _TIFFPrintAscii (kadrinStubsPtr->_tiffPrintAscii)
#define _TIFFPrintAsciiTag (kadrinStubsPtr->_tiffPrintAsciiTag)
#define TIFFInitDumpMode (kadrinStubsPtr->tiffInitDumpMode)
#define TIFFInitPackBits (kadrinStubsPtr->tiffInitPackBits)
#define TIFFInitCCITTRLE (kadrinStubsPtr->tiffInitCCITTRLE)
#define TIFFInitCCITTRLEW (kadrinStubsPtr->tiffInitCCITTRLEW)
#define TIFFInitCCITTFax3 (kadrinStubsPtr->tiffInitCCITTFax3)
#define TIFFInitCCITTFax4 (kadrinStubsPtr->tiffInitCCITTFax4)
#define TIFFInitThunderScan (kadrinStubsPtr->tiffInitThunderScan)
#define TIFFInitNeXT (kadrinStubsPtr->tiffInitNeXT)
#define TIFFInitLZW (kadrinStubsPtr->tiffInitLZW)
/* A newly filled slot needs its macro here as well as its member above. Without one, the client's
   call stays a direct reference to a symbol the shared library does not export, and linking fails. */
#define TIFFInitOrvLog (kadrinStubsPtr->tiffInitOrvLog)

#endif /* USE_KADRIN_STUBS */

#endif /* KADRIN_KADRINDECLS_H */
