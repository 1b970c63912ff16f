/*
 * kadrin: what a codec built outside the library needs.
 *
 * A codec is an init function registered with TIFFRegisterCODEC.  Called
 * with a handle whose codec methods are the defaults, it allocates its
 * state into tif_data, fills the method slots it implements, may carry the
 * predictor and add tags of its own, and installs a cleanup that undoes
 * all of it.  This header gives the parts of the handle record that
 * contract uses (KadrinHandle), the method types, the predictor state a
 * codec begins its own state with, the tag-hook chain, and the tag and
 * pseudo-tag numbers of the codecs of the kadrincodecs package.
 *
 * The records below have the library's own layout; the library checks
 * every member's offset against its private definitions at compile time,
 * so a change on either side fails the library's build.  Members a codec
 * has no business with are still declared (with their own names) so that
 * the layout is complete; a codec reads and writes only the members the
 * comments name.  A codec reaches the handle as
 *
 *     KadrinHandle *h = KADRIN_HANDLE(tif);
 *     h->tif_decoderow = MyDecode;
 *
 * and calls the library through kadrin.h as any client does (with
 * USE_KADRIN_STUBS, through the package's table).  Nothing here adds a
 * function to the library: the inline helpers at the end are built from
 * calls the table already has.
 *
 * Usable from C (C99 and later) and C++.
 */
#ifndef KADRIN_KADRINCODEC_H
#define KADRIN_KADRINCODEC_H

#include <stdint.h>

#include "kadrin/kadrin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ numbers */

/* JPEG: the tables stream shared by the chunks of an image (UNDEFINED). */
#define TIFFTAG_JPEGTABLES 347

/* Codec pseudo-tags (set and got through TIFFSetField/TIFFGetField, never
 * written to a file). */
#define TIFFTAG_JPEGQUALITY 65537    /* int, 0-100 */
#define TIFFTAG_JPEGCOLORMODE 65538  /* int, JPEGCOLORMODE_* */
#define JPEGCOLORMODE_RAW 0x0000     /* YCbCr delivered as stored */
#define JPEGCOLORMODE_RGB 0x0001     /* YCbCr converted to RGB, chroma upsampled */
#define TIFFTAG_JPEGTABLESMODE 65539 /* int, JPEGTABLESMODE_* bits */
#define JPEGTABLESMODE_QUANT 0x0001  /* quantisation tables in JPEGTables */
#define JPEGTABLESMODE_HUFF 0x0002   /* Huffman tables in JPEGTables */
#define TIFFTAG_ZIPQUALITY 65557     /* int, Deflate level 1-12 */

/* -------------------------------------------------------- method types */

typedef unsigned char *tidata_t; /* image data as the codec methods see it */

typedef int (*TIFFBoolMethod)(TIFF *);
typedef void (*TIFFVoidMethod)(TIFF *);
typedef int (*TIFFPreMethod)(TIFF *, tsample_t);
/* Decode or encode size bytes at the buffer for plane (sample) s; 1 is
 * success, 0 or less failure. */
typedef int (*TIFFCodeMethod)(TIFF *, tidata_t, tsize_t, tsample_t);
typedef int (*TIFFSeekMethod)(TIFF *, uint32);
typedef void (*TIFFPostMethod)(TIFF *, tidata_t, tsize_t);
typedef uint32 (*TIFFStripMethod)(TIFF *, uint32);
typedef void (*TIFFTileMethod)(TIFF *, uint32 *, uint32 *);
/* The most compressed bytes the codec can consume while producing the
 * given number of decoded bytes; KADRIN_NO_RAW_BOUND when it has no bound. */
typedef uint64_t (*TIFFRawBoundMethod)(TIFF *, uint64_t decoded);
#define KADRIN_NO_RAW_BOUND (~(uint64_t)0)

/* The tag hooks (Get/Set go through vgetfield/vsetfield, TIFFPrintDirectory
 * through printdir). */
typedef int (*TIFFVSetMethod)(TIFF *, ttag_t, va_list);
typedef int (*TIFFVGetMethod)(TIFF *, ttag_t, va_list);
typedef void (*TIFFPrintMethod)(TIFF *, FILE *, long);

typedef struct KadrinTagMethods {
    TIFFVSetMethod vsetfield;
    TIFFVGetMethod vgetfield;
    TIFFPrintMethod printdir;
} KadrinTagMethods;

/* ----------------------------------------------------------- flag bits */

/* Bits of tif_flags. */
#define TIFF_FILLORDER 0x0003U    /* natural bit fill order for machine */
#define TIFF_DIRTYDIRECT 0x0008U  /* current directory must be written */
#define TIFF_BUFFERSETUP 0x0010U  /* data buffers set up */
#define TIFF_CODERSETUP 0x0020U   /* encoder/decoder setup done */
#define TIFF_BEENWRITING 0x0040U  /* written 1+ scanlines to file */
#define TIFF_SWAB 0x0080U         /* byte swap file information */
#define TIFF_NOBITREV 0x0100U     /* inhibit bit reversal logic */
#define TIFF_MYBUFFER 0x0200U     /* tif_rawdata belongs to the handle */
#define TIFF_ISTILED 0x0400U      /* file is tile, not strip-based */
#define TIFF_MAPPED 0x0800U       /* file is mapped into memory */
#define TIFF_POSTENCODE 0x1000U   /* need call to postencode routine */
#define TIFF_INSUBIFD 0x2000U     /* currently writing a sub-directory */
#define TIFF_UPSAMPLED 0x4000U    /* codec delivers upsampled chroma */
#define TIFF_STRIPCHOP 0x8000U    /* large strips may be chopped on reading */
#define TIFF_HEADERONLY 0x10000U  /* read the header only */

/* Field bits of td_fieldsset a codec tests (FIELD_BIT_CODEC, the bit of
 * every codec tag, is in kadrin.h). */
#define KADRIN_FIELD_YCBCRSUBSAMPLING 39

/* -------------------------------------------------------- the directory */

/* The current directory, tif_dir.  A codec reads the image description
 * (td_imagewidth to td_ycbcrpositioning) and the field bits; it never
 * writes here except its own bits in td_fieldsset. */
typedef struct KadrinDirectory {
    uint32 td_fieldsset[4]; /* 128 field bits */
    uint32 td_imagewidth, td_imagelength, td_imagedepth;
    uint32 td_tilewidth, td_tilelength, td_tiledepth;
    uint32 td_subfiletype;
    uint16 td_bitspersample;
    uint16 td_sampleformat;
    uint16 td_compression;
    uint16 td_photometric;
    uint16 td_threshholding;
    uint16 td_fillorder;
    uint16 td_orientation;
    uint16 td_samplesperpixel;
    uint32 td_rowsperstrip;
    uint16 td_minsamplevalue, td_maxsamplevalue;
    double td_sminsamplevalue, td_smaxsamplevalue;
    float td_xresolution, td_yresolution;
    uint16 td_resolutionunit;
    uint16 td_planarconfig;
    float td_xposition, td_yposition;
    uint16 td_pagenumber[2];
    uint16 *td_colormap[3];
    uint16 td_halftonehints[2];
    uint16 td_extrasamples;
    uint16 *td_sampleinfo;
    uint32 td_stripsperimage; /* strips (or tiles) of one plane */
    uint32 td_nstrips;
    uint32 *td_stripoffset;
    uint32 *td_stripbytecount;
    int td_stripbytecountsorted;
    uint16 td_nsubifd;
    uint32 *td_subifd;
    uint16 td_ycbcrsubsampling[2];
    uint16 td_ycbcrpositioning;
    uint16 *td_transferfunction[3];
    /* The library's own from here on. */
    int td_inknameslen;
    char *td_inknames;
    int td_customValueCount;
    void *td_customValues;
    struct {
        void *keys;
        void *scratch;
        uint32 capacity;
        uint32 runs;
        uint32 runEnd[32];
    } td_customIndex;
} KadrinDirectory;

/* ----------------------------------------------------------- the handle */

/* The handle record.  What a codec uses:
 *   tif_name          module name for the codec's messages
 *   tif_flags         TIFF_SWAB, TIFF_ISTILED, TIFF_CODERSETUP, TIFF_UPSAMPLED...
 *   tif_dir           the directory being read or written
 *   tif_row           first row of the strip or tile being coded (decoders
 *                     may advance it as rows are delivered)
 *   tif_curstrip, tif_curtile, tif_col   the chunk being coded
 *   tif_decodestatus ... tif_deftilesize  the method slots (tif_curroom
 *                     among them is the library's)
 *   tif_data          the codec's state
 *   tif_scanlinesize  bytes of one row
 *   tif_rawdata, tif_rawdatasize   the raw buffer
 *   tif_rawcp, tif_rawcc  decoding: the next compressed byte and the bytes
 *                     left; encoding: where the next byte goes and the
 *                     bytes held (TIFFFlushRawData empties the buffer)
 *   tif_clientdata    the stream handle (for the caller's handlers)
 *   tif_postdecode    the swap applied to decoded samples
 *   tif_tagmethods    the tag hooks the codec chains (KadrinChainTags)
 *   tif_rawbound      the codec's raw bound, if it has one
 * Everything else belongs to the library. */
typedef struct KadrinHandle {
    char *tif_name;
    int tif_fd;
    int tif_mode;
    uint32 tif_flags;
    toff_t tif_diroff;
    toff_t tif_nextdiroff;
    toff_t *tif_dirlist;
    tdir_t tif_dirnumber;
    uint16 tif_dirreadcount;
    toff_t tif_lastdiroff;
    KadrinDirectory tif_dir;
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
    int tif_decodestatus;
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
    tidata_t tif_data;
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
    KadrinTagMethods tif_tagmethods;
    TIFFRawBoundMethod tif_rawbound;
} KadrinHandle;

#define KADRIN_HANDLE(tif) ((KadrinHandle *)(void *)(tif))

/* True when field bit b of the current directory is set. */
#define KADRIN_FIELD_SET(tif, b) ((KADRIN_HANDLE(tif)->tif_dir.td_fieldsset[(b) / 32] & (1u << ((b) % 32))) != 0)
#define KADRIN_SET_FIELD_BIT(tif, b) (KADRIN_HANDLE(tif)->tif_dir.td_fieldsset[(b) / 32] |= 1u << ((b) % 32))

/* ------------------------------------------------------ the tag chain */

/* The handle's tag hooks as they were before the codec put its own in
 * front; the codec's hooks pass every tag they do not own on to these. */
typedef struct KadrinTagChain {
    TIFFVGetMethod vgetparent;
    TIFFVSetMethod vsetparent;
    TIFFPrintMethod printparent;
} KadrinTagChain;

/* ------------------------------------------------------- the predictor */

typedef void (*KadrinPredictMethod)(TIFF *, tidata_t, tsize_t);

/* The predictor's part of a codec state: a codec that carries the
 * predictor begins its state record with this member, calls
 * TIFFPredictorInit once tif_data holds the state (from its init), and
 * KadrinPredictorCleanup first thing in its cleanup.  The predictor then
 * handles the Predictor tag, wraps the codec's row, strip and tile methods
 * at setup, and deals with a file of the other byte order itself for
 * horizontal differencing of 16-, 32- and 64-bit samples and for the
 * floating-point predictor.
 * Only the predictor touches the members. */
typedef struct KadrinPredictorState {
    int predictor;
    int stride;
    tsize_t rowsize;
    KadrinPredictMethod decodepfunc;
    KadrinPredictMethod encodepfunc;
    TIFFCodeMethod decoderow, decodestrip, decodetile;
    TIFFCodeMethod encoderow, encodestrip, encodetile;
    KadrinTagChain tags;
    TIFFBoolMethod setupdecode;
    TIFFBoolMethod setupencode;
    TIFFPostMethod postdecode;
    tidata_t scratch;
    tsize_t scratchsize;
} KadrinPredictorState;

/* ---------------------------------------------------- inline helpers */

/* Merges n descriptors of info (a static table: the registry keeps
 * pointers into it) into the handle's registry, saves the handle's hooks
 * in chain and installs those of hooks (a null hook leaves the handle's
 * as it is).  1 on success; 0 when the registry could not take the
 * descriptors (already reported), with the hooks left untouched.  n may
 * be 0 to chain hooks only. */
static inline int KadrinChainTags(TIFF *tif, KadrinTagChain *chain, const TIFFFieldInfo *info, int n,
                                  KadrinTagMethods hooks) {
    KadrinTagMethods *m = &KADRIN_HANDLE(tif)->tif_tagmethods;
    if (n > 0) {
        _TIFFMergeFieldInfo(tif, info, n);
        if (_TIFFFindFieldInfo(tif, info[n - 1].fi_tag, info[n - 1].fi_type) == NULL)
            return 0;
    }
    chain->vgetparent = m->vgetfield;
    chain->vsetparent = m->vsetfield;
    chain->printparent = m->printdir;
    if (hooks.vgetfield != NULL)
        m->vgetfield = hooks.vgetfield;
    if (hooks.vsetfield != NULL)
        m->vsetfield = hooks.vsetfield;
    if (hooks.printdir != NULL)
        m->printdir = hooks.printdir;
    return 1;
}

/* Puts the hooks saved by KadrinChainTags back. */
static inline void KadrinUnchainTags(TIFF *tif, const KadrinTagChain *chain) {
    KadrinTagMethods *m = &KADRIN_HANDLE(tif)->tif_tagmethods;
    m->vgetfield = chain->vgetparent;
    m->vsetfield = chain->vsetparent;
    m->printdir = chain->printparent;
}

/* The parent hooks: a missing get or set parent fails, a missing print
 * parent prints nothing. */
static inline int KadrinParentVSetField(const KadrinTagChain *chain, TIFF *tif, ttag_t tag, va_list ap) {
    return chain->vsetparent != NULL ? (*chain->vsetparent)(tif, tag, ap) : 0;
}
static inline int KadrinParentVGetField(const KadrinTagChain *chain, TIFF *tif, ttag_t tag, va_list ap) {
    return chain->vgetparent != NULL ? (*chain->vgetparent)(tif, tag, ap) : 0;
}
static inline void KadrinParentPrintDir(const KadrinTagChain *chain, TIFF *tif, FILE *fd, long flags) {
    if (chain->printparent != NULL)
        (*chain->printparent)(tif, fd, flags);
}

/* The predictor's cleanup (the table has only its init): puts back the
 * tag hooks and setup methods TIFFPredictorInit replaced and the swap a
 * setup took over, and frees the predictor's buffer.  The codec's state,
 * beginning with the predictor state, must still be at tif_data. */
static inline void KadrinPredictorCleanup(TIFF *tif) {
    KadrinHandle *h = KADRIN_HANDLE(tif);
    KadrinPredictorState *sp = (KadrinPredictorState *)(void *)h->tif_data;
    if (sp == NULL)
        return;
    KadrinUnchainTags(tif, &sp->tags);
    h->tif_setupdecode = sp->setupdecode;
    h->tif_setupencode = sp->setupencode;
    if (sp->postdecode != NULL && h->tif_postdecode == _TIFFNoPostDecode)
        h->tif_postdecode = sp->postdecode;
    sp->postdecode = NULL;
    _TIFFFree(sp->scratch);
    sp->scratch = NULL;
    sp->scratchsize = 0;
}

#ifdef __cplusplus
}
#endif

#endif /* KADRIN_KADRINCODEC_H */
