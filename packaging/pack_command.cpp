#include <cstdio>

#include "commands.h"

int RunPackCommand(int argc, char** argv) {
  std::fprintf(stderr, "patchpack pack: not available yet\n");
  return 2;
}

int RunInspectCommand(int argc, char** argv) {
  std::fprintf(stderr, "patchpack inspect: not available yet\n");
  return 2;
}
