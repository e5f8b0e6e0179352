// delta_apply_bench: the bootstrap's delta applier against the bootstrap's
// own ZIP reader, under Wine, on the same new files: (a) ApplyDelta of every
// delta against its old file into a new file on disk, and (b) unpacking the
// new files whole from a deflated archive, as the extraction pass does
// ("*.*", quiet). The two alternate in rounds in one run, the order turning
// every round, and each round's ratio (a over b) is printed, then the
// medians. A benchmark program for scripts/bench/delta-apply.sh, not a test.
//
//   delta_apply_bench.exe [--old map|read|window] ROUNDS LIST ARCHIVE OUTDIR
//
// --old: how the applier's reads of the old file are served: from a view of
// the whole file (map, the default: the reads are many, small and spread over
// the file), by a ReadFile of exactly the bytes asked for at their offset
// (read), or through a window of 256 KiB that a read outside it moves
// (window).
//
// LIST holds one delta a line: the old file's path, the delta's path and the
// new file's name (also its entry name in ARCHIVE), apart by tabs. The new
// files go to OUTDIR\delta and OUTDIR\zip, and are deleted right after each
// turn, outside the timed part.
//
// Exit code 0 when every round of both sides wrote every file whole (the
// applier and the reader check each new file's CRC-32 themselves), 1 with a
// line on the standard error otherwise, 2 for a wrong command line.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "payload/delta/apply.h"
#include "payload/passes.h"
#include "payload/zip/zip.h"

namespace {

// The delta is read through a buffer of this size (the applier asks for
// block headers a byte at a time); the old file, with --old window, through
// a window of this size (the applier asks for pieces of at most 32 KiB).
enum : DWORD { kDeltaBuffer = 64 << 10, kOldWindow = 256 << 10 };

enum OldReads { kOldMap, kOldRead, kOldWindowed };
OldReads gOldReads = kOldMap;
// Rounds are bounded: a mistyped count would otherwise run for hours.
enum { kMaxRounds = 99 };

struct Delta {
  std::string oldPath, deltaPath, name;
};

struct Files {
  HANDLE old = INVALID_HANDLE_VALUE, delta = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
  unsigned char* deltaBuf;  // kDeltaBuffer bytes, deltaLen of them read, deltaAt used
  DWORD deltaLen = 0, deltaAt = 0;
  unsigned char* window;    // kOldWindow bytes of the old file from windowStart
  DWORD windowStart = 0, windowLen = 0;
  const unsigned char* view = nullptr;  // the whole old file, with --old map
};

DeltaWork gWork;  // 1.2 MB, kept for every delta as the bootstrap keeps one

int32_t ReadDelta(void* context, unsigned char* buffer, uint32_t size) {
  Files* f = static_cast<Files*>(context);
  if (f->deltaAt == f->deltaLen) {
    DWORD got = 0;
    if (!ReadFile(f->delta, f->deltaBuf, kDeltaBuffer, &got, nullptr)) return -1;
    f->deltaLen = got;
    f->deltaAt = 0;
    if (got == 0) return 0;
  }
  DWORD n = std::min<DWORD>(size, f->deltaLen - f->deltaAt);
  memcpy(buffer, f->deltaBuf + f->deltaAt, n);
  f->deltaAt += n;
  return static_cast<int32_t>(n);
}

bool ReadOld(void* context, uint32_t offset, unsigned char* buffer, uint32_t size) {
  Files* f = static_cast<Files*>(context);
  if (f->view) {
    memcpy(buffer, f->view + offset, size);  // the applier reads inside oldSize only
    return true;
  }
  if (gOldReads == kOldRead) {
    DWORD got = 0;
    return SetFilePointer(f->old, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(f->old, buffer, size, &got, nullptr) && got == size;
  }
  if (size > kOldWindow) return false;
  if (offset < f->windowStart || offset - f->windowStart + size > f->windowLen) {
    DWORD got = 0;
    if (SetFilePointer(f->old, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !ReadFile(f->old, f->window, kOldWindow, &got, nullptr) || got < size)
      return false;
    f->windowStart = offset;
    f->windowLen = got;
  }
  memcpy(buffer, f->window + (offset - f->windowStart), size);
  return true;
}

bool WriteNew(void* context, const unsigned char* buffer, uint32_t size) {
  Files* f = static_cast<Files*>(context);
  DWORD written = 0;
  return WriteFile(f->out, buffer, size, &written, nullptr) && written == size;
}

// Applies one delta into dir\name; false with a line on the standard error.
bool ApplyOne(const Delta& d, const std::string& dir, unsigned char* deltaBuf, unsigned char* window) {
  Files f;
  f.deltaBuf = deltaBuf;
  f.window = window;
  std::string target = dir + "\\" + d.name;
  f.old = CreateFileA(d.oldPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  f.delta = CreateFileA(d.deltaPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  f.out = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  DeltaResult result = kDeltaReadFailed;
  HANDLE mapping = nullptr;
  DWORD oldSize = f.old != INVALID_HANDLE_VALUE ? GetFileSize(f.old, nullptr) : 0;
  // An empty file cannot be mapped, and needs no reads.
  if (gOldReads == kOldMap && oldSize > 0) {
    mapping = CreateFileMappingA(f.old, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping) f.view = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  }
  bool opened = f.old != INVALID_HANDLE_VALUE && f.delta != INVALID_HANDLE_VALUE && f.out != INVALID_HANDLE_VALUE;
  if (opened && (f.view || gOldReads != kOldMap || oldSize == 0)) {
    DeltaIo io = {ReadDelta, ReadOld, WriteNew, &f, oldSize};
    result = ApplyDelta(io, &gWork, nullptr);
  } else if (f.out == INVALID_HANDLE_VALUE) {
    result = kDeltaWriteFailed;
  }
  if (f.view) UnmapViewOfFile(f.view);
  if (mapping) CloseHandle(mapping);
  for (HANDLE h : {f.old, f.delta, f.out})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (result != kDeltaApplied) fprintf(stderr, "delta_apply_bench: %s: %s\n", target.c_str(), DeltaResultText(result));
  return result == kDeltaApplied;
}

void Progress(int32_t) {}

// Unpacks the archive into dir as the extraction pass does; false with a
// line on the standard error.
bool UnpackAll(const std::string& archive, const std::string& dir) {
  if (!SetCurrentDirectoryA(dir.c_str())) return false;
  int32_t result = UnzipArchive(archive.c_str(), "*.*", "qq", Progress);
  if (!UnpackSucceeded(result)) fprintf(stderr, "delta_apply_bench: %s: result %d\n", archive.c_str(), (int)result);
  return UnpackSucceeded(result);
}

// Deletes the new files of a turn, so that the next turn makes them afresh.
void Clear(const std::vector<Delta>& deltas, const std::string& dir) {
  for (const Delta& d : deltas) DeleteFileA((dir + "\\" + d.name).c_str());
}

// The bytes that the files of dir hold (each name of deltas once).
double Bytes(const std::vector<Delta>& deltas, const std::string& dir) {
  double sum = 0;
  for (const Delta& d : deltas) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (GetFileAttributesExA((dir + "\\" + d.name).c_str(), GetFileExInfoStandard, &a)) sum += a.nFileSizeLow;
  }
  return sum;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median distance from the median: one stray round does not widen it.
double Spread(const std::vector<double>& v) {
  double m = Median(v);
  std::vector<double> d;
  for (double x : v) d.push_back(x < m ? m - x : x - m);
  return Median(d);
}

bool ReadList(const char* path, std::vector<Delta>* out) {
  FILE* f = fopen(path, "r");
  if (!f) return false;
  char line[3 * MAX_PATH + 8];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    if (!line[0]) continue;
    char* tab1 = strchr(line, '\t');
    char* tab2 = tab1 ? strchr(tab1 + 1, '\t') : nullptr;
    if (!tab2) {
      fclose(f);
      return false;
    }
    *tab1 = *tab2 = 0;
    out->push_back({line, tab1 + 1, tab2 + 1});
  }
  fclose(f);
  return !out->empty();
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  const char* oldReads = "map";
  if (argc > 2 && strcmp(argv[1], "--old") == 0) {
    oldReads = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (strcmp(oldReads, "read") == 0) gOldReads = kOldRead;
  else if (strcmp(oldReads, "window") == 0) gOldReads = kOldWindowed;
  else if (strcmp(oldReads, "map") != 0) argc = 0;
  if (argc != 5 || atoi(argv[1]) < 1 || atoi(argv[1]) > kMaxRounds) {
    fprintf(stderr, "usage: delta_apply_bench [--old map|read|window] ROUNDS(1-%d) LIST ARCHIVE OUTDIR\n", kMaxRounds);
    return 2;
  }
  int rounds = atoi(argv[1]);
  std::vector<Delta> deltas;
  if (!ReadList(argv[2], &deltas)) {
    fprintf(stderr, "delta_apply_bench: %s: no list of old file, delta and name\n", argv[2]);
    return 1;
  }
  // The archive is named by its full path: the reader runs in the zip folder.
  char archive[MAX_PATH];
  if (!GetFullPathNameA(argv[3], sizeof archive, archive, nullptr)) return 1;
  char outFull[MAX_PATH];
  if (!GetFullPathNameA(argv[4], sizeof outFull, outFull, nullptr)) return 1;
  std::string deltaDir = std::string(outFull) + "\\delta", zipDir = std::string(outFull) + "\\zip";
  CreateDirectoryA(outFull, nullptr);
  CreateDirectoryA(deltaDir.c_str(), nullptr);
  CreateDirectoryA(zipDir.c_str(), nullptr);
  static unsigned char deltaBuf[kDeltaBuffer], window[kOldWindow];

  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> applied, unpacked, ratios;
  double deltaBytes = 0, zipBytes = 0;
  Clear(deltas, deltaDir);  // what a run that was stopped left behind
  Clear(deltas, zipDir);
  for (int r = 0; r < rounds; ++r) {
    double t[2] = {0, 0};  // 0: the deltas, 1: the archive
    for (int k = 0; k < 2; ++k) {
      int side = (r % 2) ? 1 - k : k;
      const std::string& dir = side == 0 ? deltaDir : zipDir;
      LARGE_INTEGER start, end;
      QueryPerformanceCounter(&start);
      bool ok = true;
      if (side == 0) {
        for (const Delta& d : deltas) ok = ok && ApplyOne(d, deltaDir, deltaBuf, window);
      } else {
        ok = UnpackAll(archive, zipDir);
      }
      QueryPerformanceCounter(&end);
      if (!ok) return 1;
      t[side] = Seconds(start, end, frequency);
      (side == 0 ? deltaBytes : zipBytes) = Bytes(deltas, dir);
      // Gone before the other side's turn: files still being written out
      // would slow whichever side comes next.
      Clear(deltas, dir);
    }
    if (deltaBytes != zipBytes || deltaBytes == 0) {
      fprintf(stderr, "delta_apply_bench: the deltas gave %.0f bytes, the archive %.0f\n", deltaBytes, zipBytes);
      return 1;
    }
    applied.push_back(t[0]);
    unpacked.push_back(t[1]);
    ratios.push_back(t[0] / t[1]);
    printf("round %d (%s first): deltas %.3f s, archive %.3f s, ratio %.2f\n", r + 1, r % 2 ? "archive" : "deltas",
           t[0], t[1], t[0] / t[1]);
    fflush(stdout);
  }
  printf("%u files, %.0f bytes, old file read by %s; median of %d rounds: deltas %.3f s, archive %.3f s, "
         "ratio %.2f +- %.2f\n", static_cast<unsigned>(deltas.size()), deltaBytes, oldReads, rounds, Median(applied),
         Median(unpacked), Median(ratios), Spread(ratios));
  return 0;
}
