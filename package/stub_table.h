// The package's one constant function table.
#ifndef KADRIN_PACKAGE_STUB_TABLE_H
#define KADRIN_PACKAGE_STUB_TABLE_H

#include "kadrin/kadrinDecls.h"

// Built at compile time (constant initialisation); nothing ever changes it.
extern const KadrinStubs _kadrinStubs;

#endif
