// The copy of installed files into the work directory.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "environment/text.h"
#include "environment/workdir.h"
#include "payload/delta/index.h"
#include "payload/passes.h"
#include "product/manifest.h"
#include "resources/strings.h"
#include "run/report.h"
#include "run/state.h"

enum { kCopyChunk = 131072 };

void CopyMatchingFiles(const char* sourceDir, const char* destinationDir, const char* pattern,
                       bool copy) {
  char search[kPathSize];
  if (!JoinPath(search, sizeof search, sourceDir, pattern)) return;
  WIN32_FIND_DATAA found;
  HANDLE handle = FindFirstFileA(search, &found);
  if (handle == INVALID_HANDLE_VALUE) return;
  do {
    // Directories (".", ".." and subdirectories) cannot be copied as files.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    char source[kPathSize], destination[kPathSize];
    if (!JoinPath(source, sizeof source, sourceDir, found.cFileName) ||
        !JoinPath(destination, sizeof destination, destinationDir, found.cFileName))
      continue;
    CopyOrSizeFile(source, destination, copy);
  } while (FindNextFileA(handle, &found));
  FindClose(handle);
}

static void ReportCannotOpen(const char* path) {
  char text[kPathSize];
  ComposeMessage(text, sizeof text, kStrCannotOpen, path, 0);
  ShowInfo((HWND)gState.mainWindow, text);
}

bool CopyOrSizeFile(const char* source, const char* destination, bool copy) {
  if (!copy) {
    FILE* file = fopen(source, "rb");
    if (!file) return true;
    if (fseek(file, 0, SEEK_END) == 0) {
      long size = ftell(file);
      if (size >= 0) {
        // No name: sized, never a library, so only the totals are read.
        EntryTally tally;
        tally.totals = &gTotals;
        CountEntry(nullptr, (uint32_t)size, 0, &tally);
      }
    }
    fclose(file);
    return true;
  }
  if (PathExists(destination)) return true;  // never over a file already in place
  if (gState.mismatchedFile[0]) return false;  // the run stops: nothing more is worth copying
  // A file the patch plans to reuse must be the one it was made for: its
  // size and CRC-32 are taken as it passes.
  const char* name = strrchr(destination, '\\');
  ReuseFile planned;
  bool checked = gState.deltaIndex && FindReuseFile(*gState.deltaIndex, name ? name + 1 : destination, &planned);
  uLong crc = crc32(0, Z_NULL, 0);
  uint32_t size = 0;
  HANDLE in = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileA(destination, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) ReportCannotOpen(source);
  if (out == INVALID_HANDLE_VALUE) ReportCannotOpen(destination);
  bool ok = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE;
  char* buffer = ok ? (char*)malloc(kCopyChunk) : nullptr;
  if (buffer) {
    DWORD got;
    do {
      if (!ReadFile(in, buffer, kCopyChunk, &got, nullptr)) got = 0;
      DWORD written;
      if (got) WriteFile(out, buffer, got, &written, nullptr);
      crc = crc32(crc, (const Bytef*)buffer, got);
      size += got;
      ProgressPump((int32_t)got);
    } while (got);
    free(buffer);
  } else {
    ok = false;
  }
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  // An installed file that cannot be read is not the one either.
  if (checked && out != INVALID_HANDLE_VALUE && (size != planned.size || crc != planned.crc)) {
    DeleteFileA(destination);
    CopyText(gState.mismatchedFile, kPathSize, source);
    return false;
  }
  return ok;
}
