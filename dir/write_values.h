// Turning tag values into directory entries: values held in the entry's
// value field or written out of it at tif_dataoff, in the file's byte order.
//
// An entry is built in host order; the directory writer swaps the whole
// entry at the end for a big-endian file, so a value held in the entry is
// laid out here so that that swap puts its bytes in file order.  Values
// written out of the entry are swapped in place for the write and swapped
// back after it, so the directory's own arrays never change, whether the
// write succeeds or fails.  Every function returns 1 on success and 0 on
// failure (reported unless stated otherwise).
#ifndef KADRIN_DIR_WRITE_VALUES_H
#define KADRIN_DIR_WRITE_VALUES_H

#include "core/handle.h"

// count values of the entry's type (tag, type and count already set) out
// of the entry, at tif_dataoff, which then moves past them to an even
// offset.  A count of 0 writes nothing.
int _TIFFWriteValues(TIFF *tif, TIFFDirEntry *dir, void *values);
// In the entry when they fit (4 bytes, 2 shorts, 1 long or float), else
// out of it.
int _TIFFWriteByteValues(TIFF *tif, TIFFDirEntry *dir, uint8 *values);
int _TIFFWriteShortValues(TIFF *tif, TIFFDirEntry *dir, uint16 *values);
int _TIFFWriteLongValues(TIFF *tif, TIFFDirEntry *dir, uint32 *values);
int _TIFFWriteFloatValues(TIFF *tif, TIFFDirEntry *dir, float *values);
// Always out of the entry.
int _TIFFWriteDoubleValues(TIFF *tif, TIFFDirEntry *dir, double *values);
// count floats as (S)RATIONAL pairs, always out of the entry.
int _TIFFWriteRationalValues(TIFF *tif, TIFFDirEntry *dir, const float *values);
// Sets tag, type and count and writes n doubles converted to type; 0
// without a message for a type that has no conversion.
int _TIFFWriteConvertedValues(TIFF *tif, TIFFDataType type, ttag_t tag, TIFFDirEntry *dir, uint32 n,
                              double *values);
// td_samplesperpixel copies of the tag's one value.
int _TIFFWritePerSampleShorts(TIFF *tif, ttag_t tag, TIFFDirEntry *dir);
int _TIFFWritePerSampleValues(TIFF *tif, TIFFDataType type, ttag_t tag, TIFFDirEntry *dir);
// k tables of 2^td_bitspersample shorts, back to back.
int _TIFFWriteShortTable(TIFF *tif, ttag_t tag, TIFFDirEntry *dir, uint32 k, uint16 **tables);
int _TIFFWriteTransferFunction(TIFF *tif, TIFFDirEntry *dir);
// Any tag from its descriptor: a custom value of the directory from its
// stored form, any other tag from TIFFGetField (so that codec tags reach
// the codec's get hook).
int _TIFFWriteNormalEntry(TIFF *tif, TIFFDirEntry *dir, const TIFFFieldInfo *fip);
// Count 1: TIFF_SHORT in the entry when v fits 16 bits, else TIFF_LONG.
void _TIFFSetupShortLong(TIFF *tif, ttag_t tag, TIFFDirEntry *dir, uint32 v);
// TIFF_SHORT, count 2, the two values of the tag, in the entry.
int _TIFFSetupShortPair(TIFF *tif, ttag_t tag, TIFFDirEntry *dir);

#endif
