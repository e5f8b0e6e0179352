// The temporary base directory, the run's work directory and the path tests.
#pragma once
#include <cstdint>

enum { kLastWorkDirCounter = 17575 };  // ppp in base 26

// Major version x 100 + minor version of the running system (351, 400, 410...).
uint16_t OsVersionNumber();

// Removes every leading blank (code 32 only) in place.
void TrimLeadingBlanks(char* text);
// Removes every trailing blank (code 32 only) in place.
void TrimTrailingBlanks(char* text);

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

// Writes the temporary base directory into out (260 bytes) and returns out:
// the first of TMP, TEMP, tmp and temp that is set, without blanks around it,
// or else its drive root, or else the Windows directory. The base is always
// a full path, resolved from the current directories of the moment.
char* FindTempBase(char* out);

// Writes the first free work directory path into out (260 bytes); leaves out
// untouched when no name is free or none fits.
void MakeWorkDirName(char* out);

// Removes dir with everything below it, after leaving it for its drive root
// so that it is no longer the current directory. Nothing is done for a
// directory on drive A: or B:.
void RemoveWorkDir(const char* dir);

// Removes dir with everything below it; returns true when dir is gone.
// Directory links are removed as links, never followed.
bool RemoveTree(const char* dir);
