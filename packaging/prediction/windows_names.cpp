/*
 * Builds the path Windows would make one component at a time and stops at the first component it
 * refuses. WindowsMakes splits its input with Components, tests each part with RefusedCharacter,
 * then shortens it with WithoutTrailingDots. On a refusal, made holds just the components accepted
 * before it, so result has to be looked at first.
 */
#include "prediction/windows_names.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "payload/zip/results.h"

namespace {

// An empty component between two slashes is kept, but a closing slash adds none: "a//b/" gives
// "a", "" and "b".
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (start < path.size()) parts.push_back(path.substr(start));
  return parts;
}

}  // namespace

std::string RefusedCharacter(const std::string& name) {
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // The test on u comes first because strchr would also match the terminating zero; bytes from
    // 128 up pass.
    if (u >= 32 && !std::strchr("<>\"|?*", c)) continue;
    char text[40];
    if (u < 32)
      std::snprintf(text, sizeof text, "the control character \\x%02x", u);
    else
      std::snprintf(text, sizeof text, "'%c'", c);
    return text;
  }
  return std::string();
}

std::string WithoutTrailingDots(const std::string& name) {
  size_t n = name.size();
  while (n > 0 && (name[n - 1] == '.' || name[n - 1] == ' ')) --n;
  return name.substr(0, n);
}

WindowsPath WindowsMakes(const std::string& mapped) {
  WindowsPath out;
  bool directoryEntry = !mapped.empty() && mapped.back() == '/';
  std::vector<std::string> parts = Components(mapped);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    bool last = i + 1 == parts.size();
    bool file = last && !directoryEntry;
    std::string refused = RefusedCharacter(part);
    if (!refused.empty()) {
      out.result = file ? kZipCannotCreate : kZipError;
      out.problem = "Windows refuses " + refused + " in a " + (file ? "file" : "directory") + " name ('" + part + "')";
      return out;
    }
    std::string kept = WithoutTrailingDots(part);
    if (!last) {
      // The directory is made under the shorter name, but a path through
      // it loses only one trailing dot of the component.
      std::string through = !part.empty() && part.back() == '.' ? part.substr(0, part.size() - 1) : part;
      // "a./b" passes, as both forms are "a"; "a../b" fails, since the directory is made as "a"
      // but looked up as "a.".
      if (through != kept) {
        // In "a../b" the file b itself fails, giving kZipCannotCreate; in "a../b/c" a directory
        // fails, giving kZipError.
        bool fileNext = i + 2 == parts.size() && !directoryEntry;
        out.result = fileNext ? kZipCannotCreate : kZipError;
        out.problem = "Windows makes the directory '" + part + "' as '" + kept +
                      "' (it drops the trailing dots and blanks of a name) and then does not find it under '" +
                      part + "' on the way to '" + parts[i + 1] + "'";
        return out;
      }
    }
    out.made += kept;
    if (!last || directoryEntry) out.made += '/';
  }
  return out;
}
