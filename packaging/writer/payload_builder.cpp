// The payload of patchpack build, made from the project: the archives of
// the release folders (names proved in the target's code page), patch.inf,
// the list of what pack gets, and the cut at volume 0's signature.
#include "writer/payload_builder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "environment/text.h"
#include "host/host_files.h"
#include "prediction/findings.h"
#include "prediction/payload_check.h"
#include "support/codepage.h"
#include "support/layout.h"
#include "support/messages.h"
#include "support/paths.h"
#include "writer/signing.h"
#include "payload/delta/index.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The names a build gives the deltas' index, the deltas and the whole copies.
bool IsDeltaPayloadName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = AsciiLower(c);
  return folded == kDeltaIndexName || MatchWildcard("~delta-*.kdl", folded.c_str()) ||
         MatchWildcard("~whole-*.bin", folded.c_str());
}

bool ArchiveTime(ZipWriterOptions* z) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (!epoch || !*epoch) return true;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(epoch, &end, 10);
  if (errno || *end || v < 0) return Fail("SOURCE_DATE_EPOCH '%s' is not a number of seconds", epoch);
  z->fixedTime = true;
  z->time = v;
  return true;
}

// Progress of the compression, on stderr, as pack shows its writing.
struct CompressProgress {
  uint64_t total = 0, base = 0;
  bool enabled = false, terminal = false;
  int shown = -1;
  static void Report(uint64_t done, void* self) {
    CompressProgress& p = *static_cast<CompressProgress*>(self);
    if (!p.enabled || p.total == 0) return;
    int percent = static_cast<int>((p.base + done) * 100 / p.total);
    int step = p.terminal ? percent : percent / 10 * 10;
    if (step == p.shown) return;
    p.shown = step;
    ShowProgress(p.terminal, p.terminal && percent < 100, "compressing %3d%%", step);
  }
};

// A name as this machine's file system gives it, in UTF-8: the host's own
// names are UTF-8; patchpack.exe reads them in the system's ANSI code page.
bool HostNameToUtf8(const std::string& name, std::string* utf8) {
#ifdef _WIN32
  // A character the code page lacks comes as '?', which no Windows name holds.
  return name.find('?') == std::string::npos && FromCodePage(GetACP(), name, utf8);
#else
  std::u16string wide;
  *utf8 = name;
  return Utf8ToWide(name, &wide);
#endif
}

// The members of an archive under the names the target writes: every name
// proved to convert into the target's code page and back unchanged, stored
// as UTF-8 (flag bit 11 where it goes beyond ASCII). Every name that does
// not is an error line; false when there was one.
bool NamesForTarget(const std::vector<ReleaseFile>& files, unsigned codepage, std::vector<ZipMember>* members) {
  int refused = 0;
  for (const ReleaseFile& f : files) {
    std::string utf8, target;
    if (f.unreadable || !HostNameToUtf8(f.name, &utf8)) {
      std::fprintf(stderr, "%s: error: the name cannot be read exactly in this system's code page (patchpack on "
                   "Windows reads names in the system's ANSI code page; build on a system whose code page holds it)\n", f.path.c_str());
      ++refused;
      continue;
    }
    if (!ToCodePage(codepage, utf8, &target)) {
      std::fprintf(stderr,
                   "%s: error: the name has no exact form in code page %u: Windows there would write another name "
                   "or none (rename the file, or set 'codepage' for the target's language edition)\n",
                   f.path.c_str(), codepage);
      ++refused;
      continue;
    }
    bool ascii = true;
    for (unsigned char c : utf8) ascii = ascii && c < 128;
    members->push_back(ZipMember{utf8, f.path, !ascii});
  }
  if (refused)
    return Fail("refused: %d name%s that the target cannot write; nothing was written", refused,
                refused == 1 ? "" : "s");
  return true;
}

// The include and exclude items of an archive that met no file: a literal
// path is an error (the file the engineer named is not shipped), a pattern
// a warning. False when there was an error; every item is named first.
bool ReportIdleGlobs(const Project& p, const ProjectArchive& a, const GlobHits& hits) {
  bool sound = true;
  auto report = [&](const std::vector<std::string>& globs, const std::vector<ProjectPlace>& at,
                    const std::vector<size_t>& met, const char* key, const char* what) {
    for (size_t i = 0; i < globs.size() && i < at.size(); ++i) {
      if (met[i] != 0) continue;
      bool literal = IsLiteralGlob(globs[i]);
      if (!literal && Quiet()) continue;
      std::fprintf(stderr, "%s: %s: %s \"%s\" %s '%s'\n", PlaceText(p, at[i]).c_str(),
                   literal ? "error" : "warning", key, globs[i].c_str(), what, a.from.c_str());
      if (literal) sound = false;
    }
  };
  report(a.include, a.includeAt, hits.include, "include", "matches no file of");
  report(a.exclude, a.excludeAt, hits.exclude, "exclude", "leaves out no file that the includes take from");
  return sound;
}

}  // namespace

namespace {

// With 'previous': the installed trees read, every file planned, and the
// files that do not travel whole taken out of their archives.
bool PlanArchives(const Project& p, const ArchiveOptions& o, const std::string& scratch, BuildFacts* facts) {
  if (p.installed.empty()) return true;
  for (const std::string& folder : p.installed) {
    facts->trees.push_back(InstalledTree());
    std::string error;
    if (!ReadInstalledTree(folder, &facts->trees.back(), &error)) return Fail("%s", error.c_str());
  }
  std::vector<PlanInput> inputs;
  for (const MadeArchive& a : facts->archives)
    for (const ReleaseFile& f : a.files) {
      PlanInput in;
      in.name = f.name;
      in.path = f.path;
      in.archive = a.project;
      in.level = a.level;
      in.runtime = a.runtime;
      inputs.push_back(in);
    }
  DeltaPlanOptions options;
  options.threads = o.threads;
  if (!PlanAgainstInstalled(p, inputs, facts->trees, scratch, options, &facts->plan)) return false;
  facts->planned = true;
  size_t at = 0;
  for (MadeArchive& a : facts->archives) {
    std::vector<ReleaseFile> whole;
    for (ReleaseFile& f : a.files)
      if (facts->plan.files[at++].fate == FileFate::kWhole) whole.push_back(f);
    a.files = whole;
  }
  std::vector<MadeArchive> kept;
  for (MadeArchive& a : facts->archives) {
    if (a.files.empty()) facts->droppedArchives.push_back(a.name);
    else kept.push_back(a);
  }
  facts->archives = kept;
  return true;
}

}  // namespace

bool MakeArchives(const Project& p, const ArchiveOptions& o, const std::string& scratch, BuildFacts* facts) {
  ZipWriterOptions z;
  z.threads = o.threads;
  if (!ArchiveTime(&z)) return false;
  CompressProgress progress;
  progress.terminal = ErrorStreamIsTerminal();
  for (size_t i = 0; i < p.archives.size(); ++i) {
    const ProjectArchive& a = p.archives[i];
    MadeArchive made;
    made.name = a.name;
    made.level = a.level;
    made.project = i;
    made.path = scratch + "/archive-" + std::to_string(i) + ".zip";
    std::string error;
    GlobHits hits;
    if (!CollectReleaseFiles(a.from, a.include, a.exclude, &made.files, &error, &hits)) return Fail("%s", error.c_str());
    if (!ReportIdleGlobs(p, a, hits)) return false;
    if (made.files.empty()) {
      std::fprintf(stderr, "%s: error: the archive '%s' takes no file of '%s'\n", PlaceText(p, a.place).c_str(),
                   a.name.c_str(), a.from.c_str());
      return false;
    }
    for (const ReleaseFile& f : made.files)
      if (MatchWildcard("kor?.dll", f.name.c_str())) made.runtime = true;
    facts->archives.push_back(made);
  }
  if (!PlanArchives(p, o, scratch, facts)) return false;
  for (MadeArchive& made : facts->archives) {
    std::vector<std::pair<std::string, std::string>> members;
    for (const ReleaseFile& f : made.files) members.emplace_back(f.name, f.path);
    NameMadeFile(made.path, made.name, members);
    for (const ReleaseFile& f : made.files) {
      HostFileStatus st;
      if (GetHostFileStatus(f.path.c_str(), &st)) made.bytes += st.size;
    }
    progress.total += made.bytes;
  }
  progress.enabled = o.progressAllowed && (o.progressForced || (progress.terminal && progress.total >= (8u << 20)));
  z.progress = CompressProgress::Report;
  z.progressContext = &progress;
  for (size_t i = 0; i < facts->archives.size(); ++i) {
    MadeArchive& made = facts->archives[i];
    z.level = made.level;
    std::vector<ZipMember> members;
    if (!NamesForTarget(made.files, p.codepage, &members)) return false;
    NoteLiveTemp(made.path);
    std::string error;
    if (!WriteZipArchive(members, made.path, z, &made.records, &error)) return Fail("%s", error.c_str());
    made.packed = ZipPartSize(made.records, 0, made.records.size());
    progress.base += made.bytes;
    facts->files += made.files.size();
    facts->bytes += made.bytes;
    if (made.runtime && facts->runtimeArchive.empty()) facts->runtimeArchive = made.name;
  }
  return true;
}

// patch.inf, written from versions and reuse or taken as the project names it.
bool MakeManifest(const Project& p, const std::string& scratch, BuildFacts* facts) {
  if (!p.manifest.empty()) {
    facts->manifest = p.manifest;
    return true;
  }
  if (!p.hasVersions) return true;
  std::string utf8, text, error;
  Project lines = p;
  if (facts->planned) {
    lines.reuse = facts->plan.lines;
    lines.reuseAt.assign(lines.reuse.size(), p.previousPlace);
    lines.reuse.insert(lines.reuse.end(), p.reuse.begin(), p.reuse.end());
    lines.reuseAt.insert(lines.reuseAt.end(), p.reuseAt.begin(), p.reuseAt.end());
  }
  if (!ComposeManifest(lines, &utf8, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());  // a mistake in the project: its place leads
    return false;
  }
  // The bootstrap reads patch.inf in the machine's ANSI code page.
  if (!ToCodePage(p.codepage, utf8, &text))
    return Fail("%s: patch.inf's lines have no exact form in code page %u ('versions' or 'reuse')", p.path.c_str(),
                p.codepage);
  facts->manifest = scratch + "/patch.inf";
  NameMadeFile(facts->manifest, kManifestName, {});
  NoteLiveTemp(facts->manifest);
  FILE* f = std::fopen(facts->manifest.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
    return Fail("cannot write '%s': %s", facts->manifest.c_str(), std::strerror(errno));
  return true;
}

namespace {

bool ValueError(const Project& p, ProjectPlace at, const std::string& text) {
  std::fprintf(stderr, "%s: error: %s\n", PlaceText(p, at).c_str(), text.c_str());
  return false;
}

}  // namespace

bool CheckLayoutValues(const Project& p, const BuildFacts& facts, uint64_t imagesSize) {
  if (!p.big || p.volumeSize == 0) return true;
  const std::string size = std::to_string(p.volumeSize);
  uint64_t entries = facts.entries.size() + 1 + (facts.reserve ? 1 : 0);
  uint64_t directory = 8 + 8 + std::strlen(kIntegrityEntryName) + 1;
  for (const Input& in : facts.entries) directory += 8 + in.name.size() + 1;
  if (facts.reserve) directory += 8 + std::strlen(kSignatureEntryName) + 1;
  const uint64_t volumes = PlannedVolumes(p, facts, imagesSize);
  const uint64_t volume0 = imagesSize + directory + IntegrityRecordSize(entries, volumes) + facts.reserve;
  if (volumes > 1 && p.volumeSize < volume0)
    return ValueError(p, p.volumeSizePlace,
                      "'volume-size' " + size + " is smaller than what volume 0 must hold: the bootstrap image, the "
                      "unloader image, the directory and the integrity record" +
                          (facts.reserve ? std::string(" and the signature") : std::string()) + " (" +
                          std::to_string(volume0) + " bytes)");
  if (volumes > kMaxVolumes)
    return ValueError(p, p.volumeSizePlace, "'volume-size' " + size + " makes " + std::to_string(volumes) +
                                                " volumes; a patch has at most " + std::to_string(kMaxVolumes));
  if (volumes > 1 && !p.signCommand.empty() && p.volumeSize % 8 != 0)
    return ValueError(p, p.volumeSizePlace, "'volume-size' " + size + " is not divisible by 8, where a signed patch "
                                            "of several volumes begins its signature in volume 0");
  char first[kVolumeSuffixSize];
  VolumeSuffix(first, 0);
  const std::string base = BaseName(p.output), suffix = first;
  if (volumes > 1 && (base.size() <= suffix.size() || !EqualIgnoringCase(base.substr(base.size() - suffix.size()), suffix)))
    return ValueError(p, p.outputPlace, "the patch needs " + std::to_string(volumes) + " volumes of " + size +
                                            " bytes, so 'output' must be named NAME-000.exe (the bootstrap looks for "
                                            "NAME-000.exe, NAME-001.bin, ...), not '" + Shortened(base) + "'");
  return true;
}

uint64_t FileSize(const std::string& path) {
  HostFileStatus st;
  return GetHostFileStatus(path.c_str(), &st) ? st.size : 0;
}

// What pack gets: patch.inf first (the product check finds it as a
// container entry, or as the file beside the output), then the archives
// and the plain entries in the project's order.
void ListEntries(const Project& p, BuildFacts* facts) {
  if (!facts->manifest.empty()) facts->entries.push_back(Input{"patch.inf", facts->manifest, FileSize(facts->manifest)});
  for (const MadeArchive& a : facts->archives) facts->entries.push_back(Input{a.name, a.path, a.packed});
  for (const ProjectEntry& e : p.entries) {
    HostFileStatus st;
    uint64_t size = GetHostFileStatus(e.file.c_str(), &st) ? st.size : 0;
    facts->entries.push_back(Input{e.name, e.file, size});
  }
  for (const Input& in : facts->plan.entries) facts->entries.push_back(in);
}

// A signed patch of several volumes: the archive that would run into volume
// 0's signature is cut in two so that volume 0 is filled, not padded.
bool CutAtSignature(const Project& p, uint64_t reserve, BuildFacts* facts) {
  if (!p.big || p.volumeSize == 0 || reserve == 0) return true;
  facts->reserve = reserve;
  std::vector<CutEntry> entries;
  for (const Input& in : facts->entries) {
    CutEntry e;
    e.name = in.name;
    e.size = in.size;
    for (const MadeArchive& a : facts->archives)
      if (a.path == in.path && !a.runtime) e.records = &a.records;
    entries.push_back(e);
  }
  facts->cut = PlanCut(entries, FileSize(p.bootstrap) + FileSize(p.unloader), p.volumeSize, reserve);
  if (!facts->cut.cut) return true;
  Input& whole = facts->entries[facts->cut.entry];
  const std::vector<ZipRecord>& records = *entries[facts->cut.entry].records;
  const size_t first = facts->cut.members, rest = records.size() - first;
  Input second{PieceName(whole.name, 2), whole.path + "-2", ZipPartSize(records, first, rest)};
  std::string head = whole.path + "-1", error;
  NoteLiveTemp(head);
  NoteLiveTemp(second.path);
  if (!CopyZipPart(whole.path, records, 0, first, head, &error) ||
      !CopyZipPart(whole.path, records, first, rest, second.path, &error))
    return Fail("%s", error.c_str());
  facts->cutName = whole.name;
  whole.path = head;
  whole.size = ZipPartSize(records, 0, first);
  facts->entries.insert(facts->entries.begin() + static_cast<long>(facts->cut.entry) + 1, second);
  return true;
}

// The volumes a big-mode layout makes: the images, the container directory
// and the entries, cut at the volume size; signed, volume 0 ends with the
// signature and the entry that would run into it begins volume 1.
uint64_t PlannedVolumes(const Project& p, const BuildFacts& facts, uint64_t imagesSize) {
  if (!p.big || p.volumeSize == 0) return 1;
  uint64_t at = imagesSize + 8, data = 0;
  for (const Input& in : facts.entries) at += 8 + in.name.size() + 1, data += in.size;
  if (at + data <= p.volumeSize) return 1;
  if (facts.reserve) {
    at += 8 + std::strlen(kSignatureEntryName) + 1;
    bool filled = false;
    for (const Input& in : facts.entries) {
      if (!filled && at + in.size > p.volumeSize - facts.reserve) at = p.volumeSize, filled = true;
      at += in.size;
    }
  } else {
    at += data;
  }
  return (at + p.volumeSize - 1) / p.volumeSize;
}

std::vector<std::string> StaleFilesBeside(const Project& p, const BuildFacts& facts) {
  std::vector<std::string> stale, beside;
  if (p.big) return stale;
  std::string dir = DirectoryOf(p.output);
  if (!ListDirectory(dir.empty() ? "." : dir, &beside)) return stale;  // no folder yet: nothing there
  std::sort(beside.begin(), beside.end());
  for (const std::string& name : beside) {
    if (!LooseSearchFinds(name) && !EqualIgnoringCase(name, kManifestName) && !IsDeltaPayloadName(name)) continue;
    bool written = std::any_of(facts.entries.begin(), facts.entries.end(),
                               [&](const Input& in) { return in.name == name; });
    if (!written) stale.push_back(dir + name);
  }
  return stale;
}

void CheckHandWrittenLines(const Project& p, const BuildFacts& facts, Findings* out) {
  if (!facts.planned || p.reuse.empty()) return;
  std::vector<ReleaseFact> release;
  for (const PlannedFile& f : facts.plan.files) {
    ReleaseFact r;
    r.name = f.input.name;
    r.size = f.size;
    r.crc = f.crc;
    r.travels = f.fate != FileFate::kReused;
    release.push_back(r);
  }
  std::vector<std::string> places;
  for (size_t i = 0; i < p.reuse.size(); ++i) places.push_back(PlaceText(p, i < p.reuseAt.size() ? p.reuseAt[i] : p.reusePlace));
  CheckReuseLines(p.path, p.reuse, places, facts.trees, release, out);
}
