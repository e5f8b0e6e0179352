// Small text routines shared by the payload passes and the product lookup.
#include "environment/text.h"

#include <cstring>

// Walks both texts forward; after a star, matched counts how far p has run since the segment
// began, so a mismatch can take p back there without moving t back.
bool MatchWildcard(const char* pattern, const char* text) {
  const char* p = pattern;
  const char* t = text;
  bool inStar = false;  // inside a star segment
  int matched = 0;      // pattern characters matched since the segment began
  for (;;) {
    char c = *p;
    if (c == 0 && !inStar) return *t == 0;
    if (c == '*') goto star;
    if (c == '?') {
      if (*t == 0) return false;
      goto advance;
    }
    if (c == '\\' && (p[1] == '*' || p[1] == '?')) ++p;
    // At the end of both texts inside a star segment the two zero bytes are equal; advance then
    // clears inStar and the next round returns true.
    if (*p == *t) goto advance;
    if (matched == 0) return false;
    // For "*ab" against "aab", 'b' meets the second 'a' with matched at 1: p goes back to 'a' and
    // the scan goes on from that second 'a'.
    p -= matched;  // back to the character the last star scan stopped at

  star:
    while (*p == '*') ++p;
    if (*p == 0) return true;
    matched = 0;
    inStar = true;
    if (*t == 0) return false;
    while (*t != *p) {
      if (*p == '?') {
        ++p;
        while (*p == '*') ++p;
      }
      ++t;
      if (*t == 0) return *p == 0;
    }

  advance:
    if (*p) ++p;
    if (*t) {
      ++t;
      if (inStar) ++matched;
    } else {
      inStar = false;
    }
  }
}

int ReadLine(FILE* stream, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  if (!stream || feof(stream)) return 0;
  int count = 0;
  while (count < size - 1) {
    int c = fgetc(stream);
    if (c == EOF) break;
    if (c == 255) continue;  // never stored
    if (c == '\r' || c == '\n') {
      // A second line-end character is taken with the first, so \r\n ends one line and \n\n does
      // too; any other character goes back to begin the next line.
      int next = fgetc(stream);
      if (next != '\r' && next != '\n' && next != EOF) ungetc(next, stream);
      break;
    }
    buffer[count++] = (char)c;
  }
  buffer[count] = 0;
  return count;
}

int FindFirstSeparator(const char* text) {
  for (int i = 0; text[i]; ++i)
    if (text[i] == '\\' || text[i] == '/') return i;
  return 0;
}

bool IniLookup(const char* iniPath, const char* section, const char* key, char* out, int outSize) {
  FILE* f = fopen(iniPath, "r");
  if (!f) return false;
  size_t sectionLength = strlen(section);
  size_t keyLength = strlen(key);
  bool inSection = false;
  bool found = false;
  char line[1024];
  do {
    memset(line, 0, sizeof line);
    ReadLine(f, line, sizeof line);
    if (line[0] == '[') {
      // The header text "[section]" must begin the line; anything may follow.
      inSection = strncmp(line + 1, section, sectionLength) == 0 && line[1 + sectionLength] == ']';
      if (!inSection) continue;
    }
    if (!inSection || strncmp(line, key, keyLength) != 0) continue;
    const char* value = strchr(line + keyLength, '=');
    // A key without '=' counts as found, with an empty value.
    value = value ? value + 1 : "";
    if (outSize > 0) {
      size_t n = strlen(value);
      if (n > (size_t)outSize - 1) n = (size_t)outSize - 1;
      memcpy(out, value, n);
      out[n] = 0;
    }
    found = true;
    break;
  } while (!feof(f));
  fclose(f);
  return found;
}

bool LineHasKey(const char* line, const char* key) {
  if (key[0] == 0) return true;
  // Only the first occurrence is tried: key "ab" is not found in "aab", where the text from the
  // first 'a' begins "aa".
  const char* start = strchr(line, key[0]);
  return start && strncmp(start, key, strlen(key)) == 0;
}

int JoinTexts(char* out, int size, const char* a, const char* b, const char* c) {
  if (size <= 0) return 0;
  const char* parts[3] = {a, b, c};
  int length = 0;
  for (int i = 0; i < 3; ++i) {
    const char* s = parts[i];
    if (!s) continue;
    while (*s && length < size - 1) out[length++] = *s++;
  }
  out[length] = 0;
  return length;
}

bool CopyText(char* out, int size, const char* text) {
  if (size <= 0) return false;
  // Emptied first so that AppendText starts at index 0 whatever the buffer held; text must
  // therefore not be out itself.
  out[0] = 0;
  return AppendText(out, size, text);
}

bool AppendText(char* out, int size, const char* text) {
  if (size <= 0) return false;
  int n = 0;
  while (n < size && out[n]) n++;
  if (n == size) {  // not terminated: repair, and report the cut
    out[size - 1] = 0;
    return false;
  }
  while (*text) {
    // One byte is kept for the terminator: with size 4 and "ab" in out, appending "cd" leaves
    // "abc" and returns false.
    if (n + 1 >= size) {
      out[n] = 0;
      return false;
    }
    out[n++] = *text++;
  }
  out[n] = 0;
  return true;
}

bool JoinPath(char* out, int size, const char* dir, const char* name) {
  if (CopyText(out, size, dir) && AppendText(out, size, "\\") && AppendText(out, size, name))
    return true;
  // Wipes what the steps before the failing one left behind.
  if (size > 0) out[0] = 0;
  return false;
}
