// The human-readable directory dump: print flags, the per-tag printers the
// dump is made of, and the escaped-text printer shared with the ink names.
#ifndef KADRIN_DIR_PRINT_H
#define KADRIN_DIR_PRINT_H

#include <cstddef>
#include <cstdio>

#include "core/handle.h"

// Bits of the flags argument of TIFFPrintDirectory; also handed unchanged
// to the codec's print hook.
constexpr long PRINTFLAG_STRIPS = TIFFPRINT_STRIPS;     // every strip's (tile's) offset and byte count
constexpr long PRINTFLAG_CURVES = TIFFPRINT_CURVES;     // TransferFunction tables in full
constexpr long PRINTFLAG_COLORMAP = TIFFPRINT_COLORMAP; // ColorMap in full

// Prints the tags that have a form of their own (WhitePoint, InkSet,
// DotRange, ReferenceBlackWhite, XMLPacket, RichTIFFIPTC, Photoshop, ICC
// Profile, StoNits) and returns 1; returns 0, printing nothing, for any
// other tag or when count or the registered type does not fit that form.
// values holds count values in the storage form of the tag's registered
// descriptor (TIFFFieldWithTag).
int _TIFFPrintKnownField(TIFF *tif, FILE *fd, ttag_t tag, uint32 count, const void *values);

// The generic form of one tag: "  Name: " and the count values, in the
// storage form of fip's type, separated by ",".
void _TIFFPrintFieldValues(FILE *fd, const TIFFFieldInfo *fip, uint32 count, const void *values);

namespace kadrin {

// _TIFFPrintKnownField for values held in the storage form of fip's type
// (the descriptor a custom value was stored with).
int printKnownField(TIFF *tif, FILE *fd, const TIFFFieldInfo *fip, uint32 count, const void *values);

// Prints the text at s with escapes (as _TIFFPrintAscii) up to its NUL
// but never more than max bytes; returns the bytes consumed, the NUL
// included when it was reached.
size_t printEscaped(FILE *fd, const char *s, size_t max);

} // namespace kadrin

#endif
