// The project file of patchpack build: one TOML file that names the output,
// the images, patch.inf's lines and the archives with the folders they are
// made from. Paths in it count from the project file's own folder; the
// record below holds them resolved.
//
//   [patch]     output, mode, volume-size, sign-command, integrity, codepage,
//               oem-codepage, versions, reuse, previous, counterpart, ship-whole,
//               patch-inf, bootstrap, unloader
//   [[archive]] name, from, include, exclude, level   (in the container's order)
//   [[entry]]   name, file                             (plain container entries)
//   [variant.NAME]  any key of [patch], and archive."f0_NAME.zip".KEY for a
//                   key of that archive: one patch of several (a language
//                   edition, say), built with build --variant NAME or --all
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Where a value stands in the project file, for the messages.
struct ProjectPlace {
  unsigned line = 1, column = 1;
  std::string origin;  // where the value came from when not the project file ("--set KEY=VALUE")
};

struct ProjectArchive {
  std::string name;                  // f0_NAME.zip
  std::string from;                  // the folder, resolved
  std::vector<std::string> include;  // globs; default "**"
  std::vector<std::string> exclude;
  std::vector<ProjectPlace> includeAt, excludeAt;  // of each item; none for the default "**"
  int level = 9;
  ProjectPlace place;  // of its [[archive]] header
  ProjectPlace namePlace;
};

struct ProjectEntry {
  std::string name;
  std::string file;  // resolved
  ProjectPlace place, namePlace;
};

// One key of 'previous': the versions it prefixes, installed in these
// program directories.
struct ProjectPrevious {
  std::string key;
  std::vector<std::string> folders;  // resolved
  ProjectPlace place;                // of the key
};

// A counterpart named by hand: the release file name (below its archive's
// folder, '/' between parts) stands for the installed file at path (below
// the program directory).
struct ProjectCounterpart {
  std::string name, path;
  ProjectPlace place;
};

struct Project {
  std::string path;  // the project file as given
  std::string variant;  // the variant built, or empty
  std::string output;
  bool big = false;
  uint64_t volumeSize = 0;  // 0: one file
  // Of the values that the build checks again once the payload is known.
  ProjectPlace outputPlace, volumeSizePlace;
  std::string signCommand;
  bool integrity = true;  // big mode: the container's integrity record
  unsigned codepage = 1252;
  unsigned oemCodepage = 0;  // 0: the partner of codepage
  bool hasVersions = false;  // write patch.inf from versions and reuse
  std::vector<std::string> versions;
  std::vector<std::string> reuse;
  ProjectPlace versionsPlace, reusePlace;
  std::vector<ProjectPlace> reuseAt;  // of each reuse line
  // The installed releases the patch is made for: reuse is planned and
  // deltas are made against them.
  std::vector<ProjectPrevious> previous;
  std::vector<std::string> installed;  // their folders, each once, in the order first given
  ProjectPlace previousPlace;
  std::vector<ProjectCounterpart> counterparts;
  std::vector<std::string> shipWhole;  // globs of the delta targets also shipped whole
  std::vector<ProjectPlace> shipWholeAt;
  std::string manifest;  // patch.inf taken as a file (patch-inf); empty: none or written
  std::string bootstrap, unloader;  // empty: the images that come with the tool
  std::vector<ProjectArchive> archives;
  std::vector<ProjectEntry> entries;
};

// What a build takes of the project: the keys of one variant over those of
// [patch] and the archives, then each --set KEY=VALUE over both.
struct ProjectChoice {
  std::string variant;            // empty: none
  std::vector<std::string> sets;  // "KEY=VALUE": KEY a key of [patch] or archive."NAME".KEY, VALUE in
                                  // TOML's form or a bare text
};

// Reads and checks the project file at path, as choice makes it. On failure
// returns false with error set to one line "FILE:LINE:COL: error: TEXT" (a
// syntax error, an unknown key with the nearest known one suggested, a
// value of the wrong type or out of range, a folder or file that is not
// there, a variant the project does not have, an output that lies inside a
// release folder, an archive or entry name that pack would refuse);
// "--set KEY=VALUE: error:
// TEXT" for a value given on the command line.
bool ReadProject(const std::string& path, Project* project, std::string* error,
                 const ProjectChoice& choice = ProjectChoice());

// The names of the project's variants, sorted; false with error as above
// when the file cannot be read or parsed.
bool ReadVariantNames(const std::string& path, std::vector<std::string>* names, std::string* error);

// "FILE:LINE:COL" of a value of project p, or where it came from.
std::string PlaceText(const Project& p, const ProjectPlace& at);

// The known key nearest to key (at most two edits away, or one that differs
// only in case, '_' for '-'), or empty.
std::string NearestKey(const std::string& key, const std::vector<std::string>& known);

// Parses a size such as "1400k", "650m" or "1048576"; false when it is none.
bool ParseVolumeSize(const std::string& text, uint64_t* out);

// patch.inf as the project's versions and reuse lines make it: the versions
// joined by ';' on the first line, one reuse line each after it, '\\' for
// '/', lines ended by CR LF. False with error "FILE:LINE:COL: error: TEXT"
// for a line the bootstrap would misread: longer than 259 characters (read
// as two lines), no versions, a version holding ';', a reuse line that the
// bootstrap's own rule skips (it could leave the program folder: "..", a
// drive), that names no pattern, or that is empty; a reuse line's error
// names the line's own place.
bool ComposeManifest(const Project& project, std::string* text, std::string* error);

// The commented example project that patchpack init writes.
extern const char kExampleProject[];
