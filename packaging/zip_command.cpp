#include <cstdio>

#include "commands.h"

int RunZipCommand(int argc, char** argv) {
  std::fprintf(stderr, "patchpack zip: not available yet\n");
  return 2;
}
