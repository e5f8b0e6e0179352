// Lists and extracts arbitrary bytes as a ZIP archive inside a scratch
// folder and stops at the first file that appears outside the folder, at a
// mapped name that could leave it or name a device, and at a file written
// under a device name.
//
// An input is an archive followed by a control block and one byte giving
// the block's length (0: no block). The archive is listed twice and
// extracted twice: as the bootstrap does it, then over those files with
// letters, pattern and answers from the block. The block's first byte picks
// the letters added to "qq" (one a bit, in the order of kLetters); the rest is
// the pattern of that extraction and of a listing, then a 0 byte, then the
// answers that the queries (overwrite, new name, VMS) read from
// the standard input. tests/zip/make_fixtures.py writes seeds in this form.
//
// The archive is also laid into a few volumes, behind some bytes of other
// data and followed by more, the way an entry of a container lies across
// volume ends, and read from there through the reader's span input: its
// listing and its test must come out as they do from the file.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/fuzz_files.h"
#include "payload/zip/names.h"
#include "payload/zip/zip.h"

static std::string gRoot;  // root/l1/l2/l3/work is the extraction folder
static std::string gSpans;  // the volumes that the span reads
static std::string gWork, gArchive, gAnswers, gNoAnswers;
static const char* const kChain[] = {"l1", "l2", "l3", "work"};
// Letters the control byte adds, one a bit, to "qq".
static const char kLetters[] = "onufyjtc";

static bool IsDot(const char* n) { return !strcmp(n, ".") || !strcmp(n, ".."); }

// Removes path and everything below it; stops when the reader wrote a file
// whose name a Windows system would take for a device.
static void RemoveTree(const std::string& path, bool check) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (check) {
    const char* name = strrchr(path.c_str(), '/') + 1;
    if (IsDeviceName(name, (int)strlen(name))) {
      fprintf(stderr, "file written under a device name: %s\n", path.c_str());
      abort();
    }
  }
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        if (!IsDot(e->d_name)) RemoveTree(path + "/" + e->d_name, check);
      }
      closedir(d);
    }
    chmod(path.c_str(), 0700);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Every level above the extraction folder holds exactly what was put there:
// the next level and the names listed (up to three).
static void CheckLevel(const std::string& dir, const char* next, const char* a = "", const char* b = "",
                       const char* c = "") {
  DIR* d = opendir(dir.c_str());
  if (!d) abort();
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (IsDot(n) || !strcmp(n, next) || !strcmp(n, a) || !strcmp(n, b) || !strcmp(n, c)) continue;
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
      bad = dots || (len == 0 && end) || IsDeviceName(c, (int)len);
      c = end ? end + 1 : c + len;
    }
    if (bad) {
      fprintf(stderr, "unsafe mapped name [%s] from [%s]\n", out, stored);
      abort();
    }
  }
}

static void Ignore(const char*, uint32_t, int32_t, void*) {}

static void NoteEntry(const char* name, uint32_t size, int32_t, void* listing) {
  std::string& listed = *static_cast<std::string*>(listing);
  listed += name;
  listed += ':' + std::to_string(size) + '\n';
}

// What reading archive gives (from span; null: from the file): the
// listing's entries and result, and the test's result.
static std::string ReadBack(const char* archive, const ZipSpan* span, const char* pattern) {
  ZipReadFrom(span);
  std::string entries;
  int32_t listed = ListArchive(archive, pattern, NoteEntry, 0, &entries);
  std::string out = std::to_string(listed) + '\n' + entries;
  out += std::to_string(UnzipArchive(archive, pattern, "tqq", nullptr));
  ZipReadFrom(nullptr);
  return out;
}

// The bytes around the archive in its volumes: another entry's data, which
// a read that leaves the span would take for the archive's.
enum { kSpanLead = 37, kSpanTail = 23, kMostSpanVolumes = 8 };

static std::string SpanVolumeName(uint32_t volume) {
  char name[32];
  snprintf(name, sizeof name, "/vol-%03u", volume);
  return gSpans + name;
}

static const char* SpanVolume(void* names, uint32_t volume) {
  auto* list = static_cast<std::string*>(names);
  return volume < kMostSpanVolumes ? list[volume].c_str() : "/nonexistent/volume";
}

// Lays archive (size bytes) into volumes after kSpanLead bytes and before
// kSpanTail, cut where the input's size says (2 to kMostSpanVolumes
// volumes, so that every size meets other ends), and reads it through the
// span as from the file.
static void ReadThroughSpan(const char* archive, const uint8_t* data, size_t size, const char* pattern) {
  const uint32_t pieces = 2 + size % (kMostSpanVolumes - 1);
  const size_t stream = kSpanLead + size + kSpanTail;
  const uint32_t volumeSize = (uint32_t)(stream / pieces + 1);
  std::string bytes(stream, (char)0x5a);
  for (size_t i = 0; i < kSpanTail; ++i) bytes[kSpanLead + size + i] = (char)(0xa5 ^ i);
  if (size) memcpy(&bytes[kSpanLead], data, size);
  static std::string names[kMostSpanVolumes];
  uint32_t volumes = 0;
  for (size_t at = 0; at < stream; at += volumeSize, ++volumes) {
    names[volumes] = SpanVolumeName(volumes);
    size_t n = stream - at < volumeSize ? stream - at : volumeSize;
    WriteScratchFile(names[volumes], bytes.data() + at, n);
  }
  ZipSpan span = {kSpanLead, (uint32_t)size, volumeSize, SpanVolume, names};
  for (const char* p : {"*", pattern}) {
    std::string fromFile = ReadBack(archive, nullptr, p);
    std::string fromSpan = ReadBack(archive, &span, p);
    if (fromFile != fromSpan) {
      fprintf(stderr, "read through a span (%u volumes of %u bytes) differs from the file:\n%s\n--- file:\n%s\n",
              volumes, volumeSize, fromSpan.c_str(), fromFile.c_str());
      abort();
    }
  }
  for (uint32_t v = 0; v < volumes; ++v) unlink(names[v].c_str());
}

static void Progress(int32_t position) {
  if (position <= 0) abort();  // a piece is reported once it was handed to the file
}

// The standard input that the next call's queries read.
static void Answers(const std::string& path) {
  if (!freopen(path.c_str(), "r", stdin)) abort();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = getenv("ZIP_FUZZ_SCRATCH");
  std::string b = base ? base : "/tmp";
  mkdir(b.c_str(), 0777);
  char tmpl[4096];
  snprintf(tmpl, sizeof tmpl, "%s/zipfuzz.XXXXXX", b.c_str());
  if (!mkdtemp(tmpl)) abort();
  gRoot = tmpl;
  snprintf(tmpl, sizeof tmpl, "%s/zipfuzz-spans.XXXXXX", b.c_str());
  if (!mkdtemp(tmpl)) abort();
  gSpans = tmpl;
  std::string p = gRoot;
  for (const char* c : kChain) {
    p += "/";
    p += c;
    mkdir(p.c_str(), 0777);
  }
  gWork = p;
  gArchive = gRoot + "/input.zip";
  gAnswers = gRoot + "/answers.txt";
  gNoAnswers = gRoot + "/none.txt";
  WriteScratchFile(gNoAnswers, nullptr, 0);
  if (chdir(p.c_str()) != 0) abort();
  atexit([] {
    RemoveTree(gRoot, false);
    RemoveTree(gSpans, false);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Split off the control block.
  size_t control = 0;
  if (size) {
    control = data[size - 1];
    if (control > size - 1) control = size - 1;
    --size;
  }
  size -= control;
  const uint8_t* block = data + size;
  char options[16] = "qq";
  char pattern[300] = "*[!/]";  // without a block: every file entry
  const uint8_t* answers = nullptr;
  size_t answersLength = 0;
  if (control) {
    for (int i = 0; i < 8; ++i)
      if (block[0] & (1 << i)) strncat(options, kLetters + i, 1);
    const uint8_t* text = block + 1;
    size_t left = control - 1;
    const uint8_t* zero = (const uint8_t*)memchr(text, 0, left);
    size_t n = zero ? (size_t)(zero - text) : left;
    if (n >= sizeof pattern) n = sizeof pattern - 1;
    memcpy(pattern, text, n);
    pattern[n] = 0;
    if (zero) {
      answers = zero + 1;
      answersLength = left - (size_t)(zero + 1 - text);
    }
  }
  CheckMappedName(data, size);
  CheckMappedName((const uint8_t*)pattern, strlen(pattern));
  WriteScratchFile(gArchive, data, size);
  WriteScratchFile(gAnswers, answers, answersLength);

  const char* archive = gArchive.c_str();
  ListArchive(archive, "*", Ignore, 0);
  ListArchive(archive, pattern, Ignore, 0);
  Answers(gNoAnswers);  // as in the bootstrap: every query goes unanswered
  UnzipArchive(archive, "*.*", "qq", Progress);
  Answers(gAnswers);  // over the files of the last call: the queries get answers
  UnzipArchive(archive, pattern, options, Progress);
  ReadThroughSpan(archive, data, size, pattern);

  std::string p = gRoot;
  CheckLevel(p, kChain[0], "input.zip", "answers.txt", "none.txt");
  for (int i = 0; i < 3; ++i) {
    p += "/";
    p += kChain[i];
    CheckLevel(p, kChain[i + 1]);
  }
  // Empty the extraction folder for the next input.
  if (DIR* d = opendir(gWork.c_str())) {
    while (dirent* e = readdir(d)) {
      if (!IsDot(e->d_name)) RemoveTree(gWork + "/" + e->d_name, true);
    }
    closedir(d);
  }
  return 0;
}
