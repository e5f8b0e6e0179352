#include "payload/zip/streams.h"  // before any other header

#include "payload/zip/platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

// The reader's paths with the system's own separator. Paths are shorter
// than MAX_PATH here: the reader's buffers are that size.
struct NativePath {
  char text[MAX_PATH];
  explicit NativePath(const char* path) {
    int i = 0;
    for (; path[i] && i < MAX_PATH - 1; ++i) text[i] = path[i] == '/' ? '\\' : path[i];
    text[i] = 0;
  }
};

// FILETIME counts 100 ns steps; the reader compares whole seconds, and a
// fraction of a second counts as a whole one (the reader rounds up). The
// division goes a byte at a time in 32 bits, so that the image needs no
// 64-bit division helper.
static int64_t Seconds(const FILETIME& ft) {
  const uint32_t kStepsPerSecond = 10000000u;
  uint64_t steps = (((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime) + (kStepsPerSecond - 1);
  uint32_t high = (uint32_t)(steps >> 32), low = (uint32_t)steps;
  uint64_t seconds = high / kStepsPerSecond;
  uint32_t rest = high % kStepsPerSecond;  // below 2^24: eight more bits fit
  for (int shift = 24; shift >= 0; shift -= 8) {
    uint32_t part = rest << 8 | ((low >> shift) & 0xFF);
    seconds = seconds << 8 | part / kStepsPerSecond;
    rest = part % kStepsPerSecond;
  }
  return (int64_t)seconds;
}

bool ZipGetStatus(const char* reader, ZipFileStatus* status) {
  NativePath native(reader);
  const char* path = native.text;
  // The directory search would read wildcards as a pattern.
  for (const char* p = path; *p; ++p)
    if (*p == '*' || *p == '?') return false;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(path, &fd);
  if (h == INVALID_HANDLE_VALUE) {
    // A drive root or "." has no directory entry of its own.
    DWORD a = GetFileAttributesA(path);
    if (a == 0xFFFFFFFF) return false;
    status->size = 0;
    status->modified = 0;
    status->isDirectory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
  }
  FindClose(h);
  status->size = fd.nFileSizeLow;
  status->modified = Seconds(fd.ftLastWriteTime);
  status->isDirectory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

bool ZipMakeDirectory(const char* path) { return CreateDirectoryA(NativePath(path).text, nullptr) != 0; }

FILE* ZipOpenFile(const char* path, const char* mode) { return fopen(NativePath(path).text, mode); }

int64_t ZipEntryTime(uint16_t dosDate, uint16_t dosTime) {
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local) || !LocalFileTimeToFileTime(&local, &utc))
    return 0;
  return Seconds(utc);
}

void ZipSetFileTime(const char* path, uint16_t dosDate, uint16_t dosTime) {
  FILETIME ft;
  // The value is set as it stands, without a conversion from local time.
  DosDateTimeToFileTime(dosDate, dosTime, &ft);
  HANDLE h = CreateFileA(NativePath(path).text, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  if (!SetFileTime(h, nullptr, nullptr, &ft))
    fprintf(stdout, "SetFileTime failed: %d\n", (int)GetLastError());
  CloseHandle(h);
}

FILE* ZipOpenStandardOutput(int* result) {
  int fd = _dup(1);
  if (fd < 0) {
    *result = 502;
    return nullptr;
  }
  if (_setmode(fd, _O_BINARY) == -1) {
    _close(fd);
    *result = 503;
    return nullptr;
  }
  FILE* f = _fdopen(fd, "wb");
  if (!f) {
    _close(fd);
    *result = 502;
  }
  return f;
}
