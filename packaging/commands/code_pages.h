// --codepage N and --oem-codepage N of every command that predicts what the
// bootstrap writes, or packs for it: the ANSI code page of the machines the
// patch is for, and the OEM code page in which it reads the names of
// DOS-family hosts.
#pragma once
#include "commands/cli.h"
#include "support/codepage.h"

// Declares both options on line; their values land in pages. A value that
// is no code page the rule takes (AnsiCodePageProblem, OemCodePageProblem)
// is a usage error naming it.
void DeclareCodePageOptions(CommandLine& line, TargetCodePages* pages);

// The usage error the options would give for pages that no command line
// gave (an options record filled in process), or "".
std::string CodePagesProblem(const TargetCodePages& pages);

// Makes pages the target of every prediction (SetTargetCodePages).
void UseCodePages(const TargetCodePages& pages);

// The same for reading the built file at path: the pages named on the
// command line, else those its checksum file records (pack writes them
// there), else the defaults, as for a file of an older pack.
void UseCodePagesFor(const std::string& path, const TargetCodePages& pages);

// The options' lines of a usage text.
#define KES_CODE_PAGE_USAGE                                                                   \
  "  --codepage N          the ANSI code page of the machines the patch is for\n"            \
  "                        (default 1252): names as the bootstrap writes them there\n"       \
  "  --oem-codepage N      the OEM code page there (default the partner of --codepage:\n"    \
  "                        1252 850, 1250 852, 1251 866, 932 932, 936 936 ...)\n"
