// patchpack: builds distributed bootstrap files, checks their payload and reads
// them back.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/cli.h"
#include "commands/commands.h"

const char kPatchpackVersion[] = "1.0.0";

namespace {

const char kUsage[] =
    "usage: patchpack COMMAND [ARGUMENTS]\n"
    "\n"
    "Builds the distributed bootstrap file of a Kestrava 6.0 patch and reads it back.\n"
    "\n"
    "commands:\n"
    "  init      write a commented example project file (patch.toml)\n"
    "  build     build a patch from a project file: make the archives from the\n"
    "            release folders, write patch.inf, check, pack, sign and verify\n"
    "  pack      make a bootstrap file: bootstrap image + unloader image, in loose\n"
    "            mode with the archives beside it, in big mode with a volume container\n"
    "            (signed with --sign-command); checks the payload first and writes\n"
    "            OUTPUT.sha256\n"
    "  check     tell what the bootstrap will do with a payload (archives, or a\n"
    "            built file): errors that fail every installation, and warnings\n"
    "  inspect   show the markers, the unloader image, the container directory, the\n"
    "            volume files and the signature of a built bootstrap file, and\n"
    "            compare its files with OUTPUT.sha256\n"
    "  verify    check a built bootstrap file whole: markers, unloader, volumes,\n"
    "            records, every entry, every archive member's CRC, the checksums\n"
    "  extract   write the container entries of a built file into a directory, as\n"
    "            the bootstrap's -extract does\n"
    "  zip       list (marking what the bootstrap leaves out, skips or renames) or\n"
    "            unpack a ZIP archive as the bootstrap does\n"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return ReportUsageError("", "COMMAND is missing (build, init, pack, check, inspect, verify, extract, zip)");
  const char* command = argv[1];
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 || std::strcmp(command, "help") == 0) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (std::strcmp(command, "--version") == 0) {
    std::printf("patchpack %s\n", kPatchpackVersion);
    return kExitOk;
  }
  if (std::strcmp(command, "zip") == 0) return RunZipCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "pack") == 0) return RunPackCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "inspect") == 0) return RunInspectCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "check") == 0) return RunCheckCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "extract") == 0) return RunExtractCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "verify") == 0) return RunVerifyCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "build") == 0) return RunBuildCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "init") == 0) return RunInitCommand(argc - 2, argv + 2);
  return ReportUsageError("", std::string("unknown command '") + command + "'");
}
