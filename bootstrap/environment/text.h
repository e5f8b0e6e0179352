// Small text routines shared by the payload passes and the product lookup.
// Texts are single-byte and zero-terminated; every comparison is byte for byte.
#pragma once
#include <cstdio>

// ASCII case folding: only 'A' to 'Z' and 'a' to 'z' change; every other
// byte (the letters of a code page above 127 too) stays as it is, as the
// file systems of the reader's hosts compare names.
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// '*' any run, '?' one character, backslash before '*' or '?' makes it literal.
// One forward pass: after a failure the scan resumes at the failing character.
bool MatchWildcard(const char* pattern, const char* text);

// Reads one line of a text stream into buffer (size bytes, always terminated).
// Returns the number of characters stored.
int ReadLine(FILE* stream, char* buffer, int size);

// Index of the first '\' or '/', or 0 when there is none.
int FindFirstSeparator(const char* text);

// Looks key up in [section] of the INI file; copies the value (at most
// outSize - 1 characters) to out and returns true when found.
bool IniLookup(const char* iniPath, const char* section, const char* key, char* out, int outSize);

// True when line, from the first occurrence of key's first character, begins with key.
bool LineHasKey(const char* line, const char* key);

// Copies a, b and c one after the other into out (size bytes), cutting what
// does not fit; a null part counts as empty. Returns the length stored.
int JoinTexts(char* out, int size, const char* a, const char* b, const char* c);

// Bounded text building in the fixed buffers of the bootstrap. A path that
// does not fit is never cut: it is refused, since a cut path names another file.

// Copies text into out (size bytes). Returns false when it had to be cut.
bool CopyText(char* out, int size, const char* text);

// Copies text into out (size bytes), cut to size - 1 characters; nothing
// is written when size is 0 or less. For fields that take what fits (the
// command line, a marker field), not for paths. CopyText's copy, with the
// cut taken as it comes.
inline void CopyCut(char* out, const char* text, int size) { CopyText(out, size, text); }

// Appends text to the text in out. Returns false when it had to be cut.
bool AppendText(char* out, int size, const char* text);

// out = dir + "\" + name. Returns false, with out empty, when it does not fit.
bool JoinPath(char* out, int size, const char* dir, const char* name);
