/*
 * Splits paths at their last separator and compares or folds names by ASCII case. Host paths are
 * cut at the separators of the platform built for, payload paths at '/' and '\' on every host, so
 * the two pairs of functions are not interchangeable.
 */
#include "support/paths.h"

#include "environment/text.h"

namespace {

// Where a path's last component begins: behind its last separator (on
// Windows also "\\" and a drive's ":").
#ifdef _WIN32
const char kSeparators[] = "/\\:";
#else
const char kSeparators[] = "/";
#endif

}  // namespace

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of(kSeparators);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of(kSeparators);
  // The separator stays, so a name can be appended directly: "a/b" gives "a/".
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string FoldedCase(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) c = AsciiLower(c);
  return folded;
}

std::string LastPathPart(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPathPart(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
