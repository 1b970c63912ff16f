// The names of the registered and built-in codecs, for every layer: the
// codec registry (codecs/registry.cpp) keeps them, and the layers below it
// (the directory printer) name a scheme through this copy.
#ifndef KADRIN_CORE_CODEC_NAMES_H
#define KADRIN_CORE_CODEC_NAMES_H

#include <cstddef>

#include "kadrin/kadrin.h"

namespace kadrin {

// Room for a codec's name in a message; longer names are cut.
constexpr size_t kCodecNameRoom = 256;
// Copies the name of the codec of a scheme into buf (cut to size bytes
// with its terminating zero); false when no codec has the scheme.  Safe
// while other threads register and remove codecs: the name is copied
// while its registration cannot be removed.
bool codecName(uint16 scheme, char *buf, size_t size);

} // namespace kadrin

#endif
