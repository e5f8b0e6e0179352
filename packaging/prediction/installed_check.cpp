// The installed trees: listed once, looked into as the bootstrap's copy
// does (ASCII case ignored), and the checks against them.
#include "prediction/installed_check.h"

#include <zlib.h>

#include <cstdio>
#include <set>

#include "delta/delta_index_writer.h"
#include "environment/text.h"
#include "payload/delta/index.h"
#include "prediction/manifest_check.h"
#include "support/paths.h"

namespace {

// Tree names are split at '/', so manifest lines and delta records are brought to that form before
// they are compared.
std::string Slashed(const std::string& s) {
  std::string b = s;
  for (char& c : b)
    if (c == '\\') c = '/';
  return b;
}

}  // namespace

// Reads the file in pieces of 64 KB and adds each to the CRC-32. When the file cannot be opened,
// size and crc stay untouched; after a read error they cover just the part that was read. Look at
// the return value before using either.
bool FileCrc(const std::string& path, uint64_t* size, uint32_t* crc) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uLong c = crc32(0, nullptr, 0);
  uint64_t n = 0;
  unsigned char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    c = crc32(c, buffer, static_cast<uInt>(got));
    n += got;
  }
  // fread gives 0 both at the end and on an error; ferror tells them apart and has to be asked
  // before fclose.
  bool sound = !std::ferror(f);
  std::fclose(f);
  *size = n;
  *crc = static_cast<uint32_t>(c);
  return sound;
}

// byPath and byName hold indexes into files, so files must not be reordered or shortened
// afterwards. Of two names that differ only in case, byPath keeps the later one.
bool ReadInstalledTree(const std::string& folder, InstalledTree* out, std::string* error) {
  *out = InstalledTree();
  out->folder = folder;
  if (!CollectReleaseFiles(folder, {"**"}, {}, &out->files, error)) return false;
  for (size_t i = 0; i < out->files.size(); ++i) {
    const std::string& name = out->files[i].name;
    out->byPath[FoldedCase(name)] = i;
    // byName takes names with at most one folder: "a.dll" and "sys/a.dll" go in, "x/sys/a.dll"
    // does not.
    size_t slash = name.find('/');
    if (slash == std::string::npos || name.find('/', slash + 1) == std::string::npos)
      out->byName[FoldedCase(LastPathPart(name))].push_back(i);
  }
  return true;
}

// Only the last part of a line works as a pattern; the folder must be the file's own, case aside,
// and subfolders are not searched. "\Sys\*.dll" takes "SYS/A.DLL" but not "sys/x/a.dll".
std::vector<size_t> FilesLineTakes(const InstalledTree& tree, const std::string& line) {
  std::string text = Slashed(line);
  size_t start = text.find_first_not_of('/');
  // For an empty line or one of slashes alone start is npos, and substr would throw on it.
  text = start == std::string::npos ? std::string() : text.substr(start);
  std::string folder = FoldedCase(FolderPathPart(text)), pattern = FoldedCase(LastPathPart(text));
  std::vector<size_t> taken;
  if (pattern.empty()) return taken;
  for (size_t i = 0; i < tree.files.size(); ++i) {
    const std::string folded = FoldedCase(tree.files[i].name);
    if (FoldedCase(FolderPathPart(folded)) != folder) continue;
    if (MatchWildcard(pattern.c_str(), LastPathPart(folded).c_str())) taken.push_back(i);
  }
  return taken;
}

void CheckReuseLines(const std::string& label, const std::vector<std::string>& lines,
                     const std::vector<std::string>& places, const std::vector<InstalledTree>& trees,
                     const std::vector<ReleaseFact>& release, Findings* out) {
  // Keys of the warnings already given, so that several trees do not repeat one for the same line
  // and release file. Errors are not held back, as each concerns one tree.
  std::set<std::string> said;
  for (size_t l = 0; l < lines.size(); ++l) {
    const std::string& line = lines[l];
    const std::string at = l < places.size() ? places[l] : label;
    for (const InstalledTree& tree : trees) {
      std::vector<size_t> taken = FilesLineTakes(tree, line);
      if (taken.empty()) {
        out->Add(at, "", Severity::kError, "reuse-takes-nothing",
                 "the reuse line '" + line + "' takes no file of " + tree.folder +
                     ": setup on a machine with that release misses what it names");
        continue;
      }
      for (size_t i : taken) {
        const ReleaseFile& installed = tree.files[i];
        const std::string base = FoldedCase(LastPathPart(installed.name));
        uint64_t size = 0;
        uint32_t crc = 0;
        bool known = false;
        // The release file that itself lies at the top, if there is one: "a.dll" but not
        // "sys/a.dll". Of several, the last in release counts.
        const ReleaseFact* top = nullptr;
        for (const ReleaseFact& r : release)
          if (FoldedCase(r.name) == base) top = &r;
        for (const ReleaseFact& r : release) {
          if (FoldedCase(LastPathPart(r.name)) != base) continue;
          const std::string copy = tree.folder + "/" + installed.name;
          if (&r == top) {
            if (!r.travels) continue;  // the plan's own copy, checked by its size and CRC-32
            std::string key = "shadows|" + line + "|" + r.name;
            if (said.insert(key).second)
              out->Add(at, "", Severity::kWarning, "shadows-copy",
                       "the release's '" + r.name + "' takes the place of '" + copy + "', which the reuse line '" + line +
                           "' copies (a copy never replaces a file of the payload)");
            continue;
          }
          if (top) continue;  // the payload's file at the top replaces the copy
          // The installed file is read at most once after a success, and only when a release file
          // in a folder has to be compared with it.
          if (!known && !FileCrc(tree.folder + "/" + installed.name, &size, &crc)) break;
          known = true;
          // Say the line takes the installed "sys/a.dll" and the release has only "new/a.dll". The
          // copy becomes "a.dll" at the top: with other content setup meets an old file there,
          // with the same size and CRC-32 merely a second copy.
          if (size != r.size || crc != r.crc) {
            out->Add(at, "", Severity::kError, "reuse-differs",
                     "the reuse line '" + line + "' copies '" + copy + "' to the top of the work directory (the copy is "
                     "flat), and it differs from the release's '" + r.name + "': setup finds the old file at the top");
          } else {
            std::string key = "flat|" + line + "|" + r.name;
            if (said.insert(key).second)
              out->Add(at, "", Severity::kWarning, "flat-copy",
                       "the reuse line '" + line + "' copies '" + copy + "' to the top of the work directory, and the "
                       "release's '" + r.name + "' stays in its folder: setup finds both");
          }
        }
      }
    }
  }
}

namespace {

bool ReadIndex(const Payload& payload, DeltaIndexRecords* records) {
  for (const PayloadItem& item : payload.items) {
    if (!EqualIgnoringCase(item.name, kDeltaIndexName) || !item.readable || item.path.empty()) continue;
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(item.path.c_str(), "rb");
    if (!f) return false;
    unsigned char buffer[65536];
    size_t n;
    // The size is tested before each piece is added, so at most kDeltaIndexSizeLimit plus 65536
    // bytes are held, however large the file is.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() <= kDeltaIndexSizeLimit)
      bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    std::string error;
    return ReadDeltaIndexRecords(bytes.data(), bytes.size(), records, &error);  // damage is CheckPayload's finding
  }
  return false;
}

}  // namespace

// Lists the files the run leaves for setup (archive entries, delta results, planned copies),
// checks the reuse lines against that list, and then checks the planned copies and the deltas tree
// by tree. Without a delta index those last two have no records to go through.
void CheckBuiltAgainstInstalled(const std::string& label, const Payload& payload,
                                const std::vector<ArchiveVerdict>& verdicts, const std::vector<InstalledTree>& trees,
                                Findings* out) {
  DeltaIndexRecords index;
  ReadIndex(payload, &index);
  std::vector<ReleaseFact> release;
  for (const ArchiveVerdict& v : verdicts)
    for (const EntryVerdict& e : v.entries) {
      // Directories, undecodable entries and unmappable names leave no file to compare, and
      // without a stored record there is no CRC-32.
      if (e.directory || !e.recordKnown || e.skipped || e.mapFlags < 0) continue;
      ReleaseFact r;
      r.name = e.windowsName.empty() ? e.writtenAs : e.windowsName;
      r.size = e.size;
      r.crc = e.record.crc;
      release.push_back(r);
    }
  for (const DeltaTargetRecord& t : index.targets) release.push_back(ReleaseFact{Slashed(t.target), t.newSize, t.newCrc, true});
  // These go in last because CheckReuseLines lets the last file at the top count. With travels
  // false it leaves the comparison of contents to the loop over index.reuse below.
  for (const ReuseRecord& r : index.reuse) release.push_back(ReleaseFact{r.name, r.size, r.crc, false});
  std::vector<std::string> lines, places;
  for (const PayloadItem& item : payload.items) {
    bool manifest = payload.big ? item.name == "patch.inf" : EqualIgnoringCase(item.name, "patch.inf");
    if (!manifest || !item.readable || item.path.empty()) continue;
    for (const ManifestLine& line : ReadManifestLines(item.path))
      if (!line.skipped && !line.pattern.empty()) {
        // lines and places grow together, since CheckReuseLines finds the place of a line by the
        // same index.
        lines.push_back(line.text);
        places.push_back(item.label);
      }
  }
  CheckReuseLines(label, lines, places, trees, release, out);
  for (const InstalledTree& tree : trees) {
    // The planned copies: the first line that takes a file of the name gives it.
    for (const ReuseRecord& r : index.reuse) {
      const ReleaseFile* copied = nullptr;
      for (size_t l = 0; l < lines.size() && !copied; ++l)
        for (size_t i : FilesLineTakes(tree, lines[l]))
          if (!copied && FoldedCase(LastPathPart(tree.files[i].name)) == FoldedCase(r.name)) copied = &tree.files[i];
      uint64_t size = 0;
      uint32_t crc = 0;
      if (!copied) {
        out->Add(label, r.name, Severity::kError, "reuse-missing",
                 "the plan reuses '" + r.name + "' from the installed product, and no line of patch.inf copies a "
                 "file of that name from " + tree.folder + ": setup misses it on those machines");
      } else if (!FileCrc(copied->path, &size, &crc) || size != r.size || crc != r.crc) {
        out->Add(label, r.name, Severity::kError, "reuse-mismatch",
                 "the plan reuses '" + r.name + "' of " + std::to_string(r.size) + " bytes, and the copy from '" +
                     copied->path + "' brings another file: the run stops before setup on those machines");
      }
    }
    for (const DeltaTargetRecord& t : index.targets) {
      // One source that fits is enough: its counterpart must be in this tree with the old size and
      // CRC-32. tried only serves the message and keeps the last counterpart found, so of two
      // misfits the second is named.
      bool matched = false;
      std::string tried;
      for (const DeltaSourceRecord& s : t.sources) {
        auto it = tree.byPath.find(FoldedCase(Slashed(s.counterpart)));
        if (it == tree.byPath.end()) continue;
        uint64_t size = 0;
        uint32_t crc = 0;
        const ReleaseFile& f = tree.files[it->second];
        if (FileCrc(f.path, &size, &crc) && size == s.oldSize && crc == s.oldCrc) matched = true;
        tried = f.path;
      }
      if (matched) continue;
      std::string which = tried.empty() ? "no counterpart in " + tree.folder : "'" + tried + "' is not the file its deltas were made against";
      // With a whole copy to fall back on the run can go on, hence a warning; without one the
      // target cannot be made.
      if (!t.whole.empty())
        out->Add(label, t.target, Severity::kWarning, "delta-whole",
                 "no delta of '" + t.target + "' fits (" + which + "): the bootstrap takes its whole copy " + t.whole);
      else
        out->Add(label, t.target, Severity::kError, "delta-mismatch",
                 "no delta of '" + t.target + "' fits (" + which + "): the run stops before setup on those machines");
    }
  }
}
