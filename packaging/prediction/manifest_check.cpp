/*
 * Turns a manifest into line records, each either marked skipped or holding a file pattern. The
 * checks here report the skipped ones as errors, while CheckFlatCopies matches the patterns of the
 * others against the payload's files. No records are kept between calls, so each caller reads the
 * file again.
 */
#include "prediction/manifest_check.h"

#include <cstdio>

#include "environment/text.h"
#include "prediction/payload_check.h"
#include "product/manifest.h"
#include "run/state.h"
#include "support/layout.h"
#include "support/paths.h"

std::vector<ManifestLine> ReadManifestLines(const std::string& path) {
  std::vector<ManifestLine> lines;
  FILE* manifest = std::fopen(path.c_str(), "r");
  if (!manifest) return lines;
  char line[kPathSize];
  ReadLine(manifest, line, sizeof line);  // the version keys
  while (!std::feof(manifest)) {
    ReadLine(manifest, line, sizeof line);
    ManifestLine read;
    // Copied before the split, because the finding quotes the line and the next pass reuses the
    // buffer.
    read.text = line;
    if (read.text.empty()) continue;
    const char* pattern = SplitManifestLine(line);
    read.skipped = !pattern;
    if (pattern) read.pattern = pattern;
    lines.push_back(read);
  }
  std::fclose(manifest);
  return lines;
}

void CheckManifestFile(const std::string& path, const std::string& label, Findings* out) {
  for (const ManifestLine& line : ReadManifestLines(path)) {
    if (!line.skipped) continue;
    out->Add(label, "", Severity::kError, "outside-program",
             "the line '" + OnOneLine(line.text) +
                 "' could reach outside the installed product's program directory (a \"..\" component, a drive "
                 "or a stream): the bootstrap skips it, so the files it names will be missing on every machine");
  }
}

void CheckManifestLines(const Payload& p, Findings* out) {
  for (const PayloadItem& item : p.items) {
    // Big mode copies the entry named exactly so; the loose-mode copy finds
    // the file whatever its case.
    bool manifest = p.big ? item.name == kManifestName : EqualIgnoringCase(item.name, kManifestName);
    // ReadOutEntry sets path before it extracts, so a failed entry has a path too; only readable
    // keeps a partly written manifest from being judged.
    if (manifest && item.readable && !item.path.empty()) CheckManifestFile(item.path, item.label, out);
  }
}
