// Strict UTF-8 decoding into UTF-16.
#include "environment/utf8.h"

// The result and cap count 16-bit units; no terminator is added, and after -1 out may hold units
// written before the failure.
int Utf8ToUtf16(const char* text, int size, uint16_t* out, int cap) {
  int n = 0;
  for (int i = 0; i < size;) {
    uint32_t c = static_cast<unsigned char>(text[i++]);
    int more = 0;
    uint32_t least = 0;  // the smallest value a sequence of this length may carry
    if (c >= 0xF8) return -1;
    if (c >= 0xF0) {
      more = 3, c &= 7, least = 0x10000;
    } else if (c >= 0xE0) {
      more = 2, c &= 15, least = 0x800;
    } else if (c >= 0xC0) {
      more = 1, c &= 31, least = 0x80;
    } else if (c >= 0x80) {
      return -1;  // a continuation byte with no lead
    }
    if (size - i < more) return -1;
    for (; more > 0; --more) {
      unsigned b = static_cast<unsigned char>(text[i++]);
      if ((b & 0xC0) != 0x80) return -1;
      c = c << 6 | (b & 63);
    }
    // Refuses overlong forms (C0 80 gives 0, below 0x80), values past Unicode's end and lone
    // surrogates.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return -1;
    if (c >= 0x10000) {
      if (cap - n < 2) return -1;
      // U+1F600 leaves 0xF600 here: the upper ten bits make D83D, the lower ten DE00.
      c -= 0x10000;
      out[n++] = static_cast<uint16_t>(0xD800 + (c >> 10));
      out[n++] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
    } else {
      if (n >= cap) return -1;
      out[n++] = static_cast<uint16_t>(c);
    }
  }
  return n;
}
