// The few file-system calls of the ZIP reader that differ between Windows
// and the host. Times are whole seconds in the platform's own epoch; the
// reader only compares them with each other.
#pragma once
#include <cstdint>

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

// An output file: the platform's own handle (a Win32 file handle, a file
// descriptor), or kNoOutput. Paths use '/' between components, as the
// reader makes them.
typedef intptr_t ZipOutput;
const ZipOutput kNoOutput = -1;

// Creates path for reading and writing only when nothing of that name
// exists: the existence check of a new file and its opening in one call.
// kNoOutput when the name is taken or the file cannot be made.
ZipOutput ZipCreateNewFile(const char* path);

// Opens path for reading and writing, created or truncated; with append the
// file must exist, is kept, and *length is set to its size. kNoOutput on
// failure.
ZipOutput ZipOpenFile(const char* path, bool append, uint32_t* length);

// A duplicate of the standard output, written as it is (no text mode);
// kNoOutput when there is none.
ZipOutput ZipOpenStandardOutput();

// Writes n bytes at the file's position; false unless all were written.
bool ZipWriteFile(ZipOutput file, const void* data, uint32_t n);

// Cuts an output file back to length bytes.
void ZipCutFile(ZipOutput file, uint32_t length);

// Removes an output file, once closed, whose content must not stay.
void ZipRemoveFile(const char* path);

// Sets the DOS date and time as the file's last-write time, after its last write.
void ZipSetFileTime(ZipOutput file, uint16_t dosDate, uint16_t dosTime);

void ZipCloseFile(ZipOutput file);

// An archive or volume file opened for reading (closed with ZipCloseFile);
// kNoOutput when it cannot be opened.
ZipOutput ZipOpenInput(const char* path);

// Reads up to n bytes from offset at; the count read, short only at the end
// of the file or on a failure.
uint32_t ZipReadInput(ZipOutput file, uint32_t at, void* to, uint32_t n);
