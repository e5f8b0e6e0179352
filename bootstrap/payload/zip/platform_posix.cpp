#include "payload/zip/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "payload/zip/codepage_host.h"
#include "payload/zip/utf8.h"

static unsigned sCodePage[2] = {1252, 850};  // ANSI, OEM
// Whether the ANSI code page reads bytes 1 to 127 as the same characters,
// so that an ASCII path is its own UTF-8 form: -1 until it has been tried.
static int sAsciiSame = -1;

static bool AsciiSame() {
  if (sAsciiSame < 0) {
    char bytes[127];
    uint16_t wide[128];
    for (int i = 0; i < 127; ++i) bytes[i] = static_cast<char>(i + 1);
    int w = HostBytesToWide(sCodePage[0], bytes, 127, wide, 128);
    bool same = w == 127;
    for (int i = 0; same && i < 127; ++i) same = wide[i] == i + 1;
    sAsciiSame = same;
  }
  return sAsciiSame != 0;
}

static bool IsAscii(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) > 127) return false;
  return true;
}

// The reader's paths are in the ANSI code page it writes names in; the
// host's file system takes UTF-8, so they are written as the names Windows
// shows. Bytes that the code page leaves without a character stay as they are.
// An ASCII path needs no conversion: one file after another of a large
// archive would otherwise pay for a converter each.
struct NativePath {
  std::string text;
  explicit NativePath(const char* path) : text(path) {
    if (IsAscii(path) && AsciiSame()) return;
    int n = static_cast<int>(text.size());
    std::vector<uint16_t> wide(text.size() + 1);
    std::vector<char> utf8(text.size() * 3 + 1);
    int w = HostBytesToWide(sCodePage[0], path, n, wide.data(), static_cast<int>(wide.size()));
    int m = w < 0 ? -1 : Utf16ToUtf8(wide.data(), w, utf8.data(), static_cast<int>(utf8.size()));
    if (m >= 0) text.assign(utf8.data(), static_cast<size_t>(m));
  }
  const char* c_str() const { return text.c_str(); }
};

bool ZipGetArchiveStatus(const char* path, ZipFileStatus* status) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  status->size = (uint32_t)st.st_size;
  // A fraction of a second counts as a whole one: the reader rounds up.
  status->modified = (int64_t)st.st_mtime + (st.st_mtim.tv_nsec > 0);
  status->isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool ZipGetStatus(const char* path, ZipFileStatus* status) {
  return ZipGetArchiveStatus(NativePath(path).c_str(), status);
}

bool ZipMakeDirectory(const char* path) { return mkdir(NativePath(path).c_str(), 0777) == 0; }

// The last stamp read and the time zone it was read in: the files of an
// archive mostly share a few stamps, and each reading looks at the system's
// time zone file again.
static struct {
  bool known, zoneSet;
  uint16_t date, time;
  std::string zone;  // TZ as it was, when it was set
  int64_t value;
} sLastStamp;

int64_t ZipEntryTime(uint16_t dosDate, uint16_t dosTime) {
  const char* tz = getenv("TZ");
  if (sLastStamp.known && sLastStamp.date == dosDate && sLastStamp.time == dosTime &&
      sLastStamp.zoneSet == (tz != nullptr) && (!tz || sLastStamp.zone == tz))
    return sLastStamp.value;
  struct tm t = {};
  t.tm_year = (dosDate >> 9) + 80;
  t.tm_mon = ((dosDate >> 5) & 15) - 1;
  t.tm_mday = dosDate & 31;
  t.tm_hour = dosTime >> 11;
  t.tm_min = (dosTime >> 5) & 63;
  t.tm_sec = (dosTime & 31) * 2;
  t.tm_isdst = -1;
  int64_t value = (int64_t)mktime(&t);
  sLastStamp.known = true;
  sLastStamp.date = dosDate;
  sLastStamp.time = dosTime;
  sLastStamp.zoneSet = tz != nullptr;
  sLastStamp.zone = tz ? tz : "";
  sLastStamp.value = value;
  return value;
}

static ZipOutput OpenOutput(const char* path, int flags) {
  int fd;
  do {
    fd = open(NativePath(path).c_str(), O_RDWR | O_CLOEXEC | flags, 0666);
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

void ZipRemoveFile(const char* path) { unlink(NativePath(path).c_str()); }

void ZipSetCodePages(unsigned ansi, unsigned oem) {
  if (ansi != sCodePage[0]) sAsciiSame = -1;
  sCodePage[0] = ansi;
  sCodePage[1] = oem;
}

int ZipBytesToWide(bool oem, const char* bytes, int n, uint16_t* wide, int cap) {
  return HostBytesToWide(sCodePage[oem], bytes, n, wide, cap);
}

int ZipWideToBytes(bool oem, const uint16_t* wide, int n, char* bytes, int cap) {
  return HostWideToBytes(sCodePage[oem], wide, n, bytes, cap);
}

bool ZipLeadByte(unsigned char c) { return HostLeadByte(sCodePage[0], c); }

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
