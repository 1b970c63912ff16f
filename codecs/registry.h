// Codec registry internals shared with the codecs.
#ifndef KADRIN_CODECS_REGISTRY_H
#define KADRIN_CODECS_REGISTRY_H

#include "core/codec_names.h"
#include "core/handle.h"

// Init of a scheme that is known by name but has no codec built in.
int TIFFInitNotConfigured(TIFF *tif, int scheme);
// Setup method of such a scheme: reports and fails.
int _TIFFNotConfiguredSetup(TIFF *tif);

#endif
