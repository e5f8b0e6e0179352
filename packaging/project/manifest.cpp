// patch.inf from the project's versions and reuse lines, checked against
// the way the bootstrap reads it: lines of at most 259 characters, the
// version keys split at ';', each further line one folder of the program
// directory at most, split at its first separator.
#include <string>

#include "project/project.h"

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

// Why the reuse line (with '\\' for '/') breaks the format, or empty.
std::string ReuseProblem(const std::string& line) {
  if (line.empty()) return "is empty";
  if (HasControl(line)) return "holds a control character";
  if (line.size() > kLongestLine) return "is longer than 259 characters: the bootstrap would read it as two lines";
  if (line[0] == '\\') return "begins with a separator: the bootstrap would search the program folder for it whole";
  if (line.find(':') != std::string::npos) return "names a drive: only files below the program folder are reused";
  size_t first = line.find('\\');
  if (first != std::string::npos && line.find('\\', first + 1) != std::string::npos)
    return "names more than one folder: the bootstrap takes one folder of the program folder and a pattern in it";
  size_t start = 0;
  for (;;) {
    size_t end = line.find('\\', start);
    std::string part = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.find_first_not_of(". ") == std::string::npos && part.find("..") != std::string::npos)
      return "leaves the program folder ('..')";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (first == line.size() - 1) return "names a folder without a pattern in it";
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
      return Fail(p, p.versionsPlace, "the version '" + v + "' holds ';', which separates the versions", error);
    if (HasControl(v)) return Fail(p, p.versionsPlace, "the version '" + v + "' holds a control character", error);
    first += (first.empty() ? "" : ";") + v;
  }
  if (first.size() > kLongestLine)
    return Fail(p, p.versionsPlace, "the versions make a first line of " + std::to_string(first.size()) +
                                        " characters; the bootstrap reads 259", error);
  *text = first + "\r\n";
  for (const std::string& given : p.reuse) {
    std::string line = given;
    for (char& c : line)
      if (c == '/') c = '\\';
    std::string problem = ReuseProblem(line);
    if (!problem.empty()) return Fail(p, p.reusePlace, "the reuse line '" + given + "' " + problem, error);
    *text += line + "\r\n";
  }
  return true;
}
