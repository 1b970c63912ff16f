// Codec registry internals shared with the codecs.
#ifndef KADRIN_CODECS_REGISTRY_H
#define KADRIN_CODECS_REGISTRY_H

#include "core/handle.h"

// Init of a scheme that is known by name but has no codec built in.
int TIFFInitNotConfigured(TIFF *tif, int scheme);
// Setup method of such a scheme: reports and fails.
int _TIFFNotConfiguredSetup(TIFF *tif);

namespace kadrin {

// Room for a codec's name in a message; longer names are cut.
constexpr size_t kCodecNameRoom = 256;
// Copies the name of the codec of a scheme into buf (cut to size bytes
// with its terminating zero); false when no codec has the scheme.  Safe
// while other threads register and remove codecs.
bool codecName(uint16 scheme, char *buf, size_t size);

} // namespace kadrin

#endif
