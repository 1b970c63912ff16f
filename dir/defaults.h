// Defaulted tag values (TIFFGetFieldWithDefault, declared in kadrin/kadrin.h).
#ifndef KADRIN_DIR_DEFAULTS_H
#define KADRIN_DIR_DEFAULTS_H

#include "core/handle.h"
// The checked allocation moved to core/memory.h; the directory reader and
// the value fetcher still reach it through here.
#include "core/memory.h"

#endif
