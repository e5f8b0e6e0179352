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

// Reads a code page number ("1252") that this tool can convert; false,
// leaving cp as it was, for anything else.
bool ParseCodePage(const char* text, unsigned* cp);

// Writes utf8 in code page cp into bytes. Returns false, leaving bytes
// empty, when utf8 is not strict UTF-8, when cp cannot hold one of its
// characters, or when the bytes do not read back as utf8.
bool ToCodePage(unsigned cp, const std::string& utf8, std::string* bytes);

// Writes bytes of code page cp as UTF-8 into utf8. Returns false, leaving
// utf8 empty, when a byte or a byte pair has no character in cp, or when
// the characters are not written back as the same bytes.
bool FromCodePage(unsigned cp, const std::string& bytes, std::string* utf8);

// Names as this host gives them (its command line, its file names): UTF-8
// on POSIX hosts, the system's ANSI code page for patchpack.exe. The same
// proofs as above; a name that is not one of the host's is refused.
bool HostNameToCodePage(unsigned cp, const std::string& name, std::string* bytes);
bool HostNameFromCodePage(unsigned cp, const std::string& bytes, std::string* name);

// The host's own names as UTF-8 (JSON carries UTF-8), and back; false when
// a name does not convert.
bool HostNameToUtf8(const std::string& name, std::string* utf8);

// The code page of the host's names: 0 for UTF-8 (POSIX hosts), else the
// system's ANSI code page. (codepage_posix.cpp, codepage_win32.cpp)
unsigned HostNamesCodePage();

// The code pages of the machines a patch is for, as the engineer names them
// (--codepage and --oem-codepage, the project's codepage and oem-codepage).
// Every command that predicts, packs or builds reads them by the one rule
// below, so that none takes what another refuses.
struct TargetCodePages {
  unsigned ansi = kDefaultCodePage;
  unsigned oem = 0;  // 0: the ANSI page's partner (OemPartner)
  bool named = false;  // given on the command line (over what a built file records)
};

// Why cp cannot be the ANSI code page of the machines, or "": the text
// follows the value as the caller names it ("'437' is no ANSI code page of
// Windows (874, 932, ...)"). Only the ANSI code pages of Windows' language
// editions are taken (each has its OEM partner), and only those this tool
// can convert.
std::string AnsiCodePageProblem(unsigned cp);

// The same for the OEM code page: any code page this tool can convert.
std::string OemCodePageProblem(unsigned cp);

// The OEM code page that pages name: oem, else the partner of ansi.
unsigned OemCodePageOf(const TargetCodePages& pages);

// The code pages of the machines a prediction is for: names are written
// in ansi, the names of DOS-family hosts read in oem. Sets the bootstrap's
// reader to them as well. Until set: 1252 and 850.
void SetTargetCodePages(unsigned ansi, unsigned oem);
unsigned TargetCodePage();

// A name the reader gives in the target's ANSI code page, as this host
// shows it (its own names' form); bytes that do not convert stay as they are.
std::string ShownName(const std::string& bytes);

// A stored name that no code page is known for: UTF-8 where it is UTF-8
// (in the host's form where that can hold it), else its bytes.
std::string ShownStoredName(const std::string& bytes);

// The OEM code page Windows pairs with the ANSI code page ansi (1252 with
// 850, 1250 with 852, 932 with 932...), or 0 when none is known.
unsigned OemPartner(unsigned ansi);

// UTF-16 <-> UTF-8 without any code page; false on a lone surrogate or on
// text that is not strict UTF-8.
bool Utf8ToWide(const std::string& utf8, std::u16string* wide);
bool WideToUtf8(const std::u16string& wide, std::string* utf8);

// The system's conversions, one direction each, with no proof and no
// substitute: false when a character or a byte has no counterpart.
// (codepage_posix.cpp, codepage_win32.cpp)
bool WideFromCodePage(unsigned cp, const std::string& bytes, std::u16string* wide);
bool WideToCodePage(unsigned cp, const std::u16string& wide, std::string* bytes);
