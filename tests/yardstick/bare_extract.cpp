// bare_extract: the installation benchmark's yardstick. It unpacks ZIP
// archives into the current directory the plainest fast way there is on
// Win32 (the archive read in 1 MiB blocks, zlib's raw inflate, 1 MiB writes
// with CreateFileA and WriteFile, zlib's CRC-32 checked) and does nothing
// else: no existence checks, no file times, no window, no progress.
//
//   bare_extract.exe [--dirs] ARCHIVE...
//
// With --dirs, names may hold directories ("a/b/c.txt"): each directory is
// made with CreateDirectoryA the first time a name needs it, and never again.
//
// Exit code 0 when every entry was written and its CRC matched; 1 with a
// line on the standard error for anything it does not handle (names with a
// directory without --dirs, methods other than stored and deflated, damaged
// archives).
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

enum : DWORD { kBlock = 1 << 20 };

bool gDirectories = false;          // --dirs
std::set<std::string> gMadeDirectories;

// Turns the name's '/' into '\\' and makes each directory on its way the
// first time; false when one cannot be made.
bool MakeDirectories(char* name) {
  for (char* p = name; *p; ++p) {
    if (*p != '/') continue;
    *p = 0;
    bool made = gMadeDirectories.count(name) || CreateDirectoryA(name, nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS;
    if (made) gMadeDirectories.insert(name);
    *p = '\\';
    if (!made) return false;
  }
  return true;
}

struct Archive {
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD length = 0;
  unsigned char* block = nullptr;  // kBlock bytes of the archive from blockStart
  DWORD blockStart = 0, blockLength = 0;
};

uint32_t Get16(const unsigned char* p) { return p[0] | (uint32_t)p[1] << 8; }
uint32_t Get32(const unsigned char* p) { return Get16(p) | Get16(p + 2) << 16; }

int Fail(const char* archive, const char* what) {
  fprintf(stderr, "bare_extract: %s: %s\n", archive, what);
  return 1;
}

// Copies n bytes of the archive from offset into to, through the block.
bool ReadAt(Archive& a, DWORD offset, void* to, DWORD n) {
  unsigned char* out = (unsigned char*)to;
  while (n) {
    if (offset < a.blockStart || offset >= a.blockStart + a.blockLength) {
      DWORD got = 0;
      if (SetFilePointer(a.file, (LONG)offset, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
          !ReadFile(a.file, a.block, kBlock, &got, nullptr) || got == 0)
        return false;
      a.blockStart = offset;
      a.blockLength = got;
    }
    DWORD at = offset - a.blockStart, take = a.blockLength - at;
    if (take > n) take = n;
    memcpy(out, a.block + at, take);
    out += take;
    offset += take;
    n -= take;
  }
  return true;
}

bool WriteAll(HANDLE file, const unsigned char* data, DWORD n) {
  DWORD written = 0;
  return n == 0 || (WriteFile(file, data, n, &written, nullptr) && written == n);
}

// Unpacks one entry whose data start at offset; false on any failure.
bool ExtractEntry(Archive& a, const char* name, uint32_t method, DWORD offset, DWORD csize, DWORD usize,
                  uint32_t crc, unsigned char* in, unsigned char* out) {
  HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  uLong sum = crc32(0, nullptr, 0);
  bool ok = true;
  if (method == 0) {
    while (ok && csize) {
      DWORD n = csize < kBlock ? csize : kBlock;
      ok = ReadAt(a, offset, out, n) && WriteAll(file, out, n);
      sum = crc32(sum, out, n);
      offset += n;
      csize -= n;
    }
  } else {
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    ok = inflateInit2(&zs, -MAX_WBITS) == Z_OK;
    int ret = Z_OK;
    while (ok && ret != Z_STREAM_END) {
      if (zs.avail_in == 0) {
        DWORD n = csize < kBlock ? csize : kBlock;
        if (n == 0 || !ReadAt(a, offset, in, n)) {
          ok = false;
          break;
        }
        offset += n;
        csize -= n;
        zs.next_in = in;
        zs.avail_in = n;
      }
      zs.next_out = out;
      zs.avail_out = kBlock;
      ret = inflate(&zs, Z_NO_FLUSH);
      if (ret != Z_OK && ret != Z_STREAM_END) ok = false;
      DWORD n = kBlock - zs.avail_out;
      sum = crc32(sum, out, n);
      if (ok && !WriteAll(file, out, n)) ok = false;
    }
    if (ok && zs.total_out != (uLong)usize) ok = false;
    inflateEnd(&zs);
  }
  CloseHandle(file);
  return ok && sum == crc;
}

int ExtractArchive(const char* path, unsigned char* in, unsigned char* out) {
  Archive a;
  a.file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (a.file == INVALID_HANDLE_VALUE) return Fail(path, "cannot open");
  a.length = GetFileSize(a.file, nullptr);
  a.block = (unsigned char*)malloc(kBlock);
  int result = 0;
  // The end record, without an archive comment.
  unsigned char end[22];
  if (!a.block || a.length < 22 || !ReadAt(a, a.length - 22, end, 22) || Get32(end) != 0x06054b50) {
    result = Fail(path, "no end-of-central-directory record at the end");
  } else {
    DWORD entries = Get16(end + 10), size = Get32(end + 12), at = Get32(end + 16);
    unsigned char* directory = (unsigned char*)malloc(size ? size : 1);
    if (!directory || !ReadAt(a, at, directory, size)) result = Fail(path, "central directory unreadable");
    DWORD pos = 0;
    for (DWORD i = 0; result == 0 && i < entries; ++i) {
      const unsigned char* h = directory + pos;
      if (pos + 46 > size || Get32(h) != 0x02014b50) {
        result = Fail(path, "damaged central directory");
        break;
      }
      DWORD nameLength = Get16(h + 28);
      char name[MAX_PATH];
      if (nameLength == 0 || nameLength >= MAX_PATH || pos + 46 + nameLength > size) {
        result = Fail(path, "entry name too long or empty");
        break;
      }
      memcpy(name, h + 46, nameLength);
      name[nameLength] = 0;
      uint32_t method = Get16(h + 10);
      if (strpbrk(name, gDirectories ? "\\:" : "/\\:") || (method != 0 && method != 8) || (Get16(h + 8) & 1) ||
          (gDirectories && !MakeDirectories(name))) {
        result = Fail(name, "not a plain stored or deflated file");
        break;
      }
      unsigned char local[30];
      DWORD offset = Get32(h + 42);
      if (!ReadAt(a, offset, local, 30) || Get32(local) != 0x04034b50) {
        result = Fail(name, "local header not found");
        break;
      }
      DWORD data = offset + 30 + Get16(local + 26) + Get16(local + 28);
      if (!ExtractEntry(a, name, method, data, Get32(h + 20), Get32(h + 24), Get32(h + 16), in, out))
        result = Fail(name, "not written, damaged or CRC mismatch");
      pos += 46 + nameLength + Get16(h + 30) + Get16(h + 32);
    }
    free(directory);
  }
  free(a.block);
  CloseHandle(a.file);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "--dirs") == 0) {
    gDirectories = true;
    first = 2;
  }
  if (argc <= first) {
    fprintf(stderr, "usage: bare_extract.exe [--dirs] ARCHIVE...\n");
    return 2;
  }
  unsigned char* in = (unsigned char*)malloc(kBlock);
  unsigned char* out = (unsigned char*)malloc(kBlock);
  if (!in || !out) return 1;
  int result = 0;
  for (int i = first; i < argc && result == 0; ++i) result = ExtractArchive(argv[i], in, out);
  return result;
}
