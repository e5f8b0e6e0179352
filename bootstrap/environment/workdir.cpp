// Naming of the work directory (portable part).
#include "environment/workdir.h"

#include <cstring>

void TrimLeadingBlanks(char* text) {
  size_t blanks = 0;
  while (text[blanks] == ' ') ++blanks;
  if (blanks) memmove(text, text + blanks, strlen(text + blanks) + 1);
}

void TrimTrailingBlanks(char* text) {
  size_t length = strlen(text);
  while (length && text[length - 1] == ' ') text[--length] = 0;
}

int FormatBase26(uint32_t n, char* out) {
  char digits[8];
  int count = 0;
  do {
    uint32_t d = n % 26;
    digits[count++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
    n /= 26;
  } while (n && count < 7);
  // Digits were gathered lowest first, so they are turned round: 17575 gives "ppp", 26 gives "10".
  // Seven digits hold any 32-bit value, and 0 still yields "0".
  for (int i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  out[count] = 0;
  return count;
}

bool BuildWorkDirCandidate(const char* base, uint32_t counter, char* out, int size) {
  char number[8];
  FormatBase26(counter, number);
  size_t length = strlen(base);
  bool separator = length && !strchr("\\/:", base[length - 1]);
  // Base "C:\T" with counter 1 takes 4 + 1 + 2 + 1 + 4 = 12 characters, "C:\T\sv1.tmp". The whole
  // length is tested before anything is copied, since the copies below check no bounds.
  size_t total = length + separator + 2 + strlen(number) + 4;
  if (size <= 0) return false;
  if (total > (size_t)size - 1) {
    out[0] = 0;
    return false;
  }
  memcpy(out, base, length);
  if (separator) out[length++] = '\\';
  strcpy(out + length, "sv");
  strcat(out + length, number);
  strcat(out + length, ".tmp");
  return true;
}
