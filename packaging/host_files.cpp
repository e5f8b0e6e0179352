// The host calls that the C++ library covers on every system.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "host_files.h"
#include "live_temps.h"

namespace fs = std::filesystem;

namespace {

// One name to remove when the tool is interrupted. The kind is kept with the path because
// RemoveLiveName has to be told whether it removes a file or a directory.
struct LiveTemp {
  std::string path;
  bool directory;
};

std::vector<LiveTemp> gLiveTemps;

void NoteLive(const std::string& name, bool directory) {
  LiveTemp noted{name, directory};  // made before the list is held
  HoldInterrupts();
  gLiveTemps.push_back(std::move(noted));
  ReleaseInterrupts();
}

// Compares text only, so "a/bc" is not inside "a/b": the character after the prefix must be a
// separator. A directory is not inside itself, and it must be given without a trailing separator,
// or "a/b/c" would not be found inside "a/b/".
bool IsInside(const std::string& path, const std::string& directory) {
  return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
         (path[directory.size()] == '/' || path[directory.size()] == '\\');
}

}  // namespace

// Returns null for a plain file, otherwise the reason as text. errno is read straight after the
// failed status call, before anything else can change it.
const char* WhyNotPlainFile(const char* path) {
  HostFileStatus st;
  if (!GetHostFileStatus(path, &st)) return std::strerror(errno);
  if (st.directory) return "it is a directory";
  return st.regular ? nullptr : "it is not a plain file";
}

void NoteLiveTemp(const std::string& name) { NoteLive(name, false); }

void NoteLiveDirectory(const std::string& name) { NoteLive(name, true); }

void ForgetLiveTemp(const std::string& name) {
  HoldInterrupts();
  // Searches from the end, so of a name noted twice the later note goes. A name that was not noted
  // changes nothing.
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
    // Closes the gaps in place and keeps the order of the notes, which RemoveLiveTemps relies on.
    // The test avoids moving an entry onto itself.
    if (kept != i) gLiveTemps[kept] = std::move(gLiveTemps[i]);
    ++kept;
  }
  gLiveTemps.resize(kept);
  ReleaseInterrupts();
}

int RemoveLiveTemps() {
  int left = 0;
  // Backwards, so that files noted after their directory go first; RemoveLiveName removes a
  // directory only when it is empty.
  for (size_t i = gLiveTemps.size(); i-- > 0;) {
    if (!RemoveLiveName(gLiveTemps[i].path.c_str(), gLiveTemps[i].directory)) ++left;
  }
  return left;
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
    // create_directory returns false without an error when the name already exists, so a clash
    // just leads to another random name.
    bool made = fs::create_directory(candidate, error) && !error;
    if (made) gLiveTemps.push_back(LiveTemp{candidate.string(), true});
    ReleaseInterrupts();
    if (made) {
      path_ = candidate.string();
      return;
    }
  }
  // The system's reason is added only when the last attempt gave one; a hundred clashes leave
  // error unset.
  problem_ = "cannot make a scratch directory in the temporary directory '" + base.string() + "'" +
             (error ? ": " + error.message() : std::string());
}

ScratchDirectory::~ScratchDirectory() {
  if (path_.empty()) return;
  std::error_code error;
  fs::remove_all(path_, error);
  // Forgotten only after the removal, so that an interrupt during remove_all still finds the
  // names.
  ForgetLiveTempsIn(path_);
}

bool ListDirectory(const std::string& directory, std::vector<std::string>* names) {
  names->clear();
  std::error_code error;
  fs::directory_iterator it(directory.empty() ? fs::path(".") : fs::path(directory), error);
  if (error) return false;
  for (const fs::directory_entry& e : it) names->push_back(e.path().filename().string());
  return true;
}
