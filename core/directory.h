// The in-memory directory record: every tag value of one image.
#ifndef KADRIN_CORE_DIRECTORY_H
#define KADRIN_CORE_DIRECTORY_H

#include "kadrin/kadrin.h"

// One custom (non-built-in) tag value of a directory.
struct TIFFTagValue {
    const TIFFFieldInfo *tv_info;
    int tv_count;  // number of values
    void *tv_value; // tv_count values of _TIFFTypeStorageSize(type) bytes; text for ASCII
};

typedef int (*TIFFVSetMethod)(TIFF *, ttag_t, va_list);
typedef int (*TIFFVGetMethod)(TIFF *, ttag_t, va_list);
typedef void (*TIFFPrintMethod)(TIFF *, FILE *, long);

// Hooks through which codecs put their own tags in front of the generic ones.
struct TIFFTagMethods {
    TIFFVSetMethod vsetfield;
    TIFFVGetMethod vgetfield;
    TIFFPrintMethod printdir;
};

#define FIELD_SETLONGS 4

namespace kadrin {

// One key of the custom-value index: a value's tag and its position in
// td_customValues.
struct CustomKey {
    uint32 tag;
    uint32 pos;
};

// The lookup index of the custom values (dir/custom_values.cpp).  The keys
// of all values form runs, oldest values first; each run is sorted by tag
// and, for one tag, by position, and is more than twice as long as the run
// after it, so there are at most 32.
struct CustomValueIndex {
    CustomKey *keys;    // one per custom value
    CustomKey *scratch; // room for merging runs, in the same block as keys
    uint32 capacity;    // of td_customValues, keys and scratch
    uint32 runs;
    uint32 runEnd[32]; // end of each run in keys
};

} // namespace kadrin

struct TIFFDirectory {
    uint32 td_fieldsset[FIELD_SETLONGS]; // 128 field bits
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
    uint32 td_stripsperimage;
    uint32 td_nstrips; // size of the offset and byte-count arrays
    uint32 *td_stripoffset;
    uint32 *td_stripbytecount;
    int td_stripbytecountsorted; // strips are in increasing offset order
    uint16 td_nsubifd;
    uint32 *td_subifd;
    uint16 td_ycbcrsubsampling[2];
    uint16 td_ycbcrpositioning;
    uint16 *td_transferfunction[3];
    int td_inknameslen;
    char *td_inknames;
    int td_customValueCount;
    TIFFTagValue *td_customValues; // in the order the values were first set
    kadrin::CustomValueIndex td_customIndex;
};

// Field bits of the built-in directory members.
#define FIELD_IMAGEDIMENSIONS 1
#define FIELD_TILEDIMENSIONS 2
#define FIELD_RESOLUTION 3
#define FIELD_POSITION 4
#define FIELD_SUBFILETYPE 5
#define FIELD_BITSPERSAMPLE 6
#define FIELD_COMPRESSION 7
#define FIELD_PHOTOMETRIC 8
#define FIELD_THRESHHOLDING 9
#define FIELD_FILLORDER 10
#define FIELD_ORIENTATION 15
#define FIELD_SAMPLESPERPIXEL 16
#define FIELD_ROWSPERSTRIP 17
#define FIELD_MINSAMPLEVALUE 18
#define FIELD_MAXSAMPLEVALUE 19
#define FIELD_PLANARCONFIG 20
#define FIELD_RESOLUTIONUNIT 22
#define FIELD_PAGENUMBER 23
#define FIELD_STRIPBYTECOUNTS 24
#define FIELD_STRIPOFFSETS 25
#define FIELD_COLORMAP 26
#define FIELD_EXTRASAMPLES 31
#define FIELD_SAMPLEFORMAT 32
#define FIELD_SMINSAMPLEVALUE 33
#define FIELD_SMAXSAMPLEVALUE 34
#define FIELD_IMAGEDEPTH 35
#define FIELD_TILEDEPTH 36
#define FIELD_HALFTONEHINTS 37
#define FIELD_YCBCRSUBSAMPLING 39
#define FIELD_YCBCRPOSITIONING 40
#define FIELD_TRANSFERFUNCTION 44
#define FIELD_INKNAMES 46
#define FIELD_SUBIFD 49
#define FIELD_CUSTOM FIELD_BIT_CUSTOM
#define FIELD_CODEC FIELD_BIT_CODEC
#define FIELD_LAST (32 * FIELD_SETLONGS - 1)

namespace kadrin {
inline bool fieldBitSet(const TIFFDirectory &td, unsigned bit) {
    return (td.td_fieldsset[bit / 32] & (1u << (bit % 32))) != 0;
}
inline void setFieldBit(TIFFDirectory &td, unsigned bit) {
    td.td_fieldsset[bit / 32] |= 1u << (bit % 32);
}
inline void clearFieldBit(TIFFDirectory &td, unsigned bit) {
    td.td_fieldsset[bit / 32] &= ~(1u << (bit % 32));
}
} // namespace kadrin

namespace kadrin {

// Transfer functions come as three tables for images of more than one
// colour channel (samples other than extra samples), else as one.
inline int transferTableCount(const TIFFDirectory &td) {
    return int(td.td_samplesperpixel) - int(td.td_extrasamples) > 1 ? 3 : 1;
}

// The Matteing view of the extra samples: true when there is exactly one
// and it is associated alpha.
inline bool isMatted(const TIFFDirectory &td) {
    return td.td_extrasamples == 1 && td.td_sampleinfo != nullptr && td.td_sampleinfo[0] == EXTRASAMPLE_ASSOCALPHA;
}

// Entries of one colour map or transfer table: 2^BitsPerSample (all ones
// for widths past 31 bits, which no table can have).
inline uint64_t tableEntryCount(const TIFFDirectory &td) {
    return td.td_bitspersample < 32 ? uint64_t(1) << td.td_bitspersample : ~uint64_t(0);
}

} // namespace kadrin

#define TIFFFieldSet(tif, field) kadrin::fieldBitSet((tif)->tif_dir, (field))
#define TIFFSetFieldBit(tif, field) kadrin::setFieldBit((tif)->tif_dir, (field))
#define TIFFClrFieldBit(tif, field) kadrin::clearFieldBit((tif)->tif_dir, (field))

#endif
