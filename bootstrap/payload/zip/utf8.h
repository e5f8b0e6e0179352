// Strict UTF-8 decoding into UTF-16, done here because Windows 95 has no
// UTF-8 in its own conversions.
#pragma once
#include <cstdint>

// Decodes size bytes of text into out (cap UTF-16 units); characters above
// U+FFFF become surrogate pairs. Returns the number of units written, or -1
// when text is not strict UTF-8 (a stray or cut sequence, an overlong form,
// an encoded surrogate, a value above U+10FFFF) or does not fit.
int Utf8ToUtf16(const char* text, int size, uint16_t* out, int cap);

// Encodes n UTF-16 units as UTF-8 into out (cap bytes). Returns the number
// of bytes written, or -1 on a lone surrogate or when it does not fit.
int Utf16ToUtf8(const uint16_t* wide, int n, char* out, int cap);
