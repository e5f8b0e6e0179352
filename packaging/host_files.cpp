// The host calls that the C++ library covers on every system.
#include <filesystem>
#include <random>
#include <system_error>

#include "host_files.h"

namespace fs = std::filesystem;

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
    if (fs::create_directory(candidate, error) && !error) {
      path_ = candidate.string();
      return;
    }
  }
  problem_ = "cannot make a scratch directory in the temporary directory '" + base.string() + "'" +
             (error ? ": " + error.message() : std::string());
}

ScratchDirectory::~ScratchDirectory() {
  if (path_.empty()) return;
  std::error_code error;
  fs::remove_all(path_, error);
}

bool ListDirectory(const std::string& directory, std::vector<std::string>* names) {
  names->clear();
  std::error_code error;
  fs::directory_iterator it(directory.empty() ? fs::path(".") : fs::path(directory), error);
  if (error) return false;
  for (const fs::directory_entry& e : it) names->push_back(e.path().filename().string());
  return true;
}
