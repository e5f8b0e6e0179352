// How the ZIP reader turns a stored entry name into the path it writes, and
// how it matches entry names against the caller's pattern. Other parts use
// the same rules to find (and delete) what an archive has written.
#pragma once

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
// "_"); other control characters and byte 255 are dropped. Empty leading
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
