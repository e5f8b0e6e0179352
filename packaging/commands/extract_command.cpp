// patchpack extract: the host twin of the bootstrap's "-extract DIR": every
// container entry is written into DIR through the bootstrap's own container
// code, with its names and refusals; unlike the bootstrap, any entry that
// cannot be written whole is reported and fails the command, and so does a
// file that verify does not call sound.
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
#include "support/messages.h"

namespace {

const char kExtractUsage[] =
    "usage: patchpack extract [-v] [--codepage N] FILE [DIR]\n"
    "\n"
    "Writes every container entry of the big-mode bootstrap file FILE into DIR (an\n"
    "existing directory; default the current one), as the bootstrap's \"-extract DIR\"\n"
    "does: the same names, and the same refusal of names that are not plain file\n"
    "names. Every entry is tried; an entry that cannot be read whole (data cut short,\n"
    "a volume missing or unreadable) is reported and its partial file removed; so\n"
    "is one whose bytes fail the CRC of the file's integrity record, and the record\n"
    "itself is not written. A file that \"patchpack verify\" does not call sound\n"
    "fails the command after the entries that are whole have been written.\n"
    "\n"
    "options:\n"
    "  -v, --verbose         list each file written on stdout\n"
    KES_CODE_PAGE_USAGE
    "  -h, --help            show this text\n"
    "\n"
    "exit codes: 0 every entry written whole, 1 an entry refused, short, damaged or\n"
    "unreadable, FILE not a readable big-mode file or not sound, or DIR missing,\n"
    "2 wrong usage\n";

int Failure(const std::string& text) {
  Fail("%s", text.c_str());
  return kExitFailure;
}

}  // namespace

int RunExtractCommand(int argc, char** argv) {
  std::vector<std::string> args;
  bool verbose = false;
  CommandLine line("extract", kExtractUsage);
  line.Flag("-v,--verbose", &verbose);
  TargetCodePages codePages;
  DeclareCodePageOptions(line, &codePages);
  line.Arguments("FILE", 1, 1, &args);
  line.Arguments("DIR", 0, 1, &args);
  int rc = line.Parse(argc, argv);
  if (rc != kParsed) return rc;
  UseCodePages(codePages);
  const char* file = args[0].c_str();
  const char* dir = args.size() > 1 ? args[1].c_str() : ".";

  BuiltFile built = ReadBuiltFile(file);
  if (built.state == BuiltState::kLoose)
    return Failure(std::string("'") + file + "' is a loose-mode file: it carries no container (its archives lie "
                   "beside it)");
  if (built.state != BuiltState::kBig) return Failure(BuiltProblem(built));
  HostFileStatus st;
  if (!GetHostFileStatus(dir, &st) || !st.directory)
    return Failure(std::string("could not change directory (") + dir + "): no such directory; nothing was written");

  // What verify finds wrong fails the extract as well: a file can open and
  // read out whole and still not be as built (a last volume grown, say).
  WatchInterrupts();
  ScratchDirectory scratch;
  if (scratch.Path().empty()) return Failure(scratch.Problem());
  std::vector<std::string> problems = VerifyProblems(file, scratch.Path());

  std::unique_ptr<VolumeContainer> c(new VolumeContainer);
  if (!c->Open(file)) {
    std::string report = ReportOnOneLine(c->missingReport);
    return Failure(std::string("the container of '") + file + "' cannot be opened; nothing was written" +
                   (report.empty() ? std::string() : ": " + report));
  }

  int failed = 0;
  for (uint32_t i = 0; i < c->entryCount; ++i) {
    const ContainerEntry* e = c->entries[i];
    // The container's own record is no file of the payload.
    if (i == c->integrityIndex) continue;
    if (!IsPlainEntryName(e->name)) {
      ++failed;
      Fail("'%s' is not a plain file name; the bootstrap refuses to write it", e->name);
      continue;
    }
    const ContainerEntry* found = c->FindEntry(e->name);
    if (found != e) {
      // The bootstrap looks names up without regard to case.
      ++failed;
      Fail("'%s' is not written: the bootstrap copies '%s', the first entry of that name in another case, in its "
           "place",
           e->name, found->name);
      continue;
    }
    // The container's copy removes what it began to write when it fails.
    std::string target = std::string(dir) + "/" + e->name;
    uint32_t damagedBefore = c->damagedCopies;
    bool copied = c->ExtractEntry(e->name, dir);
    if (!copied && c->damagedCopies != damagedBefore) {
      ++failed;
      Fail("'%s' (%u bytes) fails its CRC in the integrity record; nothing of it is kept: %s", e->name, e->size,
           ReportOnOneLine(c->ReportDamagedEntry(e)).c_str());
      continue;
    }
    if (!copied) {
      ++failed;
      Fail("'%s' (%u bytes) cannot be written whole: its data are cut short, a volume is missing or unreadable, or "
           "the file cannot be created; nothing of it is kept",
           e->name, e->size);
      continue;
    }
    // The name's bytes are the target's code page: here it gets the name
    // that Windows shows there.
    std::string shown = std::string(dir) + "/" + ShownName(e->name);
    if (shown != target) {
      if (std::rename(target.c_str(), shown.c_str()) != 0) {
        ++failed;
        std::remove(target.c_str());
        Fail("'%s' cannot be given its name '%s' on this host", e->name, shown.c_str());
        continue;
      }
      target = shown;
    }
    if (verbose) std::printf("%s\n", target.c_str());
  }
  const uint32_t payloadEntries = c->entryCount - (c->integrityIndex != VolumeContainer::kNoEntry);
  if (failed) Fail("%d of %u entries not written whole", failed, payloadEntries);
  for (const std::string& p : problems) Fail("'%s' is not sound: %s", file, p.c_str());
  return failed || !problems.empty() ? kExitFailure : kExitOk;
}
