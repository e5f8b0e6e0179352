// patchpack's reading of a payload's patch.inf as the bootstrap reads it:
// the file lines that the bootstrap skips because they could reach outside
// the installed product's program directory.
#pragma once
#include <string>
#include <vector>

#include "prediction/findings.h"

struct Payload;

// Adds an error finding (on label) for every file line of the manifest at
// path that the bootstrap skips as leading outside the program directory (a
// ".." component, a drive or stream colon); the finding quotes the line.
// Lines are read as the bootstrap reads them: 259 characters at most, a
// longer one in pieces. A file that cannot be read adds nothing.
void CheckManifestFile(const std::string& path, const std::string& label, Findings* out);

// The same for every payload item that the bootstrap takes as its manifest.
void CheckManifestLines(const Payload& payload, Findings* out);

// A file line of a manifest as the bootstrap reads it: the line, whether it
// is skipped, and the pattern its files are looked for with. The
// copy is flat: whatever folder the line names, the files land at the top
// of the work directory under their own names.
struct ManifestLine {
  std::string text, pattern;
  bool skipped = false;  // it could reach outside the program directory
};

// The file lines of the manifest at path (none when it cannot be read).
std::vector<ManifestLine> ReadManifestLines(const std::string& path);
