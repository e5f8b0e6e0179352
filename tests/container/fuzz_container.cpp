// Fuzz target: a bootstrap file with a volume container, cut into volumes.
//
// Input: byte 0 and 1 the volume size V (little-endian; 0, or V not below
// the stream's length: one volume), byte 2 a damage (high nibble: 0 none,
// 1 cut a byte off, 2 add a byte, 3 remove, 4 swap with the next; low
// nibble: the volume), then the volume stream. The stream is written as
// fuzz-000.exe, fuzz-001.bin, ... (at most kMaxVolumesWritten of them).
//
// Open, the checks, the look-ups, the extraction of every entry and
// ExtractAll must neither crash nor write anything but plain names in the
// scratch directory, and what Open accepts must extract whole: every entry
// with a plain name gives the bytes of the stream at its place. Read as a
// ZIP archive where it lies in the volumes, such an entry gives what its
// copy gives: the same listing, the same results of the listing and of a test.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../common/fuzz_files.h"
#include "payload/container.h"
#include "payload/zip/zip.h"

namespace {

enum { kHeaderSize = 3, kMaxVolumesWritten = 8, kMaxVolumesChecked = kMaxVolumesWritten + 4, kMaxEntriesTried = 64 };

// The scratch directory has a long name: the bootstrap's report of missing
// volumes is then full after three lines, and Open stops looking for more
// volume files there (a short name would let it probe a dozen of them).
const char kLongName[] =
    "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"
    "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv";

struct Scratch {
  std::string dir;    // the volumes, and the entries ExtractEntry writes
  std::string all;    // the current directory: where ExtractAll writes
};

const Scratch& ScratchDirs() {
  static Scratch scratch = [] {
    const char* base = std::getenv("CONTAINER_FUZZ_SCRATCH");
    Scratch s;
    std::string top = std::string(base ? base : "/tmp") + "/container-fuzz-" + std::to_string(getpid());
    s.dir = top + "/" + kLongName;
    // The directory part of a volume name must fit the container's 259 characters.
    if (s.dir.size() > 240) s.dir.resize(240);
    s.all = s.dir + "/all";
    for (const std::string& d : {top, s.dir, s.all}) {
      if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) std::abort();
    }
    if (chdir(s.all.c_str()) != 0) std::abort();
    return s;
  }();
  return scratch;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

// Removes every file of dir but the subdirectory "all" and the volumes
// (names beginning with "fuzz-"); aborts on anything else that appeared.
void ClearWritten(const std::string& dir, bool keepVolumes) {
  DIR* d = opendir(dir.c_str());
  if (!d) std::abort();
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name == "all") continue;
    if (keepVolumes && name.compare(0, 5, "fuzz-") == 0) continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) std::abort();  // only files are ever written
    unlink(path.c_str());
  }
  closedir(d);
}

std::string VolumePath(const std::string& dir, unsigned n) {
  char suffix[kVolumeSuffixSize];
  VolumeSuffix(suffix, static_cast<uint16_t>(n));
  return dir + "/fuzz" + suffix;
}

std::string gListed;

void NoteEntry(const char* name, uint32_t size, int32_t, void*) {
  gListed += name;
  gListed += ':' + std::to_string(size) + '\n';
}

// The listing and the results of listing and testing archive, read from
// span (null: from the file archive).
std::string ReadAsArchive(const std::string& archive, const ZipSpan* span) {
  ZipReadFrom(span);
  gListed.clear();
  int32_t listed = ListArchive(archive.c_str(), "*", NoteEntry, 0);
  std::string out = std::to_string(listed) + '\n' + gListed;
  out += std::to_string(UnzipArchive(archive.c_str(), "*", "tqq", nullptr));
  ZipReadFrom(nullptr);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) return 0;
  const Scratch& scratch = ScratchDirs();
  const uint32_t volumeSize = data[0] | (data[1] << 8);
  const unsigned damage = data[2] >> 4, damaged = data[2] & 15;
  const uint8_t* stream = data + kHeaderSize;
  const size_t length = size - kHeaderSize;

  // The volumes as the packer cuts them, then the damage.
  std::vector<std::vector<uint8_t>> volumes;
  if (volumeSize == 0 || volumeSize >= length) {
    volumes.emplace_back(stream, stream + length);
  } else {
    for (size_t at = 0; at < length && volumes.size() < kMaxVolumesWritten; at += volumeSize)
      volumes.emplace_back(stream + at, stream + std::min(length, at + volumeSize));
  }
  if (damaged < volumes.size()) {
    if (damage == 1 && !volumes[damaged].empty()) volumes[damaged].pop_back();
    if (damage == 2) volumes[damaged].push_back(0x5A);
    if (damage == 4 && damaged + 1 < volumes.size()) std::swap(volumes[damaged], volumes[damaged + 1]);
  }
  // The stream as the files hold it: what an accepted container reads.
  std::vector<uint8_t> written;
  for (size_t n = 0; n < volumes.size(); ++n) {
    written.insert(written.end(), volumes[n].begin(), volumes[n].end());
    if (damage == 3 && n == damaged) continue;
    WriteScratchFile(VolumePath(scratch.dir, static_cast<unsigned>(n)), volumes[n].data(), volumes[n].size());
  }

  // Large: kept off the stack. Made and released with each input, so that
  // the input's allocations are all released at its end.
  std::unique_ptr<VolumeContainer> owner(new VolumeContainer);
  VolumeContainer& container = *owner;
  const std::string first = VolumePath(scratch.dir, 0);
  bool opened = container.Open(first.c_str());
  const size_t report = std::strlen(container.missingReport);
  if (report >= sizeof container.missingReport || opened != (report == 0)) std::abort();
  if (opened != (container.state == kContainerUsable)) std::abort();

  if (container.state >= kContainerBadRecords) {
    // The checks agree with what Open found, whatever sink they report to.
    uint32_t records = container.CheckRecords(nullptr, nullptr);
    if ((container.state == kContainerBadRecords) != (records > 0)) std::abort();
    if (records == 0 && container.LastVolume() > 0) {
      // Volumes past those written are all missing: a few of them are enough.
      auto count = [](void* context, const VolumeFinding& f) {
        uint32_t* counts = static_cast<uint32_t*>(context);  // volumes seen, and wrong
        ++counts[0];
        if (f.fault != kVolumeSound && f.fault != kVolumeLongerThanData) ++counts[1];
        return counts[0] < kMaxVolumesChecked;
      };
      uint32_t counts[2] = {0, 0};
      uint32_t wrong = container.CheckVolumes(count, counts);
      bool whole = counts[0] == container.LastVolume() + 1u;
      // A volume 0 of the wrong size whose later volumes tell no size of
      // their own is the one volume named.
      bool zeroAlone = counts[0] == 1 && wrong == 1;
      if (wrong != counts[1] || (!whole && !zeroAlone && counts[0] != kMaxVolumesChecked)) std::abort();
      // An unusable integrity record stops Open before the volumes are checked.
      if (wrong > 0 && container.state != kContainerBadVolumes && container.state != kContainerBadIntegrity)
        std::abort();
      if (whole && wrong == 0 && container.state == kContainerBadVolumes) std::abort();
    }
  }

  if (opened) {
    for (uint32_t i = 0; i < container.entryCount && i < kMaxEntriesTried; ++i) {
      const ContainerEntry* entry = container.entries[i];
      container.FindEntry(entry->name);
      container.VolumeName(static_cast<uint16_t>(i));
      bool plain = IsPlainEntryName(entry->name);
      const uint32_t damagedBefore = container.damagedCopies;
      bool copied = container.ExtractEntry(entry->name, scratch.dir.c_str());
      // Bytes that fail the integrity record's CRC are refused, not written.
      if (container.damagedCopies != damagedBefore && (copied || !container.EntryChecked(i))) std::abort();
      if (copied && !plain) std::abort();  // only plain names are ever written
      if (!plain || std::strcmp(entry->name, "all") == 0 || std::strncmp(entry->name, "fuzz-", 5) == 0) {
        // A plain name may still be that of a volume: the copy may then have
        // overwritten it, so the volumes are written afresh.
        if (plain) break;
        continue;
      }
      // The first entry of that name is the one copied.
      if (container.FindEntry(entry->name) != entry) continue;
      if (!copied && container.damagedCopies != damagedBefore) continue;
      if (!copied) std::abort();  // what Open accepts extracts whole
      uint64_t start = uint64_t{container.dataStart} + entry->offset;
      if (entry->size && start + entry->size > written.size()) std::abort();  // accepted beyond the files
      std::vector<uint8_t> got = ReadFile(scratch.dir + "/" + entry->name);
      if (got.size() != entry->size || (entry->size && std::memcmp(got.data(), &written[start], entry->size) != 0))
        std::abort();
      ZipSpan span;
      container.EntrySpan(entry, &span);
      const std::string copy = scratch.dir + "/" + entry->name;
      if (ReadAsArchive(copy, &span) != ReadAsArchive(copy, nullptr)) std::abort();
    }
    ClearWritten(scratch.dir, true);
    container.ExtractAll();
    ClearWritten(scratch.all, false);
  }
  ClearWritten(scratch.dir, false);
  return 0;
}
