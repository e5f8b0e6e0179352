// patchpack init: writes a commented example project file, the start of an
// engineer's path to patchpack build.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/cli.h"
#include "commands/commands.h"
#include "host/host_files.h"
#include "project/project.h"
#include "support/messages.h"

namespace {

const char kInitUsage[] =
    "usage: patchpack init [DIR]\n"
    "\n"
    "Writes DIR/patch.toml (DIR defaults to the current directory): a commented\n"
    "example project that 'patchpack build' builds once the folders it names\n"
    "exist. An existing patch.toml is left as it is.\n"
    "\n"
    "exit codes: 0 written, 1 not written, 2 wrong usage\n";

const char kProjectFileName[] = "patch.toml";

}  // namespace

int RunInitCommand(int argc, char** argv) {
  CommandLine line("init", kInitUsage);
  std::vector<std::string> dirs;
  // DIR may be left out, so dirs can be empty after a good parse and must be tested before dirs[0]
  // is read.
  line.Arguments("DIR", 0, 1, &dirs);
  int rc = line.Parse(argc, argv);
  if (rc != kParsed) return rc;
  std::string dir = dirs.empty() ? "" : dirs[0];
  if (!dir.empty() && !MakeHostDirectory(dir.c_str()))
    return Fail("cannot make the folder '%s': %s", dir.c_str(), std::strerror(errno)), kExitFailure;
  // Without DIR the path has no folder part, so it stays relative to the current directory: no
  // argument gives patch.toml, and out gives out/patch.toml.
  std::string path = dir.empty() ? kProjectFileName : dir + "/" + kProjectFileName;
  HostFileStatus st;
  // This test has to come before fopen, because mode "wb" empties a file that is already there.
  if (GetHostFileStatus(path.c_str(), &st))
    return Fail("'%s' is there already; it was left as it is", path.c_str()), kExitFailure;
  // Binary mode writes the example's line ends unchanged on Windows too.
  FILE* f = std::fopen(path.c_str(), "wb");
  size_t n = std::strlen(kExampleProject);
  // fclose belongs to the test because buffered bytes may be written only then, so a full disk can
  // show up as late as this.
  if (!f || std::fwrite(kExampleProject, 1, n, f) != n || std::fclose(f) != 0) {
    if (f) std::remove(path.c_str());
    return Fail("cannot write '%s': %s", path.c_str(), std::strerror(errno)), kExitFailure;
  }
  std::printf("wrote %s: put the release's files into release/runtime and release/setup beside it (or edit the "
              "folders it names), then run 'patchpack build %s'\n",
              path.c_str(), path.c_str());
  return kExitOk;
}
