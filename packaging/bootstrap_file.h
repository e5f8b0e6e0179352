// Reading a built bootstrap file back on the host: the marker fields as
// the bootstrap reads them. inspect, verify and extract share this reader.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct FoundField {
  bool found = false;
  uint64_t at = 0;     // where the tag stands in the file
  std::string field;   // the 15 bytes behind the tag, '?' for what does not print
};

// The first occurrence of tag in the file and the field behind it.
FoundField FindInFile(FILE* f, const char* tag);

// The value as the bootstrap reads it: decimal digits up to the filler; a
// field that does not begin with a digit (an unpatched UNLOAD field) gives 0.
int64_t FieldValue(const std::string& field);
