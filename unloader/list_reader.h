// What the unloader reads without asking the system: the list path on its
// command line and the lines of the list. Header only, so that the unloader
// image stays one translation unit without a C runtime, and a host build can
// test and fuzz the same code.
#pragma once

namespace unloader {

const int kPathSize = 260;  // 259 characters and the terminator

// The list path: everything after the program name and the blanks behind it,
// at most 259 characters; a leading double quote takes the first and the last
// character away. Fills argument (kPathSize bytes) and returns the name
// within it, empty when the command line names none.
inline const char* ListArgument(const char* commandLine, char* argument) {
  const char* p = commandLine;
  bool quoted = false;
  while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
    if (*p == '"') quoted = !quoted;
    ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;

  int length = 0;
  while (p[length] != 0 && length < kPathSize - 1) {
    argument[length] = p[length];
    ++length;
  }
  argument[length] = 0;
  if (argument[0] != '"') return argument;
  argument[length - 1] = 0;  // a lone quote leaves the empty text behind it
  return argument + 1;
}

// The lines of the list, fed one byte at a time. A line ends at CR, LF or
// the end of the list; a line longer than 259 characters, or one holding a
// zero byte, is not a path as a whole and names nothing.
struct ListLines {
  char line[kPathSize];
  int length;
  bool unusable;

  void Start() {
    length = 0;
    unusable = false;
  }

  // Takes the next byte, or the end of the list (atEnd, byte unused). True
  // when a line has ended that names a path: line holds it, terminated.
  bool Take(char byte, bool atEnd) {
    if (atEnd || byte == '\r' || byte == '\n') {
      line[length] = 0;
      bool names = length > 0 && !unusable;
      Start();
      return names;
    }
    if (byte == 0 || length == kPathSize - 1)
      unusable = true;
    else
      line[length++] = byte;
    return false;
  }
};

}  // namespace unloader
