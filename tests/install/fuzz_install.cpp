// Fuzz target: the installed product's readers of outside files: the patch
// manifest (ReadManifestKeys, ProcessPatchManifest with its line rule), the
// split of its version keys (NextVersionKey) and the source path of
// kesinfo.inf (ReadSourcePath), all on the same bytes.
//
// Input: byte 0 picks the program directory (bit 0: one of 240 characters,
// near the 259 a path may have) and the copy flag (bit 1), then the file.
//
// ProcessPatchManifest reaches the directory search through
// CopyMatchingFiles, which this target records: every search must lie in
// the program directory or below it, without a parent component or a
// colon on the way, and its pattern must be a plain name. The keys must be
// what a plain split of the first line at ";" gives, and a source path must
// be a quoted text of the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/fuzz_files.h"
#include "environment/text.h"
#include "product/lookup.h"
#include "product/manifest.h"
#include "run/state.h"

namespace {

struct Search {
  std::string sourceDir, pattern;
};
std::vector<Search> gSearches;
const char* gDestination;

// A component that may leave its directory: only dots and blanks with two
// dots or more, or one holding a colon.
bool Leaves(const std::string& component) {
  if (component.find(':') != std::string::npos) return true;
  size_t dots = 0;
  for (char c : component) {
    if (c == '.')
      ++dots;
    else if (c != ' ')
      return false;
  }
  return dots >= 2;
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts(1);
  for (char c : path) {
    if (c == '\\' || c == '/')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

const std::string& Scratch() {
  static std::string dir = [] {
    const char* base = std::getenv("INSTALL_FUZZ_SCRATCH");
    return std::string(base ? base : "/tmp") + "/install-fuzz-" + std::to_string(getpid());
  }();
  return dir;
}

}  // namespace

void CopyMatchingFiles(const char* sourceDir, const char* destinationDir, const char* pattern, bool copy) {
  if (destinationDir != gDestination) std::abort();
  gSearches.push_back(Search{sourceDir, pattern});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string program = data[0] & 1 ? "c:\\" + std::string(237, 'p') : std::string("c:\\kes\\program");
  bool copy = data[0] & 2;
  std::string file((const char*)data + 1, size - 1);

  // The bootstrap joins the manifest's directory and name with a backslash:
  // on the host that is one name, made in the scratch folder's parent.
  const std::string& dir = Scratch();
  const std::string path = dir + "\\patch.inf";
  WriteScratchFile(path, file.data(), file.size());

  // The version keys.
  char keys[kPathSize];
  if (!ReadManifestKeys(dir.c_str(), keys) || std::strlen(keys) >= (size_t)kPathSize) std::abort();
  std::vector<std::string> expected;
  std::string first = keys;
  for (size_t start = 0; start <= first.size();) {
    size_t end = first.find(';', start);
    if (end == std::string::npos) end = first.size();
    if (end > start) expected.push_back(first.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> got;
  char key[kPathSize];
  for (const char* cursor = keys; NextVersionKey(&cursor, key, sizeof key);) {
    if (cursor < keys || cursor > keys + first.size()) std::abort();
    got.push_back(key);
  }
  if (got != expected || key[0] != 0) std::abort();

  // The file lines: every search stays below the program directory.
  gSearches.clear();
  char destination[] = "c:\\work";
  gDestination = destination;
  ProcessPatchManifest(program.c_str(), destination, dir.c_str(), "patch.inf", copy);
  size_t lineEnds = 1;
  for (char c : file) lineEnds += c == '\r' || c == '\n';
  if (gSearches.size() > lineEnds + file.size() / (kPathSize - 1)) std::abort();
  for (const Search& s : gSearches) {
    if (s.sourceDir.size() >= (size_t)kPathSize) std::abort();
    if (s.sourceDir.compare(0, program.size(), program) != 0) std::abort();
    std::string below = s.sourceDir.substr(program.size());
    if (!below.empty()) {
      if (below[0] != '\\' || below.size() < 2) std::abort();
      for (const std::string& c : Components(below.substr(1)))
        if (Leaves(c)) std::abort();
    }
    if (s.pattern.find_first_of("\\/") != std::string::npos || Leaves(s.pattern)) std::abort();
  }

  // The same bytes as kesinfo.inf.
  char source[kPathSize];
  std::memset(source, 'u', sizeof source);
  bool found = ReadSourcePath(path.c_str(), source);
  size_t length = strnlen(source, sizeof source);
  if (length == sizeof source) std::abort();  // not terminated
  if (found) {
    if (length == 0 || std::strchr(source + 1, '"')) std::abort();
    std::string stored;  // ReadLine never stores the byte 255
    for (char c : file)
      if ((unsigned char)c != 255) stored += c;
    if (stored.find("\"" + std::string(source) + "\"") == std::string::npos) std::abort();
  } else if (length != 0) {
    std::abort();
  }
  return 0;
}
