// Reading the two marker fields of the bootstrap image (drawn in
// payload/layout.h): the bootstrap reads its own, patchpack those of a
// built file, with the same code.
#pragma once
#include <cstdint>

#include "payload/layout.h"

// Decimal conversion: leading white space, an optional sign, then digits up
// to the first non-digit; no overflow detection (the value wraps).
int32_t DecimalValue(const char* text);

// The value of the UNLOAD field (15 characters): 0 when it starts with 'x',
// otherwise the decimal number in front of the first 'x'.
int32_t ParseUnloadField(const char* field);
// The value of the BIGFILE field (15 characters): the decimal number at its
// start, 0 for the unpatched filler.
int32_t ParseBigfileField(const char* field);
