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

// False when the path has no file status (it does not exist). Paths of
// what the reader writes are names in the ANSI code page (below); the
// archive's own path is the caller's, in the system's own form.
bool ZipGetStatus(const char* path, ZipFileStatus* status);
#ifdef _WIN32
inline bool ZipGetArchiveStatus(const char* path, ZipFileStatus* status) { return ZipGetStatus(path, status); }
#else
bool ZipGetArchiveStatus(const char* path, ZipFileStatus* status);
#endif

// Creates one directory; false on failure.
bool ZipMakeDirectory(const char* path);
// The length of the current directory's path where the system's file calls
// take at most 259 characters in all (Windows); 0 where they take more.
uint32_t ZipCurrentDirLength();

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

// Names. The reader writes names in the ANSI code page of the system and
// reads the names of DOS-family hosts in its OEM code page: the bootstrap
// keeps the system's own, patchpack names the pair it predicts for (on the
// host 1252 and 850 until then).
void ZipSetCodePages(unsigned ansi, unsigned oem);

// Converts n bytes (at least one) of the OEM (oem) or ANSI code page into
// wide (cap units); returns the number of units, or -1 when that fails. A byte
// without a character may come out as a default one: callers convert back.
int ZipBytesToWide(bool oem, const char* bytes, int n, uint16_t* wide, int cap);

// Converts n UTF-16 units (at least one) into the OEM or ANSI code page (cap bytes), with
// no best-fit substitutes where the system knows how to leave them out;
// returns the number of bytes, or -1 when a character has none or the
// result does not fit. Callers convert back.
int ZipWideToBytes(bool oem, const uint16_t* wide, int n, char* bytes, int cap);

// True when c begins a two-byte character of the ANSI code page.
bool ZipLeadByte(unsigned char c);

// An archive or volume file opened for reading (closed with ZipCloseFile);
// kNoOutput when it cannot be opened.
ZipOutput ZipOpenInput(const char* path);

// Reads up to n bytes from offset at; the count read, short only at the end
// of the file or on a failure.
uint32_t ZipReadInput(ZipOutput file, uint32_t at, void* to, uint32_t n);
