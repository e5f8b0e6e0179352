// The host calls that the C++ library, and the C runtime's file numbers,
// cover on every system.
#ifdef _WIN32
#include <io.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "host/host_files.h"
#include "host/host_hooks.h"

namespace fs = std::filesystem;

namespace {

// One cleanup owed on an interrupt. A non-empty restores decides before directory is looked at:
// the entry is then renamed back, not removed.
struct LiveTemp {
  std::string path;
  bool directory;
  std::string restores;  // not empty: path is a file set aside, renamed back to this name
};

// Oldest first: RemoveLiveTemps walks from the back, so files go before the directory noted ahead
// of them. Change it only under HoldInterrupts, since the interrupt handler reads it. Paths are
// compared as text, so "a" and "./a" are different names.
std::vector<LiveTemp> gLiveTemps;

void NoteLive(const std::string& name, bool directory, const std::string& restores = std::string()) {
  LiveTemp noted{name, directory, restores};  // made before the list is held
  HoldInterrupts();
  gLiveTemps.push_back(std::move(noted));
  ReleaseInterrupts();
}

// The separator after the prefix matters: "/tmp/a/x" is inside "/tmp/a", but "/tmp/ab" and
// "/tmp/a" itself are not.
bool IsInside(const std::string& path, const std::string& directory) {
  return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
         (path[directory.size()] == '/' || path[directory.size()] == '\\');
}

}  // namespace

const char* WhyNotPlainFile(const char* path) {
  HostFileStatus st;
  if (!GetHostFileStatus(path, &st)) return std::strerror(errno);
  if (st.directory) return "it is a directory";
  return st.regular ? nullptr : "it is not a plain file";
}

void NoteLiveTemp(const std::string& name) { NoteLive(name, false); }

void NoteLiveDirectory(const std::string& name) { NoteLive(name, true); }

void NoteLiveRestore(const std::string& aside, const std::string& name) { NoteLive(aside, false, name); }

// The entry stays listed; with restores empty, RemoveLiveTemps deletes aside as an ordinary file.
void KeepNewerThan(const std::string& aside) {
  HoldInterrupts();
  for (size_t i = gLiveTemps.size(); i-- > 0;) {
    if (gLiveTemps[i].path == aside) {
      gLiveTemps[i].restores.clear();
      break;
    }
  }
  ReleaseInterrupts();
}

bool ClaimName(const std::string& from, const std::string& to) {
  HoldInterrupts();
  bool claimed = RenameIfFree(from.c_str(), to.c_str());
  // Saved because releasing the hold may change errno, and callers tell a taken name by EEXIST.
  int error = errno;
  if (claimed) {
    // Renaming the entry in place keeps its turn in the removal order. If from was not noted, to
    // is not noted either.
    for (size_t i = gLiveTemps.size(); i-- > 0;) {
      if (gLiveTemps[i].path == from) {
        gLiveTemps[i].path = to;
        break;
      }
    }
  }
  ReleaseInterrupts();
  errno = error;
  return claimed;
}

void ForgetLiveTemp(const std::string& name) {
  HoldInterrupts();
  for (size_t i = gLiveTemps.size(); i-- > 0;) {
    if (gLiveTemps[i].path == name) {
      gLiveTemps.erase(gLiveTemps.begin() + static_cast<long>(i));
      break;
    }
  }
  ReleaseInterrupts();
}

void ForgetLiveTempsIn(const std::string& directory) {
  HoldInterrupts();
  size_t kept = 0;
  for (size_t i = 0; i < gLiveTemps.size(); ++i) {
    if (gLiveTemps[i].path == directory || IsInside(gLiveTemps[i].path, directory)) continue;
    // Moves survivors down in order: if entries 1 and 2 of four are dropped, entry 3 moves to 1
    // and the list shrinks to two.
    if (kept != i) gLiveTemps[kept] = std::move(gLiveTemps[i]);
    ++kept;
  }
  gLiveTemps.resize(kept);
  ReleaseInterrupts();
}

// Entries stay listed, so the Windows handler can call this again until it returns 0; names
// already gone count as removed.
int RemoveLiveTemps() {
  int left = 0;
  for (size_t i = gLiveTemps.size(); i-- > 0;) {
    const LiveTemp& t = gLiveTemps[i];
    bool gone = t.restores.empty() ? RemoveLiveName(t.path.c_str(), t.directory)
                                   : RestoreLiveName(t.path.c_str(), t.restores.c_str());
    if (!gone) ++left;
  }
  return left;
}

ErrorStreamCapture::ErrorStreamCapture() {
  int file = OpenVanishingFile();
  if (file < 0) return;
  // Text buffered before the capture must still reach the real standard error.
  std::fflush(stderr);
  int saved = dup(2);
  if (saved < 0 || dup2(file, 2) < 0) {
    if (saved >= 0) close(saved);
    close(file);
    return;
  }
  // Set only once the redirection holds, so a failed start leaves Active() false and the
  // destructor idle.
  saved_ = saved;
  file_ = file;
}

ErrorStreamCapture::~ErrorStreamCapture() {
  if (saved_ < 0) return;
  // Flushed while descriptor 2 is still the file, or leftover text would appear on the real
  // standard error.
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  close(file_);
}

std::string ErrorStreamCapture::Take() {
  std::string text;
  if (saved_ < 0) return text;
  std::fflush(stderr);
  long end = static_cast<long>(lseek(file_, 0, SEEK_END));
  if (end > 0 && lseek(file_, 0, SEEK_SET) == 0) {
    text.resize(static_cast<size_t>(end));
    long got = static_cast<long>(read(file_, &text[0], static_cast<unsigned>(text.size())));
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  // Standard error shares this file position: the next text starts at 0 again.
  if (ftruncate(file_, 0) == 0) lseek(file_, 0, SEEK_SET);
#ifdef _WIN32
  // The runtime's text mode gave each line end as CR LF.
  std::string plain;
  for (char c : text) {
    if (c != '\r') plain += c;
  }
  return plain;
#else
  return text;
#endif
}

ScratchDirectory::ScratchDirectory() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) {
    problem_ = "cannot make a scratch directory: the temporary directory (TMPDIR, TMP or TEMP) is not usable: " +
               error.message();
    return;
  }
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("patchpack-" + std::to_string(random()));
    // Made and noted under one hold: a name noted before it is made could be
    // another's directory, which an interrupt would then remove.
    HoldInterrupts();
    // An existing directory gives false without an error, so the next random name is tried.
    bool made = fs::create_directory(candidate, error) && !error;
    // Pushed directly, not through NoteLive: holds do not nest on POSIX, where a second one would
    // overwrite the saved signal mask and leave the signals blocked.
    if (made) gLiveTemps.push_back(LiveTemp{candidate.string(), true, std::string()});
    ReleaseInterrupts();
    if (made) {
      path_ = candidate.string();
      return;
    }
  }
  problem_ = "cannot make a scratch directory in the temporary directory '" + base.string() + "'" +
             (error ? ": " + error.message() : std::string());
}

ScratchDirectory::~ScratchDirectory() {
  // With an empty path, ForgetLiveTempsIn would match every noted name that begins with a
  // separator.
  if (path_.empty()) return;
  std::error_code error;
  // Removed before it is forgotten, so an interrupt in between still finds the names noted.
  fs::remove_all(path_, error);
  ForgetLiveTempsIn(path_);
}

bool ListDirectory(const std::string& directory, std::vector<std::string>* names) {
  names->clear();
  std::error_code error;
  // An empty name means the current directory. Entries come in no fixed order, without "." and
  // "..".
  fs::directory_iterator it(directory.empty() ? fs::path(".") : fs::path(directory), error);
  if (error) return false;
  for (const fs::directory_entry& e : it) names->push_back(e.path().filename().string());
  return true;
}
