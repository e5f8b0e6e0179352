// The few file-system calls of the ZIP reader that differ between Windows
// and the host. Times are whole seconds in the platform's own epoch; the
// reader only compares them with each other.
#pragma once
#include <cstdint>
#include <cstdio>

struct ZipFileStatus {
  uint32_t size;
  int64_t modified;
  bool isDirectory;
};

// False when the path has no file status (it does not exist).
bool ZipGetStatus(const char* path, ZipFileStatus* status);

// Creates one directory; false on failure.
bool ZipMakeDirectory(const char* path);

// The entry's DOS date and time read as local time, in the unit of ZipFileStatus.
int64_t ZipEntryTime(uint16_t dosDate, uint16_t dosTime);

// Sets the DOS date and time as the file's last-write time.
void ZipSetFileTime(const char* path, uint16_t dosDate, uint16_t dosTime);

// Removes an output file whose content must not stay.
void ZipRemoveFile(const char* path);

// Cuts an output file, opened and flushed, back to length bytes.
void ZipCutFile(FILE* file, uint32_t length);

// Opens an output file (paths use '/' between components, as the reader makes them).
FILE* ZipOpenFile(const char* path, const char* mode);

// A duplicate of handle 1 in raw mode. On failure returns null and sets
// *result to 503 (raw mode refused) or 502 (no handle).
FILE* ZipOpenStandardOutput(int* result);
