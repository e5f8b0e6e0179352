/*
 * Writes the tool's messages to stderr, each led by the program name and, once SetCommandName has
 * set one, the command name. Fail, Warn and ShowProgress all format through Say; only Warn checks
 * the quiet flag itself.
 */
#include "support/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
std::string gCommandName;
bool gQuiet = false;

void Say(const char* lead, const char* format, va_list args, bool inPlace = false, bool open = false) {
  // The carriage return lets this message overwrite the line that an earlier open one left
  // unfinished.
  if (inPlace) std::fputc('\r', stderr);
  if (gCommandName.empty())
    std::fprintf(stderr, "patchpack: %s", lead);
  else
    std::fprintf(stderr, "patchpack %s: %s", gCommandName.c_str(), lead);
  std::vfprintf(stderr, format, args);
  if (!open) std::fputc('\n', stderr);
}
}  // namespace

void SetCommandName(const char* name) { gCommandName = name ? name : ""; }
void SetQuiet(bool quiet) { gQuiet = quiet; }
bool Quiet() { return gQuiet; }

// The constant false lets a caller report and give up in one return statement.
bool Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Say("", format, args);
  va_end(args);
  return false;
}

void ShowProgress(bool inPlace, bool open, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Say("", format, args, inPlace, open);
  va_end(args);
}

void Warn(const char* format, ...) {
  if (gQuiet) return;
  va_list args;
  va_start(args, format);
  Say("warning: ", format, args);
  va_end(args);
}

std::string Shortened(const std::string& value) {
  if (value.size() <= kShownValueLimit) return value;
  // The 40 bytes held back cover the tail, at most 12 fixed characters and 20 digits, so the
  // result stays within kShownValueLimit.
  size_t cut = kShownValueLimit - 40;
  // Not inside a UTF-8 sequence: its continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80) --cut;
  return value.substr(0, cut) + "... (" + std::to_string(value.size()) + " bytes)";
}
