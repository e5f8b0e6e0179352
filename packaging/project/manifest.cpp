// patch.inf from the project's versions and reuse lines, checked against
// the way the bootstrap reads it: lines of at most 259 characters, the
// version keys split at ';', each further line one folder of the program
// directory as deep as it goes, split at its last separator.
#include <cstring>
#include <string>

#include "product/manifest.h"
#include "project/project.h"
#include "support/messages.h"

namespace {

constexpr size_t kLongestLine = 259;  // the bootstrap reads lines into 260 bytes

bool Fail(const Project& p, ProjectPlace at, const std::string& text, std::string* error) {
  *error = PlaceText(p, at) + ": error: " + text;
  return false;
}

bool HasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 32 || c == 127) return true;
  return false;
}

// Why the reuse line (with '\\' for '/') would not be read as the engineer
// means, or empty. The lines the bootstrap follows are those its own rule
// takes (SplitManifestLine, which check applies to stored manifests too):
// one pattern below a folder of the program folder, as deep as it goes.
std::string ReuseProblem(const std::string& line) {
  if (line.empty()) return "is empty";
  if (HasControl(line)) return "holds a control character";
  if (line.size() > kLongestLine) return "is longer than 259 characters: the bootstrap would read it as two lines";
  char split[kLongestLine + 1];
  std::memcpy(split, line.c_str(), line.size() + 1);
  const char* pattern = SplitManifestLine(split);
  if (!pattern)
    return "could reach outside the program folder (a '..' component, a drive or a stream): the bootstrap skips it";
  if (!*pattern) return "names a folder without a pattern in it";
  return "";
}

}  // namespace

bool ComposeManifest(const Project& p, std::string* text, std::string* error) {
  text->clear();
  if (p.versions.empty())
    return Fail(p, p.versionsPlace, "'versions' is empty: the bootstrap would find no installed product", error);
  std::string first;
  for (const std::string& v : p.versions) {
    if (v.empty()) return Fail(p, p.versionsPlace, "'versions' holds an empty version", error);
    if (v.find(';') != std::string::npos)
      return Fail(p, p.versionsPlace, "the version '" + Shortened(v) + "' holds ';', which separates the versions", error);
    if (HasControl(v)) return Fail(p, p.versionsPlace, "the version '" + Shortened(v) + "' holds a control character", error);
    first += (first.empty() ? "" : ";") + v;
  }
  if (first.size() > kLongestLine)
    return Fail(p, p.versionsPlace, "the versions make a first line of " + std::to_string(first.size()) +
                                        " characters; the bootstrap reads 259", error);
  *text = first + "\r\n";
  for (size_t i = 0; i < p.reuse.size(); ++i) {
    const std::string& given = p.reuse[i];
    std::string line = given;
    for (char& c : line)
      if (c == '/') c = '\\';
    std::string problem = ReuseProblem(line);
    ProjectPlace at = i < p.reuseAt.size() ? p.reuseAt[i] : p.reusePlace;
    if (!problem.empty()) return Fail(p, at, "the reuse line '" + Shortened(given) + "' " + problem, error);
    *text += line + "\r\n";
  }
  return true;
}
