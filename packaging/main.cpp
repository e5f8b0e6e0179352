// patchpack: builds distributed bootstrap files and inspects them.
#include <cstdio>
#include <cstring>

#include "commands.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: patchpack pack|inspect|zip ... (patchpack --help)\n");
    return 2;
  }
  const char* command = argv[1];
  if (std::strcmp(command, "zip") == 0) return RunZipCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "pack") == 0) return RunPackCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "inspect") == 0) return RunInspectCommand(argc - 2, argv + 2);
  std::fprintf(stderr, "patchpack: unknown command '%s' (patchpack --help)\n", command);
  return 2;
}
