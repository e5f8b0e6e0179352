// patchpack: builds distributed bootstrap files and inspects them.
#include <cstdio>
#include <cstring>

#include "commands.h"

const char kPatchpackVersion[] = "1.0.0";

namespace {

const char kUsage[] =
    "usage: patchpack COMMAND [ARGUMENTS]\n"
    "\n"
    "Builds the distributed bootstrap file of a Kestrava 6.0 patch and reads it back.\n"
    "\n"
    "commands:\n"
    "  pack      make a bootstrap file: bootstrap image + unloader image, in loose\n"
    "            mode with the archives beside it, in big mode with a volume container\n"
    "            (signed with --sign-command)\n"
    "  inspect   show the markers, the unloader image, the container directory, the\n"
    "            volume files and the signature of a built bootstrap file\n"
    "  zip       list or unpack a ZIP archive as the bootstrap does\n"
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
    "     a damaged or incomplete bootstrap file\n"
    "  2  wrong usage\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: patchpack pack|inspect|zip ... (patchpack --help)\n");
    return kExitUsage;
  }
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
  std::fprintf(stderr, "patchpack: unknown command '%s' (patchpack --help)\n", command);
  return kExitUsage;
}
