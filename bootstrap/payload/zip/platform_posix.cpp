#include "payload/zip/platform.h"

#include <errno.h>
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

static ZipOutput OpenOutput(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, O_RDWR | O_CLOEXEC | flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoOutput : fd;
}

ZipOutput ZipCreateNewFile(const char* path) { return OpenOutput(path, O_CREAT | O_EXCL); }

ZipOutput ZipOpenFile(const char* path, bool append, uint32_t* length) {
  ZipOutput file = OpenOutput(path, append ? 0 : O_CREAT | O_TRUNC);
  if (file != kNoOutput && append) *length = (uint32_t)lseek((int)file, 0, SEEK_END);
  return file;
}

ZipOutput ZipOpenStandardOutput() {
  int fd = fcntl(1, F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? kNoOutput : fd;
}

bool ZipWriteFile(ZipOutput file, const void* data, uint32_t n) {
  const char* p = (const char*)data;
  while (n) {
    ssize_t written = write((int)file, p, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    p += written;
    n -= (uint32_t)written;
  }
  return true;
}

void ZipSetFileTime(ZipOutput file, uint16_t dosDate, uint16_t dosTime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = (time_t)ZipEntryTime(dosDate, dosTime);
  times[1].tv_nsec = 0;
  futimens((int)file, times);
}

void ZipCloseFile(ZipOutput file) { close((int)file); }

void ZipCutFile(ZipOutput file, uint32_t length) {
  if (ftruncate((int)file, (off_t)length) != 0) {
  }  // the entry has failed already; nothing more to report
}

void ZipRemoveFile(const char* path) { unlink(path); }

ZipOutput ZipOpenInput(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoOutput : fd;
}

uint32_t ZipReadInput(ZipOutput file, uint32_t at, void* to, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    ssize_t part = pread((int)file, (char*)to + got, n - got, (off_t)at + got);
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) break;
    got += (uint32_t)part;
  }
  return got;
}
