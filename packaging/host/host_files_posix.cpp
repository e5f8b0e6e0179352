#include "host/host_files.h"
#include "host/host_hooks.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t gHeldMask;  // the mask before HoldInterrupts

void RemoveLiveTempsAndStop(int signal) {
  RemoveLiveTemps();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The same directory as the scratch directories' (TMPDIR, TMP, TEMP or /tmp).
std::string TemporaryDirectory() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  return error ? std::string("/tmp") : base.string();
}

}  // namespace

bool GetHostFileStatus(const char* path, HostFileStatus* status) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  status->size = static_cast<uint64_t>(st.st_size);
  status->regular = S_ISREG(st.st_mode);
  status->directory = S_ISDIR(st.st_mode);
  return true;
}

bool IsSameFile(const char* a, const char* b) {
  struct stat x, y;
  if (stat(a, &x) != 0 || stat(b, &y) != 0) return false;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool ErrorStreamIsTerminal() { return isatty(2) != 0; }

void WatchInterrupts() {
  for (int s : kInterrupts) std::signal(s, RemoveLiveTempsAndStop);
}

void HoldInterrupts() {
  // The signals wait while the list changes, so that the handler never
  // reads it half changed.
  sigset_t held;
  sigemptyset(&held);
  for (int s : kInterrupts) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &gHeldMask);
}

void ReleaseInterrupts() { sigprocmask(SIG_SETMASK, &gHeldMask, nullptr); }

bool RemoveLiveName(const char* path, bool directory) {
  return (directory ? rmdir(path) : unlink(path)) == 0 || errno == ENOENT;
}

bool GetWorkingDirectory(std::string* out) {
  char here[4096];
  if (!getcwd(here, sizeof here)) return false;
  *out = here;
  return true;
}

bool MakeHostDirectory(const char* path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

bool EnterDirectory(const char* path) { return chdir(path) == 0; }

int OpenVanishingFile() {
  std::string pattern = TemporaryDirectory() + "/patchpack-stderr-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  int file = mkstemp(name.data());
  if (file >= 0) unlink(name.data());
  return file;
}

bool RenameOver(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool IsAbsolutePath(const char* path) { return path[0] == '/'; }

bool FullHostPath(const std::string& path, std::string* out) {
  out->clear();
  if (IsAbsolutePath(path.c_str())) {
    *out = path;
    return true;
  }
  std::string here;
  if (!GetWorkingDirectory(&here)) return false;
  *out = here + "/" + path;
  return true;
}

bool QuoteForCommand(const std::string& path, std::string* out) {
  // Inside single quotes the shell takes every character as it is; a single
  // quote itself is closed, escaped and opened again.
  *out = "'";
  for (char c : path) {
    if (c == '\'') *out += "'\\''";
    else *out += c;
  }
  *out += "'";
  return true;
}

int RunCommand(const std::string& command, const std::string& directory) {
  std::string line = command;
  if (!directory.empty()) {
    std::string quoted;
    if (!QuoteForCommand(directory, &quoted)) return -1;
    line = "cd " + quoted + " && " + command;
  }
  std::fflush(nullptr);
  int status = std::system(line.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool GetToolPath(std::string* out) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return false;
  *out = self.string();
  return true;
}
