// The file lines of the patch manifest (portable): where a line's files
// come from, and which lines are never followed. patchpack's check uses the
// same rule to report such lines.
#include "product/manifest.h"

#include <cstring>

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

const char* SplitManifestLine(char* line) {
  if (line[0] == 0) return nullptr;
  // A leading separator is no split point: the line is searched below the
  // program directory as programDir\\x.dll, which the directory search reads
  // as programDir\x.dll. Stored manifests hold such lines, so they are read
  // the same way here, without the separators the search would pass over.
  size_t lead = 0;
  while (IsSeparator(line[lead])) ++lead;
  if (lead > 0) std::memmove(line, line + lead, std::strlen(line + lead) + 1);
  // Each component is looked at as it ends. A colon is a drive, or a stream
  // of a file: no plain name holds one. Windows drops the trailing dots and
  // blanks of a component, and Windows 95 takes "..." for the grandparent, so
  // a component of dots and blanks alone with two dots or more is a parent.
  // dots counts the dots of a component made of dots and blanks alone; any
  // other character sets it far below zero, out of reach of the 259
  // characters a line can have.
  char* split = nullptr;  // the last separator: a line with several names a deeper directory
  int dots = 0;
  for (char* p = line;; ++p) {
    char c = *p;
    if (c == 0 || IsSeparator(c)) {
      if (dots >= 2) return nullptr;
      if (c == 0) break;
      split = p;
      dots = 0;
    } else if (c == ':') {
      return nullptr;
    } else if (c == '.') {
      ++dots;
    } else if (c != ' ') {
      dots = -0x10000;
    }
  }
  if (!split) return line;
  *split = 0;
  return split + 1;
}
