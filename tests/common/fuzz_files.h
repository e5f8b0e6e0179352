// What the fuzz targets share: writing an input's files into their scratch
// folder. A file that cannot be written stops the run, as a fault of the
// target, not of the code under test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline void WriteScratchFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}
