// patchpack zip list|extract: runs the bootstrap's ZIP reader on the host,
// with the same call forms as the bootstrap's archive passes.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "host_files.h"
#include "payload/zip/zip.h"

static void PrintEntry(const char* name, uint32_t size, int32_t value) {
  std::printf("%10u  %s\n", (unsigned)size, name);
}

static int Usage() {
  std::fprintf(stderr,
               "usage: patchpack zip list ARCHIVE\n"
               "       patchpack zip extract ARCHIVE DIR [OPTION LETTERS]   (default qq)\n");
  return 2;
}

// The result codes 0, 1 and 1111 are not errors.
static int Finish(int32_t result) {
  std::printf("result %d\n", (int)result);
  return result >= 2 && result != 1111 ? 1 : 0;
}

int RunZipCommand(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[0], "list") == 0)
    return Finish(ListArchive(argv[1], "*", PrintEntry, 0));
  if ((argc != 3 && argc != 4) || std::strcmp(argv[0], "extract") != 0) return Usage();

  // The archive path counts from where the command was started.
  char archive[4096];
  if (IsAbsolutePath(argv[1])) {
    std::snprintf(archive, sizeof archive, "%s", argv[1]);
  } else {
    std::string here;
    if (!GetWorkingDirectory(&here)) return Usage();
    std::snprintf(archive, sizeof archive, "%s/%s", here.c_str(), argv[1]);
  }
  if (std::strlen(archive) > 259) {
    std::fprintf(stderr, "patchpack zip: archive path longer than 259 characters: %s\n", archive);
    return 2;
  }
  MakeHostDirectory(argv[2]);
  if (!EnterDirectory(argv[2])) {
    std::fprintf(stderr, "patchpack zip: cannot enter %s\n", argv[2]);
    return 2;
  }
  return Finish(UnzipArchive(archive, "*.*", argc == 4 ? argv[3] : "qq", nullptr));
}
