#include "payload/zip/streams.h"  // before any other header

#include "payload/zip/platform.h"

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

uint32_t ZipCurrentDirLength() {
  DWORD size = GetCurrentDirectoryA(0, nullptr);  // with its terminating 0
  return size ? size - 1 : 0;
}

int64_t ZipEntryTime(uint16_t dosDate, uint16_t dosTime) {
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local) || !LocalFileTimeToFileTime(&local, &utc))
    return 0;
  return Seconds(utc);
}

// Output files are written through their system handles, as the runtime's
// "w+b" and "r+b" would open them (read and write access, shared for reading
// and writing), without the runtime's buffer and bookkeeping: the reader
// collects its own large writes.
static ZipOutput OpenHandle(const char* path, DWORD access, DWORD disposition) {
  return (ZipOutput)CreateFileA(NativePath(path).text, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

static ZipOutput OpenOutput(const char* path, DWORD disposition) {
  return OpenHandle(path, GENERIC_READ | GENERIC_WRITE, disposition);
}

ZipOutput ZipCreateNewFile(const char* path) { return OpenOutput(path, CREATE_NEW); }

ZipOutput ZipOpenFile(const char* path, bool append, uint32_t* length) {
  ZipOutput file = OpenOutput(path, append ? OPEN_EXISTING : CREATE_ALWAYS);
  if (file != kNoOutput && append) *length = SetFilePointer((HANDLE)file, 0, nullptr, FILE_END);
  return file;
}

ZipOutput ZipOpenStandardOutput() {
  // A copy of the system handle behind the runtime's handle 1: written
  // directly, it takes the bytes as they are. Without a handle 1 the runtime
  // answers -1 (or -2), which must not be read as the process's own handle.
  intptr_t standard = _get_osfhandle(1);
  HANDLE process = GetCurrentProcess(), copy;
  if (standard == -1 || standard == -2 ||
      !DuplicateHandle(process, (HANDLE)standard, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return kNoOutput;
  return (ZipOutput)copy;
}

bool ZipWriteFile(ZipOutput file, const void* data, uint32_t n) {
  DWORD written = 0;
  return WriteFile((HANDLE)file, data, n, &written, nullptr) && written == n;
}

void ZipSetFileTime(ZipOutput file, uint16_t dosDate, uint16_t dosTime) {
  FILETIME ft;
  // The value is set as it stands, without a conversion from local time.
  DosDateTimeToFileTime(dosDate, dosTime, &ft);
  if (!SetFileTime((HANDLE)file, nullptr, nullptr, &ft))
    fprintf(stdout, "SetFileTime failed: %d\n", (int)GetLastError());
}

void ZipCloseFile(ZipOutput file) { CloseHandle((HANDLE)file); }

void ZipCutFile(ZipOutput file, uint32_t length) {
  SetFilePointer((HANDLE)file, (LONG)length, nullptr, FILE_BEGIN);
  SetEndOfFile((HANDLE)file);
}

void ZipRemoveFile(const char* path) { DeleteFileA(NativePath(path).text); }

// ANSI, OEM; 0 leaves the system's own (CP_ACP is 0, CP_OEMCP 1), so that
// the image needs no data section for them.
static UINT sCodePage[2];

static UINT CodePage(bool oem) { return sCodePage[oem] ? sCodePage[oem] : (UINT)oem; }

void ZipSetCodePages(unsigned ansi, unsigned oem) {
  sCodePage[0] = ansi;
  sCodePage[1] = oem;
}

int ZipBytesToWide(bool oem, const char* bytes, int n, uint16_t* wide, int cap) {
  int r = MultiByteToWideChar(CodePage(oem), 0, bytes, n, (WCHAR*)wide, cap);
  return r > 0 ? r : -1;
}

int ZipWideToBytes(bool oem, const uint16_t* wide, int n, char* bytes, int cap) {
  UINT cp = CodePage(oem);
  BOOL usedDefault = FALSE;
  // Windows 95 and NT 4.0 refuse the flag, a UTF-8 code page refuses the
  // flag and the default question: without both, the caller's conversion
  // back still catches a substitute.
  for (DWORD flags = 0x400 /* WC_NO_BEST_FIT_CHARS */;; flags = 0) {
    int r = WideCharToMultiByte(cp, flags, (const WCHAR*)wide, n, bytes, cap, nullptr, flags ? &usedDefault : nullptr);
    if (r > 0) return usedDefault ? -1 : r;
    if (!flags) return -1;
  }
}

bool ZipLeadByte(unsigned char c) { return c >= 0x80 && IsDBCSLeadByteEx(CodePage(false), c); }

ZipOutput ZipOpenInput(const char* path) {
  // Shared as the runtime's "rb" shares it: the bootstrap reads its own file.
  return OpenHandle(path, GENERIC_READ, OPEN_EXISTING);
}

uint32_t ZipReadInput(ZipOutput file, uint32_t at, void* to, uint32_t n) {
  uint32_t got = 0;
  DWORD part;
  if (SetFilePointer((HANDLE)file, (LONG)at, nullptr, FILE_BEGIN) != at) return 0;
  while (got < n && ReadFile((HANDLE)file, (char*)to + got, n - got, &part, nullptr) && part) got += part;
  return got;
}
