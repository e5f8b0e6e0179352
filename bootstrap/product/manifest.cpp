// Reading the patch manifest (portable): its version keys and its file lines.
#include "product/manifest.h"

#include <cstdio>

#include "environment/text.h"
#include "run/state.h"

// Reads the manifest in two separate passes: the first hands back the key line used to find the
// product; the second, given the program directory, skips that line and turns the file lines into
// searches.
bool ReadManifestKeys(const char* dir, char* out) {
  char path[kPathSize];
  out[0] = 0;
  if (!JoinPath(path, sizeof path, dir, "patch.inf")) return false;
  FILE* manifest = fopen(path, "r");
  if (!manifest) return false;
  ReadLine(manifest, out, kPathSize);
  fclose(manifest);
  return true;
}

void ProcessPatchManifest(const char* programDir, const char* destinationDir,
                          const char* manifestDir, const char* manifestName, bool copy) {
  char path[kPathSize];
  if (!JoinPath(path, sizeof path, manifestDir, manifestName)) return;
  FILE* manifest = fopen(path, "r");
  if (!manifest) return;
  char line[kPathSize];
  ReadLine(manifest, line, sizeof line);  // the version keys
  while (!feof(manifest)) {
    ReadLine(manifest, line, sizeof line);
    const char* pattern = SplitManifestLine(line);
    if (!pattern) continue;
    char sourceDir[kPathSize];
    // The split is made inside line: "a\b\*.dll" leaves "a\b" there and returns "*.dll", while
    // "x.dll" returns line itself, so comparing pointers tells whether a directory was named.
    bool fits = pattern != line ? JoinPath(sourceDir, sizeof sourceDir, programDir, line)
                                : CopyText(sourceDir, sizeof sourceDir, programDir);
    // A directory that does not fit drops only this line; the loop goes on.
    if (fits) CopyMatchingFiles(sourceDir, destinationDir, pattern, copy);
  }
  fclose(manifest);
}
