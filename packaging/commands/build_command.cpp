// patchpack build: from one project file and the release's folders to a
// shipped, verified patch. The recipe: read the project, make the payload
// (writer/payload_builder.*: the archives and patch.inf in a scratch
// directory, the cut at volume 0's signature), pack it as pack does (its
// checks, layout, signature and checksum file), verify what was written as
// verify does, and say it in one line.
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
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

#include "commands/build_command.h"
#include "commands/cli.h"
#include "commands/commands.h"
#include "support/codepage.h"
#include "commands/json_forms.h"
#include "host/host_files.h"
#include "environment/text.h"
#include "prediction/manifest_check.h"
#include "prediction/payload_check.h"
#include "run/state.h"
#include "project/project.h"
#include "support/json.h"
#include "support/messages.h"
#include "support/paths.h"
#include "writer/output_guard.h"
#include "writer/payload_builder.h"
#include "writer/pack.h"
#include "writer/signing.h"

namespace {

// Written by hand, as are the options that ParseBuild registers: an option added, renamed or
// removed in one place has to be changed in the other as well.
const char kBuildUsage[] =
    "usage: patchpack build [options] PROJECT.toml\n"
    "\n"
    "Builds the patch that the project file describes: makes its archives from\n"
    "the release folders (stored and deflated, names sorted, as the bootstrap\n"
    "reads them), writes patch.inf from 'versions' and 'reuse', checks the\n"
    "payload as 'patchpack check' does, writes the output as 'patchpack pack'\n"
    "does (volumes, signature, OUTPUT.sha256), verifies it as 'patchpack verify'\n"
    "does and ends with one summary line. Nothing is left behind on failure.\n"
    "With 'previous' (the installed releases' program directories) every file is\n"
    "planned first: reused from the installed product, a delta against it, or\n"
    "whole in its archive (--plan lists which).\n"
    "Every key of the project file: docs/guide.md#the-key-reference, man patchpack.\n"
    "\n"
    "options:\n"
    "  --plan          print every archive with its files, the entries, the\n"
    "                  volumes and the findings, writing nothing\n"
    "  --clean         remove the f0_* files and patch.inf beside a loose-mode\n"
    "                  output that this build does not write (without it the\n"
    "                  build refuses them: the bootstrap would take them too)\n"
    "  --force         build even when the payload check finds errors (not\n"
    "                  those that no run survives, such as offsets of 2^31)\n"
    "  --json          the summary (or the plan) as one JSON document on stdout\n"
    "  --threads N     compress on N threads (default: one per core); the\n"
    "                  output is the same at every count\n"
    "  --progress      show progress on stderr even when it is not a terminal\n"
    "  -q, --quiet     no progress and no warnings\n"
    "  -v, --verbose   list the files written\n"
    "  --variant NAME  build the variant [variant.NAME] of the project\n"
    "  --all           build every variant, one after the other\n"
    "  --set KEY=VALUE give a key of [patch] (or archive.\"NAME\".KEY) this value,\n"
    "                  over the project and the variant; VALUE in TOML's form\n"
    "                  or a plain text (more than one --set may be given)\n"
    "  -h, --help      show this text\n"
    "\n"
    "SOURCE_DATE_EPOCH, when set, is the time of every archive member, so that\n"
    "two builds of the same folders give the same bytes.\n"
    "\n"
    "exit codes: 0 built and verified, 1 a mistake in the project (FILE:LINE:COL:\n"
    "error: ...), refused or failed, 2 wrong usage\n";

// Standard output sent into a file while the object lives (what verify
// prints, what pack lists, what a signing command says), so that build's
// own report stays the only text there. Take() ends it and gives the text.
class OutputCapture {
 public:
  // Puts the file in place of descriptor 1's target at the descriptor level, so that text from
  // child processes is caught as well as printf output. When the file cannot be opened, standard
  // output stays as it was and active_ stays false.
  explicit OutputCapture(const std::string& file) : file_(file) {
    // Text still in stdio's buffer belongs to the old target. Without this flush it would come out
    // later, inside the capture file.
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
  // Works once: the first call restores standard output, reads the file back and removes it.
  // saved_ is -1 from then on, so a second call, such as the destructor's after an explicit
  // Take(), gives an empty text and touches nothing.
  std::string Take() {
    std::string text;
    if (saved_ < 0) return text;
    // Flushed before the descriptor is switched back, or the tail of the captured text would land
    // on the real standard output.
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
  // The duplicate of the original standard output, owned by this object; -1 when dup failed or
  // once Take() has closed it.
  int saved_ = -1;
  // True only when standard output really was redirected, and so has to be switched back.
  bool active_ = false;
};

// -1 (kParsed) when read, else the exit code.
int ParseBuild(int argc, char** argv, BuildOptions* o) {
  // Fills o through the registered options, then refuses the combinations that each option alone
  // cannot see. The project path and the quiet setting are taken over only after a successful
  // parse.
  CommandLine line("build", kBuildUsage);
  std::vector<std::string> project;
  line.Flag("--plan", &o->plan);
  line.Flag("--force", &o->force);
  line.Flag("--clean", &o->clean);
  line.Flag("--json", &o->json);
  line.Flag("--progress", &o->progress);
  line.Flag("-q,--quiet", &o->quiet);
  line.Flag("-v,--verbose", &o->verbose);
  line.Value("--threads", "N", [&](const std::string& value) -> std::string {
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    // A character left over after the number refuses a value such as '4x'. An empty value leaves
    // nothing over, but strtol gives 0 for it, which the lower bound refuses.
    if (*end || n < 1 || n > 1024) return "'" + value + "' is not a thread count (1 to 1024)";
    o->threads = static_cast<unsigned>(n);
    return "";
  });
  line.Value("--variant", "NAME", &o->choice.variant);
  line.Flag("--all", &o->all);
  line.Value("--set", "KEY=VALUE", [&](const std::string& value) -> std::string {
    // Collected in command-line order and not examined here; ChooseProjects hands the whole list
    // to ReadProject with each variant.
    o->choice.sets.push_back(value);
    return "";
  });
  line.Arguments("PROJECT", 1, 1, &project);
  int rc = line.Parse(argc, argv);
  if (rc != kParsed) return rc;
  o->project = project[0];
  if (o->all && !o->choice.variant.empty()) return line.UsageError("--all and --variant exclude each other");
  if (o->all && o->json) return line.UsageError("--json gives one document: build one variant with --variant NAME");
  SetQuiet(o->quiet);
  return rc;
}

// An image that comes with the tool: beside it (a build tree, an installed
// patchpack.exe), in the install tree's share/kestrava-patch, or in the
// Windows build beside the host build (build/host/bin -> build/win32/bin).
std::string FindImage(const char* name) {
  // Tries the places in their listed order and takes the first regular file, so an image beside
  // the tool wins over an installed one. The result is empty when the tool's own path is unknown
  // or no place has the image.
  std::string tool;
  if (!GetToolPath(&tool)) return "";
  std::string dir = DirectoryOf(tool);
  // The names are appended without a separator, so dir has to end in one or be empty.
  const std::string places[] = {dir + name, dir + "../share/kestrava-patch/" + name, dir + "../../win32/bin/" + name};
  // A build tree's image is the distributed (stripped) one; its symbols lie
  // beside it in NAME.debug.
  for (const std::string& p : places) {
    HostFileStatus st;
    if (GetHostFileStatus(p.c_str(), &st) && st.regular) return p;
  }
  return "";
}

// Fills in only what the project left empty, so images named in [patch] win. It writes into the
// project itself, because the signature trial, the size checks and PackOptionsFor all read the
// paths from there.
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

// The signing command runs where the project's paths count from.
std::string SignDirectory(const Project& p) {
  // A project given as a bare file name has no directory part; the signing command then runs in
  // the current directory, written as '.'.
  std::string dir = DirectoryOf(p.path);
  return dir.empty() ? "." : dir;
}

// The size of the signature that the signing command gives, learnt from
// signing the two images alone in scratch (the table does not grow with the
// data it signs).
bool LearnSignatureSize(const Project& p, const std::string& scratch, uint64_t* size) {
  // Builds the bootstrap with the unloader appended in memory, writes that as a trial file, signs
  // it and takes the table's size from the growth reported by SignFile.
  Bytes image, unloader;
  if (!ReadWhole(p.bootstrap, image, "bootstrap image") || !ReadWhole(p.unloader, unloader, "unloader image"))
    return false;
  std::string trial = scratch + "/signature-trial.exe", trialSigned = scratch + "/signature-trial-signed.exe";
  image.insert(image.end(), unloader.begin(), unloader.end());
  // Pads with zeros to a multiple of 8. A length of 1003 leaves 3 over and gets 5 bytes, making
  // 1008; a length of 1000 gives 8 - 0, which the outer remainder turns into 0, so nothing is
  // added.
  image.resize(image.size() + (8 - image.size() % 8) % 8, 0);
  // Both names are noted before either file exists, so that there is no moment in which a trial
  // file lies on disk unrecorded.
  NoteLiveTemp(trial);
  NoteLiveTemp(trialSigned);
  FILE* f = std::fopen(trial.c_str(), "wb");
  // fclose is part of the test because buffered bytes may reach the disk only then: a full disk
  // can show up here after fwrite has reported success.
  if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0)
    return Fail("cannot write '%s': %s", trial.c_str(), std::strerror(errno));
  SignedGrowth growth;
  // What the signer prints is caught and passed on to standard error, since standard output is
  // kept for build's own report, which may be a JSON document. It is passed on before the result
  // is tested, so that a failing signer's message is seen too.
  OutputCapture signerSaid(scratch + "/signer.txt");
  bool signedOk = SignFile(p.signCommand, SignDirectory(p), trial, image.size(), trialSigned, &growth);
  std::fputs(signerSaid.Take().c_str(), stderr);
  if (!signedOk) return false;
  *size = growth.tableSize;
  return true;
}

// The facts that the plan and the summary of a build both begin with.
Json ProjectJson(const Project& p) {
  Json doc = Json::Object();
  doc.Set("project", p.path);
  doc.Set("output", p.output);
  doc.Set("mode", p.big ? "big" : "loose");
  return doc;
}

// Where a signed patch's signature goes, as the plan and the summary give
// it: null when unsigned. The size and the cut are known once the build has
// signed the images alone; a plan runs no signer and gives them as null.
Json SignatureJson(const Project& p, const BuildFacts& facts) {
  // Gives null for loose mode as well as for a patch without a signing command.
  if (!p.big || p.signCommand.empty()) return Json();
  Json s = Json::Object();
  s.Set("volume", 0);
  // Volumes of one size: a filler entry takes the table's place in the stream.
  s.Set("filler_entry", p.volumeSize ? Json(kSignatureEntryName) : Json());
  s.Set("size", facts.reserve ? Json(static_cast<unsigned long long>(facts.reserve)) : Json());
  // Stays null unless the facts record a cut; then it names the archive, the members in front of
  // the cut and the filler bytes.
  Json cut;
  if (facts.cut.cut) {
    cut = Json::Object();
    cut.Set("archive", facts.cutName);
    cut.Set("members_before", static_cast<unsigned long long>(facts.cut.members));
    cut.Set("filler_bytes", static_cast<unsigned long long>(facts.cut.filler));
  }
  s.Set("cut", cut);
  return s;
}

// The patch.inf a build writes, line by line, as the bootstrap reads it:
// the versions it looks for, then what each line copies. Which files those
// are depends on the installed product; the copy is flat.
struct PlannedManifest {
  // The first line of patch.inf, already converted for display.
  std::string versions;
  // The lines as ReadManifestLines gives them, with text and pattern converted for display.
  std::vector<ManifestLine> lines;
};

bool ReadPlannedManifest(const BuildFacts& facts, PlannedManifest* out) {
  // An empty path means that this build has no patch.inf. The callers treat that like a file that
  // cannot be opened: the JSON plan gives null and the text plan leaves the section out.
  if (facts.manifest.empty()) return false;
  FILE* f = std::fopen(facts.manifest.c_str(), "r");
  if (!f) return false;
  char first[kPathSize];
  ReadLine(f, first, sizeof first);
  std::fclose(f);
  // Written in the target's code page; shown in this host's form.
  out->versions = ShownName(first);
  // Reads the file again by its path; the handle above served only for the versions line and is
  // already closed.
  out->lines = ReadManifestLines(facts.manifest);
  for (ManifestLine& line : out->lines) {
    // Text and pattern are converted together because CopyText cuts the folder off by subtracting
    // their lengths, which holds only while both are in the same form.
    line.text = ShownName(line.text);
    line.pattern = ShownName(line.pattern);
  }
  return true;
}

// Relies on the pattern being the tail of the line's text.
std::string CopyText(const ManifestLine& line) {
  if (line.skipped) return "skipped by the bootstrap: it could reach outside the program folder";
  // What stands before the pattern, less one separator, is the folder. For 'data\maps\*.dat' with
  // the pattern '*.dat' that is 15 - 5 - 1 = 9 characters, 'data\maps'. For '*.dat' alone the
  // lengths are equal and the folder is empty, meaning the program folder itself.
  std::string folder = line.text.size() > line.pattern.size()
                           ? line.text.substr(0, line.text.size() - line.pattern.size() - 1) : "";
  while (!folder.empty() && (folder[0] == '\\' || folder[0] == '/')) folder.erase(0, 1);
  std::string from = folder.empty() ? "the program folder" : "the program folder's " + folder;
  return "copies " + line.pattern + " of " + from + " to the top of the work directory" +
         (folder.empty() ? "" : " (flat: not into " + folder + ")");
}

// Where the signature goes, in words, for the plan.
std::string SignaturePlace(const Project& p) {
  // Without a volume size the table simply follows the container's data. With one, the table has
  // to fit inside volume 0, which is why the second text speaks of the filler entry and the cut.
  if (!p.volumeSize)
    return "volume 0 ends with the certificate table that sign-command appends behind the container's data";
  return "volume 0 ends with the certificate table that sign-command appends, its place in the stream taken by the "
         "filler entry " + std::string(kSignatureEntryName) + "; the build learns its size by signing the two images "
         "alone first (a plan runs no signer) and cuts the archive that meets it at a member boundary";
}

// An archive the build made, as the plan and the summary give it.
Json ArchiveJson(const MadeArchive& a) {
  // Holds the fields that the plan and the summary share; Plan adds the members and the runtime
  // library mark to the object it gets back.
  Json one = Json::Object();
  one.Set("name", a.name);
  one.Set("files", static_cast<unsigned long long>(a.files.size()));
  one.Set("bytes", static_cast<unsigned long long>(a.bytes));
  one.Set("packed", static_cast<unsigned long long>(a.packed));
  return one;
}

const char* FateName(FileFate fate) {
  return fate == FileFate::kReused ? "reused" : fate == FileFate::kDelta ? "delta" : "whole";
}

// Every file of the release as planned against the installed releases:
// null without 'previous'.
Json PlanJson(const BuildFacts& facts) {
  // Null says that no comparison took place, which differs from a comparison that found nothing to
  // reuse: that one gives an object with zero counts.
  if (!facts.planned) return Json();
  Json doc = Json::Object();
  Json trees = Json::Array();
  for (const InstalledTree& t : facts.trees) trees.Add(t.folder);
  doc.Set("trees", trees);
  Json files = Json::Array();
  // Indexed by the numeric value of FileFate. The totals below read 0 as whole, 1 as reused and 2
  // as delta, so reordering that enum would swap the totals without any error from the compiler.
  uint64_t counts[3] = {0, 0, 0};
  for (const PlannedFile& f : facts.plan.files) {
    Json one = Json::Object();
    one.Set("name", f.input.name);
    one.Set("fate", FateName(f.fate));
    one.Set("size", static_cast<unsigned long long>(f.size));
    one.Set("crc", static_cast<unsigned long long>(f.crc));
    // A whole file with 0 here is given as null, so that a reader does not take it for a file that
    // deflates to nothing. For the other fates the number is given as it is.
    one.Set("deflated", f.fate == FileFate::kWhole && f.deflated == 0 ? Json() : Json(static_cast<unsigned long long>(f.deflated)));
    one.Set("delta", f.fate == FileFate::kDelta ? Json(static_cast<unsigned long long>(f.deltaBytes)) : Json());
    // Names the archive that also carries the complete file; a delta can have one as well, as
    // PrintPlan's 'shipped whole as well' shows.
    one.Set("whole_copy", f.whole.empty() ? Json() : Json(f.whole));
    one.Set("line", f.fate == FileFate::kReused ? Json(f.line) : Json());
    one.Set("why", f.fate == FileFate::kWhole ? Json(f.why) : Json());
    files.Add(one);
    ++counts[static_cast<int>(f.fate)];
  }
  doc.Set("files", files);
  doc.Set("whole", static_cast<unsigned long long>(counts[0]));
  doc.Set("reused", static_cast<unsigned long long>(counts[1]));
  doc.Set("deltas", static_cast<unsigned long long>(counts[2]));
  Json lines = Json::Array();
  for (const std::string& l : facts.plan.lines) lines.Add(l);
  doc.Set("planned_lines", lines);
  Json dropped = Json::Array();
  for (const std::string& d : facts.droppedArchives) dropped.Add(d);
  doc.Set("archives_left_out", dropped);
  doc.Set("bytes_saved", static_cast<unsigned long long>(facts.plan.saved));
  return doc;
}

// The text form of what PlanJson gives, with the same condition: without a comparison against
// installed releases it prints nothing.
void PrintPlan(const BuildFacts& facts) {
  if (!facts.planned) return;
  std::printf("against the installed releases (%zu):\n", facts.trees.size());
  for (const InstalledTree& t : facts.trees) std::printf("  %s\n", t.folder.c_str());
  for (const PlannedFile& f : facts.plan.files) {
    if (f.fate == FileFate::kReused)
      std::printf("  reused  %12llu  %s  (patch.inf copies %s)\n", static_cast<unsigned long long>(f.size),
                  f.input.name.c_str(), f.line.c_str());
    else if (f.fate == FileFate::kDelta)
      std::printf("  delta   %12llu  %s  (%llu bytes of deltas against %llu deflated%s)\n",
                  static_cast<unsigned long long>(f.size), f.input.name.c_str(),
                  static_cast<unsigned long long>(f.deltaBytes), static_cast<unsigned long long>(f.deflated),
                  f.whole.empty() ? "" : (", shipped whole as well in " + f.whole).c_str());
    else
      std::printf("  whole   %12llu  %s  (%s)\n", static_cast<unsigned long long>(f.size), f.input.name.c_str(),
                  f.why.c_str());
  }
  for (const std::string& d : facts.droppedArchives)
    std::printf("  archive %s is not made: none of its files travels whole\n", d.c_str());
  std::printf("bytes saved against the whole files: %llu\n", static_cast<unsigned long long>(facts.plan.saved));
}

// Reports on archives and a manifest that Build has already made in the scratch directory, so the
// sizes shown are measured. Findings are only printed: a plan with errors among them still ends
// with kExitOk.
int Plan(const Project& p, const BuildOptions& o, const std::string& scratch, const BuildFacts& facts) {
  // Set before the payload check and before patch.inf is read back, since both deal with names
  // meant for the target machine.
  SetTargetCodePages(p.codepage, OemCodePageOf(TargetCodePages{p.codepage, p.oemCodepage}));
  Payload payload;
  payload.big = p.big;
  payload.guarded = p.integrity;
  payload.output = p.output;
  // A loose-mode payload lies as files beside the output, so the check has to look there too; a
  // container has its entries inside.
  payload.lookBeside = !p.big;
  payload.scratch = scratch;
  for (const Input& in : facts.entries) payload.items.push_back(PayloadItem{in.name, in.path, in.name});
  Findings findings;
  CheckPayload(payload, &findings);
  // Adds to the same findings as the payload check, so the error and warning counts below cover
  // both.
  CheckHandWrittenLines(p, facts, &findings);
  // Takes the combined size of the two images, the same figure that Build gives to
  // CheckLayoutValues.
  uint64_t volumes = PlannedVolumes(p, facts, FileSize(p.bootstrap) + FileSize(p.unloader));
  if (o.json) {
    Json doc = ProjectJson(p);
    Json archives = Json::Array();
    for (const MadeArchive& a : facts.archives) {
      Json one = ArchiveJson(a);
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
    // The key follows the mode: in loose mode the same list describes separate files, not entries
    // of a container.
    doc.Set(p.big ? "entries" : "files_beside", entries);
    doc.Set("volumes", static_cast<unsigned long long>(volumes));
    doc.Set("signature", SignatureJson(p, facts));
    PlannedManifest manifest;
    if (ReadPlannedManifest(facts, &manifest)) {
      Json m = Json::Object();
      m.Set("versions", manifest.versions);
      Json lines = Json::Array();
      for (const ManifestLine& line : manifest.lines) {
        Json one = Json::Object();
        one.Set("line", line.text);
        one.Set("skipped", line.skipped);
        // A skipped line copies nothing, so its pattern is null; the 'copies' text then says why
        // it is skipped.
        one.Set("pattern", line.skipped ? Json() : Json(line.pattern));
        one.Set("copies", CopyText(line));
        lines.Add(one);
      }
      m.Set("lines", lines);
      doc.Set("patch_inf", m);
    } else {
      // The key is present even without a manifest, so that readers of the document can rely on
      // finding it.
      doc.Set("patch_inf", Json());
    }
    doc.Set("installed", PlanJson(facts));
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
    if (p.big && !p.signCommand.empty()) std::printf("signature: %s\n", SignaturePlace(p).c_str());
    PlannedManifest manifest;
    if (ReadPlannedManifest(facts, &manifest)) {
      std::printf("patch.inf (%s; the files each line takes depend on the installed product):\n",
                  p.big ? "a container entry" : "beside the output");
      std::printf("  %-30s the versions looked for in the product's registry\n", manifest.versions.c_str());
      for (const ManifestLine& line : manifest.lines)
        std::printf("  %-30s %s\n", line.text.c_str(), CopyText(line).c_str());
    }
    PrintPlan(facts);
    PrintFindings(stdout, findings, true);
  }
  return kExitOk;
}

// The output's folders that a build makes, removed again (when still empty)
// unless the build keeps them.
class OutputFolder {
 public:
  // Goes from the innermost folder outwards, because a folder can be removed only once the one
  // inside it is gone. A folder that still holds something is left by rmdir.
  ~OutputFolder() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) RemoveEmptyFolder(*it);
  }
  bool Make(const std::string& dir) {
    // Makes a folder at each separator: 'out/rel/' gives 'out/' and then 'out/rel/'. Text after
    // the last separator is not made, so dir has to end in one. An empty dir makes nothing and
    // succeeds.
    std::string path;
    for (size_t i = 0; i < dir.size(); ++i) {
      path += dir[i];
      // The root '/' and the separator behind a drive letter, as in 'C:\', are passed over, since
      // neither can be made.
      if ((dir[i] != '/' && dir[i] != '\\') || i == 0 || dir[i - 1] == ':') continue;
      HostFileStatus st;
      // A folder that is already there is not recorded in made_, so the destructor never removes
      // one that this object did not make.
      if (GetHostFileStatus(path.c_str(), &st)) {
        if (!st.directory) return Fail("cannot make the folder '%s': a file of that name is in the way", path.c_str());
        continue;
      }
      // Noted before it is made, so that an interruption between the two steps still finds it on
      // record; a failed attempt takes the note back.
      NoteLiveDirectory(path);
      if (!MakeHostDirectory(path.c_str())) {
        ForgetLiveTemp(path);
        return Fail("cannot make the folder '%s': %s", path.c_str(), std::strerror(errno));
      }
      // Recorded at once, so that a failure further down the path still removes the outer folders
      // made so far.
      made_.push_back(path);
    }
    return true;
  }
  // Called once the patch is verified. Emptying the list leaves the destructor with nothing to
  // remove, and forgetting the notes withdraws the folders from the live temporaries.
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
  // The folders made by this object, outermost first; the destructor depends on that order.
  std::vector<std::string> made_;
};

// Files beside a loose-mode output that the bootstrap would take with the
// new payload: refused before anything is written, or removed with --clean
// (a plan only says it would).
bool ClearStaleFiles(const Project& p, const BuildOptions& o, const BuildFacts& facts) {
  // Without --clean the loop goes on through the whole list, so that one run names every file in
  // the way, and the refusal comes at the end. This holds for a plan too. With --clean, a file
  // that cannot be removed ends the build at once.
  std::vector<std::string> stale = StaleFilesBeside(p, facts);
  if (stale.empty()) return true;
  for (const std::string& f : stale) {
    if (!o.clean) {
      std::fprintf(stderr, "%s: error: lies beside the output, and the bootstrap would take it with this patch, "
                   "which does not write it: remove it, or build with --clean\n", f.c_str());
    } else if (o.plan) {
      std::fprintf(stderr, "patchpack build: --clean would remove %s\n", f.c_str());
    } else if (std::remove(f.c_str()) != 0) {
      return Fail("cannot remove %s: %s", f.c_str(), std::strerror(errno));
    } else if (!Quiet()) {
      std::fprintf(stderr, "patchpack build: removed %s (--clean)\n", f.c_str());
    }
  }
  // Reached with --clean only when every file was removed or, in a plan, listed. Otherwise Fail
  // prints the total and its false becomes the result.
  return o.clean || Fail("refused: %zu file%s beside the output from an earlier build; nothing was written",
                         stale.size(), stale.size() == 1 ? "" : "s");
}

// Runs the stages in a fixed order: images, output lock, payload in scratch, signature size, cut,
// checks, pack, verify. Each stage reads what earlier ones left in facts. Every early return
// leaves the cleaning up to the destructors of folder, guard and scratch.
int Build(Project& p, const BuildOptions& o) {
  auto started = std::chrono::steady_clock::now();
  if (!ResolveImages(&p)) return kExitFailure;
  // The output is locked from the start, so that a second build to it stops
  // at once; held until the new set is verified, and gone unsettled, the
  // older set returns.
  OutputFolder folder;
  // Declared after folder so that it is destroyed first: the guard has to be done with its files
  // in the output's folder before OutputFolder tries to remove that folder, which works only when
  // it is empty.
  OutputGuard guard;
  // A plan writes no output, so it neither makes folders nor takes the lock. Otherwise the folder
  // comes first, since the guard works at a path inside it.
  if (!o.plan && (!folder.Make(DirectoryOf(p.output)) || !guard.Take(p.output))) return kExitFailure;
  ScratchDirectory scratch;
  // Fail prints the message and gives false; the comma drops that value and returns the exit code
  // instead. The same form is used further down.
  if (scratch.Path().empty()) return Fail("%s", scratch.Problem().c_str()), kExitFailure;
  BuildFacts facts;
  ArchiveOptions archiveOptions;
  archiveOptions.threads = o.threads;
  // Progress is also held back with --json, though --progress is still passed on separately as the
  // forced setting.
  archiveOptions.progressAllowed = !o.quiet && !o.json;
  archiveOptions.progressForced = o.progress;
  // The archives come first and the manifest second, both filling facts; a failure in the first
  // skips the second. ListEntries follows, once both are there to be listed.
  if (!MakeArchives(p, archiveOptions, scratch.Path(), &facts) || !MakeManifest(p, scratch.Path(), &facts)) return kExitFailure;
  ListEntries(p, &facts);
  // Stays 0 for loose mode, for an unsigned patch, for a container without a volume size and for
  // every plan. SignatureJson gives a 0 in facts as null.
  uint64_t reserve = 0;
  // A plan runs no signer (it may ask for a password or a token): the
  // signature's size, and so the cut, are learnt when building.
  if (p.big && p.volumeSize && !p.signCommand.empty() && !o.plan && !LearnSignatureSize(p, scratch.Path(), &reserve))
    return kExitFailure;
  // Comes before the layout check, the plan and the packing, so that all three work from the same
  // facts about the cut.
  if (!CutAtSignature(p, reserve, &facts)) return kExitFailure;
  if (!CheckLayoutValues(p, facts, FileSize(p.bootstrap) + FileSize(p.unloader))) return kExitFailure;
  // Comes after the archives and layout values have been accepted, so that a project refused by
  // those steps has not yet lost a file to --clean.
  if (!ClearStaleFiles(p, o, facts)) return kExitFailure;
  // A plan ends here, before the packer is called and with nothing written outside the scratch
  // directory.
  if (o.plan) return Plan(p, o, scratch.Path(), facts);
  Findings lines;
  CheckHandWrittenLines(p, facts, &lines);
  // With --quiet the findings are printed only when there is an error among them, because the
  // refusal below would otherwise come without its reason.
  if (!Quiet() || lines.Errors()) PrintFindings(stderr, lines, !Quiet());
  if (lines.Errors() && !o.force)
    return Fail("refused: %d error%s in the reuse lines against the installed releases (--force builds all the same)",
                lines.Errors(), lines.Errors() == 1 ? "" : "s"), kExitFailure;

  // The capture file lies in the scratch directory. This object is declared after scratch and so
  // is gone before it, which closes and removes the file before the directory goes, on an early
  // return too.
  OutputCapture packSaid(scratch.Path() + "/pack.txt");
  PackOptions pack = PackOptionsFor(p, o, facts);
  std::vector<std::string> written;
  int packed = PackWithOptions(pack, &written);
  // pack's text is shown whether it succeeded or not. With --json it goes to standard error, so
  // that standard output holds nothing but the document.
  std::fputs(packSaid.Take().c_str(), o.json ? stderr : stdout);
  // Set again after pack and once more after verify, so that messages from here on are given under
  // build's name.
  SetCommandName("build");
  if (packed != kExitOk) return kExitFailure;

  OutputCapture verifySaid(scratch.Path() + "/verify.txt");
  VerifyOptions verify;
  // Verify gets only the path and works on the files as written, not on the facts held in memory.
  verify.path = p.output;
  int verified = VerifyWithOptions(verify);
  // Taken before the result is looked at, so that standard output is back in place for either
  // report. The text is printed only on failure; a successful build says just 'verified'.
  std::string said = verifySaid.Take();
  SetCommandName("build");
  if (verified != kExitOk) {
    std::fputs(said.c_str(), stderr);
    return Fail("the patch did not verify; its files were removed again"), kExitFailure;
  }
  // The point after which the new files stay. Settling the guard or keeping the folders any
  // earlier would leave an unverified patch behind on failure.
  guard.Settle();
  folder.Keep();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The list of written files holds one name that is not a volume, the checksum file: 4 names mean
  // 3 volumes. Loose mode is counted as 1.
  uint64_t volumes = p.big ? written.size() - 1 : 1;
  if (o.json) {
    Json doc = ProjectJson(p);
    doc.Set("files", static_cast<unsigned long long>(facts.files));
    doc.Set("bytes", static_cast<unsigned long long>(facts.bytes));
    Json archives = Json::Array();
    for (const MadeArchive& a : facts.archives) {
      Json one = ArchiveJson(a);
      archives.Add(one);
    }
    doc.Set("archives", archives);
    doc.Set("runtime_archive", facts.runtimeArchive);
    doc.Set("installed", PlanJson(facts));
    doc.Set("entries", static_cast<unsigned long long>(facts.entries.size()));
    doc.Set("volumes", static_cast<unsigned long long>(volumes));
    doc.Set("signature", SignatureJson(p, facts));
    Json list = Json::Array();
    for (const std::string& w : written) list.Add(w);
    doc.Set("written", list);
    doc.Set("verified", true);
    doc.Set("milliseconds", static_cast<long long>(seconds * 1000));
    doc.Write(stdout);
  } else {
    std::string runtime = facts.runtimeArchive.empty() ? "no runtime library" : "runtime library in " + facts.runtimeArchive;
    // Loose mode has no volumes: the files beside the output are its payload.
    std::string made = !p.big ? std::to_string(facts.entries.size()) +
                                    (facts.entries.size() == 1 ? " file beside it" : " files beside it")
                              : std::to_string(facts.entries.size()) + (facts.entries.size() == 1 ? " entry" : " entries") +
                                    ", " + std::to_string(volumes) + (volumes == 1 ? " volume" : " volumes");
    std::string planned;
    if (facts.planned) {
      // Each comparison adds 1 or 0 to its count. Files that travel whole are not mentioned in the
      // summary line.
      size_t reused = 0, deltas = 0;
      for (const PlannedFile& f : facts.plan.files) {
        reused += f.fate == FileFate::kReused;
        deltas += f.fate == FileFate::kDelta;
      }
      planned = ", " + std::to_string(reused) + " reused, " + std::to_string(deltas) + (deltas == 1 ? " delta" : " deltas");
    }
    std::printf("built %s: %llu files, %llu bytes%s, %s, %s, verified, %.1f s\n", p.output.c_str(),
                static_cast<unsigned long long>(facts.files), static_cast<unsigned long long>(facts.bytes),
                planned.c_str(), made.c_str(), runtime.c_str(), seconds);
  }
  return kExitOk;
}

// The projects to build: the project itself, the variant named, or every
// variant; all read and checked before any is built. False after the first
// mistake is printed.
bool ChooseProjects(const BuildOptions& o, std::vector<Project>* projects) {
  // Settles which names to build, then reads each as a full project. An empty name stands for the
  // project without a variant.
  std::vector<std::string> variants;
  std::string error;
  if (!ReadVariantNames(o.project, &variants, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), false;
  // Holds one name, which is empty when --variant was not given; --all replaces the list with
  // every variant of the file.
  std::vector<std::string> chosen{o.choice.variant};
  if (o.all) {
    if (variants.empty()) return Fail("%s has no [variant.NAME]: build it without --all", o.project.c_str());
    chosen = variants;
  } else if (o.choice.variant.empty() && !variants.empty()) {
    // A project that has variants is not built without a choice. The message lists their names so
    // that the user can pick one.
    std::string names;
    for (const std::string& v : variants) names += (names.empty() ? "" : ", ") + v;
    return Fail("%s has variants (%s): build one with --variant NAME, or every one with --all", o.project.c_str(),
                names.c_str());
  }
  for (const std::string& name : chosen) {
    // Copied for each name, so that the --set values apply to every variant while only the
    // variant's name changes.
    ProjectChoice choice = o.choice;
    choice.variant = name;
    Project p;
    if (!ReadProject(o.project, &p, &error, choice)) return std::fprintf(stderr, "%s\n", error.c_str()), false;
    for (const Project& q : *projects) {
      // Two variants with one output would overwrite each other's patch, so this is refused while
      // nothing has been built yet. Each project is compared with all those accepted before it.
      if (q.output == p.output)
        return Fail("the variants %s and %s both write %s: give each its own 'output'", q.variant.c_str(),
                    p.variant.c_str(), p.output.c_str());
    }
    projects->push_back(std::move(p));
  }
  return true;
}

}  // namespace

// Carries the project, the options and the build's facts over to pack. The images must have been
// resolved first, as both paths are copied here as they stand.
PackOptions PackOptionsFor(const Project& p, const BuildOptions& o, const BuildFacts& facts) {
  PackOptions pack;
  pack.bootstrap = p.bootstrap;
  pack.unloader = p.unloader;
  pack.output = p.output;
  pack.big = p.big;
  pack.volumeSize = p.volumeSize;
  pack.signCommand = p.signCommand;
  // The same directory as for the signature trial, so that a command with relative paths behaves
  // alike in both runs.
  pack.signDirectory = SignDirectory(p);
  // The machines the names are written for, in the container and in the
  // payload check.
  pack.codePages = TargetCodePages{p.codepage, p.oemCodepage};
  pack.integrity = p.integrity;
  pack.force = o.force;
  pack.progress = o.progress;
  // With --json pack is silenced and its file list is turned off, even if --verbose was given; the
  // summary document lists the written files itself.
  pack.quiet = o.quiet || o.json;
  pack.verbose = o.verbose && !o.json;
  pack.summary = false;  // build's own line says what was made
  // Every input under its own name: the archives lie in the scratch
  // directory under names of their own.
  for (const Input& in : facts.entries) pack.inputs.push_back(Input{in.name, in.path, 0});
  return pack;
}

int RunBuildCommand(int argc, char** argv) {
  BuildOptions o;
  // A result other than kParsed is already an exit code, for wrong usage as well as for --help.
  int rc = ParseBuild(argc, argv, &o);
  if (rc != kParsed) return rc;
  std::vector<Project> projects;
  if (!ChooseProjects(o, &projects)) return kExitFailure;
  // Started after all projects have been read and before the first build, whose locks, folders and
  // scratch files are the first things that an interruption would have to clear away.
  WatchInterrupts();
  for (size_t i = 0; i < projects.size(); ++i) {
    // Each variant is built and settled by itself. The first failure ends the loop with its exit
    // code, and variants finished before it stay in place.
    rc = Build(projects[i], o);
    if (rc == kExitOk) continue;
    // Speaks only when later variants are left out: a failure of the first of 3 reports 3 - 0 - 1
    // = 2 not built. For the last one, or a single project, Build's own message is enough.
    if (i + 1 < projects.size())
      Fail("the variant %s failed; %zu later variant%s not built", projects[i].variant.c_str(),
           projects.size() - i - 1, projects.size() - i - 1 == 1 ? " was" : "s were");
    return rc;
  }
  return kExitOk;
}

