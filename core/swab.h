// Byte swapping helpers that are not part of the public interface.
#ifndef KADRIN_CORE_SWAB_H
#define KADRIN_CORE_SWAB_H

#include "kadrin/kadrin.h"

// Exchanges the first and third byte of each of n 3-byte values.
void TIFFSwapArray24(unsigned char *p, uint32 n);

#endif
