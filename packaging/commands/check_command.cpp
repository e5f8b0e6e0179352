// patchpack check: what the bootstrap will do with a payload, as findings,
// without writing anything: the archives and files given (as pack would
// take them) or the payload of a built file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "reader/bootstrap_file.h"
#include "commands/cli.h"
#include "commands/code_pages.h"
#include "commands/commands.h"
#include "host/host_files.h"
#include "commands/json_forms.h"
#include "support/json.h"
#include "support/sha256.h"
#include "support/messages.h"
#include "support/paths.h"
#include "payload/container.h"
#include "payload/zip/results.h"
#include "prediction/installed_check.h"
#include "prediction/payload_check.h"

namespace {

const char kCheckUsage[] =
    "usage: patchpack check [--big] [-o OUTPUT] [--entry NAME FILE]... [--json] [-q] ARCHIVE...\n"
    "       patchpack check [--json] [-q] [--installed DIR]... FILE\n"
    "\n"
    "Tells what the bootstrap will do with a payload, by running the bootstrap's own\n"
    "ZIP reader (in test mode: nothing is written) and its own name rules. The first\n"
    "form takes the ARCHIVEs as 'patchpack pack' would (loose mode unless --big;\n"
    "-o names the output, so that files already beside it are looked at too); the\n"
    "second form takes a built bootstrap file (FILE carries filled-in markers) and\n"
    "checks its container entries, or in loose mode the f0_* files beside it.\n"
    "\n"
    "Each finding is one line on stdout, FILE[:ENTRY]: error|warning: text, and a\n"
    "last line counts them. Errors make the patch fail on every machine, and\n"
    "'patchpack pack' refuses them unless --force: entries the bootstrap cannot\n"
    "decode (methods other than stored, deflated and imploded; encryption; zip64 or\n"
    "another version the reader refuses), a damaged or non-ZIP payload archive, no\n"
    "setup.exe in the payload, a name that Windows refuses (< > \" | ? *, a control\n"
    "character, a directory ending in a blank), two names that Windows makes one,\n"
    "patch.inf without kor?.dll or unpacked too late, a name the code page cannot\n"
    "hold. Some errors pack refuses even with --force (a name given twice or no\n"
    "plain file name, a container past 2^31 bytes); each error line says which.\n"
    "Warnings: entries that \"*.*\" leaves out, names the bootstrap rewrites or\n"
    "Windows shortens (trailing dots and blanks), an output name written twice, no\n"
    "patch.inf, a font in a directory, UTF-8 names stored without their mark, files\n"
    "that the bootstrap does not take or takes unasked.\n"
    "\n"
    "options:\n"
    "  --big                 the ARCHIVEs are container entries (big mode);\n"
    "                        --volume-size SIZE is taken for it too\n"
    "  --entry NAME FILE     FILE under the entry name NAME (as for pack)\n"
    "  -o, --output FILE     the bootstrap file the pack will make\n"
    KES_CODE_PAGE_USAGE
    "  --installed DIR       (a built FILE) DIR is the program directory of an\n"
    "                        installed release the patch is for: a patch.inf line\n"
    "                        that takes nothing there or a file that differs from\n"
    "                        the release's is an error, a payload file that a\n"
    "                        flat copy shadows (or the reverse) a warning, and so\n"
    "                        is a planned reuse file or a delta's counterpart that\n"
    "                        is not the one the patch was made for (an error)\n"
    "  --json                one JSON document on stdout instead of the lines\n"
    "  -q, --quiet           errors only\n"
    "  -h, --help            show this text\n"
    "\n"
    "exit codes: 0 no errors (warnings allowed), 1 errors found or an input that\n"
    "cannot be read, 2 wrong usage\n";

Json VerdictJson(const ArchiveVerdict& v) {
  Json j = Json::Object();
  j.Set("file", v.label);
  j.Set("entries", v.entries.size());
  Json& unpack = j.Set("unpacking", Json::Object());
  unpack.Set("code", v.unpackResult);
  unpack.Set("meaning", ZipResultMeaning(v.unpackResult));
  j.Set("unpacks", v.unpacks);
  if (v.holdsRuntime) j.Set("runtime_library", v.runtimeName);
  return j;
}

// What the command line asks for: the payload as given, and whether it may
// be a built file (no option of the first form given).
struct CheckRequest {
  Payload payload;
  TargetCodePages codePages;
  bool json = false, quiet = false, built = true;
  std::vector<std::string> files;  // the ARCHIVEs (or FILE)
  std::vector<std::string> installed;  // --installed DIR
};

// Reads the command line into r. Returns kParsed, or the exit code to
// return (--help printed, or a usage error).
int ReadCheckLine(int argc, char** argv, CheckRequest* r) {
  CommandLine line("check", kCheckUsage);
  Payload& p = r->payload;
  line.Flag("--json", &r->json);
  line.Flag("-q,--quiet", &r->quiet);
  line.Flag("--big", [r] {
    r->payload.big = true;
    r->built = false;
  });
  // As for pack: big mode. How the stream is cut changes nothing here.
  line.Value("--volume-size", "SIZE", [r](const std::string& v) {
    uint64_t size = 0;
    r->payload.big = true;
    r->built = false;
    return CheckVolumeSize(v, &size);
  });
  line.Value("-o,--output", "FILE", [r](const std::string& v) {
    r->payload.output = v;
    r->built = false;
    return std::string();
  });
  line.Pair("--entry", "NAME", "FILE", [r](const std::string& name, const std::string& path) {
    r->payload.items.push_back(PayloadItem{name, path, path});
    r->built = false;
    return std::string();
  });
  line.Value("--installed", "DIR", [r](const std::string& v) {
    HostFileStatus st;
    if (!GetHostFileStatus(v.c_str(), &st) || !st.directory) return "'" + v + "' is no folder";
    r->installed.push_back(v);
    return std::string();
  });
  DeclareCodePageOptions(line, &r->codePages);
  line.Arguments("ARCHIVE or FILE", 0, SIZE_MAX, [r](const std::string& path) {
    r->files.push_back(path);
    r->payload.items.push_back(PayloadItem{BaseName(path), path, path});
    return std::string();
  });
  int rc = line.Parse(argc, argv);
  if (rc != kParsed) return rc;
  if (p.items.empty()) return line.UsageError("ARCHIVE or FILE is missing");
  if (!r->installed.empty() && (!r->built || r->files.size() != 1))
    return line.UsageError("--installed checks one built FILE");
  // A built file is read in the code pages it records, unless named.
  if (r->built && r->files.size() == 1) UseCodePagesFor(r->files[0], r->codePages);
  else UseCodePages(r->codePages);
  return kParsed;
}

// What check found: the payload it checked, the archives' verdicts and the
// findings; rendered once as text and once as JSON.
struct CheckReport {
  Payload payload;
  bool builtFile = false;
  BuiltFile file;  // when builtFile: its markers
  std::vector<ArchiveVerdict> verdicts;
  Findings findings;
  bool quiet = false;  // errors only
};

// Volumes of the same size that were swapped pass every size check; the
// checksum list beside the file tells them apart. One finding per volume
// whose bytes are those listed for another; true when there is one (the
// payload then is not checked: every entry would read as damaged).
bool AddSwappedVolumes(const std::string& path, Findings* out) {
  FILE* f = std::fopen((path + ".sha256").c_str(), "rb");
  if (!f) return false;
  std::vector<std::pair<std::string, std::string>> listed;  // name, digest
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() > 66 && text[64] == ' ') listed.emplace_back(text.substr(66), text.substr(0, 64));
  }
  std::fclose(f);
  std::vector<std::string> actual(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) HashFile(DirectoryOf(path) + listed[i].first, &actual[i]);
  bool found = false;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (actual[i].empty() || actual[i] == listed[i].second) continue;
    for (size_t k = 0; k < listed.size(); ++k) {
      if (k == i || actual[i] != listed[k].second) continue;
      size_t low = std::min(i, k), high = std::max(i, k);
      out->AddFinal(DirectoryOf(path) + listed[i].first, "", "swapped",
                    "holds the bytes listed for '" + listed[k].first + "': volumes " + std::to_string(low) +
                        " and " + std::to_string(high) + " look swapped (put them back; the payload is not "
                        "checked further)");
      found = true;
    }
  }
  return found;
}

// One finding per volume file that is not as built; true when there is one.
bool AddVolumeFindings(const std::string& path, VolumeContainer& container, Findings* out) {
  ContainerChecks checks = CheckContainer(container);
  HostFileStatus first;
  uint64_t size = GetHostFileStatus(path.c_str(), &first) ? first.size : 0;
  SignatureReport signature = DescribeContainerSignature(path, size, container);
  bool found = false;
  for (const VolumeState& v : checks.volumes) {
    if (VolumeAsBuilt(v, signature)) continue;
    out->AddFinal(v.path, "", v.swapped ? "swapped" : "volume",
                  "volume " + std::to_string(v.volume) + " is " + VolumeStateText(v) +
                      ": the bootstrap stops (put it right; the payload is not checked further)");
    found = true;
  }
  return found;
}

// When the one FILE is a built file, its payload: the container entries
// (read out into scratch) or the files beside it. False when it is none.
bool CollectBuiltPayload(const std::string& path, const std::string& scratch,
                         std::unique_ptr<VolumeContainer>* container, CheckReport* r) {
  BuiltFile file = ReadBuiltFile(path);
  if (file.state != BuiltState::kLoose && file.state != BuiltState::kBig) return false;
  r->payload = Payload();
  r->builtFile = true;
  r->file = file;
  if (file.state == BuiltState::kLoose) {
    CollectLoosePayload(file.path, &r->payload);
    return true;
  }
  container->reset(new VolumeContainer);
  bool opened = (*container)->Open(file.path.c_str());
  // A volume that is missing, of the wrong size or damaged (the integrity
  // record tells swapped ones) stops the bootstrap: one finding per volume,
  // and the payload is not checked further, since every entry in it would
  // read as damaged. Without a record the checksum list tells swapped ones.
  if (AddVolumeFindings(file.path, **container, &r->findings)) return true;
  if (AddSwappedVolumes(file.path, &r->findings)) return true;
  if (!opened) {
    std::string report = ReportOnOneLine((*container)->missingReport);
    r->findings.AddFinal(file.path, "", "container",
                         "the bootstrap cannot open its container and stops" +
                             (report.empty() ? std::string() : ": " + report));
  } else {
    CollectContainerPayload(file.path, **container, scratch, &r->payload, &r->findings);
  }
  return true;
}

// The markers of a built file as a build writes them; pack never writes
// another field, and the bootstrap would read its unloader (or container)
// from the wrong place.
void AddMarkerFindings(const BuiltFile& file, Findings* out) {
  if (!UnloadFieldAsBuilt(file))
    out->AddFinal(file.path, "", "marker",
                  "the UNLOAD field \"" + file.unload.field + "\" is not as a build writes it (the unloader image "
                  "lies at " + std::to_string(file.unloaderOffset) + "): the bootstrap writes a broken uinst001.exe");
  if (!BigfileFieldAsBuilt(file))
    out->AddFinal(file.path, "", "marker",
                  "the BIGFILE field \"" + file.bigfile.field + "\" is not as a build writes it");
}

// True when every input given can be read; otherwise says which cannot.
bool InputsReadable(const Payload& payload) {
  for (const PayloadItem& item : payload.items) {
    FILE* f = nullptr;
    const char* why = WhyNotPlainFile(item.path.c_str());
    if (!why && !(f = std::fopen(item.path.c_str(), "rb"))) why = std::strerror(errno);
    if (f) std::fclose(f);
    if (why) {
      Fail("cannot read '%s': %s", item.path.c_str(), why);
      return false;
    }
  }
  return true;
}

void PrintText(const CheckReport& r) {
  PrintFindings(stdout, r.findings, !r.quiet);
  int e = r.findings.Errors(), w = r.findings.Warnings();
  std::printf("%d error%s, %d warning%s\n", e, e == 1 ? "" : "s", w, w == 1 ? "" : "s");
}

void PrintJson(const CheckReport& r) {
  Json doc = Json::Object();
  doc.Set("mode", r.payload.big ? "big" : "loose");
  if (!r.payload.output.empty()) doc.Set("file", r.payload.output);
  Json& archives = doc.Set("archives", Json::Array());
  for (const ArchiveVerdict& v : r.verdicts) archives.Add(VerdictJson(v));
  Json& list = doc.Set("findings", Json::Array());
  for (const Finding& f : r.findings.list) {
    if (f.severity == Severity::kError || !r.quiet) list.Add(FindingJson(f));
  }
  doc.Set("errors", r.findings.Errors());
  doc.Set("warnings", r.findings.Warnings());
  doc.Write(stdout);
}

}  // namespace

int RunCheckCommand(int argc, char** argv) {
  CheckRequest request;
  int rc = ReadCheckLine(argc, argv, &request);
  if (rc != kParsed) return rc;
  CheckReport report;
  report.quiet = request.quiet;
  // Container entries are copied out into it, and the reader's messages are
  // captured beside it; an interrupt removes it.
  WatchInterrupts();
  ScratchDirectory scratch;
  if (scratch.Path().empty()) {
    Fail("%s", scratch.Problem().c_str());
    return kExitFailure;
  }
  std::unique_ptr<VolumeContainer> container;
  bool built = request.built && request.files.size() == 1 &&
               CollectBuiltPayload(request.files[0], scratch.Path(), &container, &report);
  if (!built) {
    report.payload = request.payload;
    report.payload.lookBeside = !report.payload.big && !report.payload.output.empty();
    report.payload.scratch = scratch.Path();
    if (!InputsReadable(report.payload)) return kExitFailure;
  }
  bool unopened = report.findings.Errors() > 0;  // the built file's container cannot be opened
  if (!unopened) CheckPayload(report.payload, &report.findings, &report.verdicts);
  if (report.builtFile) AddMarkerFindings(report.file, &report.findings);
  if (!request.installed.empty() && !unopened) {
    std::vector<InstalledTree> trees;
    for (const std::string& dir : request.installed) {
      trees.push_back(InstalledTree());
      std::string error;
      if (!ReadInstalledTree(dir, &trees.back(), &error)) return Fail("%s", error.c_str()), kExitFailure;
    }
    CheckBuiltAgainstInstalled(request.files[0], report.payload, report.verdicts, trees, &report.findings);
  }
  if (request.json)
    PrintJson(report);
  else
    PrintText(report);
  return report.findings.Errors() ? kExitFailure : kExitOk;
}
