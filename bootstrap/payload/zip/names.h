// How the ZIP reader turns a stored entry name into the path it writes, and
// how it matches entry names against the caller's pattern. Other parts use
// the same rules to find (and delete) what an archive has written.
#pragma once
#include <cstdint>

enum {
  kNameNeutralised = 1,  // a leading separator or a ".." (dots-only) component was dropped
  kNameDirectory = 2,    // the stored name ends in a separator: directories only
  kNameDevice = 4,       // a component that Windows opens as a device got a leading '_'
};

// True when the n characters at name are one that Windows opens as a device
// in any directory: CON, PRN, AUX, NUL, CLOCK$ (Windows 95), COM and LPT
// with one digit (1-9, or the superscripts 1, 2 and 3 of code page 1252), in
// any case, alone or before an extension; blanks between the name and the
// extension do not help ("nul .txt", "con.tar.gz" and "Con." are devices).
bool IsDeviceName(const char* name, int n);

// Maps storedName (already lower-cased where its host asks for it) to a
// relative path below the current directory, '/' between components, into
// out (outSize bytes, at least 260). "/" and "\" separate components; ":"
// becomes "_"; ";" ends the name; "<...>" and "[...]" are dropped; control-V
// takes the next character literally (a literal separator or ":" becomes
// "_"); other control characters are dropped. In a double-byte ANSI code
// page a lead byte and the byte after it are one character, whatever that
// byte is (0x5C ends no component, 0x5B opens no "[...]"). Empty leading
// components and components made only of dots and spaces are dropped, so the
// result never names anything outside the current directory; a component
// that names a device gets a leading '_' ("nul.txt" -> "_nul.txt"). With junkPaths
// only the last component is kept. Returns -1 when nothing is left to write
// or the path does not fit in out,
// otherwise a combination of the flags above (a directory entry's out is
// the directory path with a trailing '/', or empty).
int MapEntryName(const char* storedName, bool junkPaths, char* out, int outSize);

// True when the whole of name matches pattern: '*' any run (slashes
// included), '?' one character, "[...]" a set with ranges "a-z", negated by a
// leading '!' or '^', backslash literal inside; every other character,
// backslash included, matches itself. foldPattern compares the pattern's
// upper-case letters in lower case.
bool MatchEntryPattern(const char* pattern, const char* name, bool foldPattern);

// The name of an entry as its central record stores it.
struct StoredName {
  const char* bytes;           // the name field, zero-terminated
  int length;                  // its length as stored
  bool whole;                  // false when the reader keeps only the start of it
  unsigned flags;              // the record's general purpose flags
  unsigned host;               // the host of its "version made by"
  const unsigned char* extra;  // the record's extra field, as far as it was read
  int extraLength;
};

// Writes the name an entry is meant to have, in the system's ANSI code page,
// into out (outSize bytes): the UTF-8 name of a valid Unicode path field
// (version 1, its CRC-32 that of the whole stored name), else the stored
// name as UTF-8 when flag bit 11 says so, else a name with bytes above 127
// from a host of the DOS family (MS-DOS/FAT 0, HPFS 6, NTFS 11, VFAT 14)
// read in the OEM code page, else the stored bytes as they are. Every
// conversion is proved by converting back: returns false, leaving out
// empty, when the name is no strict UTF-8, when the code page cannot hold
// it (no best-fit substitute: a full-width solidus never becomes a '\'),
// when it holds a zero, or when it does not fit.
bool ConvertEntryName(const StoredName& stored, char* out, int outSize);

// Folds 'A' to 'Z' into lower case, leaving the second byte of a
// double-byte character as it is: the names of hosts whose file systems
// ignore case are written in lower case.
void FoldEntryName(char* name);
