// The files of a release folder that make one archive: found below the
// folder, chosen with include and exclude globs, named with '/' as an
// archive stores them, in sorted order.
#pragma once
#include <string>
#include <vector>

struct ReleaseFile {
  std::string name;  // below the folder, components joined with '/'
  std::string path;  // on this machine
  // patchpack.exe lists folders in the system's ANSI code page: a name that
  // page cannot hold comes with '?' or a look-alike, and cannot be opened.
  bool unreadable = false;
};

// Matches path (components joined with '/') against glob: "**" stands for
// any characters, '/' included ("**/" also for none), '*' for any but '/',
// '?' for one but '/'. A glob without '/' is matched against the last
// component alone. Letters A to Z match a to z, as Windows names do.
bool MatchGlob(const std::string& glob, const std::string& path);

// How many files each glob met: includeHits[i] the files of the folder that
// include[i] matches, excludeHits[i] the files of those the includes took
// that exclude[i] removed. A glob that meets none is most likely a typo.
struct GlobHits {
  std::vector<size_t> include, exclude;
};

// Every plain file below folder that an include glob takes and no exclude
// glob does, sorted by name (byte order); hits, when given, counts what each
// glob met. False with why in error: a folder that cannot be read, a
// symbolic link that leads out of the folder (one that stays inside is
// followed), links that go round in a circle (folders deeper than
// kDeepestReleaseFolder).
bool CollectReleaseFiles(const std::string& folder, const std::vector<std::string>& include,
                         const std::vector<std::string>& exclude, std::vector<ReleaseFile>* out, std::string* error,
                         GlobHits* hits = nullptr);

// A glob without '*' or '?' names one path: meeting no file, it leaves out a
// file the engineer meant to ship, which is an error rather than a warning.
bool IsLiteralGlob(const std::string& glob);

// Deeper than Windows' 260-character paths could reach with one-letter names.
constexpr int kDeepestReleaseFolder = 128;
