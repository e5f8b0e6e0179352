// Names between the host's UTF-8 and the bytes of a Windows code page, the
// way Windows converts them with best-fit substitutes turned off. Every
// conversion is proved by converting its result back: a name that does not
// come back the same is refused, never given as a look-alike (a best fit
// can turn a full-width solidus or a yen sign into a path separator).
// The host converts with iconv, patchpack.exe with the system's own
// conversions; both give the same verdict.
#pragma once
#include <string>

// The code page the bootstrap's names are predicted for when none is named.
enum { kDefaultCodePage = 1252 };

// True when this tool can convert to and from code page cp.
bool KnownCodePage(unsigned cp);

// Writes utf8 in code page cp into bytes. Returns false, leaving bytes
// empty, when utf8 is not strict UTF-8, when cp cannot hold one of its
// characters, or when the bytes do not read back as utf8.
bool ToCodePage(unsigned cp, const std::string& utf8, std::string* bytes);

// Writes bytes of code page cp as UTF-8 into utf8. Returns false, leaving
// utf8 empty, when a byte or a byte pair has no character in cp, or when
// the characters are not written back as the same bytes.
bool FromCodePage(unsigned cp, const std::string& bytes, std::string* utf8);

// The OEM code page Windows pairs with the ANSI code page ansi (1252 with
// 850, 1250 with 852, 932 with 932...), or 0 when none is known.
unsigned OemPartner(unsigned ansi);

// True when cp is a double-byte code page (932, 936, 949, 950).
bool DoubleByteCodePage(unsigned cp);

// UTF-16 <-> UTF-8 without any code page; false on a lone surrogate or on
// text that is not strict UTF-8.
bool Utf8ToWide(const std::string& utf8, std::u16string* wide);
bool WideToUtf8(const std::u16string& wide, std::string* utf8);

// The system's conversions, one direction each, with no proof and no
// substitute: false when a character or a byte has no counterpart.
// (codepage_posix.cpp, codepage_win32.cpp)
bool WideFromCodePage(unsigned cp, const std::string& bytes, std::u16string* wide);
bool WideToCodePage(unsigned cp, const std::u16string& wide, std::string* bytes);
