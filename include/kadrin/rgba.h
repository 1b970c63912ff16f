/*
 * kadrin: the RGBA conversion state record and its routine types.
 *
 * Included by kadrin/kadrin.h, inside its extern "C" block.  A caller owns a TIFFRGBAImage (usually on
 * its stack); TIFFRGBAImageBegin fills it, TIFFRGBAImageGet reads it and
 * TIFFRGBAImageEnd releases what it points to.  Callers may change
 * ri_reqorientation, ri_rowoffset and ri_coloffset between Begin and Get.
 */
#ifndef KADRIN_RGBA_H
#define KADRIN_RGBA_H

/* Colour conversion states; private to the library. */
typedef struct TIFFYCbCrToRGB TIFFYCbCrToRGB;
typedef struct TIFFCIELabToRGB TIFFCIELabToRGB;

/* Alpha kinds of ri_alpha. */
#define ALPHA_NONE 0
#define ALPHA_ASSOCIATED 1   /* premultiplied */
#define ALPHA_UNASSOCIATED 2

typedef int (*TIFFRGBAGetProc)(TIFFRGBAImage *, uint32 *, uint32, uint32);
typedef void (*TIFFRGBAContigPutProc)(TIFFRGBAImage *, uint32 *, uint32, uint32, uint32, uint32, int32,
                                      int32, unsigned char *);
typedef void (*TIFFRGBASeparatePutProc)(TIFFRGBAImage *, uint32 *, uint32, uint32, uint32, uint32, int32,
                                        int32, unsigned char *, unsigned char *, unsigned char *,
                                        unsigned char *);

struct TIFFRGBAImage {
    TIFF *ri_tif;                /* handle whose current directory is converted */
    int32 ri_stoponerror;        /* stop at the first failed read of image data */
    int32 ri_contig;             /* contiguous (1) or separate-planes (0) put routine */
    int32 ri_alpha;              /* ALPHA_NONE, ALPHA_ASSOCIATED, ALPHA_UNASSOCIATED */
    uint32 ri_width;             /* image width */
    uint32 ri_height;            /* image height */
    uint16 ri_bitspersample;     /* bits per sample as the put routines see them */
    uint16 ri_samplesperpixel;   /* samples per pixel, extra samples included */
    uint16 ri_orientation;       /* the image's Orientation */
    uint16 ri_reqorientation;    /* orientation wanted in the raster (Begin: 4) */
    uint16 ri_photometric;       /* photometric as the put routines see it */
    uint16 *ri_redcmap;          /* colormap copies (palette images) */
    uint16 *ri_greencmap;
    uint16 *ri_bluecmap;
    TIFFRGBAGetProc ri_get;      /* strip or tile assembly */
    union {
        TIFFRGBAContigPutProc contig;
        TIFFRGBASeparatePutProc separate;
    } ri_put;                    /* which kind is told by ri_contig */
    unsigned char *ri_samplemap; /* sample value to 8-bit intensity */
    uint32 **ri_graymap;         /* byte value to its packed grey pixels */
    uint32 **ri_palettemap;      /* byte value to its packed palette pixels */
    TIFFYCbCrToRGB *ri_ycbcr;
    TIFFCIELabToRGB *ri_cielab;
    int32 ri_rowoffset;          /* image row that becomes raster row 0 */
    int32 ri_coloffset;          /* image column that becomes raster column 0 */
};

#endif /* KADRIN_RGBA_H */
