// Fuzz target: the start-up's readers of outside text: the marker fields of
// its own image (ParseUnloadField, ParseBigfileField), the command line
// (ParseExtractArguments) and the lock file's path from the temporary base
// (ComposeLockFilePath).
//
// Input: byte 0 and 1 the target buffer's size (1..1024, little-endian),
// then the text (up to a zero byte), given to every reader.
//
// Each must give what a plain model of its rule gives and never read or
// write past its buffers (every buffer has exactly its stated size).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/startup.h"
#include "payload/markers.h"

namespace {

int32_t ModelDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = (value * 10 + (text[i] - '0')) & 0xFFFFFFFFu;
  uint32_t v = (uint32_t)value;
  return (int32_t)(negative ? 0u - v : v);
}

int32_t ModelUnload(const std::string& text) {
  std::string field = text.substr(0, kMarkerFieldLength);
  if (!field.empty() && field[0] == 'x') return 0;
  return ModelDecimal(field.substr(0, field.find('x')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int targetSize = (data[0] | data[1] << 8) % 1024 + 1;
  std::string text((const char*)data + 2, size - 2);
  text = text.c_str();
  char* input = (char*)std::malloc(text.size() + 1);
  std::memcpy(input, text.c_str(), text.size() + 1);

  if (ParseUnloadField(input) != ModelUnload(text)) std::abort();
  if (ParseBigfileField(input) != ModelDecimal(text.substr(0, kMarkerFieldLength))) std::abort();

  char* target = (char*)std::malloc(targetSize);
  bool extract = ParseExtractArguments(input, target, targetSize);
  if (extract != (text.compare(0, 8, "-extract") == 0)) std::abort();
  std::string expected;
  size_t blank = text.size() > 3 ? text.find(' ', 3) : std::string::npos;
  if (extract && blank != std::string::npos) expected = text.substr(blank + 1, targetSize - 1);
  if (expected != target) std::abort();

  const std::string kName = "\\__loader.tmp";
  std::string base = text.size() == 3 && (text[2] == '\\' || text[2] == '/') ? text.substr(0, 2) : text;
  bool fits = base.size() + kName.size() < (size_t)targetSize;
  if (ComposeLockFilePath(input, target, targetSize) != fits) std::abort();
  if ((fits ? base + kName : std::string()) != target) std::abort();

  std::free(target);
  std::free(input);
  return 0;
}
