// The calls of patchpack that differ between host systems: file status,
// the terminal test, interrupts and the current directory. Everything else
// is the standard C and C++ library.
#pragma once
#include <cstdint>
#include <string>

struct HostFileStatus {
  uint64_t size;
  bool regular;    // a plain file (not a directory, device or pipe)
  bool directory;
};

// False (errno set) when path has no file status.
bool GetHostFileStatus(const char* path, HostFileStatus* status);

// True when both paths name the same existing file.
bool IsSameFile(const char* a, const char* b);

// True when standard error is a terminal.
bool ErrorStreamIsTerminal();

// Temporary files being written. Once WatchInterrupts has run, an interrupt
// (or a hang-up or termination) removes every noted file before the tool ends
// with the signal, so that no half-written file is left behind.
void WatchInterrupts();
void NoteLiveTemp(const std::string& name);
void ForgetLiveTemp(const std::string& name);

// The current directory; false when it cannot be had.
bool GetWorkingDirectory(std::string* out);
// Creates one directory (an existing one is no error); false on failure.
bool MakeHostDirectory(const char* path);
// Makes path the current directory; false on failure.
bool EnterDirectory(const char* path);
