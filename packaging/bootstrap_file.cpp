/*
 * Searches an open file for a marker tag in chunks and turns the digits behind it into a number.
 * FindInFile rewinds the file and returns the first hit with its absolute offset, and FieldValue
 * then takes the returned field text. No match leaves found false.
 */
#include "bootstrap_file.h"

#include <cstring>
#include <vector>

#include "layout.h"

FoundField FindInFile(FILE* f, const char* tag) {
  FoundField out;
  size_t tagLength = std::strlen(tag);
  const size_t keep = tagLength + kFieldSize;
  std::vector<uint8_t> window;
  std::vector<uint8_t> buffer(kCopyChunk);
  uint64_t windowStart = 0;
  std::fseek(f, 0, SEEK_SET);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
    window.insert(window.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    for (size_t i = 0; i + tagLength <= window.size(); ++i) {
      if (std::memcmp(&window[i], tag, tagLength) != 0) continue;
      if (i + keep > window.size()) {
        // The field runs on into the next read.
        size_t more = std::fread(buffer.data(), 1, keep, f);
        window.insert(window.end(), buffer.begin(), buffer.begin() + static_cast<long>(more));
      }
      out.found = true;
      out.at = windowStart + i;
      for (size_t k = i + tagLength; k < window.size() && k < i + keep; ++k) {
        char c = static_cast<char>(window[k]);
        out.field += (c >= 32 && c < 127) ? c : '?';
      }
      return out;
    }
    // Keeps the last tagLength - 1 bytes, so that a tag split across two reads is still found: for
    // an 8-byte tag, 7 bytes stay. windowStart grows by what is dropped, which keeps windowStart +
    // i a file offset.
    if (window.size() > tagLength) {
      size_t drop = window.size() - (tagLength - 1);
      window.erase(window.begin(), window.begin() + static_cast<long>(drop));
      windowStart += drop;
    }
  }
  return out;
}

int64_t FieldValue(const std::string& field) {
  if (field.empty() || !(field[0] >= '0' && field[0] <= '9')) return 0;
  int64_t v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  return v;
}
