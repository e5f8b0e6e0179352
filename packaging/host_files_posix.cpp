/*
 * Answers the host calls through POSIX and keeps the list of temporary files that an interrupt
 * must clear away. Writers note a name and forget it again, while the signal handler walks the
 * same list, unlinks what is still there and lets the signal end the process. WatchInterrupts
 * therefore has to run before the first name is noted: it reserves the list's room and installs
 * the handler. The calls mostly report failure by their return value and leave errno for the
 * caller to read.
 */
#include "host_files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::vector<std::string> gLiveTemps;

void RemoveLiveTempsAndStop(int signal) {
  for (const std::string& t : gLiveTemps) unlink(t.c_str());
  // With the default action back, the raised signal ends the process, so the parent sees a death
  // by that signal and not an ordinary exit.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

// stat follows symbolic links, so a link to a plain file counts as regular. On failure status is
// left untouched.
bool GetHostFileStatus(const char* path, HostFileStatus* status) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  status->size = static_cast<uint64_t>(st.st_size);
  status->regular = S_ISREG(st.st_mode);
  status->directory = S_ISDIR(st.st_mode);
  return true;
}

// Device and inode together identify a file, so two hard links or a link and its target compare
// equal. A path that does not exist gives false.
bool IsSameFile(const char* a, const char* b) {
  struct stat x, y;
  if (stat(a, &x) != 0 || stat(b, &y) != 0) return false;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool ErrorStreamIsTerminal() { return isatty(2) != 0; }

void WatchInterrupts() {
  // Room for every volume a build can make, so that the list never moves
  // while a signal handler may read it.
  gLiveTemps.reserve(1024);
  std::signal(SIGINT, RemoveLiveTempsAndStop);
  std::signal(SIGTERM, RemoveLiveTempsAndStop);
  std::signal(SIGHUP, RemoveLiveTempsAndStop);
}

void NoteLiveTemp(const std::string& name) { gLiveTemps.push_back(name); }

void ForgetLiveTemp(const std::string& name) {
  for (size_t i = gLiveTemps.size(); i-- > 0;) {
    if (gLiveTemps[i] == name) {
      gLiveTemps.erase(gLiveTemps.begin() + static_cast<long>(i));
      return;
    }
  }
}

bool GetWorkingDirectory(std::string* out) {
  char here[4096];
  if (!getcwd(here, sizeof here)) return false;
  *out = here;
  return true;
}

bool MakeHostDirectory(const char* path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

bool EnterDirectory(const char* path) { return chdir(path) == 0; }

bool RenameOver(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool IsAbsolutePath(const char* path) { return path[0] == '/'; }

bool QuoteForCommand(const std::string& path, std::string* out) {
  // Inside single quotes the shell takes every character as it is; a single
  // quote itself is closed, escaped and opened again.
  *out = "'";
  // For example, it's becomes 'it'\''s'.
  for (char c : path) {
    if (c == '\'') *out += "'\\''";
    else *out += c;
  }
  *out += "'";
  return true;
}

int RunCommand(const std::string& command) {
  // Empties the output buffers first, so that the tool's earlier text comes before the command's.
  std::fflush(nullptr);
  int status = std::system(command.c_str());
  // A command ended by a signal has no exit code and gives -1, as does one that could not be
  // started.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
