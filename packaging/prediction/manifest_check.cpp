#include "prediction/manifest_check.h"

#include <cstdio>

#include "environment/text.h"
#include "prediction/payload_check.h"
#include "product/manifest.h"
#include "run/state.h"
#include "support/layout.h"
#include "support/paths.h"

void CheckManifestFile(const std::string& path, const std::string& label, Findings* out) {
  FILE* manifest = std::fopen(path.c_str(), "r");
  if (!manifest) return;
  char line[kPathSize];
  ReadLine(manifest, line, sizeof line);  // the version keys
  while (!std::feof(manifest)) {
    ReadLine(manifest, line, sizeof line);
    std::string text = line;
    if (text.empty() || SplitManifestLine(line)) continue;
    out->Add(label, "", Severity::kError, "outside-program",
             "the line '" + OnOneLine(text) +
                 "' could reach outside the installed product's program directory (a \"..\" component, a drive "
                 "or a stream): the bootstrap skips it, so the files it names will be missing on every machine");
  }
  std::fclose(manifest);
}

void CheckManifestLines(const Payload& p, Findings* out) {
  for (const PayloadItem& item : p.items) {
    // Big mode copies the entry named exactly so; the loose-mode copy finds
    // the file whatever its case.
    bool manifest = p.big ? item.name == kManifestName : EqualIgnoringCase(item.name, kManifestName);
    if (manifest && item.readable && !item.path.empty()) CheckManifestFile(item.path, item.label, out);
  }
}
