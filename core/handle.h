// The open-file handle record, its flag bits and the codec method types.
#ifndef KADRIN_CORE_HANDLE_H
#define KADRIN_CORE_HANDLE_H

#include "core/directory.h"
#include "kadrin/kadrin.h"

typedef unsigned char *tidata_t; // internal view of image data

typedef int (*TIFFBoolMethod)(TIFF *);
typedef void (*TIFFVoidMethod)(TIFF *);
typedef int (*TIFFPreMethod)(TIFF *, tsample_t);
typedef int (*TIFFCodeMethod)(TIFF *, tidata_t, tsize_t, tsample_t);
typedef int (*TIFFSeekMethod)(TIFF *, uint32);
typedef void (*TIFFPostMethod)(TIFF *, tidata_t, tsize_t);
typedef uint32 (*TIFFStripMethod)(TIFF *, uint32);
typedef void (*TIFFTileMethod)(TIFF *, uint32 *, uint32 *);
// The most bytes of compressed data the codec can consume while producing
// the given number of decoded bytes, so that the read path never reads or
// allocates more of a strip or tile than decoding can use, whatever its
// byte count claims: tif_rawcc never exceeds it, and a decoder that runs
// out of it reports short data.  A codec's init stores its own method in
// tif_rawbound; one that stores none (a codec registered at run time, say)
// keeps the default, four times the decoded size and 64 KiB.  kNoRawBound
// asks for the whole byte count, read in growing pieces.  The decoder is
// set up (tif_setupdecode) before any raw byte is read, so a codec that
// cannot decode an image fails there.
typedef uint64_t (*TIFFRawBoundMethod)(TIFF *, uint64_t decoded);
constexpr uint64_t kNoRawBound = ~uint64_t(0);

// Flag bits of tif_flags.
#define TIFF_FILLORDER 0x0003U    // natural bit fill order for machine
#define TIFF_DIRTYDIRECT 0x0008U  // current directory must be written
#define TIFF_BUFFERSETUP 0x0010U  // data buffers set up
#define TIFF_CODERSETUP 0x0020U   // encoder/decoder setup done
#define TIFF_BEENWRITING 0x0040U  // written 1+ scanlines to file
#define TIFF_SWAB 0x0080U         // byte swap file information
#define TIFF_NOBITREV 0x0100U     // inhibit bit reversal logic
#define TIFF_MYBUFFER 0x0200U     // tif_rawdata belongs to the handle
#define TIFF_ISTILED 0x0400U      // file is tile, not strip-based
#define TIFF_MAPPED 0x0800U       // file is mapped into memory
#define TIFF_POSTENCODE 0x1000U   // need call to postencode routine
#define TIFF_INSUBIFD 0x2000U     // currently writing a sub-directory
#define TIFF_UPSAMPLED 0x4000U    // codec delivers upsampled chroma
#define TIFF_STRIPCHOP 0x8000U    // large strips may be chopped on reading
#define TIFF_HEADERONLY 0x10000U  // read the header only

struct tiff {
    char *tif_name;
    int tif_fd;
    int tif_mode;
    uint32 tif_flags;
    toff_t tif_diroff;
    toff_t tif_nextdiroff;
    toff_t *tif_dirlist;
    tdir_t tif_dirnumber;
    uint16 tif_dirreadcount; // entries of the directory at tif_diroff when it was read from the file
    toff_t tif_lastdiroff;   // the last directory of the main chain, once linking found it (0: unknown)
    TIFFDirectory tif_dir;
    TIFFHeader tif_header;
    const int32 *tif_typeshift;
    const uint32 *tif_typemask;
    uint32 tif_row;
    tdir_t tif_curdir;
    tstrip_t tif_curstrip;
    toff_t tif_curoff;
    toff_t tif_dataoff;
    uint16 tif_nsubifd;
    toff_t tif_subifdoff;
    uint32 tif_col;
    ttile_t tif_curtile;
    tsize_t tif_tilesize;
    // codec methods
    int tif_decodestatus;
    // Bytes the strip or tile being written may take from its offset
    // without moving (all ones once it lies at the end of the file).  Kept
    // here, in the padding before the method pointers, so that no other
    // member moves.
    uint32 tif_curroom;
    TIFFBoolMethod tif_setupdecode;
    TIFFPreMethod tif_predecode;
    TIFFBoolMethod tif_setupencode;
    int tif_encodestatus;
    TIFFPreMethod tif_preencode;
    TIFFBoolMethod tif_postencode;
    TIFFCodeMethod tif_decoderow;
    TIFFCodeMethod tif_encoderow;
    TIFFCodeMethod tif_decodestrip;
    TIFFCodeMethod tif_encodestrip;
    TIFFCodeMethod tif_decodetile;
    TIFFCodeMethod tif_encodetile;
    TIFFVoidMethod tif_close;
    TIFFSeekMethod tif_seek;
    TIFFVoidMethod tif_cleanup;
    TIFFStripMethod tif_defstripsize;
    TIFFTileMethod tif_deftilesize;
    tidata_t tif_data; // codec private state
    tsize_t tif_scanlinesize;
    tidata_t tif_rawdata;
    tsize_t tif_rawdatasize;
    tidata_t tif_rawcp;
    tsize_t tif_rawcc;
    tidata_t tif_base;
    toff_t tif_size;
    TIFFMapFileProc tif_mapproc;
    TIFFUnmapFileProc tif_unmapproc;
    thandle_t tif_clientdata;
    TIFFReadWriteProc tif_readproc;
    TIFFReadWriteProc tif_writeproc;
    TIFFSeekProc tif_seekproc;
    TIFFCloseProc tif_closeproc;
    TIFFSizeProc tif_sizeproc;
    TIFFPostMethod tif_postdecode;
    TIFFFieldInfo **tif_fieldinfo;
    size_t tif_nfields;
    const TIFFFieldInfo *tif_foundfield;
    TIFFTagMethods tif_tagmethods;
    TIFFRawBoundMethod tif_rawbound; // set by the codec's init; kNoRawBound by default
};

#define isPseudoTag(t) ((t) > 0xffff)
#define isTiled(tif) (((tif)->tif_flags & TIFF_ISTILED) != 0)
#define isMapped(tif) (((tif)->tif_flags & TIFF_MAPPED) != 0)
#define isFillOrder(tif, o) (((tif)->tif_flags & (o)) != 0)
#define isUpSampled(tif) (((tif)->tif_flags & TIFF_UPSAMPLED) != 0)

// Client procedure calls.
#define TIFFReadFile(tif, buf, size) ((*(tif)->tif_readproc)((tif)->tif_clientdata, (buf), (size)))
#define TIFFWriteFile(tif, buf, size) ((*(tif)->tif_writeproc)((tif)->tif_clientdata, (buf), (size)))
#define TIFFSeekFile(tif, off, whence) ((*(tif)->tif_seekproc)((tif)->tif_clientdata, (toff_t)(off), (whence)))
#define TIFFCloseFile(tif) ((*(tif)->tif_closeproc)((tif)->tif_clientdata))
#define TIFFGetFileSize(tif) ((*(tif)->tif_sizeproc)((tif)->tif_clientdata))
#define TIFFMapFileContents(tif, paddr, psize) ((*(tif)->tif_mapproc)((tif)->tif_clientdata, (paddr), (psize)))
#define TIFFUnmapFileContents(tif, addr, size) ((*(tif)->tif_unmapproc)((tif)->tif_clientdata, (addr), (size)))

#endif
