// Fuzz target: what the unloader reads without the system: the list path on
// its command line (ListArgument) and the lines of its list (ListLines).
//
// Input: bytes 0 and 1 the length n of the command line (little-endian),
// then n bytes of command line (up to a zero byte), then the list file.
//
// Both must give exactly what a plain model of their rules gives, and never
// write past their 260-byte buffers: the argument is everything behind the
// program name and its blanks, cut to 259 characters, a leading quote taking
// the first and last character off; a list line ends at CR, LF or the end and
// names a path when it has 1 to 259 characters and no zero byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "list_reader.h"

namespace {

std::string ModelArgument(const std::string& commandLine) {
  size_t i = 0;
  bool quoted = false;
  while (i < commandLine.size() && (quoted || (commandLine[i] != ' ' && commandLine[i] != '\t'))) {
    if (commandLine[i] == '"') quoted = !quoted;
    ++i;
  }
  while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
  std::string argument = commandLine.substr(i, unloader::kPathSize - 1);
  if (!argument.empty() && argument[0] == '"') argument = argument.substr(1, argument.size() >= 2 ? argument.size() - 2 : 0);
  return argument;
}

std::vector<std::string> ModelLines(const std::string& list) {
  std::vector<std::string> named;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && list[i] != '\r' && list[i] != '\n') continue;
    std::string line = list.substr(start, i - start);
    if (!line.empty() && line.size() < (size_t)unloader::kPathSize && line.find('\0') == std::string::npos)
      named.push_back(line);
    start = i + 1;
  }
  return named;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t n = data[0] | data[1] << 8;
  if (n > size - 2) n = size - 2;
  std::string commandLine((const char*)data + 2, n);
  commandLine = commandLine.c_str();
  std::string list((const char*)data + 2 + n, size - 2 - n);

  // The command line as the system hands it over: terminated, nothing behind.
  char* line = (char*)std::malloc(commandLine.size() + 1);
  std::memcpy(line, commandLine.c_str(), commandLine.size() + 1);
  char* argument = (char*)std::malloc(unloader::kPathSize);
  const char* name = unloader::ListArgument(line, argument);
  if (name < argument || name > argument + 1 || std::strlen(name) >= (size_t)unloader::kPathSize) std::abort();
  if (ModelArgument(commandLine) != name) std::abort();
  std::free(argument);
  std::free(line);

  unloader::ListLines* lines = (unloader::ListLines*)std::malloc(sizeof(unloader::ListLines));
  lines->Start();
  std::vector<std::string> named;
  for (size_t i = 0; i <= list.size(); ++i) {
    bool atEnd = i == list.size();
    if (lines->Take(atEnd ? 0 : list[i], atEnd)) {
      if (lines->length != 0 || lines->unusable) std::abort();  // the next line starts afresh
      named.push_back(lines->line);
    }
  }
  std::free(lines);
  if (named != ModelLines(list)) std::abort();
  return 0;
}
