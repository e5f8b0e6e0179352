// What Windows makes of a path that the bootstrap writes, when the host
// would take it as it stands: Windows refuses the characters < > " | ? *
// and the control characters in a name, and its path handling drops the
// trailing dots and blanks of the last component (so "a." and "a" are one
// file) and a single trailing dot of every other one. A directory whose
// name ends in a blank (or in more than one dot) is therefore made under the
// shorter name and not found again under its own, and whatever is to go
// into it cannot be made. These rules were measured with the bootstrap
// under Wine, whose path handling follows the documented Windows rules.
#pragma once
#include <cstdint>
#include <string>

struct WindowsPath {
  std::string made;      // the path Windows makes ('/' between components; a directory's ends in '/')
  int32_t result = 0;    // the unpacking's result for the entry when Windows refuses the path: 502 or 2
  std::string problem;   // why Windows refuses it, when it does
};

// The path Windows makes of mapped, a path as the bootstrap's name mapping
// gives it (relative, '/' between components, a directory entry's ending in
// '/'). The result code is the one the bootstrap's ZIP reader returns: 502
// when the file itself cannot be created, 2 when a directory on its way
// cannot be made or found.
WindowsPath WindowsMakes(const std::string& mapped);

// The first character of name that Windows refuses in a file name, written
// for a reader ("'?'", "the control character \x01"), or empty.
std::string RefusedCharacter(const std::string& name);

// name without the trailing dots and blanks that Windows drops.
std::string WithoutTrailingDots(const std::string& name);
