// Fuzz target: patchpack's readers of built files. The input is a big-mode
// file cut into volumes and damaged; verify, inspect, check and extract run
// on it in-process, as the command line would run them.
//
// Input: byte 0 and 1 the volume size V (little-endian; 0, or V not below
// the stream's length: one volume), byte 2 a damage (high nibble: 0 none,
// 1 cut a byte off, 2 add a byte, 3 remove, 4 swap with the next; low
// nibble: the volume), byte 3 flags (bit 0: write OUTPUT.sha256 with the
// digests of the volumes as written, before the damage; bit 1: the reports
// as JSON, else as text), then the volume
// stream, written as p-000.exe, p-001.bin, ... (at most kMaxVolumesWritten).
//
// A directory may claim up to 65,535 volume files, and inspect and verify
// look for every one: an input whose container names more than
// kMaxVolumesClaimed is not run (each volume costs the same steps; the
// container's own target covers the counting), so that each input stays a
// matter of milliseconds.
//
// Every command must end with 0 or 1 (the command lines are right), leave
// no scratch directory behind, write nothing beside the volumes, and
// extract only plain files into its target directory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../common/fuzz_files.h"
#include "commands/commands.h"
#include "payload/container.h"
#include "support/sha256.h"

// The version that main.cpp, left out here, gives the commands.
const char kPatchpackVersion[] = "fuzz";

namespace {

enum { kHeaderSize = 4, kMaxVolumesWritten = 8, kMaxVolumesClaimed = 64 };

struct Dirs {
  std::string files;  // the volumes and their checksum file
  std::string out;    // extract's target
  std::string temp;   // TMPDIR: the commands' scratch directories
};

const Dirs& Scratch() {
  static Dirs d = [] {
    const char* base = std::getenv("PACKAGING_FUZZ_SCRATCH");
    std::string top = std::string(base ? base : "/tmp") + "/packaging-fuzz-" + std::to_string(getpid());
    Dirs s{top + "/files", top + "/out", top + "/temp"};
    for (const std::string& dir : {top, s.files, s.out, s.temp})
      if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) std::abort();
    setenv("TMPDIR", s.temp.c_str(), 1);
    return s;
  }();
  return d;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) std::abort();
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

std::string VolumeName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, n == 0 ? "p-%03d.exe" : "p-%03d.bin", n);
  return name;
}

int Run(int (*command)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int rc = command((int)args.size(), argv.data());
  if (rc != kExitOk && rc != kExitFailure) std::abort();
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) return 0;
  const Dirs& dirs = Scratch();
  size_t volumeSize = data[0] | data[1] << 8;
  int damage = data[2] >> 4, damaged = data[2] & 15;
  bool checksums = data[3] & 1, json = data[3] & 2;
  const uint8_t* stream = data + kHeaderSize;
  size_t length = size - kHeaderSize;
  if (volumeSize == 0 || volumeSize >= length) volumeSize = length ? length : 1;

  std::vector<std::vector<uint8_t>> volumes;
  for (size_t at = 0; at < length || volumes.empty(); at += volumeSize) {
    if (volumes.size() == kMaxVolumesWritten) break;
    size_t n = length - at < volumeSize ? length - at : volumeSize;
    volumes.emplace_back(stream + at, stream + at + n);
  }
  std::string sums;
  for (size_t i = 0; i < volumes.size(); ++i) {
    Sha256 digest;
    if (!volumes[i].empty()) digest.Add(volumes[i].data(), volumes[i].size());
    sums += digest.HexDigest() + "  " + VolumeName((int)i) + "\n";
  }
  std::vector<bool> present(volumes.size(), true);
  if (damaged < (int)volumes.size()) {
    std::vector<uint8_t>& v = volumes[damaged];
    if (damage == 1 && !v.empty()) v.pop_back();
    if (damage == 2) v.push_back(0x5a);
    if (damage == 3) present[damaged] = false;
    if (damage == 4 && damaged + 1 < (int)volumes.size()) std::swap(v, volumes[damaged + 1]);
  }
  std::set<std::string> written;
  for (size_t i = 0; i < volumes.size(); ++i) {
    if (!present[i]) continue;
    WriteScratchFile(dirs.files + "/" + VolumeName((int)i), volumes[i].data(), volumes[i].size());
    written.insert(VolumeName((int)i));
  }
  const std::string file = dirs.files + "/" + VolumeName(0);
  if (checksums) {
    WriteScratchFile(file + ".sha256", sums.data(), sums.size());
    written.insert(VolumeName(0) + ".sha256");
  }

  std::unique_ptr<VolumeContainer> container(new VolumeContainer);
  container->Open(file.c_str());
  bool run = container->LastVolume() < kMaxVolumesClaimed;
  container.reset();

  // Each report in one of its two forms.
  const std::string form = json ? "--json" : "-q";
  if (run) {
    Run(RunVerifyCommand, json ? std::vector<std::string>{form, file} : std::vector<std::string>{file});
    Run(RunInspectCommand, json ? std::vector<std::string>{form, file} : std::vector<std::string>{file});
    Run(RunCheckCommand, {form, file});
    Run(RunExtractCommand, {file, dirs.out});
  }

  // Nothing beside the volumes, no scratch directory left, only plain files out.
  for (const std::string& name : Names(dirs.files))
    if (!written.count(name)) std::abort();
  if (!Names(dirs.temp).empty()) std::abort();
  for (const std::string& name : Names(dirs.out)) {
    std::string path = dirs.out + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) std::abort();
    if (unlink(path.c_str()) != 0) std::abort();
  }
  for (const std::string& name : written) unlink((dirs.files + "/" + name).c_str());
  return 0;
}
