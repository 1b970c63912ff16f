// Byte swapping beyond the public interface: the 24-bit swap, the
// post-decode swaps and the choice among them for a sample layout.
#ifndef KADRIN_CORE_SWAB_H
#define KADRIN_CORE_SWAB_H

#include "core/handle.h"

// Exchanges the first and third byte of each of n 3-byte values.
void TIFFSwapArray24(unsigned char *p, uint32 n);

// Post-decode swap of cc / 3 three-byte samples; the 16-, 32- and 64-bit
// ones are in kadrin/kadrin.h.  All four take buffers of any alignment and
// leave a trailing partial sample untouched.
void _TIFFSwap24BitData(TIFF *tif, unsigned char *buf, tsize_t cc);

namespace kadrin {

// The post-decode swap that puts samples of `bits` bits in `format`
// (a SAMPLEFORMAT_ value) from the other byte order into the machine's, or
// null for widths that have none (8 bits and below, odd widths).  Complex
// samples swap per component: 32-bit complex integers as 16-bit values,
// 64-bit complex values as 32-bit ones.  The directory picks it when
// BitsPerSample and SampleFormat are set; a codec that must swap before
// decoding (the predictor) takes it over.
TIFFPostMethod sampleSwap(uint32 bits, uint32 format);

} // namespace kadrin

#endif
