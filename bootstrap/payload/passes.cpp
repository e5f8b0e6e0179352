#include "payload/passes.h"

#include "driver/compose.h"
#include "driver/state.h"
#include "environment/text.h"

void CountEntry(const char* name, uint32_t size, int32_t value) {
  // Whole kilobytes, rounded up; written so that sizes near 4 GiB do not wrap.
  gTotals.kilobytesNeeded += size / 1024 + (size % 1024 != 0);
  gTotals.bytesExpected += size;
  if (!name) return;
  if (MatchWildcard("kor?.dll", name)) {
    CopyText(gState.runtimeName, sizeof gState.runtimeName, name);
    gState.runtimeFound = true;
  }
  if (MatchWildcard("stlport*.dll", name)) {
    CopyText(gState.stlportName, sizeof gState.stlportName, name);
    gState.stlportFound = true;
  }
}

void NoteLastEntry(const char* name, uint32_t size, int32_t value) {
  if (name) CopyText(gState.lastListedName, sizeof gState.lastListedName, name);
}

bool UnpackSucceeded(int32_t result) {
  // 1 is a warning; 1111 means that no entry had a name the pattern selects.
  return result < 2 || result == 50 || result == 1111;
}

// A component made only of dots and blanks ("..", ". .", "...") is refused:
// the file system reads some of them as the parent directory.
static bool OnlyDotsAndBlanks(const char* s, int n) {
  for (int i = 0; i < n; i++)
    if (s[i] != '.' && s[i] != ' ') return false;
  return true;
}

bool EntryPathBelow(const char* dir, const char* storedName, char* out, int size) {
  if (!CopyText(out, size, dir)) {
    out[0] = 0;
    return false;
  }
  char part[kPathSize];
  int n = 0;
  bool any = false;
  char closer = 0;  // inside <...> or [...]
  for (const unsigned char* p = (const unsigned char*)storedName;; p++) {
    unsigned c = *p;
    bool end = c == 0 || c == ';';
    if (!end && closer) {
      if (c == (unsigned char)closer) closer = 0;
      continue;
    }
    if (end || c == '/' || c == '\\') {
      if (n > 0) {
        if (OnlyDotsAndBlanks(part, n)) break;
        part[n] = 0;
        if (!AppendText(out, size, "\\") || !AppendText(out, size, part)) break;
        any = true;
        n = 0;
      }
      if (end) return any || (out[0] = 0, false);
      continue;
    }
    if (c == '<' || c == '[') {
      closer = c == '<' ? '>' : ']';
      continue;
    }
    if (c == 22) {  // control-V: the next character is taken literally
      c = *++p;
      if (c == 0) return any || (out[0] = 0, false);
      if (c == '/' || c == '\\') break;  // a literal separator is still one on disk
    } else if (c == ':') {
      c = '_';
    } else if (c < 32 || c == 255) {
      continue;
    }
    if (n + 1 >= (int)sizeof part) break;
    part[n++] = (char)c;
  }
  out[0] = 0;
  return false;
}
