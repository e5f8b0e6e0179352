// Reading the project file: toml++ parses it (without exceptions, so that the
// same code serves patchpack.exe), the checks below give every mistake its
// place in the file.
#define TOML_EXCEPTIONS 0
#include "project/project.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "environment/text.h"
#include "host/host_files.h"
#include "payload/container.h"
#include "support/codepage.h"
#include "support/layout.h"
#include "support/messages.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace {

// These lists do two jobs: KnownKeys refuses whatever is not in them, and NearestKey picks its
// suggestion from them. A new key must be added here, or the code that reads it is never reached.
const std::vector<std::string> kTopKeys = {"patch", "archive", "entry", "variant"};
const std::vector<std::string> kPatchKeys = {"output",   "mode",      "volume-size", "sign-command",
                                             "codepage", "oem-codepage", "integrity", "versions",
                                             "reuse",    "previous", "counterpart", "ship-whole",
                                             "patch-inf", "bootstrap", "unloader"};
// "name" must stay first: ApplyToArchives skips the first item to get the keys that an overlay may
// change.
const std::vector<std::string> kArchiveKeys = {"name", "from", "include", "exclude", "level"};
const std::vector<std::string> kEntryKeys = {"name", "file"};
// The longest name of one file or folder that NTFS, FAT's long names and the
// usual POSIX file systems take.
constexpr size_t kLongestFileName = 255;

// True when path, followed through its links as far as it exists, lies
// below folder (followed likewise).
bool LiesInside(const std::string& path, const std::string& folder) {
  // weakly_canonical resolves the part of the path that exists and keeps the rest as text, so an
  // output that has not been built yet can be tested too. A path that cannot be resolved counts as
  // not inside.
  std::error_code error;
  fs::path p = fs::weakly_canonical(fs::absolute(fs::path(path), error), error);
  if (error) return false;
  fs::path f = fs::weakly_canonical(fs::absolute(fs::path(folder), error), error);
  if (error) return false;
  if (f.filename().empty()) f = f.parent_path();  // given with its separator at the end
  // The comparison goes part by part, not by text: "release2/out.exe" begins with the letters of
  // "release" but does not lie in it, because the parts "release2" and "release" differ.
  auto fi = f.begin(), pi = p.begin();
  for (; fi != f.end(); ++fi, ++pi) {
    if (pi == p.end()) return false;
#ifdef _WIN32
    // Windows names match whatever their case.
    if (!EqualIgnoringCase(fi->string(), pi->string())) return false;
#else
    if (*fi != *pi) return false;
#endif
  }
  // When both paths end together, path is the folder itself, which does not count as lying inside
  // it.
  return pi != p.end();
}

// What --set KEY=VALUE items are parsed under: their place is the item.
const char kSetOrigin[] = "--set ";

// toml++ leaves line and column at 0 when it has no position; 1 is the least that an editor can
// jump to. The origin is filled only for nodes parsed under a name that begins with kSetOrigin, so
// a value from the command line is still reported as its --set item after Apply has moved it into
// [patch].
ProjectPlace PlaceOf(const toml::source_region& region) {
  ProjectPlace p;
  p.line = region.begin.line ? region.begin.line : 1;
  p.column = region.begin.column ? region.begin.column : 1;
  if (region.path && region.path->compare(0, sizeof kSetOrigin - 1, kSetOrigin) == 0) p.origin = *region.path;
  return p;
}

// The keys a variant or --set may give: those of [patch], and "archive".
std::vector<std::string> OverlayKeys() {
  // "entry" and "variant" are left out, so neither an overlay from a variant nor one from --set
  // can add container entries or nest another variant.
  std::vector<std::string> keys = kPatchKeys;
  keys.push_back("archive");
  return keys;
}

// A text as a TOML basic string.
std::string TomlQuoted(const std::string& text) {
  std::string q = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 32 || c == 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", c);
      q += hex;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
  return joined;
}

// One reading: the file's name for the messages and the first mistake.
class Reader {
 public:
  // The error text is reached through the caller's pointer, which must stay valid as long as the
  // reader is used. Fail is the one method that writes it.
  Reader(const std::string& path, std::string* error) : path_(path), error_(error) {}

  // It returns false whatever happens, so that a check can report and leave in one statement. Only
  // the first message is kept; later calls leave it alone. The temporary Project exists because
  // PlaceText takes the file's path from one.
  bool Fail(ProjectPlace at, const std::string& text) {
    if (!failed_) {
      Project where;
      where.path = path_;
      *error_ = PlaceText(where, at) + ": error: " + text;
      failed_ = true;
    }
    return false;
  }
  bool Fail(const toml::node& at, const std::string& text) { return Fail(PlaceOf(at.source()), text); }

  // Every key of table must be known.
  bool KnownKeys(const toml::table& table, const std::vector<std::string>& known, const std::string& where) {
    // toml++ keeps a table sorted by key, so of two unknown keys the first in that order is
    // reported, not the one that stands first in the file.
    for (auto&& [key, value] : table) {
      std::string k(key.str());
      if (std::find(known.begin(), known.end(), k) != known.end()) continue;
      std::string text = "unknown key '" + Shortened(k) + "'" + where;
      std::string near = NearestKey(k, known);
      if (!near.empty()) text += "; did you mean '" + near + "'?";
      return Fail(PlaceOf(key.source()), text);
    }
    return true;
  }

  // A missing optional key succeeds and leaves *out as it was, so the caller can preset a default
  // there. A missing required key is reported at its table's place, since it has none of its own.
  // A key that is given must hold text, which lets callers read an empty result as "not given".
  bool String(const toml::table& t, const char* key, std::string* out, bool required, ProjectPlace tableAt,
              const std::string& where) {
    const toml::node* n = t.get(key);
    if (!n) return !required || Fail(tableAt, std::string("'") + key + "' is missing" + where);
    if (!n->is_string()) return Fail(*n, std::string("'") + key + "' must be a string");
    *out = n->as_string()->get();
    if (out->empty()) return Fail(*n, std::string("'") + key + "' is empty");
    if (out->find('\0') != std::string::npos) return Fail(*n, std::string("'") + key + "' holds a NUL character");
    return true;
  }

  // A missing key is no mistake here; present lets the caller tell it from an empty array. Items
  // are appended to *out, and itemsAt grows in step with it, so equal indexes belong together.
  // Empty strings in the array are let through.
  bool Strings(const toml::table& t, const char* key, std::vector<std::string>* out, bool* present,
               ProjectPlace* at, std::vector<ProjectPlace>* itemsAt = nullptr) {
    const toml::node* n = t.get(key);
    if (present) *present = n != nullptr;
    if (!n) return true;
    if (at) *at = PlaceOf(n->source());
    const toml::array* a = n->as_array();
    if (!a) return Fail(*n, std::string("'") + key + "' must be an array of strings");
    for (const toml::node& item : *a) {
      if (!item.is_string()) return Fail(item, std::string("'") + key + "' must hold strings only");
      out->push_back(item.as_string()->get());
      if (itemsAt) itemsAt->push_back(PlaceOf(item.source()));
    }
    return true;
  }

  // path resolved against the project file's folder.
  std::string Resolve(const std::string& path) const {
    // The folder and the path are joined without adding anything between them, so this relies on
    // DirectoryOf leaving the separator at the end of what it returns.
    if (IsAbsolutePath(path.c_str())) return path;
    std::string dir = DirectoryOf(path_);
    return dir + path;
  }

  bool Folder(const toml::table& t, const char* key, std::string* out, ProjectPlace tableAt,
              const std::string& where) {
    std::string given;
    if (!String(t, key, &given, true, tableAt, where)) return false;
    *out = Resolve(given);
    HostFileStatus st;
    if (!GetHostFileStatus(out->c_str(), &st))
      return Fail(*t.get(key), "the folder '" + Shortened(given) + "' is not there (" + Shortened(*out) + ": " +
                                   std::strerror(errno) + ")");
    if (!st.directory) return Fail(*t.get(key), "'" + Shortened(given) + "' is not a folder");
    return true;
  }

  bool File(const toml::table& t, const char* key, std::string* out, bool required, ProjectPlace tableAt,
            const std::string& where) {
    std::string given;
    if (!String(t, key, &given, required, tableAt, where)) return false;
    // String refuses an empty value, so an empty text here means that the optional key is absent;
    // *out then keeps what it held.
    if (given.empty()) return true;
    *out = Resolve(given);
    HostFileStatus st;
    if (!GetHostFileStatus(out->c_str(), &st))
      return Fail(*t.get(key), "the file '" + Shortened(given) + "' is not there (" + Shortened(*out) + ": " +
                                   std::strerror(errno) + ")");
    if (!st.regular) return Fail(*t.get(key), "'" + Shortened(given) + "' is not a plain file");
    return true;
  }

  // A code page, held to the rule that --codepage and --oem-codepage follow.
  bool CodePage(const toml::table& t, const char* key, const char* example, std::string (*problem)(unsigned),
                unsigned* out) {
    const toml::node* n = t.get(key);
    if (!n) return true;
    if (!n->is_integer()) return Fail(*n, std::string("'") + key + "' must be a number such as " + example);
    int64_t v = n->as_integer()->get();
    // A number outside 1 to 99999 is asked about as 0 so that the cast cannot wrap it onto a real
    // code page: 4294968548 would turn into 1252. The message still shows the number as it was
    // written.
    std::string why = v > 0 && v < 100000 ? problem(static_cast<unsigned>(v)) : problem(0);
    if (!why.empty()) return Fail(*n, std::string("'") + key + "' " + std::to_string(v) + " " + why);
    *out = static_cast<unsigned>(v);
    return true;
  }

  // The order of the checks matters. 'mode' comes before the keys that need big mode, and
  // 'versions' before Previous, which matches its keys against them. Variants and --set must
  // already be merged into the table, as Read sees to.
  bool Patch(const toml::table& patch, ProjectPlace at, Project* p) {
    const std::string where = " in [patch]";
    if (!KnownKeys(patch, kPatchKeys, where) || !String(patch, "output", &p->output, true, at, where)) return false;
    p->outputPlace = PlaceOf(patch.get("output")->source());
    // Each part of the path is measured as it was written, before Resolve puts the project's
    // folder in front. "dist/kpatch-000.exe" gives parts of 4 and 14 bytes; then at is 20, past
    // the size of 19, and the loop ends. The at declared here is an index and hides the parameter
    // of that name.
    for (size_t at = 0, end; at <= p->output.size(); at = end + 1) {
      end = p->output.find_first_of("/\\", at);
      if (end == std::string::npos) end = p->output.size();
      if (end - at > kLongestFileName)
        return Fail(p->outputPlace, "'output' " + Shortened(p->output) + " has a name of " + std::to_string(end - at) +
                                        " bytes; a file or folder name holds at most " +
                                        std::to_string(kLongestFileName));
    }
    p->output = Resolve(p->output);
    std::string mode = "loose";
    // The preset "loose" stays when the key is missing, as String does not touch it then.
    if (!String(patch, "mode", &mode, false, at, where)) return false;
    if (mode != "loose" && mode != "big") return Fail(*patch.get("mode"), "'mode' is \"loose\" or \"big\", not \"" + Shortened(mode) + "\"");
    p->big = mode == "big";
    if (const toml::node* n = patch.get("volume-size")) {
      p->volumeSizePlace = PlaceOf(n->source());
      if (n->is_integer()) {
        int64_t v = n->as_integer()->get();
        if (v <= 0) return Fail(*n, "'volume-size' must be above 0");
        p->volumeSize = static_cast<uint64_t>(v);
      } else if (!n->is_string() || !ParseVolumeSize(n->as_string()->get(), &p->volumeSize)) {
        return Fail(*n, "'volume-size' must be a size such as \"1400k\", \"650m\" or a number of bytes");
      }
      // This comes after the value's own check, so a malformed size is reported as such even in
      // loose mode.
      if (!p->big) return Fail(*n, "'volume-size' needs mode = \"big\"");
    }
    if (!String(patch, "sign-command", &p->signCommand, false, at, where)) return false;
    if (!p->signCommand.empty() && !p->big)
      return Fail(*patch.get("sign-command"), "'sign-command' signs big-mode patches only (mode = \"big\")");
    if (const toml::node* n = patch.get("integrity")) {
      if (!n->is_boolean()) return Fail(*n, "'integrity' must be true or false");
      // Merely giving the key in loose mode is refused, even as false. Without the key, the
      // default that Project gives stays in force.
      if (!p->big) return Fail(*n, "'integrity' needs mode = \"big\": only a container carries the record");
      p->integrity = n->as_boolean()->get();
    }
    if (!CodePage(patch, "codepage", "1252", AnsiCodePageProblem, &p->codepage) ||
        !CodePage(patch, "oem-codepage", "850", OemCodePageProblem, &p->oemCodepage))
      return false;
    // hasVersions records that the key is there, not that it holds anything, so versions = []
    // counts as given in the checks below.
    if (!Strings(patch, "versions", &p->versions, &p->hasVersions, &p->versionsPlace) ||
        !Strings(patch, "reuse", &p->reuse, nullptr, &p->reusePlace, &p->reuseAt))
      return false;
    if (patch.get("reuse") && !p->hasVersions)
      return Fail(*patch.get("reuse"), "'reuse' needs 'versions': they are the first line of patch.inf");
    if (!Previous(patch, p)) return false;
    if (!File(patch, "patch-inf", &p->manifest, false, at, where)) return false;
    // 'reuse' needs no check of its own against 'patch-inf': it requires 'versions', which is
    // refused here. Previous has already refused 'previous' beside 'patch-inf' with a message of
    // its own.
    if (!p->manifest.empty() && (p->hasVersions))
      return Fail(*patch.get("patch-inf"), "'patch-inf' names a file; then patch.inf is not written from 'versions'");
    return File(patch, "bootstrap", &p->bootstrap, false, at, where) &&
           File(patch, "unloader", &p->unloader, false, at, where);
  }

  // A folder named at node (one item of 'previous'), resolved into out.
  bool InstalledFolder(const toml::node& node, const std::string& key, std::string* out) {
    // The node may be the key's value itself or one item of its list, and the message points at
    // exactly that one. The key is passed in only to be named in the text.
    if (!node.is_string()) return Fail(node, "'previous' gives the version key '" + Shortened(key) + "' a folder or a list of folders");
    std::string given = node.as_string()->get();
    if (given.empty()) return Fail(node, "'previous' gives the version key '" + Shortened(key) + "' an empty folder");
    *out = Resolve(given);
    HostFileStatus st;
    if (!GetHostFileStatus(out->c_str(), &st))
      return Fail(node, "the folder '" + Shortened(given) + "' is not there (" + Shortened(*out) + ": " +
                            std::strerror(errno) + ")");
    if (!st.directory) return Fail(node, "'" + Shortened(given) + "' is not a folder");
    return true;
  }

  // previous = { KEY = "folder" | ["folder", ...] }: every version of
  // 'versions' has at least one key that it begins with, and every key
  // meets a version; counterpart and ship-whole need it.
  bool Previous(const toml::table& patch, Project* p) {
    const toml::node* n = patch.get("previous");
    // These two are looked for before the early return below; without 'previous' they would
    // otherwise be ignored in silence.
    for (const char* needs : {"counterpart", "ship-whole"})
      if (!n && patch.get(needs))
        return Fail(*patch.get(needs), std::string("'") + needs + "' needs 'previous': it is about the installed releases");
    if (!n) return true;
    p->previousPlace = PlaceOf(n->source());
    if (patch.get("patch-inf"))
      return Fail(*n, "'previous' plans patch.inf's reuse lines; it cannot be given beside 'patch-inf'");
    if (!p->hasVersions) return Fail(*n, "'previous' needs 'versions': its keys are versions of the product");
    const toml::table* table = n->as_table();
    if (!table) return Fail(*n, "'previous' must be a table from version key to folder: previous = { \"K6.0\" = \"installed/6.0/program\" }");
    for (auto&& [k, value] : *table) {
      ProjectPrevious one;
      one.key = std::string(k.str());
      one.place = PlaceOf(k.source());
      if (one.key.empty()) return Fail(one.place, "'previous' holds an empty version key");
      if (const toml::array* list = value.as_array()) {
        if (list->empty()) return Fail(value, "'previous' gives the version key '" + Shortened(one.key) + "' no folder");
        for (const toml::node& item : *list) {
          std::string folder;
          if (!InstalledFolder(item, one.key, &folder)) return false;
          one.folders.push_back(folder);
        }
      } else {
        std::string folder;
        if (!InstalledFolder(value, one.key, &folder)) return false;
        one.folders.push_back(folder);
      }
      bool meets = false;
      // compare tests whether the version begins with the key: "K6.0" meets both "K6.0.9" and
      // "K6.0.1", while the key "K6.0.9" does not meet the shorter version "K6.0". It is a plain
      // comparison of text, so "K6.0" would meet "K6.01" as well.
      for (const std::string& v : p->versions) meets = meets || v.compare(0, one.key.size(), one.key) == 0;
      if (!meets)
        return Fail(one.place, "the key '" + Shortened(one.key) + "' of 'previous' begins no version of 'versions'");
      p->previous.push_back(one);
    }
    // The loop above proved that no key is idle; this one proves that no version is left out. With
    // the versions "K6.0.9" and "K5.1" and the single key "K6.0", the key passes above and "K5.1"
    // is reported here.
    for (const std::string& v : p->versions) {
      bool found = false;
      for (const ProjectPrevious& one : p->previous) found = found || v.compare(0, one.key.size(), one.key) == 0;
      if (!found)
        return Fail(p->previousPlace, "the version '" + Shortened(v) + "' of 'versions' has no folder in 'previous' "
                                      "(a key that it begins with)");
    }
    // installed gathers the folders of all keys, each once, in the order they are first met. If
    // two keys name "old" and "./old", SameFolder finds them equal and one is kept.
    for (const ProjectPrevious& one : p->previous)
      for (const std::string& folder : one.folders) {
        bool known = false;
        for (const std::string& f : p->installed) known = known || SameFolder(f, folder);
        if (!known) p->installed.push_back(folder);
      }
    if (const toml::node* c = patch.get("counterpart")) {
      const toml::table* named = c->as_table();
      if (!named) return Fail(*c, "'counterpart' must be a table from release file to installed file: counterpart = { \"bin/kes.dll\" = \"kes.dll\" }");
      for (auto&& [k, value] : *named) {
        ProjectCounterpart one;
        one.name = std::string(k.str());
        one.place = PlaceOf(k.source());
        if (!value.is_string() || value.as_string()->get().empty())
          return Fail(value, "'counterpart' gives '" + Shortened(one.name) + "' a path below the program directory");
        one.path = value.as_string()->get();
        // Both the path and the name are brought to forward slashes, so the checks below need to
        // look for one separator only, and a leading backslash is caught as a leading '/'.
        for (char& ch : one.path)
          if (ch == '\\') ch = '/';
        for (char& ch : one.name)
          if (ch == '\\') ch = '/';
        // An empty path was refused above, so there is a first character to look at. A colon
        // anywhere rules the path out, which covers drives such as "C:".
        bool below = one.path[0] != '/' && one.path.find(':') == std::string::npos;
        // Running while at <= size makes the empty part after a final separator visible: "bin/"
        // splits into "bin" and "", and the second is refused. The loop stops at the first bad
        // part.
        for (size_t at = 0, end; below && at <= one.path.size(); at = end + 1) {
          end = one.path.find('/', at);
          if (end == std::string::npos) end = one.path.size();
          std::string part = one.path.substr(at, end - at);
          // A part made of nothing but dots and spaces is refused, not just "." and "..": Windows
          // drops dots and spaces at the end of a name, so ".. " could still lead upwards. In
          // "bin/../kes.dll" the second part fails.
          below = !part.empty() && part.find_first_not_of(". ") != std::string::npos;
        }
        if (!below)
          return Fail(value, "'counterpart' path '" + Shortened(one.path) + "' is no path below the program directory "
                             "(an empty part, '..', a drive or a leading separator)");
        p->counterparts.push_back(one);
      }
    }
    return Strings(patch, "ship-whole", &p->shipWhole, nullptr, nullptr, &p->shipWholeAt);
  }

  // Links and ".." are resolved before comparing, so two spellings of one folder match. Folders
  // that cannot be resolved count as different, which at worst keeps both in the list.
  static bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code error;
    fs::path x = fs::weakly_canonical(fs::absolute(fs::path(a), error), error);
    fs::path y = fs::weakly_canonical(fs::absolute(fs::path(b), error), error);
    return !error && x == y;
  }

  bool Archives(const toml::node& node, Project* p) {
    const toml::array* list = node.as_array();
    // is_array_of_tables is false for an empty array too, so archive = [] is refused here. The
    // test is also what allows as_table() to be dereferenced unchecked in the loop.
    if (!list || !node.is_array_of_tables()) return Fail(node, "'archive' must be written as [[archive]] tables");
    for (const toml::node& item : *list) {
      const toml::table& t = *item.as_table();
      ProjectArchive a;
      a.place = PlaceOf(t.source());
      const std::string where = " in [[archive]]";
      if (!KnownKeys(t, kArchiveKeys, where) || !String(t, "name", &a.name, true, a.place, where) ||
          !Folder(t, "from", &a.from, a.place, where) || !Strings(t, "include", &a.include, nullptr, nullptr, &a.includeAt) ||
          !Strings(t, "exclude", &a.exclude, nullptr, nullptr, &a.excludeAt))
        return false;
      // String has already insisted on 'name', so the lookup cannot come back null at this point.
      a.namePlace = PlaceOf(t.get("name")->source());
      // Only a missing key brings the default; include = [] stays empty. The default pattern gets
      // no place in includeAt, so that list can be shorter than include and must not be indexed
      // blindly.
      if (!t.get("include")) a.include.push_back("**");
      if (const toml::node* n = t.get("level")) {
        if (!n->is_integer() || n->as_integer()->get() < 0 || n->as_integer()->get() > 9)
          return Fail(*n, "'level' must be a number from 0 (stored) to 9");
        a.level = static_cast<int>(n->as_integer()->get());
      }
      p->archives.push_back(a);
    }
    return true;
  }

  bool Entries(const toml::node& node, Project* p) {
    const toml::array* list = node.as_array();
    if (!list || !node.is_array_of_tables()) return Fail(node, "'entry' must be written as [[entry]] tables");
    for (const toml::node& item : *list) {
      const toml::table& t = *item.as_table();
      ProjectEntry e;
      e.place = PlaceOf(t.source());
      const std::string where = " in [[entry]]";
      // This relies on Patch having run first, since it sets p->big.
      if (!p->big) return Fail(e.place, "[[entry]] makes a container entry, which needs mode = \"big\"");
      if (!KnownKeys(t, kEntryKeys, where) || !String(t, "name", &e.name, true, e.place, where) ||
          !File(t, "file", &e.file, true, e.place, where))
        return false;
      e.namePlace = PlaceOf(t.get("name")->source());
      p->entries.push_back(e);
    }
    return true;
  }

  // The project's variants: [variant.NAME] tables.
  bool Variants(toml::table& root, toml::table** variants) {
    *variants = nullptr;
    // The shape of each variant is checked even if none is chosen, and that lets Overlay
    // dereference the chosen one as a table. The keys inside a variant are looked at only when it
    // is applied.
    toml::node* n = root.get("variant");
    if (!n) return true;
    if (!n->is_table()) return Fail(*n, "'variant' must be written as [variant.NAME] tables");
    *variants = n->as_table();
    for (auto&& [name, v] : **variants) {
      if (!v.is_table())
        return Fail(v, "the variant '" + std::string(name.str()) + "' must be the table [variant." +
                           std::string(name.str()) + "]");
    }
    return true;
  }

  // overlay's keys put in place of those of [patch] and of the archives it
  // names; each value keeps its place, for the messages.
  bool Apply(toml::table& root, toml::table& overlay, const std::string& where) {
    // The parsed tree itself is changed, so the later checks treat overlaid values as if they had
    // stood in the file. The values are moved out, which leaves overlay used up: it cannot be
    // applied twice. The lookup of "patch" is not tested because Read has already made sure that
    // it is a table.
    if (!KnownKeys(overlay, OverlayKeys(), where)) return false;
    toml::table& patch = *root.get("patch")->as_table();
    for (auto&& [key, value] : overlay) {
      if (key.str() == "archive") {
        if (!ApplyToArchives(root, value, where)) return false;
        continue;
      }
      // A value is replaced whole, never merged: if [patch] lists two versions and the variant
      // one, a single version remains. Tables such as 'previous' are replaced in the same way.
      patch.insert_or_assign(key, std::move(value));
    }
    return true;
  }

  bool ApplyToArchives(toml::table& root, toml::node& node, const std::string& where) {
    toml::table* named = node.as_table();
    if (!named)
      return Fail(node, "'archive'" + where + " must name archives: archive.\"f0_NAME.zip\".KEY = VALUE");
    // Overlay runs before Archives has checked this node, so it may be missing or no array at all.
    // list is then null, and the first archive named is reported as unknown.
    toml::array* list = root.get("archive") ? root.get("archive")->as_array() : nullptr;
    std::vector<std::string> names;
    for (auto&& [name, over] : *named) {
      toml::table* target = nullptr;
      if (list) {
        // For the same reason an item may be no table or have no string as its name; it is passed
        // over here and left for Archives to report. If two archives share the name, the last one
        // is changed, and EntryNames later refuses the pair.
        for (toml::node& item : *list) {
          toml::table* t = item.as_table();
          const toml::node* n = t ? t->get("name") : nullptr;
          if (n && n->is_string()) names.push_back(n->as_string()->get());
          if (n && n->is_string() && n->as_string()->get() == name.str()) target = t;
        }
      }
      std::string archive(name.str());
      if (!target) {
        std::string text = "no [[archive]] is named '" + archive + "'" + where;
        std::string near = NearestKey(archive, names);
        if (!near.empty()) text += "; did you mean '" + near + "'?";
        return Fail(PlaceOf(name.source()), text);
      }
      toml::table* keys = over.as_table();
      if (!keys) return Fail(over, "archive.\"" + archive + "\"" + where + " must be a table of its keys");
      std::vector<std::string> known(kArchiveKeys.begin() + 1, kArchiveKeys.end());  // not its name
      if (!KnownKeys(*keys, known, " of the archive '" + archive + "'" + where)) return false;
      for (auto&& [key, value] : *keys) target->insert_or_assign(key, std::move(value));
    }
    return true;
  }

  // KEY=VALUE of the command line as a table of its own: VALUE in TOML's
  // form (932, [\"K6\"], \"a b\"), or else taken as a text.
  bool ParseSet(const std::string& set, toml::table* out) {
    // The whole item is handed to toml++ as the source's name. PlaceOf recognises it by its
    // beginning, so mistakes found much later still quote the item.
    std::string origin = kSetOrigin + set;
    // The first '=' divides key from value, so the value may contain more of them, as in
    // sign-command=tool --level=1. A dotted key such as archive."f0_lang.zip".from parses into
    // nested tables, the same shape that a variant's 'archive' has, so Apply handles both alike.
    size_t eq = set.find('=');
    ProjectPlace at;
    at.origin = origin;
    if (eq == std::string::npos || eq == 0)
      return Fail(at, "give KEY=VALUE, such as codepage=932 or archive.\"f0_lang.zip\".from=release/ja");
    std::string key = set.substr(0, eq), value = set.substr(eq + 1);
    toml::parse_result parsed = toml::parse(key + " = " + value, std::string(origin));
    // mode=big is no valid TOML, so the second attempt reads it as "big", while codepage=932
    // succeeded as a number at the first. Broken TOML such as versions=["K6" also turns into text
    // here and is then refused by the type check of its key.
    if (!parsed) parsed = toml::parse(key + " = " + TomlQuoted(value), std::string(origin));
    // The error shown is that of the second attempt. The value was quoted by then, so what remains
    // is usually a mistake in the key.
    if (!parsed) return Fail(at, std::string(parsed.error().description()));
    *out = std::move(parsed.table());
    return true;
  }

  // The variant goes first and the --set items follow in the order given; each overwrites what
  // came before. With codepage 1252 in [patch], 932 in the variant and --set codepage=1250, the
  // result is 1250.
  bool Overlay(toml::table& root, const ProjectChoice& choice, Project* p) {
    toml::table* variants = nullptr;
    if (!Variants(root, &variants)) return false;
    if (!choice.variant.empty()) {
      std::vector<std::string> names;
      if (variants)
        for (auto&& [name, v] : *variants) names.push_back(std::string(name.str()));
      toml::node* v = variants ? variants->get(choice.variant) : nullptr;
      if (!v) {
        ProjectPlace at;
        // With an origin set, PlaceText shows the option in place of a line and column, since the
        // mistake is not in the file.
        at.origin = "--variant " + choice.variant;
        std::string text = "the project has no variant '" + choice.variant + "'";
        std::string near = NearestKey(choice.variant, names);
        if (!near.empty()) text += "; did you mean '" + near + "'?";
        text += names.empty() ? " (it has none)" : " (it has " + JoinNames(names) + ")";
        return Fail(at, text);
      }
      if (!Apply(root, *v->as_table(), " in [variant." + choice.variant + "]")) return false;
      p->variant = choice.variant;
    }
    for (const std::string& set : choice.sets) {
      toml::table given;
      if (!ParseSet(set, &given) || !Apply(root, given, "")) return false;
    }
    return true;
  }

  // The steps build on one another: the overlay needs [patch] to be a table, Patch needs the
  // merged keys, Entries needs the mode, and the last two checks need the output, the code page
  // and all the names. When a step fails, p stays filled as far as the reading got.
  bool Read(const std::string& text, Project* p, const ProjectChoice& choice) {
    toml::parse_result parsed = toml::parse(text, path_);
    if (!parsed) {
      const toml::parse_error& e = parsed.error();
      return Fail(PlaceOf(e.source()), std::string(e.description()));
    }
    toml::table& root = parsed.table();
    if (!KnownKeys(root, kTopKeys, "")) return false;
    // This pointer stays good across Overlay: the overlay changes the contents of the [patch]
    // table, and as "patch" is no overlay key, the node itself is not replaced.
    const toml::node* patch = root.get("patch");
    if (!patch) return Fail(ProjectPlace{}, "[patch] is missing: it names the output");
    if (!patch->is_table()) return Fail(*patch, "'patch' must be the table [patch]");
    if (!Overlay(root, choice, p)) return false;
    if (!Patch(*patch->as_table(), PlaceOf(patch->source()), p)) return false;
    if (const toml::node* n = root.get("archive"))
      if (!Archives(*n, p)) return false;
    if (const toml::node* n = root.get("entry"))
      if (!Entries(*n, p)) return false;
    if (p->archives.empty() && p->entries.empty())
      return Fail(ProjectPlace{}, "no [[archive]]: a patch needs at least its setup archive");
    return OutputOutsideReleases(*p) && EntryNames(*p);
  }

  // The names that pack would refuse, at their own place.
  bool EntryNames(const Project& p) {
    struct Named {
      std::string name;
      ProjectPlace at;
    };
    std::vector<Named> names;
    // Archives and entries go into one list because they must not clash with each other either.
    for (const ProjectArchive& a : p.archives) names.push_back(Named{a.name, a.namePlace});
    for (const ProjectEntry& e : p.entries) names.push_back(Named{e.name, e.namePlace});
    const std::string own = BaseName(p.output);
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i].name;
      const std::string shown = "'" + Shortened(name) + "'";
      std::string stored;
      // stored is the name as the target's code page writes it. The checks for a plain name and
      // for length use this form, because it is the one the container carries: a Japanese
      // character of 3 bytes in UTF-8 can take 2 in code page 932.
      if (!HostNameToCodePage(p.codepage, name, &stored))
        return Fail(names[i].at, "the name " + shown + " cannot be written in code page " +
                                              std::to_string(p.codepage) + " ('codepage')");
      if (!IsPlainEntryName(stored.c_str()))
        return Fail(names[i].at, shown + " is not a plain file name (a separator, a drive, \".\", \"..\", "
                                          "or a device name): the bootstrap would refuse it");
      if (stored.size() > kContainerNameSize - 1)
        return Fail(names[i].at, "the name " + shown + " has " + std::to_string(stored.size()) +
                                              " bytes in code page " + std::to_string(p.codepage) + "; at most " +
                                              std::to_string(kContainerNameSize - 1) + " are allowed");
      if (p.big && (EqualIgnoringCase(name, kIntegrityEntryName) || EqualIgnoringCase(name, kSignatureEntryName)))
        return Fail(names[i].at, "the name " + shown + " is the one the container gives its own entry");
      // This holds in both modes, but only if the build makes a patch.inf, from 'versions' or from
      // 'patch-inf'. Otherwise the name is free for the project's own use.
      if (EqualIgnoringCase(name, kManifestName) && (p.hasVersions || !p.manifest.empty()))
        return Fail(names[i].at, "the name " + shown + " is the one the build gives patch.inf");
      // In loose mode the archives lie beside the output, so one of them could overwrite it or its
      // checksum file. In big mode they travel inside it and no such clash arises.
      if (!p.big && (EqualIgnoringCase(name, own) || EqualIgnoringCase(name, own + kChecksumSuffix)))
        return Fail(names[i].at, "the name " + shown + " is the output's own or its checksum file's");
      // Looking only at earlier names meets each pair once and puts the mistake at the later one,
      // while the message gives the line of the earlier.
      for (size_t k = 0; k < i; ++k) {
        if (EqualIgnoringCase(names[k].name, name))
          return Fail(names[i].at, "the name " + shown + " is given twice (line " +
                                                std::to_string(names[k].at.line) +
                                                "); names are looked up without regard to case");
      }
    }
    return true;
  }

  // The next build would pack this one's output (and its volumes) into its
  // archive, and the output grows with every build.
  bool OutputOutsideReleases(const Project& p) {
    // The archive's 'exclude' patterns are not consulted: an output below 'from' is refused even
    // if a pattern would keep it out. With the output in "dist" and the archives from
    // "release/runtime" and "release/setup" the check passes.
    for (const ProjectArchive& a : p.archives) {
      if (LiesInside(p.output, a.from))
        return Fail(p.outputPlace, "the output '" + Shortened(p.output) + "' lies inside the release folder '" +
                                       Shortened(a.from) + "' of the archive '" + Shortened(a.name) +
                                       "' (line " + std::to_string(a.place.line) +
                                       "): the next build would pack this one's files");
    }
    return true;
  }

 private:
  std::string path_;
  std::string* error_;
  bool failed_ = false;
};

// Counts the insertions, deletions and replacements that turn a into b. A single row is kept:
// after round i, row[j] is the distance from the first i characters of a to the first j of b. For
// "mod" and "mode" the row goes from 0 1 2 3 4 to 1 0 1 2 3, 2 1 0 1 2 and 3 2 1 0 1; its last
// number, 1, is the answer.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is saved before it is overwritten, because the next column needs it as its
      // diagonal.
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Letter case, '_' and ' ' are evened out, so that "Volume_Size" counts as no edit away from
// "volume-size" and does not use up the two edits allowed.
std::string Folded(const std::string& key) {
  std::string s = key;
  for (char& c : s) {
    c = AsciiLower(c);
    if (c == '_' || c == ' ') c = '-';
  }
  return s;
}

}  // namespace

// Returns an empty text when nothing is close enough, and callers then leave out the suggestion.
// On a tie the earlier name in known wins, as only a smaller distance replaces it. "form" is two
// edits from "from" and still finds it. It also serves for the names of archives and variants.
std::string NearestKey(const std::string& key, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = 3;  // two edits at most: further is a guess, not a typo
  for (const std::string& k : known) {
    size_t d = Folded(key) == Folded(k) ? 0 : EditDistance(Folded(key), Folded(k));
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}

bool ParseVolumeSize(const std::string& text, uint64_t* out) {
  // strtoull would accept leading spaces and signs, and turn "-1" into a huge number; insisting on
  // a digit first rules that out.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  // strtoull reports a number too large for its type through errno alone and does not clear it on
  // success, so an older error would otherwise be taken for one of its own.
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno) return false;
  uint64_t factor = 1;
  if (*end == 'k' || *end == 'K') factor = 1024, ++end;
  else if (*end == 'm' || *end == 'M') factor = 1024 * 1024, ++end;
  // Text after the suffix is refused, so "650mb" fails. The limit applies to the number before the
  // suffix: at most 2^40 times 2^20 gives 2^60, so the product below fits in 64 bits. "1400k"
  // comes out as 1433600.
  if (*end || v == 0 || v > (1ull << 40)) return false;
  *out = v * factor;
  return true;
}

namespace {

// The file is read as binary so that the parser gets its bytes unchanged on Windows too. The text
// is appended to, so callers pass an empty one. The error carries no line, because nothing has
// been parsed yet.
bool ReadProjectText(const std::string& path, std::string* text, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": error: cannot read the project file: " + std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
  std::fclose(f);
  return true;
}

}  // namespace

bool ReadProject(const std::string& path, Project* project, std::string* error, const ProjectChoice& choice) {
  *project = Project();
  // PlaceText builds later messages from this path, so it is set before anything can fail.
  project->path = path;
  Reader reader(path, error);
  std::string text;
  // If the file cannot be read, the reader is not started, and the error from opening it stands.
  return ReadProjectText(path, &text, error) && reader.Read(text, project, choice);
}

// Only the syntax is checked, not the keys, so the names can be listed even for a project that
// ReadProject would refuse. A missing 'variant', or one that is no table, gives an empty list and
// still succeeds. The names come in the sorted order of toml++'s tables.
bool ReadVariantNames(const std::string& path, std::vector<std::string>* names, std::string* error) {
  names->clear();
  std::string text;
  if (!ReadProjectText(path, &text, error)) return false;
  toml::parse_result parsed = toml::parse(text, path);
  if (!parsed) {
    ProjectPlace at = PlaceOf(parsed.error().source());
    *error = path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": error: " +
             std::string(parsed.error().description());
    return false;
  }
  if (const toml::table* variants = parsed.table()["variant"].as_table())
    for (auto&& [name, v] : *variants) names->push_back(std::string(name.str()));
  return true;
}

std::string PlaceText(const Project& p, const ProjectPlace& at) {
  // An origin replaces the path as well as the position: the result is either like
  // "project.toml:12:8" or just the option, such as "--set codepage=abc".
  if (!at.origin.empty()) return at.origin;
  return p.path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

// The active lines keep to the reader's own rules, and edits should too: 'volume-size' needs the
// big mode set above it, 'reuse' needs 'versions', and the output lies outside both release
// folders. Keys that are optional or exclude others stand commented out.
const char kExampleProject[] =
    "# The project of a Kestrava 6.0 patch, read by 'patchpack build'.\n"
    "# Paths count from this file's folder. 'patchpack build --plan' shows what\n"
    "# a build would make without writing anything.\n"
    "\n"
    "[patch]\n"
    "# The file to make. In big mode with volumes it is named NAME-000.exe and\n"
    "# NAME-001.bin, NAME-002.bin ... follow beside it.\n"
    "output = \"dist/kpatch-000.exe\"\n"
    "# \"big\": the archives travel in the file itself (cut into volumes with\n"
    "# volume-size); \"loose\": they lie beside it.\n"
    "mode = \"big\"\n"
    "volume-size = \"1400k\"\n"
    "# Authenticode signing of volume 0 (big mode); {in} is the file to sign,\n"
    "# {out} the signed file to make.\n"
    "# sign-command = \"osslsigncode sign -pkcs12 team.pfx -readpass pass.txt -in {in} -out {out}\"\n"
    "# Big mode: the container begins with an integrity record that the\n"
    "# bootstrap checks; false leaves it out, for a setup that reads the\n"
    "# container itself and cannot take it.\n"
    "# integrity = false\n"
    "# The ANSI code page of the Windows the patch is for (1252 Western, 1250\n"
    "# Central European, 1251 Cyrillic, 932 Japanese ...): every name must be\n"
    "# written there exactly.\n"
    "codepage = 1252\n"
    "# The OEM code page there, when it is not codepage's partner (850 for\n"
    "# 1252, 852 for 1250 ...): US English machines use 437.\n"
    "# oem-codepage = 437\n"
    "# The product versions the patch applies to: the first line of patch.inf.\n"
    "# Without 'versions' there is no patch.inf and the installed product is\n"
    "# never looked for.\n"
    "versions = [\"K6.0.9\", \"K6.0.1\"]\n"
    "# Files of the installed product that setup needs and the patch does not\n"
    "# carry: a name or pattern in the program folder, or one folder and a\n"
    "# pattern in it.\n"
    "reuse = [\"kesbase.rdb\", \"res/*.res\"]\n"
    "# The images default to those that come with patchpack.\n"
    "# bootstrap = \"bootstrap.exe\"\n"
    "# unloader = \"unloader.exe\"\n"
    "\n"
    "# Each archive is made from a folder: its files, with their paths below it.\n"
    "# The archive holding the runtime library (kor?.dll) is unpacked first.\n"
    "[[archive]]\n"
    "name = \"f0_runtime.zip\"\n"
    "from = \"release/runtime\"\n"
    "\n"
    "[[archive]]\n"
    "name = \"f0_setup.zip\"\n"
    "from = \"release/setup\"\n"
    "include = [\"**\"]\n"
    "exclude = [\"*.pdb\"]\n"
    "level = 9          # 0 stores\n"
    "\n"
    "# A plain container entry, written by -extract only (big mode).\n"
    "# [[entry]]\n"
    "# name = \"notes.txt\"\n"
    "# file = \"release/notes.txt\"\n";
