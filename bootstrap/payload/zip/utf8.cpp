// Strict UTF-8 decoding into UTF-16.
#include "payload/zip/utf8.h"

// No terminating zero is written, and after -1 the characters decoded before the fault remain in
// out.
int Utf8ToUtf16(const char* text, int size, uint16_t* out, int cap) {
  int n = 0;
  for (int i = 0; i < size;) {
    uint32_t c = static_cast<unsigned char>(text[i++]);
    int more = 0;
    uint32_t least = 0;  // the smallest value a sequence of this length may carry
    if (c >= 0xF0) {
      // 0xF8 and above keep a bit that puts the value past U+10FFFF.
      more = 3, c &= 15, least = 0x10000;
    } else if (c >= 0xE0) {
      more = 2, c &= 15, least = 0x800;
    } else if (c >= 0xC0) {
      more = 1, c &= 31, least = 0x80;
    } else if (c >= 0x80) {
      return -1;  // a continuation byte with no lead
    }
    // Checked before the loop, so that a cut sequence never reads past size.
    if (size - i < more) return -1;
    for (; more > 0; --more) {
      unsigned b = static_cast<unsigned char>(text[i++]);
      if ((b & 0xC0) != 0x80) return -1;
      c = c << 6 | (b & 63);
    }
    // C0 80, for example, decodes to 0, below the least value 0x80 for two bytes.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return -1;
    if (c >= 0x10000) {
      if (cap - n < 2) return -1;
      // U+1F600 leaves 0xF600 here: the upper ten bits give D83D, the lower ten DE00.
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

int Utf16ToUtf8(const uint16_t* wide, int n, char* out, int cap) {
  int o = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t c = wide[i];
    if (c >= 0xDC00 && c < 0xE000) return -1;
    if (c >= 0xD800 && c < 0xDC00) {
      // A high surrogate needs its low half next; the ++i below then consumes both units.
      if (i + 1 >= n || wide[i + 1] < 0xDC00 || wide[i + 1] >= 0xE000) return -1;
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00u);
    }
    int more = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    // Room for the whole sequence is required first, so no character is written in part.
    if (cap - o < more + 1) return -1;
    static const unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
    // For 0x20AC more is 2, giving E2, then 82 and AC from the loop.
    out[o++] = static_cast<char>(kLead[more] | c >> (6 * more));
    for (int k = more - 1; k >= 0; --k) out[o++] = static_cast<char>(0x80 | (c >> (6 * k) & 63));
  }
  return o;
}
