// Defaulted tag values (TIFFGetFieldWithDefault, declared in kadrin/kadrin.h).
#ifndef KADRIN_DIR_DEFAULTS_H
#define KADRIN_DIR_DEFAULTS_H

#include "core/handle.h"

#endif
