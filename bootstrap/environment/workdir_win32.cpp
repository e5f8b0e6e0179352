// The temporary base directory, the work directory and the path tests.
#include <windows.h>

#include <cstring>

#include "environment/text.h"
#include "environment/workdir.h"
#include "run/state.h"

uint16_t OsVersionNumber() {
  DWORD version = GetVersion();
  return (uint16_t)(LOBYTE(LOWORD(version)) * 100 + HIBYTE(LOWORD(version)));
}

// -1: nothing of that name; 0: a file; 1: a directory.
static int PathStatus(const char* path) {
  if (!path || !path[0] || strchr(path, '?') || strchr(path, '*')) return -1;
  size_t length = strlen(path);
  if (length == 2 && path[1] == ':') return -1;
  char last = path[length - 1];
  if (last == '\\' || last == '/') {
    bool driveRoot = length == 3 && path[1] == ':' &&
                     AsciiLower(path[0]) >= 'a' && AsciiLower(path[0]) <= 'z';
    if (!driveRoot) return -1;
  }
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

bool PathExists(const char* path) { return PathStatus(path) >= 0; }

bool IsDirectory(const char* path) { return PathStatus(path) == 1; }

char* FindTempBase(char* out) {
  static const char* const kNames[] = {"TMP", "TEMP", "tmp", "temp"};
  char value[kPathSize];
  for (int i = 0; i < 4; ++i) {
    memset(value, 0, sizeof value);
    DWORD length = GetEnvironmentVariableA(kNames[i], value, sizeof value);
    if (!length) continue;
    // A value too long for the buffer counts as unusable.
    if (length >= sizeof value) value[0] = 0;
    value[sizeof value - 1] = 0;
    TrimLeadingBlanks(value);
    TrimTrailingBlanks(value);
    if (!IsDirectory(value)) {
      if (value[0]) strcpy(value + 1, ":\\");
    }
    // A relative base (tmp, e:temp) would name another directory once the
    // work directory is current: it is made full while the start is current.
    char* name;
    if (IsDirectory(value)) {
      DWORD full = GetFullPathNameA(value, kPathSize, out, &name);
      if (full && full < kPathSize) return out;
    }
    break;
  }
  UINT length = GetWindowsDirectoryA(out, kPathSize);
  if (length == 0 || length >= kPathSize) strcpy(out, "c:\\");
  return out;
}

void MakeWorkDirName(char* out) {
  char base[kPathSize];
  char candidate[kPathSize];
  FindTempBase(base);
  for (uint32_t n = 1; n <= kLastWorkDirCounter; ++n) {
    // Names only grow with the counter: once one does not fit, none will.
    if (!BuildWorkDirCandidate(base, n, candidate, sizeof candidate)) return;
    if (!PathExists(candidate)) {
      strcpy(out, candidate);
      return;
    }
  }
}

static bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

bool RemoveTree(const char* dir) {
  char pattern[kPathSize];
  char path[kPathSize];
  WIN32_FIND_DATAA entry;
  if (JoinPath(pattern, kPathSize, dir, "*.*")) {
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        // A name too long for the buffer is skipped, never cut to another name.
        if (IsDotEntry(entry.cFileName) || !JoinPath(path, kPathSize, dir, entry.cFileName)) continue;
        DWORD attributes = entry.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_READONLY)
          SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
          DeleteFileA(path);
        else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
          RemoveDirectoryA(path);  // the link itself, never what it leads to
        else
          RemoveTree(path);
      } while (FindNextFileA(search, &entry));
      FindClose(search);
    }
  }
  return RemoveDirectoryA(dir) != 0;
}

void RemoveWorkDir(const char* dir) {
  char first = dir[0] | 32;
  if (first == 'a' || first == 'b') return;  // a floppy drive is never purged
  if (!PathExists(dir)) return;
  // Leave the directory so that it is no longer the current one.
  char root[4] = {0};
  strncpy(root, dir, 3);
  SetCurrentDirectoryA(root);
  RemoveTree(dir);
}
