/*
 * kadrin: the library interface.
 *
 * Usable from C and C++.  A client extension that reaches the library
 * through the package's function table compiles with USE_KADRIN_STUBS
 * defined; every call below then goes through the table (see
 * kadrin/kadrinDecls.h) with unchanged source.
 */
#ifndef KADRIN_H
#define KADRIN_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "kadrin/tiff.h"

/* Sizes of things the interface passes around. */
typedef uint32 ttag_t;    /* tag number */
/* At 16 bits the highest index is 65535. TIFFNumberOfDirectories returns its count in this type
   too. */
typedef uint16 tdir_t;    /* directory index */
typedef uint16 tsample_t; /* sample (plane) number */
typedef uint32 tstrip_t;  /* strip number */
typedef uint32 ttile_t;   /* tile number */
/* Signed 32 bits, so one buffer can describe at most 2147483647 bytes; a caller holding a size_t
   has to narrow it before the call. */
typedef int32 tsize_t;    /* byte count; -1 means the whole strip or tile */
typedef void *tdata_t;    /* image data */
/* Unsigned, so a backward relative seek arrives wrapped: -8 comes in as 4294967288. A seek
   procedure must convert the value to int32 for SEEK_CUR and SEEK_END, but take it as unsigned for
   SEEK_SET. */
typedef uint32 toff_t;    /* file offset */
typedef void *thandle_t;  /* the caller's stream handle, 64 bits */

/* Incomplete here, so a client can hold only a pointer and must go through the accessors below. */
typedef struct tiff TIFF;

#define TIFFPRINT_NONE 0x0
#define TIFFPRINT_STRIPS 0x1
#define TIFFPRINT_CURVES 0x2
#define TIFFPRINT_COLORMAP 0x4
#define TIFFPRINT_JPEGQTABLES 0x100
#define TIFFPRINT_JPEGACTABLES 0x200
#define TIFFPRINT_JPEGDCTABLES 0x200

/* Packed RGBA pixel: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31. */
#define TIFFGetR(abgr) ((abgr) & 0xff)
/* Shifting before masking leaves one channel in the low byte: for 0x80402010, red is 0x10, green
   0x20, blue 0x40 and alpha 0x80. The mask also drops copies of the sign bit when the argument is
   a signed int. */
#define TIFFGetG(abgr) (((abgr) >> 8) & 0xff)
#define TIFFGetB(abgr) (((abgr) >> 16) & 0xff)
#define TIFFGetA(abgr) (((abgr) >> 24) & 0xff)

#ifdef __cplusplus
extern "C" {
#endif

/* A handler must cope with a null module and can walk ap just once; a second pass needs va_copy. */
typedef void (*TIFFErrorHandler)(const char *module, const char *fmt, va_list ap);
/* Returns the number of bytes moved, which may be less than asked for; the fuzz target's
   procedures return 0 at the end of the data or when nothing could be stored. */
typedef tsize_t (*TIFFReadWriteProc)(thandle_t, tdata_t, tsize_t);
/* Returns the new absolute position, or (toff_t)-1 when the target cannot be reached. The last
   argument is SEEK_SET, SEEK_CUR or SEEK_END. */
typedef toff_t (*TIFFSeekProc)(thandle_t, toff_t, int);
typedef int (*TIFFCloseProc)(thandle_t);
typedef toff_t (*TIFFSizeProc)(thandle_t);
/* Nonzero means the file was mapped and both outputs are set. The memory must then stay in place
   until it is unmapped. */
typedef int (*TIFFMapFileProc)(thandle_t, tdata_t *, toff_t *);
typedef void (*TIFFUnmapFileProc)(thandle_t, tdata_t, toff_t);
typedef void (*TIFFExtendProc)(TIFF *);
typedef int (*TIFFInitMethod)(TIFF *, int);

/* A codec descriptor. */
typedef struct {
    /* Not const, so C++ code needs a cast to store a string literal here, although
       TIFFRegisterCODEC takes a const name. */
    char *name;
    uint16 scheme;
    TIFFInitMethod init;
} TIFFCodec;

/* Special counts of TIFFFieldInfo. */
#define TIFF_ANY TIFF_NOTYPE
/* The special counts are negative so they cannot be mistaken for a real number of values; the
   descriptor fields that hold them must therefore stay signed. */
#define TIFF_VARIABLE -1
#define TIFF_SPP -2
#define TIFF_VARIABLE2 -3
/* Second names for the same three values -1, -2 and -3; a change to one set must be made in the
   other. */
#define TIFF_COUNT_VARIABLE -1
#define TIFF_COUNT_SPP -2
#define TIFF_COUNT_VARIABLE32 -3

/* Field bits shared by every directory. */
#define FIELD_BIT_IGNORE 0
#define FIELD_BIT_CUSTOM 65
/* The highest bit number here is 66, so a set indexed by these bits needs room for at least 67. */
#define FIELD_BIT_CODEC 66

/* A tag descriptor. */
typedef struct {
    /* 65536 is one more than a 16-bit tag in a file can hold, so a pseudo-tag never clashes with a
       stored one. */
    ttag_t fi_tag;             /* tag number; pseudo-tags from 65536 up */
    short fi_readcount;        /* values expected on reading, or a special count */
    short fi_writecount;       /* values written, or a special count */
    TIFFDataType fi_type;      /* data type of this descriptor */
    unsigned short fi_bit;     /* field bit in td_fieldsset */
    unsigned char fi_oktochange; /* may change after data was written */
    /* Extra samples are set as "1, &e", with a count first, while a colour map is set as three
       bare pointers. A wrong flag shifts every later argument in the variable list. */
    unsigned char fi_passcount;  /* set/get pass a count before the values */
    char *fi_name;             /* name used in messages */
} TIFFFieldInfo;

/* The RGBA conversion state; its layout is in kadrin/rgba.h. */
typedef struct TIFFRGBAImage TIFFRGBAImage;
#include "kadrin/rgba.h"

#ifndef USE_KADRIN_STUBS

/* Version and diagnostics. */
const char *TIFFGetVersion(void);
/* The attribute makes the compiler check the arguments from the third on against fmt. A handler
   receives a va_list, where no such check is possible. */
void TIFFError(const char *module, const char *fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void TIFFWarning(const char *module, const char *fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* Takes no TIFF handle, so the choice is not tied to one file. Install it before opening, or
   reports from a failed open go to the earlier handler. */
TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler handler);
TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler handler);

/* Codec registry. */
const TIFFCodec *TIFFFindCODEC(uint16 scheme);
/* Keep the returned pointer: it is what TIFFUnRegisterCODEC takes, not the scheme number. */
TIFFCodec *TIFFRegisterCODEC(uint16 scheme, const char *name, TIFFInitMethod init);
void TIFFUnRegisterCODEC(TIFFCodec *codec);

/* Memory services. */
tdata_t _TIFFAlloc(tsize_t size);
tdata_t _TIFFRealloc(tdata_t p, tsize_t size);
void _TIFFMemSet(tdata_t p, int value, tsize_t count);
/* The const applies to the pointer, not to the bytes, because tdata_t is already a pointer type. A
   C++ caller with a const buffer has to cast it. */
void _TIFFMemCopy(tdata_t dst, const tdata_t src, tsize_t count);
int _TIFFMemCompare(const tdata_t a, const tdata_t b, tsize_t count);
void _TIFFFree(tdata_t p);

/* Opening and closing. */
void TIFFClose(TIFF *tif);
TIFF *TIFFOpen(const char *name, const char *mode);
TIFF *TIFFHandleOpen(int fd, const char *name, const char *mode);
/* Returns null on failure. The read and write procedures have the same type, so swapping them
   still compiles. The client data must outlive the handle, since the procedures are called with it
   up to TIFFClose. */
TIFF *TIFFClientOpen(const char *name, const char *mode, thandle_t clientdata,
                     TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc,
                     TIFFSeekProc seekproc, TIFFCloseProc closeproc, TIFFSizeProc sizeproc,
                     TIFFMapFileProc mapproc, TIFFUnmapFileProc unmapproc);
int _TIFFParseMode(const char *mode, const char *module);

/* Handle accessors. */
int TIFFFileHandle(TIFF *tif);
int TIFFGetMode(TIFF *tif);
int TIFFIsTiled(TIFF *tif);
int TIFFIsByteSwapped(TIFF *tif);
int TIFFIsUpsampled(TIFF *tif);
int TIFFIsMSBFirst(TIFF *tif);
uint32 TIFFCurrentRow(TIFF *tif);
tdir_t TIFFCurrentDirectory(TIFF *tif);
uint32 TIFFCurrentDirectoryOffset(TIFF *tif);
tstrip_t TIFFCurrentStrip(TIFF *tif);
ttile_t TIFFCurrentTile(TIFF *tif);
const char *TIFFFileName(TIFF *tif);

/* Tags. */
int TIFFGetField(TIFF *tif, ttag_t tag, ...);
int TIFFVGetField(TIFF *tif, ttag_t tag, va_list ap);
int TIFFGetFieldWithDefault(TIFF *tif, ttag_t tag, ...);
int TIFFVGetFieldWithDefault(TIFF *tif, ttag_t tag, va_list ap);
/* Nothing converts or checks the values after the tag, so each must have the exact type the tag
   expects: a resolution is passed as double, a 16-bit value as int. Returns 0 on failure. A colour
   map's size depends on the bits per sample: 8 bits need three arrays of 256 entries. */
int TIFFSetField(TIFF *tif, ttag_t tag, ...);
int TIFFVSetField(TIFF *tif, ttag_t tag, va_list ap);
TIFFExtendProc TIFFSetTagExtender(TIFFExtendProc proc);
int TIFFTagIgnoreList(int task, ttag_t tag);
void TIFFFreeDirectory(TIFF *tif);
int TIFFDefaultDirectory(TIFF *tif);
int TIFFCreateDirectory(TIFF *tif);
void _TIFFSetByteArray(void **dst, void *src, uint32 n);
void _TIFFSetString(char **dst, char *src);
void _TIFFSetShortArray(uint16 **dst, uint16 *src, uint32 n);
void _TIFFSetLongArray(uint32 **dst, uint32 *src, uint32 n);
void _TIFFSetFloatArray(float **dst, float *src, uint32 n);
void _TIFFSetDoubleArray(double **dst, double *src, uint32 n);

/* Field descriptor registry. */
void _TIFFSetupFieldInfo(TIFF *tif, const TIFFFieldInfo info[], size_t n);
void _TIFFMergeFieldInfo(TIFF *tif, const TIFFFieldInfo info[], int n);
void _TIFFPrintFieldInfo(TIFF *tif, FILE *fd);
const TIFFFieldInfo *_TIFFFindFieldInfo(TIFF *tif, ttag_t tag, TIFFDataType type);
const TIFFFieldInfo *TIFFFieldWithTag(TIFF *tif, ttag_t tag);
TIFFDataType _TIFFSampleToTagType(TIFF *tif);

/* Directories. */
int TIFFReadDirectory(TIFF *tif);
/* Returns 1 on success, and the same handle then takes the next page's tags. After a directory
   with a one-entry SubIFD tag, the next directory written fills that entry instead of joining the
   main chain; closing the handle first loses the pending entry. */
int TIFFWriteDirectory(TIFF *tif);
tdir_t TIFFNumberOfDirectories(TIFF *tif);
int TIFFIsLastDirectory(TIFF *tif);
int TIFFSetDirectory(TIFF *tif, tdir_t dirn);
/* Goes by file offset rather than index, which is how a SubIFD is reached: stepping through the
   main chain does not visit it. */
int TIFFSetSubDirectory(TIFF *tif, uint32 diroff);
int TIFFUnlinkDirectory(TIFF *tif, tdir_t dirn);
void TIFFPrintDirectory(TIFF *tif, FILE *fd, long flags);
void _TIFFPrintAscii(FILE *fd, const char *cp);
void _TIFFPrintAsciiTag(FILE *fd, const char *name, const char *value);

/* Strip and tile geometry. */
tsize_t TIFFScanlineSize(TIFF *tif);
tsize_t TIFFRasterScanlineSize(TIFF *tif);
tsize_t TIFFStripSize(TIFF *tif);
tsize_t TIFFVStripSize(TIFF *tif, uint32 nrows);
tsize_t TIFFTileRowSize(TIFF *tif);
tsize_t TIFFTileSize(TIFF *tif);
tsize_t TIFFVTileSize(TIFF *tif, uint32 nrows);
uint32 TIFFDefaultStripSize(TIFF *tif, uint32 request);
void TIFFDefaultTileSize(TIFF *tif, uint32 *tw, uint32 *th);
uint32 _TIFFDefaultStripSize(TIFF *tif, uint32 s);
void _TIFFDefaultTileSize(TIFF *tif, uint32 *tw, uint32 *th);
/* Tiles count across, then down, then by plane. An image 100 wide and 40 high with 48 by 16 tiles
   has 3 across and 3 down, so with separate planes tile 10 is in plane 1 at x 48, y 0. */
ttile_t TIFFComputeTile(TIFF *tif, uint32 x, uint32 y, uint32 z, tsample_t sample);
int TIFFCheckTile(TIFF *tif, uint32 x, uint32 y, uint32 z, tsample_t sample);
ttile_t TIFFNumberOfTiles(TIFF *tif);
/* Strips of one plane come before those of the next. With 48 rows and 10 rows per strip there are
   5 strips per plane, so row 25 of sample 1 is in strip 7 when planes are separate. */
tstrip_t TIFFComputeStrip(TIFF *tif, uint32 row, tsample_t sample);
tstrip_t TIFFNumberOfStrips(TIFF *tif);

/* Reading image data. */
int TIFFReadBufferSetup(TIFF *tif, tdata_t bp, tsize_t size);
int TIFFReadScanline(TIFF *tif, tdata_t buf, uint32 row, tsample_t sample);
tsize_t TIFFReadTile(TIFF *tif, tdata_t buf, uint32 x, uint32 y, uint32 z, tsample_t sample);
/* Returns the decoded byte count, which can be below the buffer size: the last strip of a 48-row
   image with 10 rows per strip holds 8 rows. */
tsize_t TIFFReadEncodedStrip(TIFF *tif, tstrip_t strip, tdata_t buf, tsize_t size);
/* Gives the bytes as stored, still compressed, so the buffer is sized from the strip byte counts
   tag and not from the image geometry. */
tsize_t TIFFReadRawStrip(TIFF *tif, tstrip_t strip, tdata_t buf, tsize_t size);
/* A tile at the right or bottom edge still decodes to the full tile size, padding included. */
tsize_t TIFFReadEncodedTile(TIFF *tif, ttile_t tile, tdata_t buf, tsize_t size);
tsize_t TIFFReadRawTile(TIFF *tif, ttile_t tile, tdata_t buf, tsize_t size);
void _TIFFSwap16BitData(TIFF *tif, unsigned char *buf, tsize_t cc);
void _TIFFSwap32BitData(TIFF *tif, unsigned char *buf, tsize_t cc);
void _TIFFSwap64BitData(TIFF *tif, unsigned char *buf, tsize_t cc);

/* Writing image data. */
int TIFFFlush(TIFF *tif);
int TIFFFlushData(TIFF *tif);
int TIFFWriteBufferSetup(TIFF *tif, tdata_t bp, tsize_t size);
int TIFFWriteCheck(TIFF *tif, int tiles, const char *module);
int TIFFWriteScanline(TIFF *tif, tdata_t buf, uint32 row, tsample_t sample);
tsize_t TIFFWriteTile(TIFF *tif, tdata_t buf, uint32 x, uint32 y, uint32 z, tsample_t sample);
/* Returns cc on success. The data pointer is not const, so keep a copy of samples that are needed
   again. */
tsize_t TIFFWriteEncodedStrip(TIFF *tif, tstrip_t strip, tdata_t data, tsize_t cc);
/* The data must already be encoded for this file's compression, tags and byte order; the write
   target makes it in a scratch file opened with the same order. */
tsize_t TIFFWriteRawStrip(TIFF *tif, tstrip_t strip, tdata_t data, tsize_t cc);
tsize_t TIFFWriteEncodedTile(TIFF *tif, ttile_t tile, tdata_t data, tsize_t cc);
tsize_t TIFFWriteRawTile(TIFF *tif, ttile_t tile, tdata_t data, tsize_t cc);
void TIFFSetWriteOffset(TIFF *tif, toff_t off);
int TIFFFlushRawData(TIFF *tif);

/* RGBA rasters. */
int TIFFReadRGBAImage(TIFF *tif, uint32 w, uint32 h, uint32 *raster, int stop);
int TIFFReadRGBAStrip(TIFF *tif, tstrip_t row, uint32 *raster);
int TIFFReadRGBATile(TIFF *tif, uint32 col, uint32 row, uint32 *raster);
/* The 1024 is not enforced, as an array parameter is just a pointer; the caller must supply that
   much room. */
int TIFFRGBAImageCheck(TIFF *tif, char emsg[1024]);
/* The caller provides the structure, fetches pixels with TIFFRGBAImageGet and finishes with
   TIFFRGBAImageEnd. */
int TIFFRGBAImageBegin(TIFFRGBAImage *img, TIFF *tif, int stop, char emsg[1024]);
int TIFFRGBAImageGet(TIFFRGBAImage *img, uint32 *raster, uint32 w, uint32 h);
void TIFFRGBAImageEnd(TIFFRGBAImage *img);

/* Byte swapping and bit reversal. */
void TIFFSwap16(uint16 *p);
void TIFFSwap32(uint32 *p);
void TIFFSwapDouble(double *p);
void TIFFSwapArray16(uint16 *p, uint32 n);
void TIFFSwapArray32(uint32 *p, uint32 n);
void TIFFSwapArrayDouble(double *p, uint32 n);
/* Works within each byte and keeps the byte order: 0x01 becomes 0x80. */
void TIFFReverseBits(unsigned char *data, uint32 n);
const unsigned char *TIFFBitReverseTable(int reversed);

/* Codec framework and codecs. */
int TIFFSetCompressionScheme(TIFF *tif, int scheme);
void _TIFFSetDefaultCompressionState(TIFF *tif);
int _TIFFNoRowEncode(TIFF *tif, unsigned char *pp, tsize_t cc, tsample_t s);
int _TIFFNoStripEncode(TIFF *tif, unsigned char *pp, tsize_t cc, tsample_t s);
int _TIFFNoTileEncode(TIFF *tif, unsigned char *pp, tsize_t cc, tsample_t s);
int _TIFFNoRowDecode(TIFF *tif, unsigned char *pp, tsize_t cc, tsample_t s);
int _TIFFNoStripDecode(TIFF *tif, unsigned char *pp, tsize_t cc, tsample_t s);
int _TIFFNoTileDecode(TIFF *tif, unsigned char *pp, tsize_t cc, tsample_t s);
void _TIFFNoPostDecode(TIFF *tif, unsigned char *buf, tsize_t cc);
int _TIFFNoPreCode(TIFF *tif, tsample_t s);
int _TIFFNoSeek(TIFF *tif, uint32 nrows);
/* Has no scheme argument, so unlike the codec initialisers below it does not fit TIFFInitMethod
   and cannot be registered as a codec. */
int TIFFPredictorInit(TIFF *tif);
int TIFFInitDumpMode(TIFF *tif, int scheme);
int TIFFInitPackBits(TIFF *tif, int scheme);
int TIFFInitCCITTRLE(TIFF *tif, int scheme);
int TIFFInitCCITTRLEW(TIFF *tif, int scheme);
int TIFFInitCCITTFax3(TIFF *tif, int scheme);
int TIFFInitCCITTFax4(TIFF *tif, int scheme);
int TIFFInitThunderScan(TIFF *tif, int scheme);
int TIFFInitNeXT(TIFF *tif, int scheme);
int TIFFInitLZW(TIFF *tif, int scheme);
int TIFFInitOrvLog(TIFF *tif, int scheme);

#endif /* !USE_KADRIN_STUBS */

#ifdef __cplusplus
}
#endif

#ifdef USE_KADRIN_STUBS
#include "kadrin/kadrinDecls.h"
#endif

#endif /* KADRIN_H */
