#include "environment/format.h"

#include <cstdio>
#include <cstring>

int FormatTextV(char* out, size_t size, const char* format, va_list arguments) {
  if (size == 0) return -1;
#ifdef _WIN32
  // The system runtime's formatter leaves a cut text unterminated and
  // answers -1 for it.
  int length = _vsnprintf(out, size, format, arguments);
  out[size - 1] = 0;
  if (length < 0 || (size_t)length >= size) return (int)size;
  return length;
#else
  return vsnprintf(out, size, format, arguments);
#endif
}

int FormatText(char* out, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = FormatTextV(out, size, format, arguments);
  va_end(arguments);
  return length;
}
