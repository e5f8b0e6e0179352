// Fuzz target: the text routines that read outside files (kestrava.ini,
// kesinfo.inf, patch.inf): ReadLine, IniLookup, LineHasKey, and the
// wildcard matcher on the same texts.
//
// Input: byte 0 the line buffer's size (2..256; a buffer of one byte holds
// no character, and a caller that reads with it never reaches the end), byte 1 the size of
// IniLookup's value buffer (1..256), then the section up to the first LF,
// the key up to the next LF, and the rest: the file.
//
// ReadLine must split the file exactly as a plain model of its rules does
// (a line ends at CR or LF and takes one more CR or LF with it, 255 is never
// stored, a full buffer ends the call), and never write past its buffer.
// IniLookup must not write past its value buffer and must terminate it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "environment/text.h"

namespace {

const std::string& ScratchFile() {
  static std::string path = [] {
    const char* base = std::getenv("TEXT_FUZZ_SCRATCH");
    return std::string(base ? base : "/tmp") + "/text-fuzz-" + std::to_string(getpid()) + ".ini";
  }();
  return path;
}

// The lines ReadLine gives for data with a buffer of size bytes.
std::vector<std::string> ModelLines(const std::string& data, int size) {
  std::vector<std::string> lines;
  size_t i = 0;
  bool eof = false;  // the stream's end-of-file flag
  while (!eof) {
    std::string line;
    for (;;) {
      if ((int)line.size() == size - 1) break;
      if (i >= data.size()) {
        eof = true;
        break;
      }
      unsigned char c = (unsigned char)data[i++];
      if (c == 255) continue;
      if (c == '\r' || c == '\n') {
        if (i >= data.size()) {
          eof = true;  // the look at the next character meets the end
        } else if (data[i] == '\r' || data[i] == '\n') {
          ++i;
        }
        break;
      }
      line += (char)c;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string Part(const uint8_t*& p, const uint8_t* end) {
  const uint8_t* start = p;
  while (p < end && *p != '\n' && p - start < 64) ++p;
  std::string part((const char*)start, p - start);
  if (p < end) ++p;
  part = part.c_str();  // a zero byte ends the text
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int lineSize = data[0] % 255 + 2;
  int valueSize = data[1] % 256 + 1;
  const uint8_t* p = data + 2;
  const uint8_t* end = data + size;
  std::string section = Part(p, end);
  std::string key = Part(p, end);
  std::string file((const char*)p, end - p);

  // ReadLine, against the model; the buffer is exactly lineSize bytes.
  std::vector<std::string> expected = ModelLines(file, lineSize);
  std::string backing = file.empty() ? std::string(1, '\n') : file;  // fmemopen refuses no bytes at all
  FILE* stream = fmemopen(&backing[0], file.size() ? file.size() : 1, "rb");
  if (!stream) std::abort();
  if (file.empty()) expected = ModelLines(backing, lineSize);
  char* buffer = (char*)std::malloc(lineSize);
  size_t calls = 0;
  while (!feof(stream)) {
    if (calls >= expected.size()) std::abort();  // more lines than the model, or no end
    int count = ReadLine(stream, buffer, lineSize);
    if (count < 0 || count >= lineSize || buffer[count] != 0) std::abort();
    if (std::string(buffer, count) != expected[calls]) std::abort();
    if (LineHasKey(buffer, key.c_str()) && !key.empty() && !std::strstr(buffer, key.c_str())) std::abort();
    MatchWildcard(key.c_str(), buffer);
    ++calls;
  }
  if (calls != expected.size()) std::abort();
  if (ReadLine(stream, buffer, lineSize) != 0 || buffer[0] != 0) std::abort();  // at the end: empty
  std::fclose(stream);
  std::free(buffer);

  // IniLookup on the same bytes as a file.
  FILE* f = std::fopen(ScratchFile().c_str(), "wb");
  if (!f) std::abort();
  if (!file.empty() && std::fwrite(file.data(), 1, file.size(), f) != file.size()) std::abort();
  std::fclose(f);
  char* value = (char*)std::malloc(valueSize);
  std::memset(value, 'u', valueSize);
  if (IniLookup(ScratchFile().c_str(), section.c_str(), key.c_str(), value, valueSize)) {
    if (std::memchr(value, 0, valueSize) == nullptr) std::abort();
  } else if (value[0] != 'u') {
    std::abort();  // not found: the value is not written
  }
  std::free(value);
  return 0;
}
