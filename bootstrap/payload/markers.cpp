// The marker fields (portable).
#include "payload/markers.h"

#include <cstring>

#include "environment/text.h"

// Stops at the first character that is no digit and gives 0 without digits; unsigned arithmetic
// makes too long a number wrap.
int32_t DecimalValue(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  uint32_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + (uint32_t)(*text++ - '0');
  return (int32_t)(negative ? 0u - value : value);
}

int32_t ParseUnloadField(const char* field) {
  char copy[kMarkerFieldLength + 1];
  CopyCut(copy, field, sizeof copy);
  // A field still holding its filler counts as 0.
  if (copy[0] == 'x') return 0;
  char* filler = strchr(copy, 'x');
  if (filler) *filler = 0;
  return DecimalValue(copy);
}

// The filler has no digits: "51200patchpatch" gives 51200, an unwritten field 0.
int32_t ParseBigfileField(const char* field) {
  char copy[kMarkerFieldLength + 1];
  CopyCut(copy, field, sizeof copy);
  return DecimalValue(copy);
}
