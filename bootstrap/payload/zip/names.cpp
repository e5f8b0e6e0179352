#include "payload/zip/names.h"

#include <zlib.h>

#include <cstring>

#include "environment/text.h"
#include "payload/zip/platform.h"
#include "payload/zip/utf8.h"
#include "payload/zip/zip_format.h"

// The names after folding to capitals, '#' standing for a port's digit.
static const char* const kDevices = "CON\0PRN\0AUX\0NUL\0COM#\0LPT#\0CLOCK$\0";

bool IsDeviceName(const char* name, int n) {
  // The system reads a device name up to the first dot, blanks before it ignored.
  int k = 0;
  while (k < n && name[k] != '.') ++k;
  while (k && name[k - 1] == ' ') --k;
  if (k > 7) return false;
  char base[8];
  for (int i = 0; i < k; ++i) {
    unsigned c = (unsigned char)AsciiUpper(name[i]);
    if (i == 3) {
      if (c == '#') return false;  // the mark of a digit below
      if (c - '1' < 9u || c == 0xB9 || (c | 1) == 0xB3) c = '#';  // 1-9, or 1, 2, 3 raised
    }
    base[i] = (char)c;
  }
  base[k] = 0;
  for (const char* d = kDevices; *d; d += strlen(d) + 1)
    if (!strcmp(base, d)) return true;
  return false;
}

// Puts a '_' before the component out[start..o) when it names a device;
// returns the new end, or -1 when the longer name does not fit.
__attribute__((noinline)) static int GuardDevice(char* out, int start, int o, int outSize, int* flags) {
  if (!IsDeviceName(out + start, o - start)) return o;
  if (o >= outSize - 1) return -1;
  memmove(out + start + 1, out + start, (size_t)(o - start));
  out[start] = '_';
  *flags |= kNameDevice;
  return o + 1;
}

// A component made only of dots and spaces ("..", "...", ". .") is a parent
// or current directory to one system or another.
static bool OnlyDots(const char* s, int n) {
  for (int i = 0; i < n; ++i)
    if (s[i] != '.' && s[i] != ' ') return false;
  return true;
}

int MapEntryName(const char* storedName, bool junkPaths, char* out, int outSize) {
  int o = 0, start = 0, flags = 0;
  bool literal = false, endsInSeparator = false;
  char close = 0;
  for (const unsigned char* p = (const unsigned char*)storedName; *p; ++p) {
    unsigned ch = *p;
    endsInSeparator = false;
    if (p[1] && ZipLeadByte((unsigned char)ch)) {  // one character of two bytes
      ++p;
      literal = false;
      if (close) continue;
      if (o >= outSize - 2) return -1;
      out[o++] = (char)ch;
      out[o++] = (char)*p;
      continue;
    }
    if (close) {
      if (ch == (unsigned char)close) close = 0;
      continue;
    }
    if (literal) {
      literal = false;
      if (ch == '/' || ch == '\\' || ch == ':') ch = '_';
    } else if (ch == '/' || ch == '\\') {
      endsInSeparator = true;
      int n = o - start;
      if (n == 0) {
        if (p == (const unsigned char*)storedName) flags |= kNameNeutralised;  // root, share, ...
      } else if (OnlyDots(out + start, n)) {
        o = start;
        flags |= kNameNeutralised;
      } else if (junkPaths) {
        o = start = 0;
      } else {
        o = GuardDevice(out, start, o, outSize, &flags);
        if (o < 0 || o >= outSize - 1) return -1;  // does not fit: no cut-down name
        out[o++] = '/';
        start = o;
      }
      continue;
    } else if (ch == ':') {
      ch = '_';
    } else if (ch == ';') {
      break;
    } else if (ch == '<' || ch == '[') {
      close = ch == '<' ? '>' : ']';
      continue;
    } else if (ch == 22) {
      literal = true;
      continue;
    } else if (ch < 32 || ch == 127) {
      continue;
    }
    if (o >= outSize - 1) return -1;
    out[o++] = (char)ch;
  }
  if (o > start && OnlyDots(out + start, o - start)) {
    o = start;
    flags |= kNameNeutralised;
  }
  o = GuardDevice(out, start, o, outSize, &flags);
  if (o < 0) return -1;
  out[o] = 0;
  if (o == start) {
    if (!endsInSeparator) return -1;
    flags |= kNameDirectory;
  }
  return flags;
}

static unsigned Fold(unsigned c, bool fold) { return fold ? (unsigned char)AsciiLower((char)c) : c; }

// Matches ch against the set after '['; returns the pattern after ']' or
// null when the set is not closed (the '[' is then an ordinary character).
static const unsigned char* MatchSet(const unsigned char* p, unsigned ch, bool fold, bool* hit) {
  bool negate = *p == '!' || *p == '^', found = false;
  if (negate) ++p;
  while (*p && *p != ']') {
    unsigned lo = *p++;
    if (lo == '\\' && *p) lo = *p++;
    unsigned hi = lo;
    if (*p == '-' && p[1] && p[1] != ']') {
      hi = *++p;
      ++p;
      if (hi == '\\' && *p) hi = *p++;
    }
    if (ch >= Fold(lo, fold) && ch <= Fold(hi, fold)) found = true;
  }
  if (!*p) return nullptr;
  *hit = found != negate;
  return p + 1;
}

// The bytes of the character at n: two for a lead byte of the ANSI code
// page with its second byte, so that '?' and '*' never cut a character.
static int CharWidth(const unsigned char* n) { return n[1] && ZipLeadByte(*n) ? 2 : 1; }

bool MatchEntryPattern(const char* pattern, const char* name, bool foldPattern) {
  const unsigned char* p = (const unsigned char*)pattern;
  const unsigned char* n = (const unsigned char*)name;
  const unsigned char *starP = nullptr, *starN = nullptr;
  while (*n) {
    if (*p == '*') {
      starP = ++p;
      starN = n;
      continue;
    }
    bool ok = false;
    const unsigned char* next = p + 1;
    int width = 1;
    if (*p == '?') {
      ok = true;
      width = CharWidth(n);
    } else if (*p == '[' && (next = MatchSet(p + 1, *n, foldPattern, &ok)) != nullptr) {
    } else if (*p) {
      next = p + 1;
      ok = Fold(*p, foldPattern) == *n;
    }
    if (ok) {
      p = next;
      n += width;
    } else if (starP) {
      p = starP;
      n = starN += CharWidth(starN);
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return !*p;
}

static uint32_t Get16(const unsigned char* p) { return p[0] | (uint32_t)p[1] << 8; }

// The UTF-8 name of a valid Unicode path field in stored's extra field, or
// null; *n is set to its length.
static const char* UnicodePathName(const StoredName& stored, int* n) {
  if (!stored.whole) return nullptr;  // its CRC cannot be proved
  const unsigned char* e = stored.extra;
  for (int i = 0; i + kZipExtraHeaderSize <= stored.extraLength;) {
    int size = (int)Get16(e + i + 2);
    const unsigned char* data = e + i + kZipExtraHeaderSize;
    i += kZipExtraHeaderSize + size;
    if (i > stored.extraLength) break;
    if (Get16(data - kZipExtraHeaderSize) != kZipUnicodePathField || size < kZipUnicodePathHeaderSize ||
        data[0] != kZipUnicodePathVersion)
      continue;
    uint32_t crc = data[1] | (uint32_t)Get16(data + 2) << 8 | (uint32_t)data[4] << 24;
    if (crc != crc32(0, (const unsigned char*)stored.bytes, (unsigned)stored.length)) continue;
    *n = size - kZipUnicodePathHeaderSize;
    return (const char*)data + kZipUnicodePathHeaderSize;
  }
  return nullptr;
}

// 1 when the n bytes at s hold one above 127, 0 when they are ASCII, -1
// when they hold a zero (which would end the name early).
static int ScanName(const char* s, int n) {
  int high = 0;
  for (int i = 0; i < n; ++i) {
    if (!s[i]) return -1;
    if ((unsigned char)s[i] > 127) high = 1;
  }
  return high;
}

bool ConvertEntryName(const StoredName& stored, char* out, int outSize) {
  enum { kUnits = 260 };  // a name the reader keeps: below MAX_PATH
  uint16_t wide[kUnits], back[kUnits];
  char bytes[kUnits * 2];
  out[0] = 0;
  int n = 0;
  const char* name = UnicodePathName(stored, &n);
  bool utf8 = name != nullptr || (stored.flags & kZipFlagUtf8Name);
  if (!name) {
    name = stored.bytes;
    n = (int)strlen(name);
  }
  // Hosts 0 (MS-DOS, FAT), 6 (HPFS), 11 (NTFS) and 14 (VFAT), one bit each.
  bool oem = !utf8 && stored.host < 16 && ((0x4841u >> stored.host) & 1);
  int w = -1;  // the name in UTF-16; -1 while it is taken as its bytes are
  int scan = ScanName(name, n);
  if (scan < 0) return false;
  if (scan) {
    if (utf8) {
      w = Utf8ToUtf16(name, n, wide, kUnits);
      if (w < 0) return false;
    } else if (oem) {
      w = ZipBytesToWide(true, name, n, wide, kUnits);
      // The OEM bytes must be what the characters are written as: a byte
      // with no character came out as a default one.
      if (w < 0 || ZipWideToBytes(true, wide, w, bytes, sizeof bytes) != n || memcmp(bytes, name, (size_t)n))
        return false;
    }
  }
  const char* result = name;  // ASCII, or bytes that say nothing of their code page
  int m = n;
  if (w >= 0) {
    m = ZipWideToBytes(false, wide, w, bytes, sizeof bytes);
    // A best fit ('/' for a full-width solidus, '\\' for a yen sign in
    // 932) reads back as another character.
    if (m < 0 || ZipBytesToWide(false, bytes, m, back, kUnits) != w || memcmp(back, wide, (size_t)w * 2))
      return false;
    result = bytes;
  }
  if (m >= outSize) return false;
  memcpy(out, result, (size_t)m);
  out[m] = 0;
  return true;
}

void FoldEntryName(char* name) {
  for (unsigned char* c = (unsigned char*)name; *c; ++c) {
    if (c[1] && ZipLeadByte(*c)) {
      ++c;
    } else {
      *c = (unsigned char)AsciiLower((char)*c);
    }
  }
}
