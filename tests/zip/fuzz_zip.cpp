// Lists and extracts arbitrary bytes as a ZIP archive inside a scratch
// folder and stops at the first file that appears outside the folder, or at
// a mapped name that could leave it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "payload/zip/names.h"
#include "payload/zip/zip.h"

static std::string gRoot;  // root/l1/l2/l3/work is the extraction folder
static const char* const kChain[] = {"l1", "l2", "l3", "work"};

static void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        RemoveTree(path + "/" + e->d_name);
      }
      closedir(d);
    }
    chmod(path.c_str(), 0700);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Every level above the extraction folder holds exactly what was put there.
static void CheckLevel(const std::string& dir, const char* only, const char* also) {
  DIR* d = opendir(dir.c_str());
  if (!d) abort();
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (!strcmp(n, ".") || !strcmp(n, "..") || !strcmp(n, only) || (also && !strcmp(n, also)))
      continue;
    fprintf(stderr, "file written outside the extraction folder: %s/%s\n", dir.c_str(), n);
    abort();
  }
  closedir(d);
}

static void CheckMappedName(const uint8_t* data, size_t size) {
  char stored[300], out[260];
  size_t n = size < sizeof stored - 1 ? size : sizeof stored - 1;
  memcpy(stored, data, n);
  stored[n] = 0;
  for (int junk = 0; junk < 2; ++junk) {
    if (MapEntryName(stored, junk != 0, out, sizeof out) < 0) continue;
    bool bad = out[0] == '/' || strchr(out, '\\') || strchr(out, ':');
    for (const char* c = out; *c && !bad;) {
      const char* end = strchr(c, '/');
      size_t len = end ? (size_t)(end - c) : strlen(c);
      bool dots = len > 0;
      for (size_t i = 0; i < len; ++i) dots = dots && (c[i] == '.' || c[i] == ' ');
      bad = dots || (len == 0 && end);
      c = end ? end + 1 : c + len;
    }
    if (bad) {
      fprintf(stderr, "unsafe mapped name [%s] from [%s]\n", out, stored);
      abort();
    }
  }
}

static void Ignore(const char*, uint32_t, int32_t) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = getenv("ZIP_FUZZ_SCRATCH");
  std::string b = base ? base : "/tmp";
  mkdir(b.c_str(), 0777);
  char tmpl[4096];
  snprintf(tmpl, sizeof tmpl, "%s/zipfuzz.XXXXXX", b.c_str());
  if (!mkdtemp(tmpl)) abort();
  gRoot = tmpl;
  std::string p = gRoot;
  for (const char* c : kChain) {
    p += "/";
    p += c;
    mkdir(p.c_str(), 0777);
  }
  if (chdir(p.c_str()) != 0) abort();
  if (!freopen("/dev/null", "r", stdin)) abort();  // every query goes unanswered
  atexit([] { RemoveTree(gRoot); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckMappedName(data, size);
  std::string archive = gRoot + "/input.zip";
  FILE* f = fopen(archive.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);

  ListArchive(archive.c_str(), "*", Ignore, 0);
  ListArchive(archive.c_str(), "*a/*", Ignore, 0);
  UnzipArchive(archive.c_str(), "*.*", "qq", nullptr);
  UnzipArchive(archive.c_str(), "*", "qq", nullptr);  // over the files of the last call
  UnzipArchive(archive.c_str(), "*", "qqjo", nullptr);
  UnzipArchive(archive.c_str(), "*", "qqt", nullptr);

  std::string p = gRoot;
  CheckLevel(p, kChain[0], "input.zip");
  for (int i = 0; i < 3; ++i) {
    p += "/";
    p += kChain[i];
    CheckLevel(p, kChain[i + 1], nullptr);
  }
  // Empty the extraction folder for the next input.
  std::string work = p + "/work";
  if (DIR* d = opendir(work.c_str())) {
    while (dirent* e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      RemoveTree(work + "/" + e->d_name);
    }
    closedir(d);
  }
  return 0;
}
