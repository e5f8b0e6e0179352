#include "payload/zip/names.h"

#include <cstring>

#include "environment/text.h"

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
    } else if (ch < 32 || ch == 127 || ch == 255) {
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
    if (*p == '?') {
      ok = true;
    } else if (*p == '[' && (next = MatchSet(p + 1, *n, foldPattern, &ok)) != nullptr) {
    } else if (*p) {
      next = p + 1;
      ok = Fold(*p, foldPattern) == *n;
    }
    if (ok) {
      p = next;
      ++n;
    } else if (starP) {
      p = starP;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return !*p;
}
