// The host's conversions between the bytes of a Windows code page and
// UTF-16, through iconv, as Windows converts with best-fit substitutes
// turned off: the host build of the ZIP reader and patchpack convert names
// with them. glibc's tables leave a few bytes without the character that
// Windows gives them; those are added so that both give the same verdict.
// One direction each, with no proof: the callers convert back.
#pragma once
#include <cstdint>

// True when the host can convert to and from code page cp.
bool HostKnownCodePage(unsigned cp);

// Converts n bytes of code page cp into wide (cap units). Returns the
// number of units, or -1 when a byte or byte pair has no character in cp or
// the result does not fit.
int HostBytesToWide(unsigned cp, const char* bytes, int n, uint16_t* wide, int cap);

// Converts n UTF-16 units into code page cp (cap bytes). Returns the number
// of bytes, or -1 when a character has no bytes in cp (no best fit) or the
// result does not fit.
int HostWideToBytes(unsigned cp, const uint16_t* wide, int n, char* bytes, int cap);

// True when c begins a two-byte character in cp (932, 936, 949, 950).
bool HostLeadByte(unsigned cp, unsigned char c);
