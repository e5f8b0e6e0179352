#include "host/host_files.h"
#include "host/host_hooks.h"

#include <fcntl.h>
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

bool RestoreLiveName(const char* aside, const char* name) {
  return rename(aside, name) == 0 || errno == ENOENT;
}

bool GetWorkingDirectory(std::string* out) {
  char here[4096];
  if (!getcwd(here, sizeof here)) return false;
  *out = here;
  return true;
}

bool MakeHostDirectory(const char* path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

bool RemoveHostDirectory(const char* path) { return rmdir(path) == 0; }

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

bool RenameIfFree(const char* from, const char* to) {
  // A second link fails where the name is taken, which a rename would not.
  if (link(from, to) == 0) {
    unlink(from);
    return true;
  }
  if (errno == EEXIST) return false;
  // A file system without hard links (FAT, some network shares): the name
  // is made exclusively and filled from the file.
  int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return false;
  int in = open(from, O_RDONLY | O_CLOEXEC);
  bool copied = in >= 0;
  char buffer[4096];
  for (ssize_t n; copied && (n = read(in, buffer, sizeof buffer)) != 0;)
    copied = n > 0 && write(out, buffer, static_cast<size_t>(n)) == n;
  if (in >= 0) close(in);
  copied = close(out) == 0 && copied;
  if (!copied) {
    int error = errno;
    unlink(to);
    errno = error;
    return false;
  }
  unlink(from);
  return true;
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

std::string CurrentHostName() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string ProcessStamp(unsigned long pid) {
  const std::string id = std::to_string(pid);
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return "";
  // Linux: the start time in clock ticks since boot (field 22 of stat,
  // counted after the name in parentheses), and the boot's own id, so that
  // an id given again after a restart or a wrap names another process.
  std::string stat, boot;
  if (FILE* f = std::fopen(("/proc/" + id + "/stat").c_str(), "rb")) {
    char buffer[1024];
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    stat.assign(buffer, n);
  }
  if (FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "rb")) {
    char buffer[64];
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    boot.assign(buffer, n);
    while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
  }
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return id;
  std::string field;
  int number = 2;  // the field that the name closes
  for (size_t i = close + 1; i < stat.size() && number < 22; ++i) {
    if (stat[i] == ' ') {
      if (++number == 22) {
        size_t end = stat.find(' ', i + 1);
        field = stat.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      }
    }
  }
  return field.empty() ? id : id + "@" + field + (boot.empty() ? "" : "/" + boot);
}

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
