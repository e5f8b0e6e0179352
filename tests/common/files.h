// What the C++ suites share for files: a directory made alike on both
// builds, a whole file read or written at once.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <direct.h>
#define MakeDir(p) _mkdir(p)
#else
#define MakeDir(p) mkdir(p, 0777)
#endif

// The file's bytes, or "<missing PATH>" when it cannot be opened, so that a
// comparison with the expected bytes names the file that is not there.
inline std::string ReadAll(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing " + path + ">";
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// A file that cannot be made fails the test that asked for it.
inline void WriteAll(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}
