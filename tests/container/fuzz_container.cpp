// Fuzz target: any bytes as a bootstrap file with a volume container. Open,
// the look-ups and the extraction of every entry must neither crash nor write
// anything outside the scratch directory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "payload/container.h"

namespace {

std::string ScratchDir() {
  static std::string dir = [] {
    const char* base = std::getenv("CONTAINER_FUZZ_SCRATCH");
    std::string d = std::string(base ? base : "/tmp") + "/container-fuzz-" + std::to_string(getpid());
    std::string command = "mkdir -p '" + d + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = ScratchDir();
  const std::string path = dir + "/fuzz-000.exe";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  static VolumeContainer container;  // large: keep it off the stack
  if (container.Open(path.c_str())) {
    for (uint32_t i = 0; i < container.entryCount && i < 64; ++i) {
      const char* name = container.entries[i]->name;
      container.FindEntry(name);
      container.VolumeName(static_cast<uint16_t>(i));
      if (container.ExtractEntry(name, dir.c_str())) {
        if (!IsPlainEntryName(name)) std::abort();  // only plain names are ever written
        std::remove((dir + "/" + name).c_str());
      }
    }
  }
  if (std::strlen(container.missingReport) >= sizeof container.missingReport) std::abort();
  std::remove(path.c_str());
  return 0;
}
