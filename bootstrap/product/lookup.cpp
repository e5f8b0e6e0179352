// The portable part of the installed-product lookup: the manifest's version
// keys and the source path of kesinfo.inf.
#include "product/lookup.h"

#include <cstdio>
#include <cstring>

#include "environment/text.h"
#include "run/state.h"

bool ReadSourcePath(const char* infPath, char* out) {
  out[0] = 0;
  FILE* file = fopen(infPath, "r");
  if (!file) return false;
  char line[kPathSize];
  bool found = false;
  do {
    ReadLine(file, line, sizeof line);
    found = LineHasKey(line, "SourcePath");
  } while (!found && !feof(file));
  fclose(file);
  if (!found) return false;
  const char* quote = strchr(line, '"');
  if (!quote || !quote[1]) return false;
  // The first character is always taken, even a quote; the value ends at the
  // next one. The line's 259 characters always fit into out.
  int n = 0;
  out[n++] = quote[1];
  for (const char* p = quote + 2; *p; p++) {
    if (*p == '"') {
      out[n] = 0;
      return true;
    }
    out[n++] = *p;
  }
  out[0] = 0;
  return false;
}
