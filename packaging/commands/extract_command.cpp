// patchpack extract: the host twin of the bootstrap's "-extract DIR": every
// container entry is written into DIR through the bootstrap's own container
// code, with its names and refusals; unlike the bootstrap, any entry that
// cannot be written whole is reported and fails the command, and so does a
// file that verify does not call sound. With --installed DIR it writes the
// work directory instead, as the bootstrap fills it on a machine where DIR
// is the installed program directory (rebuild/work_directory.h).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reader/bootstrap_file.h"
#include "commands/cli.h"
#include "commands/code_pages.h"
#include "commands/commands.h"
#include "host/host_files.h"
#include "payload/container.h"
#include "rebuild/release_compare.h"
#include "rebuild/work_directory.h"
#include "support/messages.h"

namespace {

const char kExtractUsage[] =
    "usage: patchpack extract [-v] [--codepage N] FILE [DIR]\n"
    "       patchpack extract [-v] [--codepage N] --installed PROGRAMDIR FILE [DIR]\n"
    "\n"
    "Writes every container entry of the big-mode bootstrap file FILE into DIR (an\n"
    "existing directory; default the current one), as the bootstrap's \"-extract DIR\"\n"
    "does: the same names, and the same refusal of names that are not plain file\n"
    "names. Every entry is tried; an entry that cannot be read whole (data cut short,\n"
    "a volume missing or unreadable) is reported and its partial file removed; so\n"
    "is one whose bytes fail the CRC of the file's integrity record, and the record\n"
    "itself is not written. A file that \"patchpack verify\" does not call sound\n"
    "fails the command after the entries that are whole have been written. The\n"
    "entries are written as stored: deltas as deltas, archives as archives.\n"
    "\n"
    "--installed PROGRAMDIR writes instead the full set of files that setup finds\n"
    "in the work directory on a machine where PROGRAMDIR is the installed program\n"
    "directory, for a big-mode or a loose-mode FILE: the archives holding the\n"
    "runtime library unpacked first, then the deltas applied against the installed\n"
    "files (or the whole copies taken), the patch.inf lines' files copied flat from\n"
    "PROGRAMDIR, the other archives unpacked, all as the bootstrap does; not the\n"
    "setup.ini and zel.ini the run writes. DIR must be empty (the copies never\n"
    "replace a file); where the bootstrap would stop before setup (an installed\n"
    "file that is not the one the patch was made for, say) the command fails and\n"
    "leaves DIR empty.\n"
    "\n"
    "options:\n"
    "  -v, --verbose         list each file written on stdout\n"
    "  --installed PROGRAMDIR\n"
    "                        the installed program directory to rebuild the work\n"
    "                        directory for\n"
    KES_CODE_PAGE_USAGE
    "  -h, --help            show this text\n"
    "\n"
    "exit codes: 0 every entry written whole (--installed: the work directory\n"
    "written), 1 an entry refused, short, damaged or unreadable, FILE not a\n"
    "readable big-mode file or not sound, DIR missing (--installed: not empty), or\n"
    "the bootstrap would stop before setup, 2 wrong usage\n";

struct ExtractOptions {
  std::string file;
  std::string dir = ".";
  std::string installed;  // --installed: the program directory to rebuild the work directory for
  bool verbose = false;
};

// Returns kParsed, or the exit code to return (--help printed, or a usage
// error).
int ParseExtract(int argc, char** argv, ExtractOptions* o) {
  std::vector<std::string> args;
  CommandLine line("extract", kExtractUsage);
  line.Flag("-v,--verbose", &o->verbose);
  line.Value("--installed", "PROGRAMDIR", &o->installed);
  TargetCodePages codePages;
  DeclareCodePageOptions(line, &codePages);
  line.Arguments("FILE", 1, 1, &args);
  line.Arguments("DIR", 0, 1, &args);
  int rc = line.Parse(argc, argv);
  if (rc != kParsed) return rc;
  o->file = args[0];
  UseCodePagesFor(o->file, codePages);
  if (args.size() > 1) o->dir = args[1];
  return kParsed;
}

// FILE a big-mode file and DIR an existing directory; false after the
// message otherwise.
bool CheckFileAndDirectory(const ExtractOptions& o) {
  BuiltFile built = ReadBuiltFile(o.file);
  if (built.state == BuiltState::kLoose)
    return Fail("'%s' is a loose-mode file: it carries no container (its archives lie beside it)", o.file.c_str());
  if (built.state != BuiltState::kBig) return Fail("%s", BuiltProblem(built).c_str());
  HostFileStatus st;
  if (!GetHostFileStatus(o.dir.c_str(), &st) || !st.directory)
    return Fail("could not change directory (%s): no such directory; nothing was written", o.dir.c_str());
  return true;
}

// false after the message when the container cannot be opened.
bool OpenContainer(const std::string& file, VolumeContainer& c) {
  if (c.Open(file.c_str())) return true;
  std::string report = ReportOnOneLine(c.missingReport);
  return Fail("the container of '%s' cannot be opened; nothing was written%s", file.c_str(),
              report.empty() ? "" : (": " + report).c_str());
}

// Writes entry i into DIR under the name Windows gives it there, as the
// bootstrap writes it; false after the message when it is refused or not
// written whole.
bool WriteEntry(VolumeContainer& c, uint32_t i, const ExtractOptions& o) {
  const ContainerEntry* e = c.entries[i];
  if (!IsPlainEntryName(e->name))
    return Fail("'%s' is not a plain file name; the bootstrap refuses to write it", e->name);
  const ContainerEntry* found = c.FindEntry(e->name);
  // The bootstrap looks names up without regard to case.
  if (found != e)
    return Fail("'%s' is not written: the bootstrap copies '%s', the first entry of that name in another case, in "
                "its place",
                e->name, found->name);
  // The container's copy removes what it began to write when it fails.
  std::string target = o.dir + "/" + e->name;
  uint32_t damagedBefore = c.damagedCopies;
  bool copied = c.ExtractEntry(e->name, o.dir.c_str());
  if (!copied && c.damagedCopies != damagedBefore)
    return Fail("'%s' (%u bytes) fails its CRC in the integrity record; nothing of it is kept: %s", e->name, e->size,
                ReportOnOneLine(c.ReportDamagedEntry(e)).c_str());
  if (!copied)
    return Fail("'%s' (%u bytes) cannot be written whole: its data are cut short, a volume is missing or unreadable, "
                "or the file cannot be created; nothing of it is kept",
                e->name, e->size);
  // The name's bytes are the target's code page: here it gets the name
  // that Windows shows there.
  std::string shown = o.dir + "/" + ShownName(e->name);
  if (shown != target) {
    if (std::rename(target.c_str(), shown.c_str()) != 0) {
      std::remove(target.c_str());
      return Fail("'%s' cannot be given its name '%s' on this host", e->name, shown.c_str());
    }
    target = shown;
  }
  if (o.verbose) std::printf("%s\n", target.c_str());
  return true;
}

// Tries every entry; returns how many were not written whole.
int WriteEntries(VolumeContainer& c, const ExtractOptions& o) {
  int failed = 0;
  for (uint32_t i = 0; i < c.entryCount; ++i) {
    // The container's own record is no file of the payload.
    if (i == c.integrityIndex || i == c.guardsIndex) continue;
    if (!WriteEntry(c, i, o)) ++failed;
  }
  return failed;
}

// The closing lines: the entries not written whole, and what verify found.
int Outcome(const ExtractOptions& o, const VolumeContainer& c, int failed, const std::vector<std::string>& problems) {
  const uint32_t payloadEntries =
      c.entryCount - (c.integrityIndex != VolumeContainer::kNoEntry) - (c.guardsIndex != VolumeContainer::kNoEntry);
  if (failed) Fail("%d of %u entries not written whole", failed, payloadEntries);
  for (const std::string& p : problems) Fail("'%s' is not sound: %s", o.file.c_str(), p.c_str());
  return failed || !problems.empty() ? kExitFailure : kExitOk;
}

// Removes everything below dir (the rebuild's files), dir itself kept.
void EmptyDirectory(const std::string& dir) {
  std::vector<std::string> names;
  if (!ListDirectory(dir, &names)) return;
  for (const std::string& n : names) {
    if (n == "." || n == "..") continue;
    std::string path = dir + "/" + n;
    HostFileStatus st;
    if (GetHostFileStatus(path.c_str(), &st) && st.directory) {
      EmptyDirectory(path);
      RemoveHostDirectory(path.c_str());
    } else {
      std::remove(path.c_str());
    }
  }
}

// extract --installed: the work directory rebuilt into DIR.
int ExtractInstalled(const ExtractOptions& o) {
  BuiltFile built = ReadBuiltFile(o.file);
  if (built.state != BuiltState::kBig && built.state != BuiltState::kLoose)
    return Fail("%s", BuiltProblem(built).c_str()), kExitFailure;
  HostFileStatus st;
  std::vector<std::string> names;
  if (!GetHostFileStatus(o.dir.c_str(), &st) || !st.directory || !ListDirectory(o.dir, &names))
    return Fail("could not change directory (%s): no such directory; nothing was written", o.dir.c_str()), kExitFailure;
  for (const std::string& n : names) {
    if (n != "." && n != "..")
      return Fail("'%s' is not empty: the work directory is rebuilt into an empty one (a copy never replaces a file); "
                  "nothing was written",
                  o.dir.c_str()),
             kExitFailure;
  }
  WatchInterrupts();
  ScratchDirectory scratch;
  if (scratch.Path().empty()) return Fail("%s", scratch.Problem().c_str()), kExitFailure;
  std::vector<std::string> problems = VerifyProblems(o.file.c_str(), scratch.Path());
  for (const std::string& p : problems) Fail("'%s' is not sound: %s", o.file.c_str(), p.c_str());
  if (!problems.empty()) return kExitFailure;
  RebuildRequest request;
  request.file = o.file;
  request.installed = o.installed;
  request.workDir = o.dir;
  request.scratch = scratch.Path() + "/copies";
  RebuildOutcome outcome;
  if (!MakeHostDirectory(request.scratch.c_str()) || !RebuildWorkDirectory(request, &outcome)) {
    EmptyDirectory(o.dir);
    return Fail("the bootstrap would stop before setup: %s; nothing was written",
                outcome.problem.empty() ? "no scratch folder" : outcome.problem.c_str()),
           kExitFailure;
  }
  if (o.verbose) {
    for (const ExpectedFile& f : FilesBelow(o.dir)) std::printf("%s/%s\n", o.dir.c_str(), f.name.c_str());
  }
  return kExitOk;
}

}  // namespace

int RunExtractCommand(int argc, char** argv) {
  ExtractOptions o;
  int rc = ParseExtract(argc, argv, &o);
  if (rc != kParsed) return rc;
  if (!o.installed.empty()) return ExtractInstalled(o);
  if (!CheckFileAndDirectory(o)) return kExitFailure;
  // What verify finds wrong fails the extract as well: a file can open and
  // read out whole and still not be as built (a last volume grown, say).
  WatchInterrupts();
  ScratchDirectory scratch;
  if (scratch.Path().empty()) return Fail("%s", scratch.Problem().c_str()), kExitFailure;
  std::vector<std::string> problems = VerifyProblems(o.file.c_str(), scratch.Path());
  std::unique_ptr<VolumeContainer> c(new VolumeContainer);
  if (!OpenContainer(o.file, *c)) return kExitFailure;
  int failed = WriteEntries(*c, o);
  return Outcome(o, *c, failed, problems);
}
