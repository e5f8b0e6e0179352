// patchpack: builds distributed bootstrap files, checks their payload and reads
// them back.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/cli.h"
#include "commands/commands.h"

const char kPatchpackVersion[] = "1.0.0";

namespace {

// Values are single bits, since they are tested with & and may be combined in Command::flags.
enum CommandFlags {
  // The command most runs are for: named first where the command is missing.
  kMainCommand = 1,
};

// One row of the command table, which drives both the usage text and the dispatch in main. A new
// command needs only its row here and a run function.
struct Command {
  const char* name;
  // Gets the arguments after the command name, so argv[0] is the first of them and argc may be 0.
  // What it returns becomes the exit code of the tool.
  int (*run)(int argc, char** argv);
  // Its lines in the usage list, "\n" between them.
  const char* summary;
  unsigned flags;
};

// Every command of patchpack, in the order the usage lists them.
const Command kCommands[] = {
    {"init", RunInitCommand, "write a commented example project file (patch.toml)", 0},
    {"build", RunBuildCommand,
     "build a patch from a project file: make the archives from the\n"
     "release folders, write patch.inf, check, pack, sign and verify",
     kMainCommand},
    {"pack", RunPackCommand,
     "make a bootstrap file: bootstrap image + unloader image, in loose\n"
     "mode with the archives beside it, in big mode with a volume container\n"
     "(signed with --sign-command); checks the payload first and writes\n"
     "OUTPUT.sha256",
     0},
    {"check", RunCheckCommand,
     "tell what the bootstrap will do with a payload (archives, or a\n"
     "built file): errors that fail every installation, and warnings",
     0},
    {"inspect", RunInspectCommand,
     "show the markers, the unloader image, the container directory, the\n"
     "volume files and the signature of a built bootstrap file, and\n"
     "compare its files with OUTPUT.sha256",
     0},
    {"verify", RunVerifyCommand,
     "check a built bootstrap file whole: markers, unloader, volumes,\n"
     "records, every entry, every archive member's CRC, the checksums",
     0},
    {"extract", RunExtractCommand,
     "write the container entries of a built file into a directory, as\n"
     "the bootstrap's -extract does",
     0},
    {"zip", RunZipCommand,
     "list (marking what the bootstrap leaves out, skips or renames) or\n"
     "unpack a ZIP archive as the bootstrap does",
     0},
};

const char kUsageHead[] =
    "usage: patchpack COMMAND [ARGUMENTS]\n"
    "\n"
    "Builds the distributed bootstrap file of a Kestrava 6.0 patch and reads it back.\n"
    "\n"
    "commands:\n";

const char kUsageTail[] =
    "\n"
    "check, inspect, verify and zip list take --json: one JSON document on stdout.\n"
    "\n"
    "Run 'patchpack COMMAND --help' for the options of a command.\n"
    "\n"
    "options:\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n"
    "\n"
    "exit codes:\n"
    "  0  success\n"
    "  1  failure: refused input, a file that cannot be read or written,\n"
    "     a damaged or incomplete bootstrap file; check: errors found\n"
    "  2  wrong usage\n";

// The width of the names' column in the usage list.
const int kNameColumn = 10;

// Goes through the table, so the list follows the order of kCommands.
void PrintUsage() {
  std::fputs(kUsageHead, stdout);
  for (const Command& c : kCommands) {
    const char* line = c.summary;
    std::printf("  %-*s", kNameColumn, c.name);
    // Prints one piece of the summary per round, up to its line break, and then starts the next
    // line with two blanks and an empty padded name. For "zip" the name is padded to 10
    // characters, so its text and each continuation line begin after 12. A summary without a line
    // break skips the loop.
    for (const char* end; (end = std::strchr(line, '\n')) != nullptr; line = end + 1)
      std::printf("%.*s\n  %-*s", static_cast<int>(end - line), line, kNameColumn, "");
    // What is left after the last line break, or the whole summary when it has none.
    std::printf("%s\n", line);
  }
  std::fputs(kUsageTail, stdout);
}

// "build, init, pack, ...": the main command first, then the others as
// the usage lists them.
std::string CommandNames() {
  std::string names;
  // Two passes over the same table: the first takes only the commands with the main flag, the
  // second only those without it. Each command therefore appears once, and the table itself need
  // not be reordered.
  for (bool main : {true, false}) {
    for (const Command& c : kCommands) {
      // The masked value is turned into a bool first, because it is compared with one.
      if (((c.flags & kMainCommand) != 0) != main) continue;
      if (!names.empty()) names += ", ";
      names += c.name;
    }
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before argv[1] is read. The message names the commands, so that a user who typed only
  // the tool's name sees what to add.
  if (argc < 2) return ReportUsageError("", "COMMAND is missing (" + CommandNames() + ")");
  const char* command = argv[1];
  // Help and version are answered before the table is searched, so a command with one of these
  // names would not be reached.
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 || std::strcmp(command, "help") == 0) {
    PrintUsage();
    return kExitOk;
  }
  if (std::strcmp(command, "--version") == 0) {
    std::printf("patchpack %s\n", kPatchpackVersion);
    return kExitOk;
  }
  for (const Command& c : kCommands) {
    // Names must match exactly, in case too. For "patchpack inspect a.exe" argc is 3, and the
    // command gets argc 1 with argv[0] "a.exe".
    if (std::strcmp(command, c.name) == 0) return c.run(argc - 2, argv + 2);
  }
  // Reached only when no row matched; the result of ReportUsageError is the exit code.
  return ReportUsageError("", std::string("unknown command '") + command + "'");
}
