// Walking a release folder and choosing its files with globs.
#include "project/release_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "environment/text.h"
#include "host/host_files.h"

namespace fs = std::filesystem;

namespace {

// Steps through glob and path together and calls itself on the rest of the glob at each star,
// trying the shortest stretch first. Both strings must end together, so a glob that fits only the
// start of a path fails.
bool Match(const char* g, const char* p) {
  for (; *g; ++g, ++p) {
    if (g[0] == '*' && g[1] == '*') {
      const char* rest = g + 2;
      if (*rest == '/' && Match(rest + 1, p)) return true;  // "**/" for no folder at all
      // The rest is tried before the end test, so q also stands on the terminator, where a closing
      // "**" with its empty rest succeeds.
      for (const char* q = p;; ++q) {
        if (Match(rest, q)) return true;
        if (!*q) return false;
      }
    }
    if (*g == '*') {
      for (const char* q = p;; ++q) {
        if (Match(g + 1, q)) return true;
        if (!*q || *q == '/') return false;
      }
    }
    // Without this, '?' would accept the terminator and p would step past it.
    if (!*p) return false;
    if (*g == '?') {
      if (*p == '/') return false;
      continue;
    }
    if (AsciiLower(*g) != AsciiLower(*p)) return false;
  }
  return !*p;
}

// A symbolic link is followed while it stays inside the release folder
// (root, followed through its own links); one that leads out of it would
// ship a file from elsewhere without the engineer seeing it in the folder.
bool LeavesFolder(const std::string& path, const fs::path& root, std::string* target) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(fs::path(path), error)) || error) return false;
  fs::path to = fs::weakly_canonical(fs::path(path), error);
  if (error) return false;
  *target = to.string();
  auto ri = root.begin(), ti = to.begin();
  // Compared by whole components: for the root /rel/a the target /rel/ab differs in its second
  // name, though as text it begins the same.
  for (; ri != root.end(); ++ri, ++ti) {
    if (ti == to.end() || *ri != *ti) return true;
  }
  return false;
}

bool Walk(const std::string& folder, const std::string& prefix, int depth, const fs::path& root,
          std::vector<ReleaseFile>* out, std::string* error) {
  // A link to a parent folder inside the root passes LeavesFolder, so this limit is what ends its
  // recursion.
  if (depth > kDeepestReleaseFolder) {
    *error = "'" + folder + "' lies more than " + std::to_string(kDeepestReleaseFolder) +
             " folders deep: do links go round in a circle?";
    return false;
  }
  std::vector<std::string> names;
  if (!ListDirectory(folder, &names)) {
    *error = "cannot read the folder '" + folder + "': " + std::strerror(errno);
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (n == "." || n == "..") continue;
    std::string path = folder + "/" + n;
    HostFileStatus st;
    bool listed = GetHostFileStatus(path.c_str(), &st);
#ifdef _WIN32
    // Kept and marked instead of ending the walk, so an exclude glob can still drop the name.
    if (!listed || n.find_first_of("?/\\") != std::string::npos) {
      out->push_back(ReleaseFile{prefix + n, path, true});
      continue;
    }
#endif
    if (!listed) {
      *error = "cannot read '" + path + "': " + std::strerror(errno);
      return false;
    }
    std::string target;
    if (LeavesFolder(path, root, &target)) {
      *error = "'" + path + "' is a symbolic link to '" + target + "', outside the release folder";
      return false;
    }
    if (st.directory) {
      if (!Walk(path, prefix + n + "/", depth + 1, root, out, error)) return false;
    } else if (st.regular) {
      out->push_back(ReleaseFile{prefix + n, path, false});
    } else {
      *error = "'" + path + "' is neither a file nor a folder";
      return false;
    }
  }
  return true;
}

}  // namespace

bool MatchGlob(const std::string& glob, const std::string& path) {
  if (glob.find('/') == std::string::npos && glob.find("**") == std::string::npos) {
    size_t slash = path.rfind('/');
    return Match(glob.c_str(), path.c_str() + (slash == std::string::npos ? 0 : slash + 1));
  }
  return Match(glob.c_str(), path.c_str());
}

bool IsLiteralGlob(const std::string& glob) { return glob.find_first_of("*?") == std::string::npos; }

bool CollectReleaseFiles(const std::string& folder, const std::vector<std::string>& include,
                         const std::vector<std::string>& exclude, std::vector<ReleaseFile>* out, std::string* error,
                         GlobHits* hits) {
  std::vector<ReleaseFile> all;
  std::string base = folder;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  std::error_code canonical;
  fs::path root = fs::weakly_canonical(fs::absolute(fs::path(base), canonical), canonical);
  // An empty last component, as a trailing separator leaves, would match no component of a link's
  // target in LeavesFolder.
  if (root.filename().empty()) root = root.parent_path();
  // The walk fills its own list first, so when it fails out and hits keep what they held.
  if (!Walk(base, "", 0, root, &all, error)) return false;
  GlobHits counted;
  counted.include.assign(include.size(), 0);
  counted.exclude.assign(exclude.size(), 0);
  out->clear();
  for (ReleaseFile& f : all) {
    bool taken = false, removed = false;
    // No break at the first match: a file that fits two globs raises both counts but is added
    // once.
    for (size_t i = 0; i < include.size(); ++i) {
      if (!MatchGlob(include[i], f.name)) continue;
      ++counted.include[i];
      taken = true;
    }
    if (!taken) continue;
    for (size_t i = 0; i < exclude.size(); ++i) {
      if (!MatchGlob(exclude[i], f.name)) continue;
      ++counted.exclude[i];
      removed = true;
    }
    if (!removed) out->push_back(std::move(f));
  }
  if (hits) *hits = std::move(counted);
  // The walk's order is not yet byte order: it goes through folder "a" before file "a.txt", yet
  // "a.txt" sorts before "a/b" because '.' is less than '/'.
  std::sort(out->begin(), out->end(), [](const ReleaseFile& a, const ReleaseFile& b) { return a.name < b.name; });
  return true;
}
