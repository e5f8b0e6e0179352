// --codepage N and --oem-codepage N of the commands that predict what the
// bootstrap writes: the ANSI code page of the machines the patch is for, and
// the OEM code page in which it reads the names of DOS-family hosts.
#pragma once
#include "commands/cli.h"
#include "support/codepage.h"

struct CodePageChoice {
  unsigned ansi = kDefaultCodePage;
  unsigned oem = 0;  // 0: the ANSI page's partner (850 for 1252, 852 for 1250, 932 for 932...)
};

// Declares both options on line; their values land in choice.
void DeclareCodePageOptions(CommandLine& line, CodePageChoice* choice);

// Makes choice the target of every prediction (SetTargetCodePages).
// Returns "" or the usage error's text (an ANSI page without a known
// partner and no --oem-codepage).
std::string UseCodePages(const CodePageChoice& choice);

// The options' lines of a usage text.
#define KES_CODE_PAGE_USAGE                                                                   \
  "  --codepage N          the ANSI code page of the machines the patch is for\n"            \
  "                        (default 1252): names as the bootstrap writes them there\n"       \
  "  --oem-codepage N      the OEM code page there (default the partner of --codepage:\n"    \
  "                        1252 850, 1250 852, 1251 866, 932 932, 936 936 ...)\n"
