/*
 * Builds text in fixed buffers and reports a cut by returning false; JoinPath chains the other two
 * and empties out rather than keep part of a path.
 */
#include "driver/compose.h"

bool CopyText(char* out, int size, const char* text) {
  if (size <= 0) return false;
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
    // One byte stays reserved for the terminator: with size 4, "abc" fits and "abcd" is cut to
    // "abc".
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
  if (size > 0) out[0] = 0;
  return false;
}
