#include "support/messages.h"

#include <cstdarg>
#include <cstdio>

namespace {
const char* gCommandName = "pack";
bool gQuiet = false;

void Say(const char* lead, const char* format, va_list args) {
  std::fprintf(stderr, "patchpack %s: %s", gCommandName, lead);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}
}  // namespace

void SetCommandName(const char* name) { gCommandName = name; }
void SetQuiet(bool quiet) { gQuiet = quiet; }
bool Quiet() { return gQuiet; }

bool Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Say("", format, args);
  va_end(args);
  return false;
}

void Warn(const char* format, ...) {
  if (gQuiet) return;
  va_list args;
  va_start(args, format);
  Say("warning: ", format, args);
  va_end(args);
}
