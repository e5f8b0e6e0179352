// What patchpack tells the patch engineer about a command's own work:
// errors, usage errors and warnings on standard error, each line led by the
// command's name ("patchpack pack: ..."). Every such line is printed here.
#pragma once
#include <cstddef>
#include <string>

// patchpack.exe prints through mingw's own printf (%zu and %llu as on the
// host), so formats are checked as GNU ones there too.
#ifdef __MINGW32__
#define PATCHPACK_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define PATCHPACK_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

// The name that leads every line from now on ("pack", "inspect", "zip
// list"; kept as a copy); null or "" for patchpack itself ("patchpack: ...").
void SetCommandName(const char* name);

// Quiet: warnings (and progress) are left out; errors are always printed.
void SetQuiet(bool quiet);
bool Quiet();

// Prints "patchpack NAME: " and the text; returns false, so that a failing
// step can end with "return Fail(...)".
bool Fail(const char* format, ...) PATCHPACK_PRINTF(1, 2);

// Prints "patchpack NAME: warning: " and the text, unless quiet.
void Warn(const char* format, ...) PATCHPACK_PRINTF(1, 2);

// Prints a progress line "patchpack NAME: " and the text; inPlace: led by a
// carriage return, so that it replaces the line before (on a terminal), and
// open: without its line end, so that the next one replaces it.
void ShowProgress(bool inPlace, bool open, const char* format, ...) PATCHPACK_PRINTF(3, 4);

// Values longer than this are cut where a message shows them.
constexpr size_t kShownValueLimit = 400;
// value as a message shows it: whole up to kShownValueLimit bytes, else its
// beginning (cut between characters) and its length, "abc... (10485760
// bytes)", so that a value pasted by mistake never floods the terminal.
std::string Shortened(const std::string& value);
