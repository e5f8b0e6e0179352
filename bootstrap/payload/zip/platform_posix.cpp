#include "payload/zip/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

bool ZipGetStatus(const char* path, ZipFileStatus* status) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  status->size = (uint32_t)st.st_size;
  // A fraction of a second counts as a whole one: the reader rounds up.
  status->modified = (int64_t)st.st_mtime + (st.st_mtim.tv_nsec > 0);
  status->isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool ZipMakeDirectory(const char* path) { return mkdir(path, 0777) == 0; }

int64_t ZipEntryTime(uint16_t dosDate, uint16_t dosTime) {
  struct tm t = {};
  t.tm_year = (dosDate >> 9) + 80;
  t.tm_mon = ((dosDate >> 5) & 15) - 1;
  t.tm_mday = dosDate & 31;
  t.tm_hour = dosTime >> 11;
  t.tm_min = (dosTime >> 5) & 63;
  t.tm_sec = (dosTime & 31) * 2;
  t.tm_isdst = -1;
  return (int64_t)mktime(&t);
}

void ZipSetFileTime(const char* path, uint16_t dosDate, uint16_t dosTime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = (time_t)ZipEntryTime(dosDate, dosTime);
  times[1].tv_nsec = 0;
  utimensat(AT_FDCWD, path, times, 0);
}

FILE* ZipOpenFile(const char* path, const char* mode) { return fopen(path, mode); }

void ZipRemoveFile(const char* path) { unlink(path); }

void ZipCutFile(FILE* file, uint32_t length) {
  if (ftruncate(fileno(file), (off_t)length) != 0) {
  }  // the entry has failed already; nothing more to report
}

FILE* ZipOpenStandardOutput(int* result) {
  int fd = dup(1);
  FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (!f) {
    if (fd >= 0) close(fd);
    *result = 502;
  }
  return f;
}
