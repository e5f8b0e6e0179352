// patchpack build: from one project file and the release's folders to a
// shipped, verified patch. The recipe: read the project, make the archives
// (in a scratch directory), compose patch.inf, pack them as pack does (its
// checks, layout, signature and checksum file), verify what was written as
// verify does, and say it in one line.
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands/cli.h"
#include "commands/commands.h"
#include "commands/json_forms.h"
#include "environment/text.h"
#include "host/host_files.h"
#include "prediction/payload_check.h"
#include "project/project.h"
#include "project/release_files.h"
#include "support/codepage.h"
#include "support/json.h"
#include "support/layout.h"
#include "support/messages.h"
#include "support/paths.h"
#include "writer/archive_cut.h"
#include "writer/pack.h"
#include "writer/signing.h"
#include "writer/zip_writer.h"

namespace {

const char kBuildUsage[] =
    "usage: patchpack build [options] PROJECT.toml\n"
    "\n"
    "Builds the patch that the project file describes: makes its archives from\n"
    "the release folders (stored and deflated, names sorted, as the bootstrap\n"
    "reads them), writes patch.inf from 'versions' and 'reuse', checks the\n"
    "payload as 'patchpack check' does, writes the output as 'patchpack pack'\n"
    "does (volumes, signature, OUTPUT.sha256), verifies it as 'patchpack verify'\n"
    "does and ends with one summary line. Nothing is left behind on failure.\n"
    "\n"
    "options:\n"
    "  --plan          print every archive with its files, the entries, the\n"
    "                  volumes and the findings, writing nothing\n"
    "  --force         build even when the payload check finds errors (not\n"
    "                  those that no run survives, such as offsets of 2^31)\n"
    "  --json          the summary (or the plan) as one JSON document on stdout\n"
    "  --threads N     compress on N threads (default: one per core); the\n"
    "                  output is the same at every count\n"
    "  --progress      show progress on stderr even when it is not a terminal\n"
    "  -q, --quiet     no progress and no warnings\n"
    "  -v, --verbose   list the files written\n"
    "  -h, --help      show this text\n"
    "\n"
    "SOURCE_DATE_EPOCH, when set, is the time of every archive member, so that\n"
    "two builds of the same folders give the same bytes.\n"
    "\n"
    "exit codes: 0 built and verified, 1 a mistake in the project (FILE:LINE:COL:\n"
    "error: ...), refused or failed, 2 wrong usage\n";


struct BuildOptions {
  std::string project;
  bool plan = false, force = false, json = false, progress = false, verbose = false;
  unsigned threads = 0;
};

// One archive made for the build.
struct MadeArchive {
  std::string name;  // its entry or file name
  std::string path;  // in the scratch directory
  std::vector<ReleaseFile> files;
  std::vector<ZipRecord> records;
  uint64_t bytes = 0;   // of the files
  uint64_t packed = 0;  // of the archive
  bool runtime = false; // holds kor?.dll: unpacked before the product check
};

struct BuildFacts {
  std::vector<MadeArchive> archives;
  CutPlan cut;                 // of a signed patch of several volumes
  uint64_t reserve = 0;        // the signature's size there
  std::string cutName;         // the archive cut, when cut
  std::vector<Input> entries;  // what pack gets, in the container's order
  std::string manifest;        // patch.inf's path, or empty
  std::string runtimeArchive;
  uint64_t files = 0, bytes = 0;
};

// Standard output sent into a file while the object lives (what verify
// prints, what pack lists, what a signing command says), so that build's
// own report stays the only text there. Take() ends it and gives the text.
class OutputCapture {
 public:
  explicit OutputCapture(const std::string& file) : file_(file) {
    std::fflush(stdout);
    NoteLiveTemp(file_);
    saved_ = dup(fileno(stdout));
#ifdef _WIN32
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY;  // the text comes back as it was written
#else
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
#endif
    int fd = saved_ < 0 ? -1 : open(file_.c_str(), flags, 0600);
    if (fd < 0) return;
    dup2(fd, fileno(stdout));
    close(fd);
    active_ = true;
  }
  ~OutputCapture() { Take(); }
  std::string Take() {
    std::string text;
    if (saved_ < 0) return text;
    std::fflush(stdout);
    if (active_) dup2(saved_, fileno(stdout));
    close(saved_);
    saved_ = -1;
    if (FILE* f = std::fopen(file_.c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
    std::remove(file_.c_str());
    ForgetLiveTemp(file_);
    return text;
  }

 private:
  std::string file_;
  int saved_ = -1;
  bool active_ = false;
};

int RunWithArguments(int (*command)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return command(static_cast<int>(args.size()), argv.data());
}

// -1 (kParsed) when read, else the exit code.
int ParseBuild(int argc, char** argv, BuildOptions* o) {
  CommandLine line("build", kBuildUsage);
  std::vector<std::string> project;
  line.Flag("--plan", &o->plan);
  line.Flag("--force", &o->force);
  line.Flag("--json", &o->json);
  line.Flag("--progress", &o->progress);
  line.Flag("-q,--quiet", [] { SetQuiet(true); });
  line.Flag("-v,--verbose", &o->verbose);
  line.Value("--threads", "N", [&](const std::string& value) -> std::string {
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (*end || n < 1 || n > 1024) return "'" + value + "' is not a thread count (1 to 1024)";
    o->threads = static_cast<unsigned>(n);
    return "";
  });
  line.Arguments("PROJECT", 1, 1, &project);
  int rc = line.Parse(argc, argv);
  if (rc == kParsed) o->project = project[0];
  return rc;
}

// An image that comes with the tool: beside it (a build tree, an installed
// patchpack.exe), in the install tree's share/kestrava-patch, or in the
// Windows build beside the host build (build/host/bin -> build/win32/bin).
std::string FindImage(const char* name) {
  std::string tool;
  if (!GetToolPath(&tool)) return "";
  std::string dir = DirectoryOf(tool);
  const std::string places[] = {dir + name, dir + "../share/kestrava-patch/" + name, dir + "../../win32/bin/" + name};
  // A build tree keeps the distributed (stripped) image beside the linked one.
  for (const std::string& p : places) {
    for (const std::string& candidate : {p + ".stripped", p}) {
      HostFileStatus st;
      if (GetHostFileStatus(candidate.c_str(), &st) && st.regular) return candidate;
    }
  }
  return "";
}

bool ResolveImages(Project* p) {
  if (p->bootstrap.empty()) p->bootstrap = FindImage("bootstrap.exe");
  if (p->unloader.empty()) p->unloader = FindImage("unloader.exe");
  if (p->bootstrap.empty())
    return Fail("no bootstrap image came with patchpack (bootstrap.exe beside it or in ../share/kestrava-patch); "
                "name one with 'bootstrap' in [patch]");
  if (p->unloader.empty())
    return Fail("no unloader image came with patchpack (unloader.exe beside it or in ../share/kestrava-patch); "
                "name one with 'unloader' in [patch]");
  return true;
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
    std::fprintf(stderr, p.terminal ? "\rpatchpack build: compressing %3d%%" : "patchpack build: compressing %3d%%\n",
                 step);
    if (p.terminal && percent == 100) std::fputc('\n', stderr);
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

// Makes every archive of the project in scratch.
bool MakeArchives(const Project& p, const BuildOptions& o, const std::string& scratch, BuildFacts* facts) {
  ZipWriterOptions z;
  z.threads = o.threads;
  if (!ArchiveTime(&z)) return false;
  CompressProgress progress;
  progress.terminal = ErrorStreamIsTerminal();
  for (size_t i = 0; i < p.archives.size(); ++i) {
    const ProjectArchive& a = p.archives[i];
    MadeArchive made;
    made.name = a.name;
    made.path = scratch + "/archive-" + std::to_string(i) + ".zip";
    std::string error;
    if (!CollectReleaseFiles(a.from, a.include, a.exclude, &made.files, &error)) return Fail("%s", error.c_str());
    if (made.files.empty()) {
      std::fprintf(stderr, "%s:%u:%u: error: the archive '%s' takes no file of '%s'\n", p.path.c_str(),
                   a.place.line, a.place.column, a.name.c_str(), a.from.c_str());
      return false;
    }
    for (const ReleaseFile& f : made.files) {
      HostFileStatus st;
      if (GetHostFileStatus(f.path.c_str(), &st)) made.bytes += st.size;
      if (MatchWildcard("kor?.dll", f.name.c_str())) made.runtime = true;
    }
    progress.total += made.bytes;
    facts->archives.push_back(made);
  }
  progress.enabled = !Quiet() && !o.json && (o.progress || (progress.terminal && progress.total >= (8u << 20)));
  z.progress = CompressProgress::Report;
  z.progressContext = &progress;
  for (size_t i = 0; i < facts->archives.size(); ++i) {
    MadeArchive& made = facts->archives[i];
    z.level = p.archives[i].level;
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
  if (!ComposeManifest(p, &utf8, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());  // a mistake in the project: its place leads
    return false;
  }
  // The bootstrap reads patch.inf in the machine's ANSI code page.
  if (!ToCodePage(p.codepage, utf8, &text))
    return Fail("%s: patch.inf's lines have no exact form in code page %u ('versions' or 'reuse')", p.path.c_str(),
                p.codepage);
  facts->manifest = scratch + "/patch.inf";
  NoteLiveTemp(facts->manifest);
  FILE* f = std::fopen(facts->manifest.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
    return Fail("cannot write '%s': %s", facts->manifest.c_str(), std::strerror(errno));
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
}

// The size of the signature that the signing command gives, learnt from
// signing the two images alone in scratch (the table does not grow with the
// data it signs).
bool LearnSignatureSize(const Project& p, const std::string& scratch, uint64_t* size) {
  Bytes image, unloader;
  if (!ReadWhole(p.bootstrap, image, "bootstrap image") || !ReadWhole(p.unloader, unloader, "unloader image"))
    return false;
  std::string trial = scratch + "/signature-trial.exe", trialSigned = scratch + "/signature-trial-signed.exe";
  image.insert(image.end(), unloader.begin(), unloader.end());
  image.resize(image.size() + (8 - image.size() % 8) % 8, 0);
  NoteLiveTemp(trial);
  NoteLiveTemp(trialSigned);
  FILE* f = std::fopen(trial.c_str(), "wb");
  if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0)
    return Fail("cannot write '%s': %s", trial.c_str(), std::strerror(errno));
  SignedGrowth growth;
  OutputCapture signerSaid(scratch + "/signer.txt");
  bool signedOk = SignFile(p.signCommand, trial, image.size(), trialSigned, &growth);
  std::fputs(signerSaid.Take().c_str(), stderr);
  if (!signedOk) return false;
  *size = growth.tableSize;
  return true;
}

// A signed patch of several volumes: the archive that would run into volume
// 0's signature is cut in two so that volume 0 is filled, not padded.
bool CutAtSignature(const Project& p, const std::string& scratch, BuildFacts* facts) {
  if (!p.big || p.volumeSize == 0 || p.signCommand.empty()) return true;
  uint64_t reserve = 0;
  if (!LearnSignatureSize(p, scratch, &reserve)) return false;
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

int Plan(const Project& p, const BuildOptions& o, const std::string& scratch, const BuildFacts& facts) {
  Payload payload;
  payload.big = p.big;
  payload.output = p.output;
  payload.lookBeside = !p.big;
  payload.scratch = scratch;
  for (const Input& in : facts.entries) payload.items.push_back(PayloadItem{in.name, in.path, in.name});
  Findings findings;
  CheckPayload(payload, &findings);
  uint64_t volumes = PlannedVolumes(p, facts, FileSize(p.bootstrap) + FileSize(p.unloader));
  if (o.json) {
    Json doc = Json::Object();
    doc.Set("project", p.path);
    doc.Set("output", p.output);
    doc.Set("mode", p.big ? "big" : "loose");
    Json archives = Json::Array();
    for (const MadeArchive& a : facts.archives) {
      Json one = Json::Object();
      one.Set("name", a.name);
      one.Set("files", static_cast<unsigned long long>(a.files.size()));
      one.Set("bytes", static_cast<unsigned long long>(a.bytes));
      one.Set("packed", static_cast<unsigned long long>(a.packed));
      one.Set("runtime_library", a.runtime);
      Json list = Json::Array();
      for (const ZipRecord& r : a.records) {
        Json f = Json::Object();
        f.Set("name", r.name);
        f.Set("size", static_cast<unsigned long long>(r.size));
        f.Set("packed", static_cast<unsigned long long>(r.packedSize));
        f.Set("method", r.method == 8 ? "deflated" : "stored");
        list.Add(f);
      }
      one.Set("members", list);
      archives.Add(one);
    }
    doc.Set("archives", archives);
    Json entries = Json::Array();
    for (const Input& in : facts.entries) {
      Json e = Json::Object();
      e.Set("name", in.name);
      e.Set("size", static_cast<unsigned long long>(in.size));
      entries.Add(e);
    }
    doc.Set(p.big ? "entries" : "files_beside", entries);
    doc.Set("volumes", static_cast<unsigned long long>(volumes));
    doc.Set("findings", FindingsJson(findings));
    doc.Set("errors", findings.Errors());
    doc.Set("warnings", findings.Warnings());
    doc.Write(stdout);
  } else {
    std::printf("plan of %s: %s mode, output %s\n", p.path.c_str(), p.big ? "big" : "loose", p.output.c_str());
    for (const MadeArchive& a : facts.archives) {
      std::printf("archive %s: %zu files, %llu bytes, %llu packed%s\n", a.name.c_str(), a.files.size(),
                  static_cast<unsigned long long>(a.bytes), static_cast<unsigned long long>(a.packed),
                  a.runtime ? " (holds the runtime library: unpacked before the product check)" : "");
      for (const ZipRecord& r : a.records)
        std::printf("  %12u %12u  %-8s %s\n", r.size, r.packedSize, r.method == 8 ? "deflated" : "stored",
                    r.name.c_str());
    }
    std::printf("%s:\n", p.big ? "container entries" : "files beside the output");
    for (const Input& in : facts.entries)
      std::printf("  %12llu  %s\n", static_cast<unsigned long long>(in.size), in.name.c_str());
    if (facts.cut.cut)
      std::printf("cut: %s after its first %zu members, so that volume 0 ends with %llu bytes of filler before "
                  "its signature\n",
                  facts.cutName.c_str(), facts.cut.members, static_cast<unsigned long long>(facts.cut.filler));
    std::printf("volumes: %llu\n", static_cast<unsigned long long>(volumes));
    PrintFindings(stdout, findings, true);
  }
  return kExitOk;
}

int Pack(const Project& p, const BuildOptions& o, const BuildFacts& facts) {
  std::vector<std::string> args = {"--bootstrap", p.bootstrap, "--unloader", p.unloader, "--output", p.output};
  if (p.big) args.push_back("--big");
  if (p.volumeSize) {
    args.push_back("--volume-size");
    args.push_back(std::to_string(p.volumeSize));
  }
  if (!p.signCommand.empty()) {
    args.push_back("--sign-command");
    args.push_back(p.signCommand);
  }
  if (o.force) args.push_back("--force");
  if (o.progress) args.push_back("--progress");
  if (Quiet() || o.json) args.push_back("--quiet");
  if (o.verbose && !o.json) args.push_back("--verbose");
  // Every input under its own name: the archives lie in the scratch
  // directory under names of their own.
  for (const Input& in : facts.entries) args.insert(args.end(), {"--entry", in.name, in.path});
  return RunWithArguments(RunPackCommand, args);
}

// The files the build wrote, from its checksum file.
std::vector<std::string> WrittenFiles(const std::string& output) {
  std::vector<std::string> files;
  const std::string sums = output + kChecksumSuffix;
  FILE* f = std::fopen(sums.c_str(), "rb");
  if (!f) return files;
  char line[4096];
  const std::string dir = DirectoryOf(output);
  while (std::fgets(line, sizeof line, f)) {
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    size_t gap = l.find("  ");
    if (gap != std::string::npos) files.push_back(dir + l.substr(gap + 2));
  }
  std::fclose(f);
  files.push_back(sums);
  return files;
}

// The output's folders that a build makes, removed again (when still empty)
// unless the build keeps them.
class OutputFolder {
 public:
  ~OutputFolder() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) RemoveEmptyFolder(*it);
  }
  bool Make(const std::string& dir) {
    std::string path;
    for (size_t i = 0; i < dir.size(); ++i) {
      path += dir[i];
      if ((dir[i] != '/' && dir[i] != '\\') || i == 0 || dir[i - 1] == ':') continue;
      HostFileStatus st;
      if (GetHostFileStatus(path.c_str(), &st)) {
        if (!st.directory) return Fail("cannot make the folder '%s': a file of that name is in the way", path.c_str());
        continue;
      }
      NoteLiveDirectory(path);
      if (!MakeHostDirectory(path.c_str())) {
        ForgetLiveTemp(path);
        return Fail("cannot make the folder '%s': %s", path.c_str(), std::strerror(errno));
      }
      made_.push_back(path);
    }
    return true;
  }
  void Keep() {
    for (const std::string& m : made_) ForgetLiveTemp(m);
    made_.clear();
  }

 private:
  static void RemoveEmptyFolder(const std::string& path) {
#ifdef _WIN32
    _rmdir(path.c_str());
#else
    rmdir(path.c_str());
#endif
    ForgetLiveTemp(path);
  }
  std::vector<std::string> made_;
};

int Build(Project& p, const BuildOptions& o) {
  auto started = std::chrono::steady_clock::now();
  if (!ResolveImages(&p)) return kExitFailure;
  ScratchDirectory scratch;
  if (scratch.Path().empty()) return Fail("%s", scratch.Problem().c_str()), kExitFailure;
  BuildFacts facts;
  if (!MakeArchives(p, o, scratch.Path(), &facts) || !MakeManifest(p, scratch.Path(), &facts)) return kExitFailure;
  ListEntries(p, &facts);
  if (!CutAtSignature(p, scratch.Path(), &facts)) return kExitFailure;
  if (o.plan) return Plan(p, o, scratch.Path(), facts);

  OutputFolder folder;
  if (!folder.Make(DirectoryOf(p.output))) return kExitFailure;
  OutputCapture packSaid(scratch.Path() + "/pack.txt");
  int packed = Pack(p, o, facts);
  std::fputs(packSaid.Take().c_str(), o.json ? stderr : stdout);
  SetCommandName("build");
  if (packed != kExitOk) return kExitFailure;

  OutputCapture verifySaid(scratch.Path() + "/verify.txt");
  int verified = RunWithArguments(RunVerifyCommand, {p.output});
  std::string said = verifySaid.Take();
  SetCommandName("build");
  std::vector<std::string> written = WrittenFiles(p.output);
  if (verified != kExitOk) {
    std::fputs(said.c_str(), stderr);
    for (const std::string& w : written) std::remove(w.c_str());
    return Fail("the patch did not verify; its files were removed again"), kExitFailure;
  }
  folder.Keep();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  uint64_t volumes = p.big ? written.size() - 1 : 1;
  if (o.json) {
    Json doc = Json::Object();
    doc.Set("project", p.path);
    doc.Set("output", p.output);
    doc.Set("mode", p.big ? "big" : "loose");
    doc.Set("files", static_cast<unsigned long long>(facts.files));
    doc.Set("bytes", static_cast<unsigned long long>(facts.bytes));
    Json archives = Json::Array();
    for (const MadeArchive& a : facts.archives) {
      Json one = Json::Object();
      one.Set("name", a.name);
      one.Set("files", static_cast<unsigned long long>(a.files.size()));
      one.Set("bytes", static_cast<unsigned long long>(a.bytes));
      one.Set("packed", static_cast<unsigned long long>(a.packed));
      archives.Add(one);
    }
    doc.Set("archives", archives);
    doc.Set("runtime_archive", facts.runtimeArchive);
    doc.Set("entries", static_cast<unsigned long long>(facts.entries.size()));
    doc.Set("volumes", static_cast<unsigned long long>(volumes));
    Json list = Json::Array();
    for (const std::string& w : written) list.Add(w);
    doc.Set("written", list);
    doc.Set("verified", true);
    doc.Set("milliseconds", static_cast<long long>(seconds * 1000));
    doc.Write(stdout);
  } else {
    std::string runtime = facts.runtimeArchive.empty() ? "no runtime library" : "runtime library in " + facts.runtimeArchive;
    std::printf("built %s: %llu files, %llu bytes, %zu %s, %llu volume%s, %s, verified, %.1f s\n", p.output.c_str(),
                static_cast<unsigned long long>(facts.files), static_cast<unsigned long long>(facts.bytes),
                facts.entries.size(), p.big ? (facts.entries.size() == 1 ? "entry" : "entries")
                                            : (facts.entries.size() == 1 ? "file beside it" : "files beside it"),
                static_cast<unsigned long long>(volumes), volumes == 1 ? "" : "s", runtime.c_str(), seconds);
  }
  return kExitOk;
}

}  // namespace

int RunBuildCommand(int argc, char** argv) {
  BuildOptions o;
  int rc = ParseBuild(argc, argv, &o);
  if (rc != kParsed) return rc;
  Project p;
  std::string error;
  if (!ReadProject(o.project, &p, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitFailure;
  }
  WatchInterrupts();
  return Build(p, o);
}
