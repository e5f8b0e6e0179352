// The temporary base directory, the run's work directory and the path tests.
#pragma once
#include <cstdint>

enum { kLastWorkDirCounter = 17575 };  // ppp in base 26

// Major version x 100 + minor version of the running system (351, 400, 410...).
uint16_t OsVersionNumber();

// Removes every leading blank (code 32 only) in place.
void TrimLeadingBlanks(char* text);

// Writes n in base 26 (digits 0-9, then a-p) into out, which holds at least
// 8 bytes; returns the number of digits.
int FormatBase26(uint32_t n, char* out);

// Builds base + separator (unless base is empty or ends in '\', '/' or ':')
// + "sv" + counter in base 26 + ".tmp" into out (size bytes). Returns false,
// leaving out empty, when the name does not fit.
bool BuildWorkDirCandidate(const char* base, uint32_t counter, char* out, int size);

// The file-status query: true when a file or directory of that name exists.
// '?' or '*' never pass, a bare drive (d:) never passes, and a path ending
// in a separator passes only when it is the root of an existing drive.
bool PathExists(const char* path);
bool IsDirectory(const char* path);

// Writes the temporary base directory into out (260 bytes) and returns out.
char* FindTempBase(char* out);

// Writes the first free work directory path into out (260 bytes); leaves out
// untouched when no name is free or none fits.
void MakeWorkDirName(char* out);

// Deletes the plain files directly inside dir, then dir itself. Nothing is
// done for a directory on drive A: or B:. When the removal fails on a system
// below version 400, the whole tree is removed.
void RemoveWorkDir(const char* dir);
// The same, deciding the fallback on the version number given.
void RemoveWorkDirForVersion(const char* dir, uint16_t version);

// Removes dir with everything below it; returns true when dir is gone.
// Directory links are removed as links, never followed.
bool RemoveTree(const char* dir);
