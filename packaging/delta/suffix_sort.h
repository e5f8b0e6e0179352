// The suffix array of a file, built here (the induced sorting of Nong,
// Zhang and Chan, "SA-IS"), so that patchpack on every system sorts the
// same way and gives the same deltas.
#pragma once
#include <cstdint>

// Fills sa (n entries) with the start of every suffix of text (n bytes) in
// the order of the suffixes: shorter before longer where one is the start
// of the other. n is below 2^31.
void SortSuffixes(const uint8_t* text, int32_t n, int32_t* sa);
