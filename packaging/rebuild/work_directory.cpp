#include "rebuild/work_directory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "delta/delta_index_writer.h"
#include "environment/text.h"
#include "host/host_files.h"
#include "payload/container.h"
#include "payload/delta/apply.h"
#include "payload/delta/index.h"
#include "payload/passes.h"
#include "payload/zip/results.h"
#include "payload/zip/zip.h"
#include "prediction/payload_check.h"
#include "product/manifest.h"
#include "reader/bootstrap_file.h"
#include "reader/payload_files.h"
#include "run/state.h"
#include "support/codepage.h"
#include "support/layout.h"
#include "support/paths.h"

namespace {

// The reader asks before it replaces a file and reads the answer from
// standard input, which the windowed bootstrap lacks: it then replaces. The
// rebuild gives the reader the same empty input, so that it never waits.
#ifdef _WIN32
const char kNullDevice[] = "NUL";
#else
const char kNullDevice[] = "/dev/null";
#endif

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Windows names of one folder compared without regard to case: the entry
// of dir whose name is name in any case (the exact one first), or "".
std::string NameInFolder(const std::string& dir, const std::string& name) {
  HostFileStatus st;
  if (GetHostFileStatus((dir + "/" + name).c_str(), &st)) return name;
  std::vector<std::string> names;
  if (!ListDirectory(dir, &names)) return std::string();
  std::sort(names.begin(), names.end());
  for (const std::string& n : names)
    if (EqualIgnoringCase(n, name)) return n;
  return std::string();
}

// The path below dir that relative names ('\' or '/' between its parts),
// each part found in any case as Windows finds it; "" when a part is missing.
std::string FindBelow(const std::string& dir, const std::string& relative) {
  std::string path = dir, part;
  for (size_t i = 0; i <= relative.size(); ++i) {
    char c = i < relative.size() ? relative[i] : '/';
    if (c != '/' && c != '\\') {
      part += c;
      continue;
    }
    if (part.empty()) continue;
    std::string found = NameInFolder(path, ShownName(part));
    if (found.empty()) return std::string();
    path += "/" + found;
    part.clear();
  }
  return path;
}

bool CopyHostFile(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) return false;
  FILE* out = std::fopen(to.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  size_t n;
  bool ok = true;
  while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) ok = std::fwrite(buffer.data(), 1, n, out) == n;
  ok = ok && !std::ferror(in);
  std::fclose(in);
  ok = std::fclose(out) == 0 && ok;
  if (!ok) std::remove(to.c_str());
  return ok;
}

// Makes the folders of the relative path target below dir; returns the
// host path of the file, or "" when a folder cannot be made.
std::string MakeFoldersFor(const std::string& dir, const std::string& target) {
  std::string path = dir, part;
  for (char c : target) {
    if (c != '\\' && c != '/') {
      part += c;
      continue;
    }
    if (part.empty()) continue;
    std::string found = NameInFolder(path, ShownName(part));
    path += "/" + (found.empty() ? ShownName(part) : found);
    if (found.empty() && !MakeHostDirectory(path.c_str())) return std::string();
    part.clear();
  }
  return path + "/" + ShownName(part);
}

// The current directory, entered back when the rebuild ends.
class DirectoryReturn {
 public:
  DirectoryReturn() { saved_ = GetWorkingDirectory(&dir_); }
  ~DirectoryReturn() {
    if (saved_) EnterDirectory(dir_.c_str());
  }
  bool Saved() const { return saved_; }

 private:
  std::string dir_;
  bool saved_ = false;
};

// One run's state: what the bootstrap's record holds for the passes, the
// payload, the index.
struct Run {
  const RebuildRequest* request;
  RebuildOutcome* outcome;
  PayloadFiles* payload;
  VolumeContainer* container = nullptr;  // big mode
  std::vector<std::string> archives;  // as the passes meet them
  DeltaIndexRecords index;
  std::string installed, work, file, scratch;  // full paths
  std::unique_ptr<BootstrapState> record;
  ProgressTotals totals = {};
  std::string runtimeArchive, stlportArchive;

  // A path below the installed directory as the caller named it.
  std::string Shown(const std::string& path) const {
    if (path.compare(0, installed.size(), installed) == 0) return request->installed + path.substr(installed.size());
    return path;
  }

  bool Stop(const std::string& why) {
    outcome->problem = why;
    return false;
  }
};

std::string ResultText(int32_t result) {
  return "result " + std::to_string(result) + " (" + ZipResultMeaning(result) + ")";
}

// The reader's words on its standard error, on one line.
std::string Said(ErrorStreamCapture& capture) {
  std::string said = capture.Take();
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  for (char& c : said)
    if (c == '\n' || c == '\r') c = ' ';
  return said.empty() ? said : "; the reader says \"" + said + "\"";
}

// The archives in the passes' order: big mode the f0_ entries in directory
// order, loose mode the f0_* files beside the bootstrap in the search's
// order (names compared without regard to case).
void CollectArchives(Run& run, VolumeContainer* container) {
  if (container) {
    for (uint32_t i = 0; i < container->entryCount; ++i)
      if (BigPassTakes(container->entries[i]->name)) run.archives.push_back(container->entries[i]->name);
    return;
  }
  std::vector<std::string> names;
  std::string dir = DirectoryOf(run.file);
  ListDirectory(dir.empty() ? "." : dir, &names);
  for (const std::string& n : names) {
    HostFileStatus st;
    if (LooseSearchFinds(n) && GetHostFileStatus((dir + n).c_str(), &st) && st.regular) run.archives.push_back(n);
  }
  std::sort(run.archives.begin(), run.archives.end(),
            [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
}

bool ArchivePath(Run& run, const std::string& name, std::string* path) {
  std::string why;
  if (!run.payload->Fetch(name, path, &why)) return run.Stop("the archive " + run.payload->Label(name) + ": " + why);
  std::string full;
  if (!FullHostPath(*path, &full)) return run.Stop("the path of '" + *path + "' cannot be had");
  *path = full;
  if (full.size() < kPathSize) return true;
  // The reader takes paths of 259 characters: a loose archive deeper down
  // is read from a copy, as the bootstrap reads it from its own folder.
  std::string dir = run.scratch + "/long-" + std::to_string(run.outcome->archives.size());
  *path = dir + "/" + BaseName(full);
  NoteLiveDirectory(dir);
  NoteLiveTemp(*path);
  if (MakeHostDirectory(dir.c_str()) && path->size() < kPathSize && CopyHostFile(full, *path)) return true;
  return run.Stop("the archive '" + full + "' cannot be copied to a path the reader takes");
}

bool Unpack(Run& run, const std::string& name, const std::string& path) {
  ErrorStreamCapture capture;
  int32_t result = UnzipArchive(path.c_str(), "*.*", "qq", nullptr);
  if (UnpackSucceeded(result)) {
    run.outcome->archives.push_back(name);
    return true;
  }
  return run.Stop("the archive " + run.payload->Label(name) + " cannot be unpacked: " + ResultText(result) +
                  Said(capture));
}

// The sizing pass: each archive listed, those holding the runtime library
// (kor?.dll, stlport*.dll) unpacked at once.
bool SizingPass(Run& run) {
  EntryTally tally = {&run.totals, run.record.get()};
  for (const std::string& name : run.archives) {
    std::string path;
    if (!ArchivePath(run, name, &path)) return false;
    {
      ErrorStreamCapture capture;
      ListArchive(path.c_str(), "*", CountEntry, 0, &tally);
    }
    if (run.record->runtimeFound) {
      if (!Unpack(run, name, path)) return false;
      run.record->runtimeFound = false;
      run.runtimeArchive = name;
    }
    if (run.record->stlportFound) {
      if (!Unpack(run, name, path)) return false;
      run.record->stlportFound = false;
      run.stlportArchive = name;
    }
  }
  return true;
}

// The extraction pass: the last entry of each archive's listing removed,
// then the archive unpacked; in big mode those of the sizing pass are not
// unpacked again.
bool ExtractionPass(Run& run) {
  for (const std::string& name : run.archives) {
    if (run.payload->Big() && (name == run.runtimeArchive || name == run.stlportArchive)) continue;
    std::string path;
    if (!ArchivePath(run, name, &path)) return false;
    char last[kPathSize] = "";
    {
      ErrorStreamCapture capture;
      ListArchive(path.c_str(), "*", NoteLastEntry, 0, last);
    }
    char below[kPathSize];
    if (last[0] && EntryPathBelow(".", last, below, sizeof below)) {
      for (char* p = below; *p; ++p)
        if (*p == '\\') *p = '/';
      std::remove(below);
    }
    if (!Unpack(run, name, path)) return false;
  }
  return true;
}

struct OldFile {
  FILE* old;
  FILE* delta;
  FILE* out;
};

int32_t ReadDeltaBytes(void* context, unsigned char* buffer, uint32_t size) {
  FILE* f = static_cast<OldFile*>(context)->delta;
  size_t n = std::fread(buffer, 1, size, f);
  return std::ferror(f) ? -1 : static_cast<int32_t>(n);
}

bool ReadOldBytes(void* context, uint32_t offset, unsigned char* buffer, uint32_t size) {
  FILE* f = static_cast<OldFile*>(context)->old;
  return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(buffer, 1, size, f) == size;
}

bool WriteNewBytes(void* context, const unsigned char* buffer, uint32_t size) {
  FILE* f = static_cast<OldFile*>(context)->out;
  return std::fwrite(buffer, 1, size, f) == size;
}

// Applies the delta of source to the installed file old, writing target.
bool ApplyOne(Run& run, const DeltaSourceRecord& source, const std::string& old, const std::string& target,
              DeltaWork* work) {
  std::string deltaPath, why;
  if (!run.payload->Fetch(source.delta, &deltaPath, &why)) return run.Stop("delta " + run.payload->Label(source.delta) + ": " + why);
  OldFile files = {std::fopen(old.c_str(), "rb"), std::fopen(deltaPath.c_str(), "rb"), std::fopen(target.c_str(), "wb")};
  DeltaResult result = kDeltaReadFailed;
  if (files.old && files.delta && files.out) {
    DeltaIo io = {};
    io.readDelta = ReadDeltaBytes;
    io.readOld = ReadOldBytes;
    io.writeNew = WriteNewBytes;
    io.context = &files;
    io.oldSize = source.oldSize;
    result = ApplyDelta(io, work, nullptr);
  }
  if (files.old) std::fclose(files.old);
  if (files.delta) std::fclose(files.delta);
  if (files.out && std::fclose(files.out) != 0 && result == kDeltaApplied) result = kDeltaWriteFailed;
  if (result == kDeltaApplied) return true;
  std::remove(target.c_str());
  return run.Stop("delta " + run.payload->Label(source.delta) + " against '" + run.Shown(old) +
                  "': " + DeltaResultText(result));
}

// One target: the first delta whose counterpart is installed with its
// size and CRC-32, else the whole copy, else the run stops naming the
// installed file.
bool MakeTarget(Run& run, const DeltaTargetRecord& t, DeltaWork* work) {
  std::string first;  // the counterpart named when none matches
  std::string found;  // what was found of it
  for (const DeltaSourceRecord& s : t.sources) {
    std::string old = FindBelow(run.installed, s.counterpart);
    uint32_t crc = 0;
    uint64_t size = 0;
    bool there = !old.empty() && FileCrc(old, &crc, &size);
    if (first.empty()) {
      first = run.request->installed + "/" + s.counterpart;
      found = there ? std::to_string(size) + " bytes, CRC-32 " + CrcText(crc) : std::string("missing");
    }
    if (!there || size != s.oldSize || crc != s.oldCrc) continue;
    std::string target = MakeFoldersFor(run.work, t.target);
    if (target.empty()) return run.Stop("the folders of '" + t.target + "' cannot be made in the work directory");
    if (!ApplyOne(run, s, old, target, work)) return false;
    run.outcome->deltas.push_back(DeltaMade{t.target, "delta " + s.delta + " against " + run.Shown(old)});
    return true;
  }
  if (t.whole.empty())
    return run.Stop("the installed file '" + first + "' is not the one this patch was made for (" + found +
                    "): no delta of '" + t.target + "' fits it, and the patch has no whole copy of it");
  std::string path, why;
  if (!run.payload->Fetch(t.whole, &path, &why)) return run.Stop("whole copy " + run.payload->Label(t.whole) + ": " + why);
  std::string target = MakeFoldersFor(run.work, t.target);
  if (target.empty() || !CopyHostFile(path, target))
    return run.Stop("the whole copy of '" + t.target + "' cannot be written in the work directory");
  uint32_t crc = 0;
  uint64_t size = 0;
  if (!FileCrc(target, &crc, &size) || size != t.newSize || crc != t.newCrc) {
    std::remove(target.c_str());
    return run.Stop("whole copy " + run.payload->Label(t.whole) + " is damaged: " + std::to_string(size) +
                    " bytes, CRC-32 " + CrcText(crc) + ", the index gives " + std::to_string(t.newSize) + " bytes, CRC-32 " +
                    CrcText(t.newCrc));
  }
  run.outcome->deltas.push_back(DeltaMade{t.target, "whole copy " + t.whole});
  return true;
}

bool ApplyDeltas(Run& run) {
  bool present = false;
  std::string why;
  if (!ReadPayloadDeltaIndex(*run.payload, &present, &run.index, &why)) return run.Stop(why);
  if (!present) return true;
  std::unique_ptr<DeltaWork> work(new DeltaWork);
  for (const DeltaTargetRecord& t : run.index.targets)
    if (!MakeTarget(run, t, work.get())) return false;
  return true;
}

// patch.inf brought into the work directory: big mode the entry of that
// name (the exact name; the copy takes the first entry of that name in any
// case, as the container finds it), loose mode the file beside the
// bootstrap in any case, under its own name, unless one is in place.
bool BringManifest(Run& run, std::string* manifest) {
  manifest->clear();
  bool named = false;
  if (run.container) {
    for (uint32_t i = 0; i < run.container->entryCount; ++i)
      named = named || std::strcmp(run.container->entries[i]->name, kManifestName) == 0;
  } else {
    named = run.payload->Has(kManifestName);
  }
  if (!named) return true;
  std::string inPlace = NameInFolder(run.work, kManifestName);
  std::string path, why;
  if (!run.payload->Fetch(kManifestName, &path, &why)) return run.Stop("patch.inf: " + why);
  if (!run.container && !inPlace.empty()) {
    *manifest = run.work + "/" + inPlace;
    return true;
  }
  *manifest = run.work + "/" + (!inPlace.empty() ? inPlace : run.container ? std::string(kManifestName) : BaseName(path));
  if (!CopyHostFile(path, *manifest)) return run.Stop("patch.inf cannot be written in the work directory");
  return true;
}

// One file a line found: copied unless a file of its name is in place, and
// checked against the plan when the plan names it.
bool CopyOne(Run& run, const std::string& folder, const std::string& name, const std::string& line) {
  if (!NameInFolder(run.work, name).empty()) return true;  // never over a file in place
  std::string source = folder + "/" + name, shown = run.Shown(source);
  std::string destination = run.work + "/" + name;
  if (!CopyHostFile(source, destination)) return run.Stop("the installed file '" + shown + "' cannot be copied");
  for (const ReuseRecord& r : run.index.reuse) {
    if (!EqualIgnoringCase(ShownName(r.name), name)) continue;
    uint32_t crc = 0;
    uint64_t size = 0;
    if (!FileCrc(destination, &crc, &size) || size != r.size || crc != r.crc)
      return run.Stop("the installed file '" + shown + "' is not the one this patch was made for (" +
                      std::to_string(size) + " bytes, CRC-32 " + CrcText(crc) + "; the patch takes it as " +
                      std::to_string(r.size) + " bytes, CRC-32 " + CrcText(r.crc) + ")");
    break;
  }
  run.outcome->copies.push_back(ReuseCopy{name, shown, line});
  return true;
}

// The copies of patch.inf's file lines, flat, in the order of its lines and
// of the search (names compared without regard to case).
bool CopyManifestFiles(Run& run) {
  std::string manifest;
  if (!BringManifest(run, &manifest)) return false;
  if (manifest.empty()) return true;
  FILE* f = std::fopen(manifest.c_str(), "r");
  if (!f) return true;
  char line[kPathSize];
  ReadLine(f, line, sizeof line);  // the version keys
  bool ok = true;
  while (ok && !std::feof(f)) {
    ReadLine(f, line, sizeof line);
    std::string text = line;
    if (text.empty()) continue;
    const char* split = SplitManifestLine(line);
    if (!split) continue;  // the bootstrap skips it
    // The manifest's bytes are the target's code page; this host's names its own.
    std::string pattern = ShownName(split);
    std::string folder = split == line ? run.installed : FindBelow(run.installed, line);
    if (folder.empty()) continue;
    std::vector<std::string> names;
    if (!ListDirectory(folder, &names)) continue;
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
    for (const std::string& name : names) {
      HostFileStatus st;
      if (!SearchFinds(pattern, name) || !GetHostFileStatus((folder + "/" + name).c_str(), &st) || st.directory)
        continue;
      if (!CopyOne(run, folder, name, ShownName(text))) {
        ok = false;
        break;
      }
    }
  }
  std::fclose(f);
  return ok;
}

bool Rebuild(Run& run) {
  const RebuildRequest& r = *run.request;
  // Every path is made full: the passes run in the work directory.
  std::string& file = run.file;
  if (!FullHostPath(r.installed, &run.installed) || !FullHostPath(r.workDir, &run.work) ||
      !FullHostPath(r.file, &file) || !FullHostPath(r.scratch, &run.scratch))
    return run.Stop("the current directory cannot be had");
  HostFileStatus st;
  if (!GetHostFileStatus(run.installed.c_str(), &st) || !st.directory)
    return run.Stop("the installed program directory '" + r.installed + "' is not there");
  BuiltFile built = ReadBuiltFile(r.file);
  if (built.state != BuiltState::kBig && built.state != BuiltState::kLoose) return run.Stop(BuiltProblem(built));
  std::unique_ptr<VolumeContainer> container;
  if (built.state == BuiltState::kBig) {
    container.reset(new VolumeContainer);
    if (!container->Open(file.c_str()))
      return run.Stop("the container of '" + r.file + "' cannot be opened: " + ReportOnOneLine(container->missingReport));
  }
  PayloadFiles payload(file, container.get(), run.scratch, r.file);
  run.payload = &payload;
  run.container = container.get();
  CollectArchives(run, container.get());
  // The run's order: the sizing pass, the deltas and patch.inf's copies of
  // the second product check, the extraction pass.
  std::freopen(kNullDevice, "r", stdin);
  DirectoryReturn back;
  if (!back.Saved() || !EnterDirectory(run.work.c_str()))
    return run.Stop("cannot enter the work directory '" + r.workDir + "': " + std::strerror(errno));
  return SizingPass(run) && ApplyDeltas(run) && CopyManifestFiles(run) && ExtractionPass(run);
}

bool MatchFrom(const std::string& p, size_t i, const std::string& n, size_t j) {
  // '*' tries the shortest run first; names are short, the recursion shallow.
  while (i < p.size()) {
    if (p[i] == '*') {
      while (i < p.size() && p[i] == '*') ++i;
      if (i == p.size()) return true;
      for (size_t k = j; k <= n.size(); ++k)
        if (MatchFrom(p, i, n, k)) return true;
      return false;
    }
    if (j == n.size()) return false;
    if (p[i] != '?' && p[i] != n[j]) return false;
    ++i;
    ++j;
  }
  return j == n.size();
}

}  // namespace

bool SearchFinds(const std::string& pattern, const std::string& name) {
  std::string p = Lower(pattern), n = Lower(name);
  if (MatchFrom(p, 0, n, 0)) return true;
  // "x.*" also finds "x", "*.*" every name.
  return p.size() >= 2 && p.compare(p.size() - 2, 2, ".*") == 0 && n.find('.') == std::string::npos &&
         MatchFrom(p.substr(0, p.size() - 2), 0, n, 0);
}

bool RebuildWorkDirectory(const RebuildRequest& request, RebuildOutcome* outcome) {
  *outcome = RebuildOutcome();
  Run run;
  run.request = &request;
  run.outcome = outcome;
  run.record.reset(new BootstrapState());
  return Rebuild(run);
}
